/*
 * Takes the single image out of a PDF page and turns it into a source of pixel rows.
 * PdfReader::Open loads the file, then Page runs a ContentScan over the page's content, refuses
 * anything but one image, and fills a PdfPageImage with its size, colour space, polarity and data.
 * DecodePdfImage consumes that struct and picks the source: CcittSource wraps fax data in a small
 * TIFF for libtiff, SampleSource unpacks plain samples itself. qpdf reports trouble by throwing,
 * so Open and Page each catch exceptions and turn them into a Status.
 */
#include "host/core/pdf_read.h"

// qpdf's handles as shared_ptr, without its transition warnings.
#define POINTERHOLDER_TRANSITION 4

#include <cmath>
#include <cstring>
#include <exception>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "host/core/tiff_source.h"

namespace {

// The current transformation matrix, [a b c d e f] as PDF writes it.
struct Matrix {
  // Starts as the identity, so a page that draws without any cm gets a unit-sized image.
  double m[6] = {1, 0, 0, 1, 0, 0};
  // This matrix applied after `inner`: inner x this.
  Matrix After(const Matrix& inner) const {
    Matrix r;
    const double* a = inner.m;
    const double* b = m;
    // Points are row vectors, so the order matters. A shift of 10 as `inner` under a scale of 2
    // gives m[4] = 10 * 2 + 0 = 20, while a scale of 2 as `inner` under a shift of 10 gives m[4] =
    // 10.
    r.m[0] = a[0] * b[0] + a[1] * b[2];
    r.m[1] = a[0] * b[1] + a[1] * b[3];
    r.m[2] = a[2] * b[0] + a[3] * b[2];
    r.m[3] = a[2] * b[1] + a[3] * b[3];
    r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
    return r;
  }
};

// Follows q, Q and cm through the content stream and notes the matrix at
// each image drawn with Do.
class ContentScan : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit ContentScan(QPDFObjectHandle xobjects) : xobjects_(xobjects) {}
  void handleObject(QPDFObjectHandle obj) override {
    // Operands come before their operator in a content stream, so they are held until the operator
    // arrives.
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "q") {
      stack_.push_back(ctm_);
    } else if (op == "Q") {
      // A Q without a matching q is ignored and leaves the matrix as it is.
      if (!stack_.empty()) {
        ctm_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm" && operands_.size() == 6) {
      Matrix m;
      // One operand that is not a number drops the whole cm, so a half-filled matrix is never
      // applied.
      bool numbers = true;
      for (int i = 0; i < 6; ++i) {
        if (operands_[i].isNumber()) {
          m.m[i] = operands_[i].getNumericValue();
        } else {
          numbers = false;
        }
      }
      // The new matrix acts first and the one in force after it, as PDF defines cm; swapping them
      // would scale or shift nested drawings wrongly.
      if (numbers) ctm_ = m.After(ctm_);
    } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
      const std::string name = operands_[0].getName();
      QPDFObjectHandle x = xobjects_.isDictionary() ? xobjects_.getKey(name) : QPDFObjectHandle::newNull();
      if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
        drawn.push_back({x, ctm_});
      } else {
        // Form XObjects and names that the resources lack land here, which makes Page refuse the
        // page.
        ++others;
      }
    } else if (op == "BI") {
      ++others;  // an inline image
    }
    // Cleared after every operator, known or not, so that the operand counts tested above belong
    // to one operator alone.
    operands_.clear();
  }
  void handleEOF() override {}

  // The matrix is a copy taken at the Do, so a later Q or cm does not change it.
  struct Drawn {
    QPDFObjectHandle image;
    Matrix ctm;
  };
  std::vector<Drawn> drawn;
  int others = 0;

 private:
  QPDFObjectHandle xobjects_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<Matrix> stack_;
  Matrix ctm_;
};

// A real number is cut toward zero (8.7 gives 8); a missing key or another type gives `otherwise`.
int64_t IntOf(QPDFObjectHandle o, int64_t otherwise) {
  return o.isInteger() ? o.getIntValue() : o.isNumber() ? int64_t(o.getNumericValue()) : otherwise;
}

