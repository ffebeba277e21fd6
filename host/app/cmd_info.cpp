// qorpcx info: what a document holds, page by page, without decoding.
#include <cstdio>
#include <string>

#include "host/app/cli.h"
#include "host/app/host_doc.h"
#include "host/app/page_reader.h"

const char kInfoUsage[] =
    "usage: qorpcx info [--json] FILE...\n"
    "Shows each document's format and page count and, for every page, its size,\n"
    "bits per sample, samples per pixel, photometric interpretation, planar\n"
    "configuration, resolution, PCX version, bytes per line, colour-map entries\n"
    "and window origin. Pages are opened, not decoded.\n"
    "  --json   the same as JSON: an array with one object per document\n";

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

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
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
bool InfoOf(const DriverModule& driver, const std::string& file, bool asJson, std::string* json) {
  DocName name;
  Status s = ParseDocName(file, &name);
  HostDoc doc(driver.table());
  if (s.ok()) s = doc.OpenRead(name);
  if (!s.ok()) {
    Fail(file, s);
    return false;
  }
  const char* format = doc.format() == FORMAT_DCX ? "DCX" : "PCX";
  const int32_t count = doc.PageCount();
  bool good = true;
  if (!asJson) std::printf("%s: %s, %d page%s\n", file.c_str(), format, count, count == 1 ? "" : "s");
  std::string pages;
  PageReader reader(doc);
  for (int32_t n = 1; n <= count; ++n) {
    s = reader.Open(n);
    if (!s.ok()) {
      Fail(file, s.Within("page " + std::to_string(n)));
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
    *json = "{\"file\": " + JsonString(file) + ", \"format\": \"" + format + "\", \"pages\": " +
            std::to_string(count) + ",\n   \"pageInfo\": [" + pages + "]}";
  }
  return good;
}

}  // namespace

int RunInfo(const DriverModule& driver, const Args& args) {
  bool asJson = false;
  Args files;
  for (const std::string& a : args) {
    if (a == "--json") {
      asJson = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("info", "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return UsageError("info", "no FILE given");
  bool good = true;
  std::string all;
  for (const std::string& f : files) {
    std::string json;
    bool ok = InfoOf(driver, f, asJson, &json);
    good = good && ok;
    if (asJson && !json.empty()) {
      if (!all.empty()) all += ",\n  ";
      all += json;
    }
  }
  if (asJson) std::printf("[%s%s%s]\n", all.empty() ? "" : "\n  ", all.c_str(), all.empty() ? "" : "\n");
  return good ? kExitOk : kExitFailed;
}
