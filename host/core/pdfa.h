// What a PDF carries besides its pages: the user's title, author and
// subject, the source document's name and date, and for PDF/A (ISO 19005,
// parts 1, 2 and 3, conformance level B) the identification in XMP, an
// Info dictionary that says the same, and the ICC profile of the output
// intent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct PdfMetadata {
  // UTF-8; empty: not written.
  std::string title, author, subject;
  // The source document's name and the time its file was last changed
  // (-1: not known), kept in the XMP as dc:source.
  std::string source;
  int64_t sourceTime = -1;
  // The program that writes the file: Info /Producer and pdf:Producer,
  // Info /Creator and xmp:CreatorTool.
  std::string producer, creatorTool;
};

struct PdfOptions {
  int pdfaPart = 0;  // 1, 2 or 3 (level B); 0: a plain PDF
  PdfMetadata metadata;
  // The file takes its name only where no file stands: one that is there,
  // or that appears while the PDF is written, is never replaced.
  bool keepExisting = false;
};

// "1b", "2b" or "3b" as its part; false for anything else.
bool ParsePdfaPart(const std::string& text, int* part);

// Whether `text` can be a title, author or subject: UTF-8, without the
// control characters XML cannot hold, and short enough (kMetadataTextBytes)
// that its PDF string stays within PDF/A's 32767 bytes however it is
// coded. `what` names the field in *error.
constexpr size_t kMetadataTextBytes = 16000;
bool CheckMetadataText(const std::string& text, const char* what, std::string* error);

// The moment a file is written: SOURCE_DATE_EPOCH when it is set to a
// number of seconds (reproducible output), else now.
int64_t WriteTime();

// A moment as a PDF date ("D:20270101183000+01'00'") and as an ISO 8601
// one ("2027-01-01T18:30:00+01:00"), both in local time with its offset.
std::string PdfDate(int64_t t);
std::string XmpDate(int64_t t);

// The bytes of a PDF text string: ASCII as it is, anything else UTF-16BE
// after a byte order mark. `utf8` must have passed CheckMetadataText.
std::string PdfTextString(const std::string& utf8);

// `text` with &, <, > and quotes as XML character references.
std::string XmlEscaped(const std::string& text);

// The XMP packet of a file written at `now` (uncompressed in the PDF; the
// identification only when options.pdfaPart is set).
std::string XmpPacket(const PdfOptions& options, int64_t now);

// An ICC profile (version 2.1, display class) of sRGB: the D50-adapted
// sRGB primaries and the sRGB tone curve as a table. It is the output
// intent's destination profile, which the DeviceRGB and DeviceGray images
// are rendered through.
const std::vector<uint8_t>& SrgbProfile();
