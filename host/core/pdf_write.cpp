#include "host/core/pdf_write.h"

// qpdf's own smart pointers are not used here.
#define POINTERHOLDER_TRANSITION 4
#include <unistd.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include "host/core/fax_g4.h"
#include "host/core/hooks.h"
#include "host/core/sample_plan.h"
#include "host/core/temp_path.h"

namespace {

// Thrown out of the writer when a page's image cannot be made; the status
// says why.
struct PageFailed : std::exception {
  const char* what() const noexcept override { return "page failed"; }
};

// Codes each page's image when qpdf writes its stream: the page is opened
// again, its rows decoded and coded straight into the writer's pipeline.
// Fax pages are coded ahead on the pool (G4Strips) once every page is
// added, and each strip is taken when its stream is written; a stream
// asked for out of page order is coded on the spot.
class PageImages : public QPDFObjectHandle::StreamDataProvider {
 public:
  PageImages(const HostDoc& doc, size_t total) : doc_(doc), reader_(doc), progress_("exporting", total) {}

  void Add(QPDFObjGen stream, int32_t page, size_t ordinal, bool fax) {
    pages_[stream] = Entry{page, ordinal, fax ? faxPages_.size() : kNotFax};
    if (fax) faxPages_.push_back(page);
  }
  // Starts coding the fax pages added.
  void CodeAhead() { strips_.reset(new G4Strips(doc_, std::move(faxPages_))); }
  const Status& failure() const { return failure_; }

  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    const Entry e = pages_.at(og);
    progress_.Step(e.ordinal + 1);
    Status s = Provide(e, pipeline);
    reader_.Close();
    if (!s.ok()) {
      failure_ = s.Within("page " + std::to_string(e.page));
      throw PageFailed();
    }
  }

 private:
  static constexpr size_t kNotFax = ~size_t(0);

  struct Entry {
    int32_t page;
    size_t ordinal;
    size_t fax;  // of the fax pages, or kNotFax
  };

  Status Provide(const Entry& e, Pipeline* pipeline) {
    SamplePlan plan;
    Status s = reader_.Open(e.page);
    if (s.ok()) s = PlanSamples(reader_, &plan);
    if (!s.ok()) return s;
    if (plan.form == SampleForm::Fax) {
      if (strips_ != nullptr && strips_->ahead() && e.fax == strips_->taken()) {
        reader_.Close();
        s = strips_->Take(e.page, plan, &coded_);
      } else {
        s = EncodeG4(reader_, plan, &coded_);
      }
      if (s.ok()) pipeline->write(coded_.data(), coded_.size());
      return s;
    }
    Pl_Flate flate("page image", pipeline, Pl_Flate::a_deflate);
    const size_t bytes = plan.rowBytes();
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(plan.height, uint32_t((256u << 10) / bytes)));
    rows_.resize(bytes * band);
    for (uint32_t y = 0; y < plan.height; y += band) {
      const uint32_t n = std::min(band, plan.height - y);
      s = ReadPlannedRows(reader_, plan, rows_.data(), bytes, n, &scratch_);
      if (!s.ok()) return s;
      flate.write(rows_.data(), bytes * n);
    }
    flate.finish();
    return Status::Ok();
  }

  const HostDoc& doc_;
  PageReader reader_;
  Progress progress_;
  std::map<QPDFObjGen, Entry> pages_;
  std::vector<int32_t> faxPages_;
  std::unique_ptr<G4Strips> strips_;
  std::vector<uint8_t> coded_, rows_, scratch_;
  Status failure_;
};

// The output file, written in pieces of 64 KiB as qpdf hands the bytes
// over; a failed write keeps the system's reason and stops the writer.
class FileOutput : public Pipeline {
 public:
  explicit FileOutput(int fd) : Pipeline("output file", nullptr), fd_(fd) {}
  int error() const { return error_; }

  void write(unsigned char const* data, size_t len) override {
    buffer_.insert(buffer_.end(), data, data + len);
    if (buffer_.size() >= kPiece && !Flush()) throw std::runtime_error(std::strerror(error_));
  }
  // qpdf may finish the pipeline where it cannot take an exception: a
  // failure is kept for error().
  void finish() override { Flush(); }

  // Writes what is held; false (and error() set) when that fails.
  bool Flush() {
    const uint8_t* at = buffer_.data();
    size_t left = error_ != 0 ? 0 : buffer_.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      at += n;
      left -= size_t(n);
    }
    buffer_.clear();
    return error_ == 0;
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  int fd_;
  int error_ = 0;
  std::vector<uint8_t> buffer_;
};

QPDFObjectHandle Name(const char* n) { return QPDFObjectHandle::newName(n); }
QPDFObjectHandle Int(long long v) { return QPDFObjectHandle::newInteger(v); }

