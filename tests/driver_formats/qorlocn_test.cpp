// The localisation library: identity without a catalogue, catalogue files,
// display forms of filter lists, single texts, and its exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/qorlocn/qorlocn.h"
#include "platform/win32.h"
#include "tests/support/scratch.h"

namespace {

// Exercises the text translation library through its own functions, with catalogue files written
// to a scratch directory. Use writes and installs a catalogue, then Shown translates a whole
// filter list and Translated a single text, each in two steps: ask for the size, then copy into a
// buffer of that size. The catalogue is state of the library, not of the test, so the fixture
// removes it after each test. The last test compares the exported addresses with the linked
// functions.
const char kList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";

class Loc : public ::testing::Test {
 protected:
  ~Loc() override { QorLocSetCatalog(nullptr); }

  // Written in binary so that line endings reach the library exactly as the test spells them. The
  // stream is a temporary, closed at the end of its statement and so before the library opens the
  // file.
  void Use(const std::string& text) {
    std::ofstream(dir_ / "catalog.txt", std::ios::binary) << text;
    ASSERT_EQ(0, QorLocSetCatalog(qortest::Narrow(dir_ / "catalog.txt").c_str()));
  }

  qortest::ScratchDir dir_;
};

std::string Shown(const char* list) {
  // LocGetLength leaves out the final closing zero, so the buffer needs one byte more. The 0x7f
  // fill exposes bytes that were not written.
  const int32_t n = LocGetLength(list);
  std::string buffer(static_cast<size_t>(n) + 1, '\x7f');
  EXPECT_EQ(&buffer[0], LocGetText(&buffer[0], list, n + 1));
  return buffer;
}

// A single text as the driver reserves and copies it.
std::string Translated(const char* text, bool* found = nullptr) {
  int32_t size = -1;
  // A null handle means no translation; the text is then used as it stands, and size is still set
  // to its length plus the terminator.
  void* handle = LocFindText(text, &size);
  if (found != nullptr) *found = handle != nullptr;
  EXPECT_GE(size, 1);
  std::string buffer(static_cast<size_t>(size), '\x7f');
  if (handle == nullptr) return text;
  EXPECT_EQ(&buffer[0], LocCopyText(&buffer[0], handle, size));
  EXPECT_EQ('\0', buffer.back());
  return buffer.c_str();
}

TEST_F(Loc, IdentityWithoutCatalogue) {
  // The list holds 44 bytes with its closing zero, and the length leaves that one out.
  EXPECT_EQ(43, LocGetLength(kList));
  EXPECT_EQ(std::string(kList, 44), Shown(kList));
  int32_t size = 0;
  EXPECT_EQ(nullptr, LocFindText("Can't load file driver", &size));
  EXPECT_EQ(23, size);
  EXPECT_EQ(nullptr, LocFindText(nullptr, &size));
  // A null text counts as an empty one: just the terminator.
  EXPECT_EQ(1, size);
  EXPECT_EQ(0, LocGetLength(nullptr));
  EXPECT_EQ(0, LocGetLength("\0"));
}

TEST_F(Loc, CatalogueFileFormat) {
  // An entry splits at its first tab, so later tabs belong to the translation. Escapes work on
  // both sides, and an unknown one such as \q keeps its backslash. A carriage return before the
  // line feed is dropped, and of two entries with the same key the later wins.
  Use("\xEF\xBB\xBF"
      "# a comment\tnot an entry\n"
      "\n"
      "no tab on this line\n"
      "plain\tschlicht\r\n"
      "escaped\\n\\t\\\\\tzwei\\nZeilen\\tund \\\\ \\q\n"
      "tab\tin\tthe translation\n"
      "twice\tfirst\n"
      "twice\tsecond\n"
      "empty\t\n"
      "last line\twithout line feed");
  bool found = false;
  EXPECT_EQ("schlicht", Translated("plain", &found));
  EXPECT_TRUE(found);
  EXPECT_EQ("zwei\nZeilen\tund \\ \\q", Translated("escaped\n\t\\"));
  EXPECT_EQ("in\tthe translation", Translated("tab"));
  EXPECT_EQ("second", Translated("twice"));
  EXPECT_EQ("", Translated("empty", &found));
  EXPECT_TRUE(found);
  EXPECT_EQ("without line feed", Translated("last line"));
  // The third and fourth keys would be found if the carriage return or the byte order mark were
  // kept as part of the text.
  for (const char* absent : {"# a comment", "no tab on this line", "plain\r", "\xEF\xBB\xBF# a comment"}) {
    Translated(absent, &found);
    EXPECT_FALSE(found) << absent;
  }
}

TEST_F(Loc, FilterListsStringByString) {
  Use("Paintbrush (*.PCX)\tPinsel (*.PCX)\n*.dcx\t*.dcx;*.DCX\n");
  const char expected[] = "Pinsel (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx;*.DCX\0";
  // Strings without an entry pass through unchanged, so the length is 15 + 6 + 12 + 12 = 45, one
  // less than sizeof expected.
  EXPECT_EQ(static_cast<int32_t>(sizeof expected) - 1, LocGetLength(kList));
  EXPECT_EQ(std::string(expected, sizeof expected), Shown(kList));

  // Too small a buffer: what fits, still closed.
  char small[10];
  std::memset(small, 0x7f, sizeof small);
  EXPECT_EQ(small, LocGetText(small, kList, 10));
  // Ten bytes hold eight characters and the two zeros that close the string and the list.
  EXPECT_EQ(std::string("Pinsel (\0\0", 10), std::string(small, 10));
  EXPECT_EQ(nullptr, LocGetText(small, kList, 0));
  EXPECT_EQ(nullptr, LocGetText(nullptr, kList, 10));
}

TEST_F(Loc, CopyCutsToTheBuffer) {
  Use("Can't load file driver\tDateitreiber nicht geladen\n");
  int32_t size = 0;
  void* handle = LocFindText("Can't load file driver", &size);
  ASSERT_NE(nullptr, handle);
  // 26 characters and the terminator. The copy into 8 bytes below keeps 7 of them.
  EXPECT_EQ(27, size);
  char small[8];
  EXPECT_EQ(small, LocCopyText(small, handle, sizeof small));
  EXPECT_STREQ("Dateitr", small);
  EXPECT_EQ(small, LocCopyText(small, nullptr, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_EQ(nullptr, LocCopyText(small, handle, 0));
  EXPECT_EQ(nullptr, LocCopyText(nullptr, handle, 8));
}

TEST_F(Loc, ReplacingTheCatalogue) {
  Use("plain\tschlicht\n");
  EXPECT_EQ(QORLOC_ERR_OPEN, QorLocSetCatalog(qortest::Narrow(dir_ / "missing.txt").c_str()));
  EXPECT_EQ("schlicht", Translated("plain")) << "a failed replacement keeps the catalogue";
  EXPECT_EQ(0, QorLocSetCatalog(""));
  bool found = true;
  Translated("plain", &found);
  EXPECT_FALSE(found);
}

// Run by ctest with QORLOC_CATALOG naming catalog_sample.txt.
TEST(CatalogFromEnvironment, ReadAsTheLibraryLoads) {
  // Uses the catalogue read at load, so it must run without the Loc tests before it in the same
  // process: their fixture removes the catalogue.
  if (std::getenv("QORLOC_CATALOG") == nullptr) GTEST_SKIP() << "QORLOC_CATALOG is not set";
  EXPECT_EQ("Dateitreiber nicht geladen", Translated("Can't load file driver"));
  EXPECT_EQ("zwei\tZeilen\\", Translated("two\nlines"));
  EXPECT_EQ(std::string("Pinsel (*.PCX)\0*.pcx\0\0", 22), Shown("Paintbrush (*.PCX)\0*.pcx\0"));
}

template <typename Function>
FARPROC AsProc(Function* function) {
  // The step through void (*)(void) keeps GCC from warning about a cast between unlike function
  // types.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

// The driver imports the four operations by ordinal.
TEST(LocExports, OrdinalsAndNames) {
  HMODULE module = GetModuleHandleA("qorlocn.dll");
  ASSERT_NE(nullptr, module);
  struct Export {
    const char* name;
    uintptr_t ordinal;
    FARPROC address;
  };
  const Export exports[] = {
      {"LocFindText", 64, AsProc(&LocFindText)},
      {"LocCopyText", 67, AsProc(&LocCopyText)},
      {"LocGetText", 70, AsProc(&LocGetText)},
      {"LocGetLength", 71, AsProc(&LocGetLength)},
  };
  for (const Export& e : exports) {
#if defined(_WIN32)
    // GetProcAddress accepts an ordinal in place of the name pointer when the value fits in the
    // low 16 bits.
    EXPECT_EQ(e.address, GetProcAddress(module, reinterpret_cast<LPCSTR>(e.ordinal))) << e.name;
    EXPECT_EQ(nullptr, GetProcAddress(module, e.name)) << e.name << " is exported by name";
#else
    EXPECT_EQ(e.address, GetProcAddress(module, e.name)) << e.name;
#endif
  }
  EXPECT_EQ(AsProc(&QorLocSetCatalog), GetProcAddress(module, "QorLocSetCatalog"));
}

}  // namespace
