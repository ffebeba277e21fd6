#include "host/core/page_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/doc_name.h"
#include "host/core/page_resolution.h"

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

// The paper sizes a page is matched against, portrait, in millimetres.
struct Paper {
  const char* name;
  double width;
  double height;
};
const Paper kPapers[] = {
    {"A3", 297, 420}, {"A4", 210, 297},         {"A5", 148, 210},        {"B4", 250, 353},
    {"B5", 176, 250}, {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6},
};

// A page matches a size when each side is within this fraction of it: a
// fax scans 215 mm across an A4 sheet 210 mm wide, and fax pages run a
// little shorter or longer than their sheet.
constexpr double kPaperTolerance = 0.05;

// The standard size nearest to a page of `w` x `h` mm, either way round
// ("A4", "A4 landscape"); empty when none is within the tolerance.
std::string StandardPaper(double w, double h) {
  std::string best;
  double bestOff = kPaperTolerance;
  for (const Paper& p : kPapers) {
    for (bool landscape : {false, true}) {
      const double pw = landscape ? p.height : p.width;
      const double ph = landscape ? p.width : p.height;
      const double off = std::max(std::fabs(w - pw) / pw, std::fabs(h - ph) / ph);
      if (off <= bestOff) {
        bestOff = off;
        best = std::string(p.name) + (landscape ? " landscape" : "");
      }
    }
  }
  return best;
}

// The fax mode of a 1-bit page by its resolution: 8 dots per mm (about 204
// dpi, 200 on some machines) across, 3.85, 7.7 or 15.4 lines per mm down;
// 16 dots per mm across at 15.4 lines is superfine too. Empty for any
// other page.
std::string FaxMode(const PageInfo& p, double x, double y) {
  if (p.bitsPerSample != 1 || p.samplesPerPixel != 1) return std::string();
  auto near = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  if (near(x, 196, 208)) {
    if (near(y, 95, 102)) return "standard";
    if (near(y, 190, 204)) return "fine";
    if (near(y, 380, 408)) return "superfine";
  }
  if (near(x, 392, 416) && near(y, 380, 408)) return "superfine";
  return std::string();
}

}  // namespace

// The program generation that each header version stands for.
const char* VersionName(int32_t v) {
  switch (v) {
    case 0:
      return "PCX 2.5";
    case 2:
      return "PCX 2.8 with palette";
    case 3:
      return "PCX 2.8 without palette";
    case 4:
      return "PCX for Windows";
    case 5:
      return "PCX 3.0";
    default:
      return "";
  }
}

// A resolution as written in the file: "204", or "2000/7" for a fraction.
// The header's numbers are signed: a numerator beyond INT32_MAX is one of
// them below 0.
std::string Resolution(const uint32_t r[2]) {
  const std::string n =
      r[0] > uint32_t{INT32_MAX} ? std::to_string(int64_t{r[0]} - (int64_t{1} << 32)) : std::to_string(r[0]);
  if (r[1] == 1 || r[1] == 0) return n;
  return n + "/" + std::to_string(r[1]);
}

std::string Fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}
namespace {

// Whether the first `n` entries of the ColorMap hold colours worth showing:
// not all one colour (an all-zero palette is one colour) and not only grays.
bool RealColours(const PageInfo& p, int32_t n) {
  if (p.colorMapEntries < n) return false;
  bool differ = false;
  for (int32_t i = 1; i < n; ++i) {
    if (!std::equal(p.palette, p.palette + 3, p.palette + 3 * i)) differ = true;
  }
  return differ && !PaletteIsGray(p, n);
}

void DescribePixels(PageFacts* f) {
  const PageInfo& p = f->info;
  // BitsPerSample counts the bits of all planes of a pixel while they fit
  // in a byte, SamplesPerPixel the planes beyond that; only one plane or
  // three of 8 bits are read.
  const int32_t planes = std::max(p.samplesPerPixel, 1);
  const int32_t bits = p.bitsPerSample;
  f->bitsPerPixel = bits;
  f->planes = planes;
  std::string words = std::to_string(bits) + (bits == 1 ? " bit, " : " bits, ") + std::to_string(planes) +
                      (planes == 1 ? " plane, " : " planes, ");
  if (planes == 3 && bits == 8) {
    f->kind = "rgb";
    words += "RGB colour (24 bits a pixel)";
  } else if (planes == 1 && bits >= 1 && bits <= 8) {
    const int32_t levels = 1 << bits;
    f->paletteEntries = levels;
    f->paletteSource = bits == 8 ? "trailer" : "header";
    const std::string count = std::to_string(levels);
    if (bits == 1 && !RealColours(p, 2)) {
      f->kind = "black-and-white";
      words += p.photometric == 0 ? "black and white (0 is white)" : "black and white";
    } else if (bits <= 2 && !RealColours(p, levels)) {
      f->kind = "gray";
      words += count + " grays";
    } else if (p.photometric == 3 && PaletteIsGray(p, levels)) {
      f->kind = "gray";
      words += count + " grays (a palette of grays)";
    } else {
      f->kind = "palette";
      words += count + " colours from the " + (bits == 8 ? "palette behind the data" : "header palette");
    }
  } else {
    f->kind = "unknown";
    words += "a layout no reader takes";
  }
  f->description = words;
  if (p.bytesPerLine > 0 && p.height > 0) {
    f->unpackedBytes = int64_t{p.bytesPerLine} * planes * p.height;
  }
}

}  // namespace

