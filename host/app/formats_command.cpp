// qorpcx formats: lists each format's display name and pattern and each of
// its pixel kinds with the tags that describe it, through the driver's
// QorPcxGetFormatCount and QorPcxGetFormatName (or QorPcxGetFormatNameW).
#include "host/app/formats_command.h"

#include <cstdio>
#include <cstring>

#include "host/qortiffn/qortiffn.h"

const char kFormatsUsage[] =
    "usage: qorpcx formats [--wide]\n"
    "Lists the driver's formats and pixel kinds as the driver enumerates them\n"
    "for the host, with the tags of each kind.\n"
    "  --wide  ask through QorPcxGetFormatNameW (16-bit texts)\n";

namespace {

struct TagName {
  int32_t id;
  const char* name;
};

const TagName kTagNames[] = {
    {TIFF_COMPRESSION, "Compression"},
    {TIFF_SAMPLES_PER_PIXEL, "SamplesPerPixel"},
    {TIFF_BITS_PER_SAMPLE, "BitsPerSample"},
    {TIFF_PHOTOMETRIC, "PhotometricInterpretation"},
    {TIFF_PLANAR_CONFIGURATION, "PlanarConfiguration"},
};

std::string NameOfTag(int32_t id) {
  for (const TagName& t : kTagNames) {
    if (t.id == id) return t.name;
  }
  return std::to_string(id);
}

class Lister {
 public:
  Lister(const DriverModule& driver, bool wide) : table_(driver.table()), wide_(wide) {}

  // One text of the enumeration, with the kind's tags when `words` is set;
  // false with the driver's code in `code`.
  bool Text(int32_t format, int32_t item, std::string* text, int32_t* words, int32_t* code) const {
    const intptr_t wordsArg = reinterpret_cast<intptr_t>(words);
    if (!wide_) {
      char buffer[256] = {};
      const int32_t n = table_.GetFormatName(format, item, reinterpret_cast<intptr_t>(buffer), sizeof buffer, wordsArg);
      if (n < 0) return Failed(n, code);
      text->assign(buffer);
      return true;
    }
    WCHAR buffer[256] = {};
    const int32_t n = table_.GetFormatNameW(format, item, reinterpret_cast<intptr_t>(buffer), 256, wordsArg);
    if (n < 0) return Failed(n, code);
    char utf8[1024] = {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, utf8, sizeof utf8, nullptr, nullptr);
    text->assign(m > 0 ? utf8 : "");
    return true;
  }

  const DriverModule::Table& table() const { return table_; }

 private:
  static bool Failed(int32_t n, int32_t* code) {
    *code = n;
    return false;
  }

  const DriverModule::Table& table_;
  bool wide_;
};

int DriverFailed(const char* what, int32_t code) {
  std::fprintf(stderr, "qorpcx formats: %s (%d)\n", what, code);
  return 1;
}

}  // namespace

int FormatsCommand(const DriverModule& driver, int argc, char** argv) {
  bool wide = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wide") == 0) {
      wide = true;
    } else if (std::strcmp(argv[i], "--") == 0 && i + 1 == argc) {  // ends the options; there are no operands
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kFormatsUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "qorpcx formats: unknown argument '%s'\n%s", argv[i], kFormatsUsage);
      return 2;
    }
  }

  const Lister lister(driver, wide);
  uint16_t formats = 0;
  const int32_t kinds = lister.table().GetFormatCount(QORT_COUNT_ALL_KINDS, 0, &formats);
  if (kinds <= 0 || formats == 0) {
    // A failed host version check reads as no formats at all.
    return DriverFailed("the driver lists no formats: its host core library may be too old", kinds);
  }
  std::printf("%u formats, %d pixel kinds\n", static_cast<unsigned>(formats), kinds);

  for (int32_t f = 0; f < formats; ++f) {
    std::string name;
    std::string pattern;
    int32_t code = 0;
    if (!lister.Text(f, QORT_FORMAT_DISPLAY_NAME, &name, nullptr, &code) ||
        !lister.Text(f, QORT_FORMAT_PATTERN, &pattern, nullptr, &code)) {
      return DriverFailed(wide ? "QorPcxGetFormatNameW failed" : "QorPcxGetFormatName failed", code);
    }
    std::printf("%s  %s\n", name.c_str(), pattern.c_str());
    const int32_t count = lister.table().GetFormatCount(f, 0, nullptr);
    for (int32_t k = 0; k < count; ++k) {
      std::string kind;
      int32_t words[kKindWords] = {};
      if (!lister.Text(f, k, &kind, words, &code)) {
        return DriverFailed(wide ? "QorPcxGetFormatNameW failed" : "QorPcxGetFormatName failed", code);
      }
      std::printf("  %-14s", kind.c_str());
      for (int32_t p = 0; p < words[0] && p < (kKindWords - 1) / 2; ++p) {
        std::printf(" %s=%d", NameOfTag(words[1 + 2 * p]).c_str(), words[2 + 2 * p]);
      }
      std::printf("\n");
    }
  }
  return 0;
}

int RunFormats(const DriverModule& driver, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  return FormatsCommand(driver, static_cast<int>(argv.size()), argv.data());
}