// The filter of an image stream when it is one CCITT filter alone, its
// parameters in `parms`.
bool IsCcitt(QPDFObjectHandle dict, QPDFObjectHandle* parms) {
  QPDFObjectHandle f = dict.getKey("/Filter"), p = dict.getKey("/DecodeParms");
  // An array of one filter means the same as the bare name, and its parameters may be wrapped
  // likewise. A longer chain stays an array, fails the name test below and is left to qpdf to
  // decode.
  if (f.isArray() && f.getArrayNItems() == 1) {
    f = f.getArrayItem(0);
    if (p.isArray() && p.getArrayNItems() == 1) p = p.getArrayItem(0);
  }
  *parms = p;
  return f.isNameAndEquals("/CCITTFaxDecode");
}

// The name of a lossy filter among `filter` (a name or an array of them),
// "" when there is none.
std::string LossyFilter(QPDFObjectHandle filter) {
  std::vector<QPDFObjectHandle> names;
  if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) names.push_back(filter.getArrayItem(i));
  } else {
    names.push_back(filter);
  }
  for (QPDFObjectHandle& n : names) {
    if (n.isNameAndEquals("/DCTDecode") || n.isNameAndEquals("/DCT")) return "DCTDecode (JPEG)";
    if (n.isNameAndEquals("/JPXDecode")) return "JPXDecode (JPEG 2000)";
  }
  return std::string();
}

// Components of a colour space that is gray or RGB, 0 for any other.
int ComponentsOf(QPDFObjectHandle cs) {
  if (cs.isName()) {
    const std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray" || n == "/G") return 1;
    if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB") return 3;
    return 0;
  }
  if (cs.isArray() && cs.getArrayNItems() >= 1) {
    QPDFObjectHandle family = cs.getArrayItem(0);
    if (family.isNameAndEquals("/ICCBased") && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
      // The profile itself is not read: its component count alone decides, so a four-component
      // profile gives 0, as does a missing /N.
      const int64_t n = IntOf(cs.getArrayItem(1).getDict().getKey("/N"), 0);
      return n == 1 || n == 3 ? int(n) : 0;
    }
    if (family.isNameAndEquals("/CalGray")) return 1;
    if (family.isNameAndEquals("/CalRGB")) return 3;
  }
  return 0;
}

// Sets the space, and for an indexed image the palette, widened to RGB whatever its base. The
// failures it returns come before either is touched.
Status TakeColourSpace(QPDFObjectHandle cs, PdfPageImage* image) {
  const int n = ComponentsOf(cs);
  if (n == 1) {
    image->space = PdfPageImage::Space::Gray;
    return Status();
  }
  if (n == 3) {
    image->space = PdfPageImage::Space::Rgb;
    return Status();
  }
  if (cs.isArray() && cs.getArrayNItems() == 4 &&
      (cs.getArrayItem(0).isNameAndEquals("/Indexed") || cs.getArrayItem(0).isNameAndEquals("/I"))) {
    const int base = ComponentsOf(cs.getArrayItem(1));
    const int64_t hival = IntOf(cs.getArrayItem(2), -1);
    // The highest index must fit a byte, since samples become Index8 rows.
    if (base == 0 || hival < 0 || hival > 255) return Status::Message("has an indexed colour space of an unknown kind");
    QPDFObjectHandle lookup = cs.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
      table = lookup.getStringValue();
    } else if (lookup.isStream()) {
      auto b = lookup.getStreamData(qpdf_dl_generalized);
      table.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }
    // `hival` is the last index, not the count: 255 over an RGB base means 256 entries and at
    // least 768 table bytes. A longer table is accepted and its tail ignored.
    const size_t entries = size_t(hival) + 1;
    if (table.size() < entries * size_t(base)) return Status::Message("has a colour table shorter than its entries");
    image->space = PdfPageImage::Space::Indexed;
    image->palette.resize(entries * 3);
    for (size_t e = 0; e < entries; ++e) {
      for (int c = 0; c < 3; ++c) {
        // A gray base has one byte an entry, repeated for red, green and blue: entry 5 holding
        // 0x80 fills palette bytes 15 to 17 with 0x80.
        image->palette[3 * e + c] = uint8_t(table[e * base + (base == 3 ? c : 0)]);
      }
    }
    return Status();
  }
  return Status::Message("has an image in a colour space other than gray, RGB or indexed");
}

