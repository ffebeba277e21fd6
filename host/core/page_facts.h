// What a page is, found from its tags and its coded data without decoding
// it: its pixels in words, its resolution with the fax mode it matches, its
// paper size with the standard size it matches, and how well its data is
// compressed. qorpcx info prints these; the viewer shows them.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/page_reader.h"
#include "host/core/status.h"

constexpr double kMmPerInch = 25.4;

// What info finds out about one page beyond its tags.
struct PageFacts {
  PageInfo info;
  bool opened = false;
  Status error;             // why the page, or its data, could not be read
  int64_t codedBytes = -1;  // -1 when the data could not be read
  int64_t unpackedBytes = 0;
  int32_t bitsPerPixel = 0;  // within one plane
  int32_t planes = 0;
  double xDpi = 0, yDpi = 0;
  std::string faxMode;
  std::string paper;  // the standard size, or empty
  // Words and names of the page's pixels.
  std::string kind;         // "black-and-white", "gray", "palette", "rgb"
  std::string description;  // "1 bit, 1 plane, black and white"
  int32_t paletteEntries = 0;
  const char* paletteSource = "none";  // "header", "trailer", "none"
};
// Opens page `number` in `reader`, reads its tags and pulls its coded data
// to the end, then closes it. A failure is in `error`: with `opened` false
// the page could not be opened at all.
PageFacts ExaminePage(PageReader* reader, int32_t number);

// How many unpacked bytes each coded byte stands for, when both are known.
bool HasCompressionRatio(const PageFacts& f);
double CompressionRatio(const PageFacts& f);

// The program generation a header version stands for ("PCX 3.0"); empty
// for a version no program wrote.
const char* VersionName(int32_t version);
// A resolution as written in the file: "204", or "2000/7" for a fraction.
std::string Resolution(const uint32_t r[2]);
// `v` with `decimals` digits after the point.
std::string Fixed(double v, int decimals);

// `s` as a JSON string, quoted and escaped.
std::string JsonString(const std::string& s);
// ", \"error\": ..., \"errorCode\": ..." for a failure, the code null when
// the failure is not the driver's.
std::string JsonErrorFields(const Status& s);
// One page's facts as the JSON object of qorpcx info --json.
std::string PageFactsJson(const PageFacts& f);