PageFacts ExaminePage(PageReader* reader, int32_t number) {
  PageFacts f;
  f.error = reader->Open(number);
  if (!f.error.ok()) return f;
  f.opened = true;
  f.info = reader->info();
  DescribePixels(&f);
  const PageDpi dpi = EffectiveDpi(f.info);
  f.xDpi = dpi.x;
  f.yDpi = dpi.y;
  f.faxMode = FaxMode(f.info, f.xDpi, f.yDpi);
  if (f.xDpi > 0 && f.yDpi > 0 && f.info.width > 0 && f.info.height > 0) {
    f.paper = StandardPaper(f.info.width / f.xDpi * kMmPerInch, f.info.height / f.yDpi * kMmPerInch);
  }
  int64_t coded = 0;
  f.error = reader->ReadRaw(&coded);
  if (f.error.ok()) f.codedBytes = coded;
  f.error.Within("the page's data");
  reader->Close();
  return f;
}

double CompressionRatio(const PageFacts& f) { return double(f.unpackedBytes) / double(f.codedBytes); }
bool HasCompressionRatio(const PageFacts& f) { return f.codedBytes > 0 && f.unpackedBytes > 0; }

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

namespace {

std::string JsonNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.10g", v);
  return buf;
}

std::string JsonNamed(const std::string& name, int32_t code) {
  return "{\"name\": " + JsonString(name) + ", \"code\": " + std::to_string(code) + "}";
}

}  // namespace

// ", \"error\": ..., \"errorCode\": ..." for a failure, the code null when
// the failure is not the driver's.
std::string JsonErrorFields(const Status& s) {
  return ", \"error\": " + JsonString(s.text()) +
         ", \"errorCode\": " + (s.code() != 0 ? std::to_string(s.code()) : std::string("null"));
}

std::string PageFactsJson(const PageFacts& f) {
  const PageInfo& p = f.info;
  std::string j = "{\"page\": " + std::to_string(p.number);
  if (!f.opened) return j + JsonErrorFields(f.error) + "}";
  const bool dpi = f.xDpi > 0 && f.yDpi > 0;
  j += ", \"widthPixels\": " + std::to_string(p.width) + ", \"heightPixels\": " + std::to_string(p.height);
  j += ", \"bitsPerPixel\": " + std::to_string(f.bitsPerPixel) + ", \"planes\": " + std::to_string(f.planes);
  j += ", \"kind\": " + JsonString(f.kind) + ", \"description\": " + JsonString(f.description);
  j += ", \"paletteEntries\": " + std::to_string(f.paletteEntries) +
       ", \"paletteSource\": " + JsonString(f.paletteSource);
  j += ",\n      \"photometric\": " + JsonNamed(PhotometricName(p.photometric), p.photometric);
  j += ", \"xResolutionDpi\": " + (dpi ? JsonNumber(f.xDpi) : "null") +
       ", \"yResolutionDpi\": " + (dpi ? JsonNumber(f.yDpi) : "null");
  j += ", \"faxMode\": " + (f.faxMode.empty() ? std::string("null") : JsonString(f.faxMode));
  if (dpi && p.width > 0 && p.height > 0) {
    const double wi = p.width / f.xDpi, hi = p.height / f.yDpi;
    j += ",\n      \"paper\": {\"widthInches\": " + Fixed(wi, 2) + ", \"heightInches\": " + Fixed(hi, 2) +
         ", \"widthMillimetres\": " + Fixed(wi * kMmPerInch, 1) +
         ", \"heightMillimetres\": " + Fixed(hi * kMmPerInch, 1) +
         ", \"standardSize\": " + (f.paper.empty() ? std::string("null") : JsonString(f.paper)) + "}";
  } else {
    j += ", \"paper\": null";
  }
  j += ",\n      \"codedBytes\": " + (f.codedBytes >= 0 ? std::to_string(f.codedBytes) : std::string("null"));
  j += ", \"unpackedBytes\": " + std::to_string(f.unpackedBytes);
  j += ", \"compressionRatio\": " + (HasCompressionRatio(f) ? Fixed(CompressionRatio(f), 2) : std::string("null"));
  j += ",\n      \"pcxVersion\": " + JsonNamed(VersionName(p.version), p.version);
  j += ", \"bytesPerLine\": " + std::to_string(p.bytesPerLine);
  j += ", \"windowOrigin\": {\"xPixels\": " + std::to_string(p.xPosition) +
       ", \"yPixels\": " + std::to_string(p.yPosition) + "}";
  if (!f.error.ok()) j += JsonErrorFields(f.error);
  return j + "}";
}