// A length in points, rounded down to a millionth: a renderer at the
// page's resolution that rounds up gets the page's pixels, not one more.
QPDFObjectHandle Points(double v) { return QPDFObjectHandle::newReal(std::floor(v * 1e6) / 1e6, 6); }

// The image dictionary's colour space, bits and decoding of `plan`.
void DescribeImage(const SamplePlan& plan, QPDFObjectHandle dict) {
  dict.replaceKey("/Type", Name("/XObject"));
  dict.replaceKey("/Subtype", Name("/Image"));
  dict.replaceKey("/Width", Int(plan.width));
  dict.replaceKey("/Height", Int(plan.height));
  dict.replaceKey("/BitsPerComponent", Int(plan.bits));
  switch (plan.form) {
    case SampleForm::Fax:
      // Group 4 runs decode to 0 for black, as DeviceGray reads them.
      dict.replaceKey("/ColorSpace", Name("/DeviceGray"));
      break;
    case SampleForm::Palette: {
      QPDFObjectHandle cs = QPDFObjectHandle::newArray();
      cs.appendItem(Name("/Indexed"));
      cs.appendItem(Name("/DeviceRGB"));
      cs.appendItem(Int(plan.entries - 1));
      cs.appendItem(QPDFObjectHandle::newString(
          std::string(reinterpret_cast<const char*>(plan.palette), 3 * size_t(plan.entries))));
      dict.replaceKey("/ColorSpace", cs);
      break;
    }
    case SampleForm::Gray:
      dict.replaceKey("/ColorSpace", Name("/DeviceGray"));
      if (plan.minIsWhite) {
        QPDFObjectHandle decode = QPDFObjectHandle::newArray();
        decode.appendItem(Int(1));
        decode.appendItem(Int(0));
        dict.replaceKey("/Decode", decode);
      }
      break;
    case SampleForm::Rgb:
      dict.replaceKey("/ColorSpace", Name("/DeviceRGB"));
      break;
  }
}

// Info and XMP of `options`, and for PDF/A the output intent. Info says
// what the XMP says (the same instant in both date forms), as PDF/A
// requires of every key it has.
void AddMetadata(QPDF& pdf, const PdfOptions& options) {
  const PdfMetadata& m = options.metadata;
  const int64_t now = WriteTime();
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  auto text = [&info](const char* key, const std::string& value) {
    if (!value.empty()) info.replaceKey(key, QPDFObjectHandle::newString(PdfTextString(value)));
  };
  text("/Title", m.title);
  text("/Author", m.author);
  text("/Subject", m.subject);
  text("/Creator", m.creatorTool);
  text("/Producer", m.producer);
  info.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDate(now)));
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(PdfDate(now)));
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

  // Left unfiltered, as PDF/A wants it: a reader finds it without a
  // PDF parser.
  QPDFObjectHandle xmp = QPDFObjectHandle::newStream(&pdf, XmpPacket(options, now));
  xmp.getDict().replaceKey("/Type", Name("/Metadata"));
  xmp.getDict().replaceKey("/Subtype", Name("/XML"));
  QPDFObjectHandle root = pdf.getRoot();
  root.replaceKey("/Metadata", xmp);
  if (options.pdfaPart == 0) return;

  const std::vector<uint8_t>& icc = SrgbProfile();
  QPDFObjectHandle profile =
      QPDFObjectHandle::newStream(&pdf, std::string(reinterpret_cast<const char*>(icc.data()), icc.size()));
  profile.getDict().replaceKey("/N", Int(3));
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", Name("/OutputIntent"));
  intent.replaceKey("/S", Name("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/DestOutputProfile", profile);
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  intents.appendItem(pdf.makeIndirectObject(intent));
  root.replaceKey("/OutputIntents", intents);
}

// The image of a page planned as `plan`, its data coded by `images` when
// the file is written.
QPDFObjectHandle NewImage(QPDF& pdf, const std::shared_ptr<PageImages>& images, const SamplePlan& plan) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle filter, parms = QPDFObjectHandle::newNull();
  if (plan.form == SampleForm::Fax) {
    filter = Name("/CCITTFaxDecode");
    parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/K", Int(-1));
    parms.replaceKey("/Columns", Int(plan.width));
    parms.replaceKey("/Rows", Int(plan.height));
  } else {
    filter = Name("/FlateDecode");
  }
  image.replaceStreamData(images, filter, parms);
  DescribeImage(plan, image.getDict());
  return image;
}

