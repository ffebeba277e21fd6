/*
 * Prepares the non-page parts of a PDF as bytes or strings that it returns to the caller. Metadata
 * text goes through one UTF-8 decoder, first to be checked and later to be coded as a PDF string,
 * so the check has to come before the coding. One moment in seconds is formatted in two date
 * notations, and the XMP packet is assembled as text with its values escaped. The ICC profile is
 * put together tag by tag, then prefixed with a header and tag table that depend on the sizes of
 * the finished tags; it is built once and kept.
 */
#include "host/core/pdfa.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The code points of `utf8`; false when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
bool DecodeUtf8(const std::string& utf8, std::vector<uint32_t>* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = uint8_t(utf8[i]);
    int extra;
    // `least` is the smallest code point that needs a sequence of this length. A smaller result is
    // an overlong form: C0 80 decodes to 0, below 0x80, and is refused.
    uint32_t cp, least;
    if (c < 0x80) {
      extra = 0, cp = c, least = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused before its bytes are read.
    if (i + size_t(extra) >= utf8.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      const uint8_t n = uint8_t(utf8[i + size_t(k)]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += size_t(extra) + 1;
  }
  return true;
}

// Both date formats go through here, so they use the same time zone rules; the callers also read
// tm_gmtoff, the offset from UTC in seconds.
struct tm LocalTime(int64_t t) {
  const time_t tt = time_t(t);
  struct tm local;
  localtime_r(&tt, &local);
  return local;
}

// Big-endian, as ICC profiles store their numbers.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}
void Put16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
// Copies exactly four characters and no terminator, so shorter names are padded with a space, as
// in "RGB ".
void PutSig(std::vector<uint8_t>* b, const char* sig) { b->insert(b->end(), sig, sig + 4); }
// Signed 16.16 fixed point: 0.9642 * 65536 rounds to 63190, written as 0x0000F6D6. The cast
// through int32_t keeps negative values in two's complement.
void PutFixed(std::vector<uint8_t>* b, double v) { Put32(b, uint32_t(int32_t(std::lround(v * 65536.0)))); }
void Align4(std::vector<uint8_t>* b) {
  while (b->size() % 4 != 0) b->push_back(0);
}

// The header of an RGB display profile of `size` bytes in all, with the
// XYZ connection space of D50: 128 bytes.
std::vector<uint8_t> DisplayRgbHeader(uint32_t size) {
  std::vector<uint8_t> p;
  Put32(&p, size);
  Put32(&p, 0);  // no preferred CMM
  Put32(&p, 0x02100000);
  PutSig(&p, "mntr");
  PutSig(&p, "RGB ");
  PutSig(&p, "XYZ ");
  // The creation date is a constant rather than the clock, so the profile has the same bytes in
  // each run.
  for (uint32_t v : {2027u, 1u, 1u, 0u, 0u, 0u}) Put16(&p, v);
  PutSig(&p, "acsp");
  Put32(&p, 0);  // no primary platform
  Put32(&p, 0);  // flags
  Put32(&p, 0);  // manufacturer
  Put32(&p, 0);  // model
  Put32(&p, 0);  // attributes
  Put32(&p, 0);
  Put32(&p, 0);          // perceptual
  PutFixed(&p, 0.9642);  // the D50 connection space
  PutFixed(&p, 1.0);
  PutFixed(&p, 0.8249);
  Put32(&p, 0);  // creator
  // The fields above take 84 bytes; the rest of the header is reserved and zero.
  p.resize(128, 0);
  return p;
}

// The tags of an ICC profile as they are put together: the data of each at
// a multiple of four bytes, then the table that points at them.
class IccTags {
 public:
  // Begins the data of tag `sig`, which End closes.
  std::vector<uint8_t>* Begin(const char* sig) {
    // `at` counts from the start of the tag data, since the length of the table before it is not
    // known until the last tag is added. Only the pointer `sig` is kept, so it must outlive this
    // object; string literals do.
    tags_.push_back(Tag{sig, uint32_t(data_.size()), 0});
    return &data_;
  }
  void End() {
    // The size is taken before the padding, which therefore is not counted as part of the tag. The
    // "cprt" text makes 33 bytes, and three zeros then bring the next tag to a multiple of four.
    tags_.back().size = uint32_t(data_.size()) - tags_.back().at;
    Align4(&data_);
  }
  // Tag `sig` with the data of the one before.
  void Again(const char* sig) { tags_.push_back(Tag{sig, tags_.back().at, tags_.back().size}); }

  // The profile: its header, the tag table and the tags' data.
  std::vector<uint8_t> Profile() const {
    // Header, tag count and 12 bytes per tag. With nine tags the data begins at 240; since this
    // sum is a multiple of four, the tags stay aligned in the whole profile.
    const uint32_t dataAt = 128 + 4 + 12 * uint32_t(tags_.size());
    std::vector<uint8_t> p = DisplayRgbHeader(dataAt + uint32_t(data_.size()));
    Put32(&p, uint32_t(tags_.size()));
    for (const Tag& t : tags_) {
      PutSig(&p, t.sig);
      Put32(&p, dataAt + t.at);
      Put32(&p, t.size);
    }
    p.insert(p.end(), data_.begin(), data_.end());
    return p;
  }

 private:
  struct Tag {
    const char* sig;
    uint32_t at, size;
  };
  std::vector<uint8_t> data_;
  std::vector<Tag> tags_;
};

// A "desc" tag of ASCII text alone.
template <size_t N>
void PutDescription(IccTags* tags, const char (&text)[N]) {
  std::vector<uint8_t>* data = tags->Begin("desc");
  PutSig(data, "desc");
  Put32(data, 0);
  // N includes the terminating zero, which the count of a "desc" tag includes too.
  Put32(data, N);
  data->insert(data->end(), text, text + N);
  Put32(data, 0);  // no Unicode description
  Put32(data, 0);
  Put16(data, 0);  // no ScriptCode description
  data->push_back(0);
  // The ScriptCode text is a field of fixed length, present even when its count is 0.
  data->insert(data->end(), 67, 0);
  tags->End();
}

// A "text" tag has no length of its own: a reader takes it from the size in the tag table, which
// is why End leaves the padding out.
template <size_t N>
void PutText(IccTags* tags, const char* sig, const char (&text)[N]) {
  std::vector<uint8_t>* data = tags->Begin(sig);
  PutSig(data, "text");
  Put32(data, 0);
  data->insert(data->end(), text, text + N);
  tags->End();
}

void PutXyz(IccTags* tags, const char* sig, double x, double y, double z) {
  std::vector<uint8_t>* data = tags->Begin(sig);
  PutSig(data, "XYZ ");
  Put32(data, 0);
  PutFixed(data, x);
  PutFixed(data, y);
  PutFixed(data, z);
  tags->End();
}

// The sRGB tone curve in 256 entries.
void PutSrgbCurve(IccTags* tags, const char* sig) {
  constexpr int kEntries = 256;
  std::vector<uint8_t>* data = tags->Begin(sig);
  PutSig(data, "curv");
  Put32(data, 0);
  Put32(data, kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const double v = double(i) / (kEntries - 1);
    // Encoded value to linear light: a straight line near black, a power curve above. Entry 10 is
    // 0.0392 and takes the line, giving 199; entry 11 is 0.0431 and takes the curve.
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    Put16(data, uint32_t(std::lround(linear * 65535.0)));
  }
  tags->End();
}

std::vector<uint8_t> BuildSrgbProfile() {
  IccTags tags;
  PutDescription(&tags, "sRGB IEC61966-2.1");
  PutText(&tags, "cprt", "No copyright, use freely");
  PutXyz(&tags, "wtpt", 0.9505, 1.0, 1.0891);
  // The three primaries add up to about 0.9643, 1.0000, 0.8251, the D50 white of the header.
  // Changing one alone would tint white.
  PutXyz(&tags, "rXYZ", 0.436066, 0.222488, 0.013916);
  PutXyz(&tags, "gXYZ", 0.385147, 0.716873, 0.097076);
  PutXyz(&tags, "bXYZ", 0.143066, 0.060608, 0.714096);
  // One tone curve shared by the three channels.
  PutSrgbCurve(&tags, "rTRC");
  // Again copies the offset and size of the last tag, so it must directly follow a tag that End
  // has closed.
  tags.Again("gTRC");
  tags.Again("bTRC");
  return tags.Profile();
}

// The value is escaped but the name is not. Its prefix must be declared by the rdf:Description
// that is open at this point.
void Property(std::string* xmp, const char* name, const std::string& value) {
  *xmp += "   <" + std::string(name) + ">" + XmlEscaped(value) + "</" + name + ">\n";
}

// An rdf:Alt or rdf:Seq of one item.
void Container(std::string* xmp, const char* name, const char* kind, const std::string& value) {
  // The items of a language alternative need a language; those of a Seq carry none.
  const char* lang = std::strcmp(kind, "Alt") == 0 ? " xml:lang=\"x-default\"" : "";
  *xmp += "   <" + std::string(name) + "><rdf:" + kind + "><rdf:li" + lang + ">" + XmlEscaped(value) +
          "</rdf:li></rdf:" + kind + "></" + name + ">\n";
}

}  // namespace

// The match is exact, so "2B" or "2" is refused, and *part is then left as it was.
bool ParsePdfaPart(const std::string& text, int* part) {
  if (text == "1b")
    *part = 1;
  else if (text == "2b")
    *part = 2;
  else if (text == "3b")
    *part = 3;
  else
    return false;
  return true;
}

bool CheckMetadataText(const std::string& text, const char* what, std::string* error) {
  std::vector<uint32_t> points;
  // Measured in UTF-8 bytes. No byte grows to more than two in UTF-16, so the longest PDF string
  // is below 2 + 2 * 16000 = 32002 bytes.
  if (text.size() > kMetadataTextBytes) {
    *error = std::string(what) + " is longer than " + std::to_string(kMetadataTextBytes) + " bytes";
    return false;
  }
  if (!DecodeUtf8(text, &points)) {
    *error = std::string(what) + " is not UTF-8";
    return false;
  }
  for (uint32_t c : points) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
      *error = std::string(what) + " holds a control character";
      return false;
    }
  }
  return true;
}

