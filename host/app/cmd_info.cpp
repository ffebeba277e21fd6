// qorpcx info: what a document holds, page by page, without decoding.
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/app/cli.h"
#include "host/app/input_document.h"
#include "host/app/page_reader.h"

const char kInfoUsage[] =
    "usage: qorpcx info [--json] [--base URL] [--refresh] FILE...\n"
    "Shows each document's format and page count and, for every page, its size,\n"
    "bits per sample, samples per pixel, photometric interpretation, planar\n"
    "configuration, resolution, PCX version, bytes per line, colour-map entries\n"
    "and window origin. Pages are opened, not decoded.\n"
    "FILE is a local path, a file:// name, an http:, https: or ftp: URL, or \"-\"\n"
    "for a document on standard input.\n"
    "  --json       the same as JSON: an array with one object per document\n"
    "  --base URL   resolve relative names against URL; a name that does not\n"
    "               resolve to a URL is read as a local file\n"
    "  --refresh    drop the cached copy of each URL and fetch it again\n"
    "A user name and password in a URL are shown as ***.\n"
    INET_SETTINGS_HELP;

namespace {

const char* PhotometricName(int32_t p) {
  switch (p) {
    case 0:
      return "white-is-zero";
    case 1:
      return "black-is-zero";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    default:
      return "unknown";
  }
}

std::string Resolution(const uint32_t r[2]) {
  if (r[1] == 1 || r[1] == 0) return std::to_string(r[0]);
  return std::to_string(r[0]) + "/" + std::to_string(r[1]);
}

// A name as a JSON string. A byte that is no part of a UTF-8 character is
// written as the lone surrogate that stands for it in 16-bit names
// ("\udcff"), which keeps the text valid and the byte recoverable.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t at = 0; at < s.size();) {
    const size_t from = at;
    uint32_t c = 0;
    char buf[8];
    if (!NextUtf8(s, &at, &c)) {
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(kEscapedByte + c));
      out += buf;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s, from, at - from);
    }
  }
  return out + "\"";
}

double RationalValue(const uint32_t r[2]) { return r[1] == 0 ? 0.0 : double(r[0]) / r[1]; }

std::string JsonNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.10g", v);
  return buf;
}

void PrintPageText(const PageInfo& p) {
  std::printf(
      "  page %d: %d x %d, %d bit%s x %d sample%s, photometric %d (%s), planar %d, %s x %s dpi, version %d, "
      "%d bytes per line, %d colour-map entries, origin (%d, %d)\n",
      p.number, p.width, p.height, p.bitsPerSample, p.bitsPerSample == 1 ? "" : "s", p.samplesPerPixel,
      p.samplesPerPixel == 1 ? "" : "s", p.photometric, PhotometricName(p.photometric), p.planarConfiguration,
      Resolution(p.xResolution).c_str(), Resolution(p.yResolution).c_str(), p.version, p.bytesPerLine,
      p.colorMapEntries, p.xPosition, p.yPosition);
}

std::string PageJson(const PageInfo& p) {
  return "{\"page\": " + std::to_string(p.number) + ", \"width\": " + std::to_string(p.width) +
         ", \"height\": " + std::to_string(p.height) + ", \"bitsPerSample\": " + std::to_string(p.bitsPerSample) +
         ", \"samplesPerPixel\": " + std::to_string(p.samplesPerPixel) +
         ", \"photometric\": " + std::to_string(p.photometric) +
         ", \"planarConfiguration\": " + std::to_string(p.planarConfiguration) +
         ", \"xResolution\": " + JsonNumber(RationalValue(p.xResolution)) +
         ", \"yResolution\": " + JsonNumber(RationalValue(p.yResolution)) +
         ", \"version\": " + std::to_string(p.version) + ", \"bytesPerLine\": " + std::to_string(p.bytesPerLine) +
         ", \"colorMapEntries\": " + std::to_string(p.colorMapEntries) +
         ", \"xPosition\": " + std::to_string(p.xPosition) + ", \"yPosition\": " + std::to_string(p.yPosition) +
         "}";
}

// One document: its lines of text, or its JSON object into `json`. False
// when the document or one of its pages could not be opened.
bool InfoOf(const DriverModule& driver, const std::string& file, const std::string& base, bool refresh, bool asJson,
            std::string* json) {
  InputDocument input(driver, file, base, refresh);
  Status s = input.Open();
  if (!s.ok()) {
    Fail(input.shown(), s);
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
    s = reader.Open(n);
    if (!s.ok()) {
      Fail(shown, s.Within("page " + std::to_string(n)));
      good = false;
      continue;
    }
    if (asJson) {
      if (!pages.empty()) pages += ",\n    ";
      pages += PageJson(reader.info());
    } else {
      PrintPageText(reader.info());
    }
    reader.Close();
  }
  if (asJson) {
    *json = "{\"file\": " + JsonString(input.maskedName()) +
            (base.empty() ? std::string() : ", \"base\": " + JsonString(input.maskedBase())) + ", \"format\": \"" +
            format + "\", \"pages\": " + std::to_string(count) + ",\n   \"pageInfo\": [" + pages + "]}";
  }
  return good;
}

}  // namespace

int RunInfo(const DriverModule& driver, const Args& args) {
  bool asJson = false, refresh = false;
  std::string base, error;
  Args files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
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
    if (asJson && !json.empty()) {
      if (!all.empty()) all += ",\n  ";
      all += json;
    }
  }
  if (asJson) std::printf("[%s%s%s]\n", all.empty() ? "" : "\n  ", all.c_str(), all.empty() ? "" : "\n");
  Status s = FinishStandardOutput();
  if (!s.ok()) return Fail(kStandardOutput, s);
  return good ? kExitOk : kExitFailed;
}
