// The warning and the filter list through the localisation library's
// catalogue, against a host library of version 50.999. A translated format
// string is used only when it reads the same arguments as the original.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/qorlocn/qorlocn.h"
#include "tests/driver_formats/format_expect.h"
#include "tests/support/scratch.h"

namespace {

using qortest::Arg;
using qortest::T;

// Installs a catalogue of `lines` for the object's life.
class Catalog {
 public:
  explicit Catalog(const std::string& lines) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the library is given the path. Binary mode keeps the line ends and UTF-8 bytes as
    // they are.
    std::ofstream(dir_ / "catalog.txt", std::ios::binary) << lines;
    EXPECT_EQ(0, QorLocSetCatalog(qortest::Narrow(dir_ / "catalog.txt").c_str()));
  }
  // The catalogue is set for the library as a whole, so two of these objects must not overlap: the
  // first to go would remove the other's. This body runs before dir_ is destroyed, so the
  // catalogue is dropped before its file.
  ~Catalog() { QorLocSetCatalog(nullptr); }

 private:
  qortest::ScratchDir dir_;
};

// Empty lines are kept, and the text after the last newline is always added: "a\n\nb" gives "a",
// "" and "b", and n newlines give n + 1 entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The warning the next failing query shows.
qortest::ShownBox NextWarning(const qortest::MessageBoxRecorder& recorder) {
  char name[32];
  EXPECT_EQ(QOR_E_HOST_TOO_OLD, T().GetFormatName(0, QORT_FORMAT_DISPLAY_NAME, Arg(name), sizeof name, 0));
  if (recorder.boxes().empty()) return qortest::ShownBox{};
  // The recorder keeps the boxes of earlier queries too, so the newest is the last one.
  return recorder.boxes().back();
}

// Each entry is the original, a tab and the translation. In "\that" the escape is the tab and
// "hat" is the first translated word. The last entry, written with backslashes in the file, turns
// the newline between the parts into two.
const char kGerman[] =
    "# Deutsch\n"
    "Can't load file driver\tDateitreiber nicht geladen\n"
    "Paintbrush (*.PCX)\tPinsel (*.PCX)\n"
    "Couldn't load file driver for %s files.\tDer Dateitreiber f\xC3\xBCr %s-Dateien wurde nicht geladen.\n"
    "It requires a QORTIFF library of version %d.%d or newer.\tEr braucht QORTIFF ab Version %d.%d.\n"
    "The loaded version of QORTIFF %s.\tDas geladene QORTIFF %s.\n"
    "is version %d.%d\that die Version %d.%d\n"
    "You may receive this warning for other file drivers also.\tAndere Dateitreiber warnen vielleicht auch.\n"
    "\\n\t\\n\\n\n";

TEST(TranslatedWarning, CaptionAndEveryPart) {
  qortest::MessageBoxRecorder recorder(qortest::DriverHandle());
  Catalog catalog(kGerman);
  const qortest::ShownBox box = NextWarning(recorder);
  EXPECT_EQ("Dateitreiber nicht geladen", box.caption);
  // The filter name is itself translated before it goes into the first sentence, and the version
  // clause before it goes into the third. The major number decides, so 50.999 is older than
  // 51.180.
  EXPECT_EQ(
      "Der Dateitreiber f\xC3\xBCr Pinsel (*.PCX)-Dateien wurde nicht geladen.\n\n"
      "Er braucht QORTIFF ab Version 51.180.\n\n"
      "Das geladene QORTIFF hat die Version 50.999.\n\n"
      "Andere Dateitreiber warnen vielleicht auch.",
      box.text);
}

TEST(TranslatedWarning, FilterListStringByString) {
  Catalog catalog(kGerman);
  char out[64];
  // The fill value shows whether GetName writes beyond the end of its list.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(0, T().GetName(out));
  // The literal's own terminator follows the written one and forms the empty string that ends the
  // list, 40 bytes in all. The FAX name has no entry in the catalogue and stays as it is.
  const char expected[] = "Pinsel (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof expected));
  EXPECT_EQ(0x55, static_cast<unsigned char>(out[sizeof expected]));
}

TEST(TranslatedWarning, FormatStringsThatReadOtherArguments) {
  qortest::MessageBoxRecorder recorder(qortest::DriverHandle());
  const char kRequires[] = "It requires a QORTIFF library of version %d.%d or newer.";
  const char kRequiresLine[] = "It requires a QORTIFF library of version 51.180 or newer.";
  struct Case {
    const char* what;
    const char* original;
    const char* translation;
    // Index into the four lines of the warning: 0 names the files, 1 the required version, 2 the
    // loaded version and 3 is the closing remark.
    size_t line;
    const char* shown;
  };
  // A refused translation falls back to the original for that string alone. The accepted ones show
  // their formatting: 51 and 180 through "%-3d.%03d" give "51 .180", because 51 is padded on the
  // right and 180 already fills three digits.
  const Case cases[] = {
      {"a string for numbers", kRequires, "Version %s", 1, kRequiresLine},
      {"one number too few", kRequires, "Version %d", 1, kRequiresLine},
      {"one number too many", kRequires, "Version %d.%d.%d", 1, kRequiresLine},
      {"a wider integer", kRequires, "Version %ld.%ld", 1, kRequiresLine},
      {"a 64-bit integer", kRequires, "Version %lld.%lld", 1, kRequiresLine},
      {"positional arguments", kRequires, "Version %2$d.%1$d", 1, kRequiresLine},
      {"a width argument", kRequires, "Version %*d.%d", 1, kRequiresLine},
      {"a write through %n", kRequires, "%n%d.%d", 1, kRequiresLine},
      {"a lone % at the end", kRequires, "%d.%d %", 1, kRequiresLine},
      {"a number for the name", "Couldn't load file driver for %s files.", "Treiber %d", 0,
       "Couldn't load file driver for Paintbrush (*.PCX) files."},
      {"two strings for one", "The loaded version of QORTIFF %s.", "%s %s", 2,
       "The loaded version of QORTIFF is version 50.999."},
      {"a string in the clause", "is version %d.%d", "ist %s", 2, "The loaded version of QORTIFF is version 50.999."},
      {"arguments where none are", "You may receive this warning for other file drivers also.", "Warnung %s", 3,
       "You may receive this warning for other file drivers also."},
      // Flags, widths, precision and "%%" read nothing more: used.
      {"flags and widths", kRequires, "Version %-3d.%03d (100%%)", 1, "Version 51 .180 (100%)"},
      {"a percent sign alone", "You may receive this warning for other file drivers also.", "100%% sicher", 3,
       "100% sicher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only one string is translated per case, so the separators stay single newlines. The
    // catalogue goes at the end of each pass, before the next is installed.
    Catalog catalog(std::string(c.original) + "\t" + c.translation + "\n");
    const std::vector<std::string> lines = Lines(NextWarning(recorder).text);
    // This has to stop the test, since c.line reaches 3 and would index past a shorter list.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(c.shown, lines[c.line]);
  }
}

}  // namespace
