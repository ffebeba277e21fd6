// qorpcx info: what a document holds, page by page, without decoding: each
// page's pixels in words, its resolution and paper size, the fax mode and
// how well its data is compressed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/app/cli.h"
#include "host/core/input_document.h"
#include "host/core/page_facts.h"
#include "host/core/page_reader.h"
#include "host/core/page_resolution.h"

const char kInfoUsage[] =
    "usage: qorpcx info [--json] [--base URL] [--refresh] FILE...\n"
    "Shows each document's format and page count and, for every page, its size in\n"
    "pixels, its pixels in words (bits, planes, colours), its resolution with the\n"
    "fax mode it matches (standard 204x98, fine 204x196, superfine 204x392 or\n"
    "408x392), the paper size in inches and millimetres with the standard size it\n"
    "matches (A3, A4, A5, B4, B5, Letter, Legal), the coded size of its data and\n"
    "the compression ratio, and the header's version, bytes per line and window\n"
    "origin. Pages are read, not decoded.\n"
    "FILE is a local path, a file:// name, an http:, https: or ftp: URL, or \"-\"\n"
    "for a document on standard input.\n"
    "  --json       the same as JSON: an array with one object per document, with\n"
    "               an \"error\" for a document or page that could not be read\n"
    "  --base URL   resolve relative names against URL; a name that does not\n"
    "               resolve to a URL is read as a local file\n"
    "  --refresh    drop the cached copy of each URL and fetch it again\n"
    "A user name and password in a URL are shown as ***.\n" INET_SETTINGS_HELP;

namespace {

void PrintPageText(const PageFacts& f) {
  const PageInfo& p = f.info;
  std::printf("  page %d: %d x %d, %s\n", p.number, p.width, p.height, f.description.c_str());
  std::string line = "    ";
  if (f.xDpi > 0 && f.yDpi > 0) {
    line += Resolution(p.xResolution) + " x " + Resolution(p.yResolution) + " dpi";
    if (!f.faxMode.empty()) line += " (fax " + f.faxMode + ")";
    if (p.width > 0 && p.height > 0) {
      const double wi = p.width / f.xDpi, hi = p.height / f.yDpi;
      line += ", paper " + Fixed(wi, 2) + " x " + Fixed(hi, 2) + " in, " + Fixed(wi * kMmPerInch, 1) + " x " +
              Fixed(hi * kMmPerInch, 1) + " mm";
      if (!f.paper.empty()) line += " (" + f.paper + ")";
    }
  } else if (StoresResolution(p)) {
    line += "no usable resolution (" + Resolution(p.xResolution) + " x " + Resolution(p.yResolution) +
            " dpi in the file), paper size unknown";
  } else {
    line += "no resolution given, paper size unknown";
  }
  std::printf("%s\n", line.c_str());
  if (!f.error.ok()) std::printf("    cannot be read: %s\n", f.error.text().c_str());
  line = "    ";
  if (f.codedBytes >= 0) {
    line += "coded " + std::to_string(f.codedBytes) + " bytes, unpacked " + std::to_string(f.unpackedBytes) + " bytes";
    if (HasCompressionRatio(f)) line += ", ratio " + Fixed(CompressionRatio(f), 1) + ":1";
    line += "; ";
  }
  const char* version = VersionName(p.version);
  line += *version ? "header: " + std::string(version) : "header: version " + std::to_string(p.version);
  line += ", " + std::to_string(p.bytesPerLine) + " bytes per line";
  if (p.xPosition != 0 || p.yPosition != 0) {
    line += ", window origin (" + std::to_string(p.xPosition) + ", " + std::to_string(p.yPosition) + ")";
  }
  std::printf("%s\n", line.c_str());
}

// The version of the JSON's schema (info.schema.json beside this file),
// "schemaVersion" in every document's object. It goes up when a field is
// removed or changes its type or meaning; a field added keeps it.
constexpr int kInfoSchemaVersion = 1;

// One document: its lines of text, or its JSON object into `json`, which
// a document that cannot be opened gets too, with its error. False when
// the document or one of its pages could not be read.
bool InfoOf(const DriverModule& driver, const std::string& file, const std::string& base, bool refresh, bool asJson,
            std::string* json) {
  InputDocument input(driver, file, base, refresh);
  Status s = input.Open();
  std::string head = "{\"file\": " + JsonString(input.maskedName()) +
                     (base.empty() ? std::string() : ", \"base\": " + JsonString(input.maskedBase()));
  const std::string tail = ", \"schemaVersion\": " + std::to_string(kInfoSchemaVersion) + "}";
  if (!s.ok()) {
    Fail(input.shown(), s);
    *json = head + JsonErrorFields(s) + tail;
    return false;
  }
  const HostDoc& doc = input.doc();
  const std::string& shown = input.shown();
  const char* format = doc.format() == FORMAT_DCX ? "DCX" : "PCX";
  const int32_t count = doc.PageCount();
  bool good = true;
  if (!asJson) std::printf("%s: %s, %d page%s\n", shown.c_str(), format, count, count == 1 ? "" : "s");
  std::string pages;
  PageReader reader(doc);
  for (int32_t n = 1; n <= count; ++n) {
    PageFacts f = ExaminePage(&reader, n);
    f.info.number = n;
    if (!f.error.ok()) {
      Fail(shown, Status(f.error).Within("page " + std::to_string(n)));
      good = false;
    }
    if (asJson) {
      if (!pages.empty()) pages += ",\n    ";
      pages += PageFactsJson(f);
    } else if (f.opened) {
      PrintPageText(f);
    } else {
      std::printf("  page %d: cannot be read: %s\n", n, f.error.text().c_str());
    }
  }
  *json = head + ", \"format\": \"" + format + "\", \"pageCount\": " + std::to_string(count) + ",\n   \"pages\": [" +
          pages + "]" + tail;
  return good;
}

}  // namespace

int RunInfo(const DriverModule& driver, const Args& args) {
  bool asJson = false, refresh = false;
  std::string base, error;
  Args files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (TakeOperands(args, &i, &files)) {
    } else if (a == "--json") {
      asJson = true;
    } else if (a == "--refresh") {
      refresh = true;
    } else if (TakeBaseOption(args, &i, &base, &error)) {
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
    } else {
      files.push_back(a);
    }
    if (!error.empty()) return UsageError("info", error);
  }
  if (files.empty()) return UsageError("info", "no FILE given");
  // Standard input can be read once.
  if (std::count_if(files.begin(), files.end(), IsStandardInput) > 1) {
    return UsageError("info", "\"-\" (standard input) can be given once");
  }
  bool good = true;
  std::string all;
  for (const std::string& f : files) {
    std::string json;
    bool ok = InfoOf(driver, f, base, refresh, asJson, &json);
    good = good && ok;
    if (asJson) {
      if (!all.empty()) all += ",\n  ";
      all += json;
    }
  }
  if (asJson) std::printf("[%s%s%s]\n", all.empty() ? "" : "\n  ", all.c_str(), all.empty() ? "" : "\n");
  Status s = FinishStandardOutput();
  if (!s.ok()) return Fail(kStandardOutput, s);
  return good ? kExitOk : kExitFailed;
}