int64_t WriteTime() {
  const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
  // Digits alone, so a sign or a space sends us to the clock, and at most 12 of them, which
  // strtoll cannot overflow.
  if (fixed != nullptr && *fixed != '\0' && std::strspn(fixed, "0123456789") == std::strlen(fixed) &&
      std::strlen(fixed) <= 12) {
    return std::strtoll(fixed, nullptr, 10);
  }
  return int64_t(std::time(nullptr));
}

std::string PdfDate(int64_t t) {
  const struct tm l = LocalTime(t);
  const long offset = l.tm_gmtoff / 60;
  // The sign is printed separately, so hours and minutes come from the absolute value: an offset
  // of -12600 seconds is -210 minutes and prints as -03'30'.
  const long a = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", l.tm_year + 1900, l.tm_mon + 1,
                l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, offset < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

std::string XmpDate(int64_t t) {
  // The same fields as in PdfDate, so Info and XMP agree when both are given the same `t`.
  const struct tm l = LocalTime(t);
  const long offset = l.tm_gmtoff / 60;
  const long a = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", l.tm_year + 1900, l.tm_mon + 1,
                l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, offset < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

std::string PdfTextString(const std::string& utf8) {
  std::vector<uint32_t> points;
  bool ascii = DecodeUtf8(utf8, &points);
  // One code point past ASCII turns the whole string into UTF-16. Empty text counts as ASCII and
  // gets no byte order mark.
  for (uint32_t c : points) ascii = ascii && c < 0x80;
  if (ascii) return utf8;
  std::string out("\xFE\xFF");
  auto unit = [&out](uint32_t u) {
    out += char(u >> 8);
    out += char(u & 0xFF);
  };
  for (uint32_t c : points) {
    if (c < 0x10000) {
      unit(c);
    } else {
      // Past U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  // Going byte by byte is enough, as the bytes of a multi-byte UTF-8 character are all 0x80 or
  // above and match no case.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // An XML parser reads a bare carriage return as a line feed; as a reference it survives, and
      // the value still equals the one in Info.
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmpPacket(const PdfOptions& options, int64_t now) {
  const PdfMetadata& m = options.metadata;
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  if (options.pdfaPart != 0) {
    x += "  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
    Property(&x, "pdfaid:part", std::to_string(options.pdfaPart));
    Property(&x, "pdfaid:conformance", "B");
    x += "  </rdf:Description>\n";
  }
  x += "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  Property(&x, "dc:format", "application/pdf");
  if (!m.title.empty()) Container(&x, "dc:title", "Alt", m.title);
  if (!m.author.empty()) Container(&x, "dc:creator", "Seq", m.author);
  if (!m.subject.empty()) Container(&x, "dc:description", "Alt", m.subject);
  if (!m.source.empty()) {
    // A negative time means not known, and the name then stands alone.
    Property(&x, "dc:source", m.sourceTime >= 0 ? m.source + ", modified " + XmpDate(m.sourceTime) : m.source);
  }
  x += "  </rdf:Description>\n";
  x += "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  Property(&x, "xmp:CreateDate", XmpDate(now));
  Property(&x, "xmp:ModifyDate", XmpDate(now));
  Property(&x, "xmp:MetadataDate", XmpDate(now));
  if (!m.creatorTool.empty()) Property(&x, "xmp:CreatorTool", m.creatorTool);
  x += "  </rdf:Description>\n";
  if (!m.producer.empty()) {
    x += "  <rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
    Property(&x, "pdf:Producer", m.producer);
    x += "  </rdf:Description>\n";
  }
  x += " </rdf:RDF>\n</x:xmpmeta>\n";
  // Room for an editor to grow the packet in place.
  for (int i = 0; i < 16; ++i) x += std::string(99, ' ') + "\n";
  // "w" marks the packet as writable in place, which the padding above allows for.
  x += "<?xpacket end=\"w\"?>";
  return x;
}

const std::vector<uint8_t>& SrgbProfile() {
  // Built on the first call, which C++ makes safe across threads; the reference stays valid until
  // the program exits.
  static const std::vector<uint8_t> profile = BuildSrgbProfile();
  return profile;
}