// A TIFF in memory that holds one strip of CCITT data, so that libtiff's
// fax codec decodes it: little-endian, one directory.
std::vector<uint8_t> CcittTiff(const PdfPageImage& image) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const bool g4 = image.k < 0;
  // TIFF wants directory entries in rising tag order. Tag 273, the strip's offset, is a
  // placeholder until the directory's size is known.
  std::vector<Entry> entries = {{256, 4, image.width},
                                {257, 4, image.height},
                                {258, 3, 1},
                                {259, 3, g4 ? 4u : 3u},
                                {262, 3, 0},
                                {273, 4, 0},
                                {277, 3, 1},
                                {278, 4, image.height},
                                {279, 4, uint32_t(image.data.size())}};
  // Group 3 only: bit 0 tells the codec that rows may be coded in two dimensions, which is K > 0.
  // As the highest tag it can go last without breaking the order.
  if (!g4) entries.push_back({292, 4, image.k > 0 ? 1u : 0u});
  // Header, entry count, 12 bytes an entry, then the next-directory offset. Group 4 has 9 entries,
  // so its data starts at 8 + 2 + 108 + 4 = 122; Group 3 has 10 and starts at 134.
  const uint32_t dataAt = uint32_t(8 + 2 + entries.size() * 12 + 4);
  // Index 5 is tag 273 in the list above; an entry inserted before it would need this index moved.
  entries[5].value = dataAt;
  std::vector<uint8_t> t;
  auto put16 = [&t](uint32_t v) {
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  t.insert(t.end(), {'I', 'I', 42, 0});
  put32(8);
  put16(uint32_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    // A 16-bit value sits in the first half of the four-byte value field, the rest being padding.
    if (e.type == 3) {
      put16(e.value);
      put16(0);
    } else {
      put32(e.value);
    }
  }
  // A next-directory offset of zero ends the chain; the strip follows directly, at `dataAt`.
  put32(0);
  t.insert(t.end(), image.data.begin(), image.data.end());
  return t;
}

// Rows of a CCITT image through libtiff, flipped where the PDF says so.
class CcittSource : public RowSource {
 public:
  Status Open(PdfPageImage&& image) {
    tiff_ = CcittTiff(image);
    invert_ = image.inverted;
    // The TIFF now holds a copy of the coded data, so swapping with an empty vector frees the
    // original at once instead of keeping both.
    std::vector<uint8_t>().swap(image.data);
    Status s = inner_.OpenBytes(tiff_.data(), tiff_.size(), 0);
    if (s.ok()) header_ = inner_.header();
    return s;
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    Status s = inner_.ReadRows(rows, stride, count);
    if (!s.ok() || !invert_) return s;
    for (uint32_t r = 0; r < count; ++r) {
      // Inverts in place, source and destination being the same row.
      InvertPackedRow(rows + r * stride, rows + r * stride, header_.rowBytes(), header_.width);
    }
    return s;
  }
  Status Rewind() override { return inner_.Rewind(); }

 private:
  // Declared before `inner_` and so destroyed after it: the bytes outlast the reader opened on
  // them.
  std::vector<uint8_t> tiff_;
  bool invert_ = false;
  TiffPageSource inner_;
};