// A page of `w` x `h` points on which `image` is drawn whole, for a page
// of `xDpi` x `yDpi`.
QPDFObjectHandle NewPage(QPDF& pdf, QPDFObjectHandle image, double w, double h, double xDpi, double yDpi) {
  // The image is drawn an eighth of a pixel in from each edge of the
  // page: a renderer at the page's resolution that takes an edge on a
  // pixel boundary as the start of one more pixel (poppler does) maps
  // the image onto the page's pixels one to one, without resampling.
  const double insetX = 0.125 * 72.0 / xDpi, insetY = 0.125 * 72.0 / yDpi;
  char content[200];
  std::snprintf(content, sizeof content, "q %.6f 0 0 %.6f %.6f %.6f cm /Im0 Do Q\n", w - 2 * insetX, h - 2 * insetY,
                insetX, insetY);
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle box = QPDFObjectHandle::newArray();
  box.appendItem(Int(0));
  box.appendItem(Int(0));
  box.appendItem(Points(w));
  box.appendItem(Points(h));
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", Name("/Page"));
  page.replaceKey("/MediaBox", box);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  return pdf.makeIndirectObject(page);
}

// Adds a page to `pdf` for each of `pages`, laid out from its tags; the
// rows are read when the file is written.
Status AddPages(const HostDoc& doc, const std::vector<int32_t>& pages, int pdfaPart,
                const std::shared_ptr<PageImages>& images, QPDF& pdf) {
  QPDFPageDocumentHelper pageHelper(pdf);
  PageReader reader(doc);
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string where = "page " + std::to_string(pages[i]);
    SamplePlan plan;
    Status s = reader.Open(pages[i]);
    if (s.ok()) s = PlanSamples(reader, &plan);
    reader.Close();
    if (!s.ok()) return s.Within(where);
    QPDFObjectHandle image = NewImage(pdf, images, plan);
    images->Add(image.getObjGen(), pages[i], i, plan.form == SampleForm::Fax);
    const double xDpi = plan.xDpi > 0 ? plan.xDpi : kPdfDefaultDpi;
    const double yDpi = plan.yDpi > 0 ? plan.yDpi : kPdfDefaultDpi;
    const double w = plan.width * 72.0 / xDpi, h = plan.height * 72.0 / yDpi;
    // A file that claims PDF/A must be one: its pages are 3 to 14400
    // units a side, and a page outside is refused before anything is
    // written rather than written as a PDF/A it is not.
    if (pdfaPart != 0 && (w < kPdfaMinSide || h < kPdfaMinSide || w > kPdfaMaxSide || h > kPdfaMaxSide)) {
      char words[160];
      std::snprintf(words, sizeof words, "%.2f x %.2f pt on paper, and a PDF/A page is 3 to 14400 pt a side", w, h);
      return Status::Message(words).Within(where);
    }
    pageHelper.addPage(QPDFPageObjectHelper(NewPage(pdf, image, w, h, xDpi, yDpi)), false);
  }
  return Status::Ok();
}

// Writes `pdf` to `fd`. A failure of a page's data is the document's
// (*aboutOutput false); any other, the output's.
Status WriteTo(QPDF& pdf, const PageImages& images, int pdfaPart, int fd, bool* aboutOutput) {
  FileOutput file(fd);
  try {
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&file);
    // The image streams go out as they are coded.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setDeterministicID(true);
    if (pdfaPart != 0) {
      // PDF/A-1 is PDF 1.4: no object or cross-reference streams.
      writer.setObjectStreamMode(qpdf_o_disable);
      writer.forcePDFVersion(pdfaPart == 1 ? "1.4" : "1.7");
    }
    writer.write();
    file.Flush();
  } catch (const std::exception& e) {
    if (!images.failure().ok()) {
      *aboutOutput = false;
      return images.failure();
    }
    // The system's reason when it gave one ("disk full"), else qpdf's.
    if (file.error() != 0) return WriteFailure(file.error());
    return Status::Message(std::string("write failed (") + e.what() + ")");
  }
  if (file.error() != 0) return WriteFailure(file.error());
  return Status::Ok();
}

}  // namespace

Status WritePdf(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput) {
  return WritePdf(doc, pages, path, PdfOptions(), aboutOutput);
}

Status WritePdf(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                const PdfOptions& options, bool* aboutOutput, const OutputCheck& check) {
  *aboutOutput = false;
  auto images = std::make_shared<PageImages>(doc, pages.size());
  QPDF pdf;
  pdf.emptyPDF();
  Status s = AddPages(doc, pages, options.pdfaPart, images, pdf);
  if (!s.ok()) return s;
  images->CodeAhead();
  const PdfMetadata& m = options.metadata;
  if (options.pdfaPart != 0 || !m.title.empty() || !m.author.empty() || !m.subject.empty()) {
    AddMetadata(pdf, options);
  }

  *aboutOutput = true;
  RemoveStaleTemps(path);
  TempFile temp(path, options.keepExisting ? TempFile::Named::AsTarget : TempFile::Named::Temporary);
  s = temp.Create();
  if (s.ok()) s = WriteTo(pdf, *images, options.pdfaPart, temp.fd(), aboutOutput);
  if (s.ok() && check) s = check(temp.path());
  return s.ok() ? temp.Commit() : s;
}