// Rows of decoded samples: 1-bit gray as Bits1, other gray widened to
// Gray8, indexed as Index8, RGB as Rgb8 (16-bit samples by their high
// byte).
class SampleSource : public RowSource {
 public:
  // Takes over the image and checks once that its format is supported and its data is long enough,
  // so that ReadRows can index the data by row without further length checks.
  Status Open(PdfPageImage&& image) {
    image_ = std::move(image);
    const uint32_t bits = image_.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
      return Status::Message("has an image of " + std::to_string(bits) + " bits a sample");
    }
    samples_ = image_.space == PdfPageImage::Space::Rgb ? 3 : 1;
    if (image_.space == PdfPageImage::Space::Rgb && bits != 8 && bits != 16) {
      return Status::Message("has an RGB image of " + std::to_string(bits) + " bits a sample");
    }
    if (image_.space == PdfPageImage::Space::Indexed && bits == 16) {
      return Status::Message("has an indexed image of 16 bits a sample");
    }
    // Rows are padded to whole bytes: 10 one-bit samples take 2 bytes, 10 RGB pixels of 8 bits
    // take 30. The 64-bit type keeps the product with the height below from overflowing.
    inBytes_ = (uint64_t(image_.width) * bits * samples_ + 7) / 8;
    if (inBytes_ * image_.height > image_.data.size()) return Status::Message("has an image whose data ends early");
    SourceHeader& h = header_;
    h.width = image_.width;
    h.height = image_.height;
    if (image_.space == PdfPageImage::Space::Indexed) {
      h.kind = RowKind::Index8;
      h.palette = image_.palette;
    } else if (samples_ == 3) {
      h.kind = RowKind::Rgb8;
    } else {
      h.kind = bits == 1 ? RowKind::Bits1 : RowKind::Gray8;
    }
    return Status();
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    const uint32_t bits = image_.bits, width = image_.width;
    const uint32_t max = bits >= 8 ? 255 : (1u << bits) - 1;
    // `row_` carries on from one call to the next, so successive calls read successive bands until
    // Rewind.
    for (uint32_t r = 0; r < count; ++r, ++row_) {
      if (row_ >= image_.height) return Status::Message("has no row " + std::to_string(row_ + 1));
      const uint8_t* in = image_.data.data() + row_ * inBytes_;
      uint8_t* out = rows + r * stride;
      if (header_.kind == RowKind::Bits1) {
        // A set sample is white unless /Decode flips it.
        std::memcpy(out, in, inBytes_);
        if (image_.inverted) {
          for (size_t i = 0; i < inBytes_; ++i) out[i] = uint8_t(~out[i]);
        }
        // Clears the padding after the last pixel, which inverting may have set. At width 10 the
        // last byte holds 2 pixels and the mask is 0xC0.
        if (width % 8 != 0) out[inBytes_ - 1] &= uint8_t(0xFF << (8 - width % 8));
        continue;
      }
      const uint32_t n = width * samples_;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v;
        if (bits == 16) {
          // PDF stores 16-bit samples high byte first, so the even byte is the one kept.
          v = in[2 * i];
        } else if (bits == 8) {
          v = in[i];
        } else {
          const uint32_t bit = i * bits;
          // Samples are packed from the high bit down. With 4 bits, sample 3 starts at bit 12:
          // byte 1, shifted by 8 - 4 - 4 = 0, which is the low half.
          v = (in[bit / 8] >> (8 - bits - bit % 8)) & max;
        }
        // Indexed samples are palette positions, so scaling or flipping them would pick other
        // colours.
        if (header_.kind != RowKind::Index8) {
          // Spreads short samples over the full range: a 4-bit 5 becomes 5 * 255 / 15 = 85, and 15
          // becomes 255.
          v = bits >= 8 ? v : v * 255 / max;
          if (image_.inverted) v = 255 - v;
        }
        out[i] = uint8_t(v);
      }
    }
    return Status();
  }
  Status Rewind() override {
    row_ = 0;
    return Status();
  }

 private:
  PdfPageImage image_;
  uint32_t samples_ = 1;
  uint64_t inBytes_ = 0;
  uint32_t row_ = 0;
};

std::string Words(const std::exception& e) {
  std::string w = e.what();
  return w.empty() ? "cannot be read" : w;
}

}  // namespace

// The page helpers refer to objects of `pdf`, so they are declared after it and destroyed first.
struct PdfReader::State {
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> pages;
};

// Defined here rather than in the header because unique_ptr needs the complete State to destroy
// it.
PdfReader::PdfReader() = default;
PdfReader::~PdfReader() = default;

Status PdfReader::Open(const std::string& path) {
  try {
    // Built aside and moved into `s_` only at the end, so a failed Open leaves the reader as it
    // was.
    std::unique_ptr<State> s(new State);
    s->pdf.setSuppressWarnings(true);
    s->pdf.processFile(path.c_str());
    QPDFPageDocumentHelper pages(s->pdf);
    // Page size and resources may be inherited from the page tree; copying them down lets Page
    // read them from the page's own dictionary.
    pages.pushInheritedAttributesToPage();
    s->pages = pages.getAllPages();
    s_ = std::move(s);
    return Status();
  } catch (const std::exception& e) {
    return Status::Message("is not a PDF that can be read").Because(Words(e));
  }
}

int32_t PdfReader::pageCount() const { return s_ ? int32_t(s_->pages.size()) : 0; }

// Needs a successful Open and an index below pageCount(), as neither is checked here. Pass a fresh
// `image`: fields the PDF says nothing about, such as `inverted` without a /Decode, keep the value
// they came with.
Status PdfReader::Page(int32_t index, PdfPageImage* image) {
  try {
    QPDFPageObjectHelper& page = s_->pages[size_t(index)];
    QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
    if (box.isArray() && box.getArrayNItems() == 4) {
      double v[4];
      for (int i = 0; i < 4; ++i) v[i] = box.getArrayItem(i).isNumber() ? box.getArrayItem(i).getNumericValue() : 0;
      // A box may name its corners in either order, so [612 792 0 0] also gives 612 by 792.
      image->mediaWidth = std::fabs(v[2] - v[0]);
      image->mediaHeight = std::fabs(v[3] - v[1]);
    }
    QPDFObjectHandle resources = page.getObjectHandle().getKey("/Resources");
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    ContentScan scan(xobjects);
    page.parseContents(&scan);
    // The scan counts drawings, so one image drawn twice is refused too.
    if (scan.drawn.size() != 1 || scan.others != 0) {
      return Status::Message("holds " + std::to_string(scan.drawn.size()) + " images and " +
                             std::to_string(scan.others) + " other objects, not one image of the whole page");
    }
    const Matrix& m = scan.drawn[0].ctm;
    // The lengths of the unit square's two sides after the matrix, which also hold when it is
    // turned: [0 612 -792 0 792 0] gives 612 by 792.
    image->drawnWidth = std::hypot(m.m[0], m.m[1]);
    image->drawnHeight = std::hypot(m.m[2], m.m[3]);
    QPDFObjectHandle stream = scan.drawn[0].image;
    QPDFObjectHandle dict = stream.getDict();
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) {
      return Status::Message("holds a stencil mask, not an image");
    }
    // A missing size reads as 0 and is refused. The upper limit keeps the row and sample
    // arithmetic of the sources within its integer types.
    const int64_t w = IntOf(dict.getKey("/Width"), 0), h = IntOf(dict.getKey("/Height"), 0);
    if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return Status::Message("has an image of no size");
    image->width = uint32_t(w);
    image->height = uint32_t(h);
    QPDFObjectHandle parms;
    image->ccitt = IsCcitt(dict, &parms);
    image->bits = image->ccitt ? 1 : uint32_t(IntOf(dict.getKey("/BitsPerComponent"), 8));
    Status s = TakeColourSpace(dict.getKey("/ColorSpace"), image);
    if (!s.ok() && !image->ccitt) return s;
    if (image->ccitt) image->space = PdfPageImage::Space::Gray;
    QPDFObjectHandle decode = dict.getKey("/Decode");
    if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
        decode.getArrayItem(1).isNumber()) {
      // Only the first pair is looked at, and it stands for all components: [1 0] inverts, [0 1]
      // and [0 255] do not.
      image->inverted = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
    }
    std::shared_ptr<Buffer> data;
    if (image->ccitt) {
      if (image->space != PdfPageImage::Space::Gray) return Status::Message("has a CCITT image that is not gray");
      image->k = parms.isDictionary() ? int32_t(IntOf(parms.getKey("/K"), 0)) : 0;
      const bool blackIs1 =
          parms.isDictionary() && parms.getKey("/BlackIs1").isBool() && parms.getKey("/BlackIs1").getBoolValue();
      if (blackIs1) image->inverted = !image->inverted;
      // The bytes stay as coded, because libtiff does the decoding later.
      data = stream.getRawStreamData();
    } else {
      // Checked before the data is asked for, so the refusal names the filter instead of passing
      // on a qpdf error.
      const std::string lossy = LossyFilter(dict.getKey("/Filter"));
      if (!lossy.empty()) return Status::Message("holds an image coded with " + lossy + ", which loses detail");
      data = stream.getStreamData(qpdf_dl_generalized);
    }
    // Copied out of qpdf's buffer, so the image no longer depends on the open PDF and can be
    // decoded on another thread.
    image->data.assign(data->getBuffer(), data->getBuffer() + data->getSize());
    return Status();
  } catch (const std::exception& e) {
    return Status::Message("cannot be decoded").Because(Words(e));
  }
}

// Consumes `image` even when it fails, so the caller cannot try again with it. `source` is set
// only on success.
Status DecodePdfImage(PdfPageImage&& image, std::unique_ptr<RowSource>* source) {
  if (image.ccitt) {
    std::unique_ptr<CcittSource> c(new CcittSource);
    Status s = c->Open(std::move(image));
    if (!s.ok()) return s;
    source->reset(c.release());
    return Status();
  }
  std::unique_ptr<SampleSource> c(new SampleSource);
  Status s = c->Open(std::move(image));
  if (!s.ok()) return s;
  source->reset(c.release());
  return Status();
}
