#include "host/core/verify.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/core/doc_name.h"
#include "host/core/input_document.h"
#include "host/core/page_reader.h"
#include "host/core/page_resolution.h"
#include "host/core/parallel.h"
#include "host/core/pdf_read.h"
#include "host/core/png_source.h"
#include "host/core/pnm.h"
#include "host/core/tiff_source.h"

namespace {

// A page's coded data held in memory so that another thread can decode it,
// as export does; a larger page is compared on this thread.
constexpr size_t kPrefetchBytes = 4u << 20;
// Rows read at a time from each side.
constexpr uint32_t kBandRows = 64;
// Pages of a batch: one per thread, and no more data held between them
// than this (a PDF's decoded images count whole).
constexpr size_t kBatchBytes = 64u << 20;
// A page that differs from its source in more than this share of its
// pixels, and is no other page of it, is taken for another document's.
constexpr double kForeignShare = 0.25;
// Other source pages an output page that differs is compared with, the
// nearest first, to tell a page moved from a page changed.
constexpr size_t kCandidates = 8;

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

enum class OutputKind { Pdf, Tiff, Png, Pnm, Document };

bool KindOf(const std::string& name, OutputKind* kind) {
  static const struct {
    const char* ext;
    OutputKind kind;
  } kKinds[] = {{".pdf", OutputKind::Pdf},     {".tif", OutputKind::Tiff}, {".tiff", OutputKind::Tiff},
                {".png", OutputKind::Png},     {".pbm", OutputKind::Pnm},  {".pgm", OutputKind::Pnm},
                {".ppm", OutputKind::Pnm},     {".pnm", OutputKind::Pnm},  {".pcx", OutputKind::Document},
                {".dcx", OutputKind::Document}};
  for (const auto& k : kKinds) {
    if (EndsWith(name, k.ext)) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

// The rows of a page of a PCX or DCX in the form its colours say: black
// and white as Bits1, three planes as Rgb8, everything else as Index8 with
// the colour each value shows (ColoursOf), which is how export renders a
// page.
class PageRowSource : public RowSource {
 public:
  explicit PageRowSource(std::unique_ptr<PageReader> reader) : reader_(std::move(reader)) {}
  Status Start() {
    const PageInfo& info = reader_->info();
    const PageColours& c = reader_->colours();
    SourceHeader& h = header_;
    h.width = uint32_t(info.width);
    h.height = uint32_t(info.height);
    const PageDpi dpi = EffectiveDpi(info);
    h.xDpi = uint32_t(std::lround(dpi.x));
    h.yDpi = uint32_t(std::lround(dpi.y));
    dpi_ = dpi;
    if (c.kind == ColourKind::Bilevel && c.bits == 1) {
      h.kind = RowKind::Bits1;
      // A set bit of the page is white unless its values run the other way.
      invert_ = c.minIsWhite;
      return reader_->Begin(RowFormat::Native);
    }
    if (c.kind == ColourKind::Rgb) {
      h.kind = RowKind::Rgb8;
      return reader_->Begin(RowFormat::Rgb);
    }
    h.kind = RowKind::Index8;
    h.palette.assign(c.palette, c.palette + 3 * size_t(std::max(c.entries, 1)));
    return reader_->Begin(RowFormat::Index);
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    Status s = reader_->ReadRows(rows, stride, count);
    if (!s.ok() || !invert_) return s;
    for (uint32_t r = 0; r < count; ++r) {
      InvertPackedRow(rows + r * stride, rows + r * stride, header_.rowBytes(), header_.width);
    }
    return s;
  }
  Status Rewind() override { return Status::Message("cannot be read twice"); }
  PageReader& reader() { return *reader_; }
  PageDpi dpi() const { return dpi_; }

 private:
  std::unique_ptr<PageReader> reader_;
  bool invert_ = false;
  PageDpi dpi_;
};

// One output page on its way to being compared: what it was read from and
// what its file tells of its size, taken on the thread that owns the
// files, then decoded on any.
struct OutputPage {
  std::string where;  // "out.pdf", "out.tif page 2"
  OutputKind kind = OutputKind::Png;
  std::string path;
  int32_t index = 0;  // the page within its file
  PdfPageImage pdf;
  std::unique_ptr<PageRowSource> document;
  std::unique_ptr<RowSource> source;  // once opened
  bool onThisThread = false;          // a page of a document too large to hold

  Status OpenSource() {
    switch (kind) {
      case OutputKind::Pdf:
        return DecodePdfImage(std::move(pdf), &source);
      case OutputKind::Tiff: {
        std::unique_ptr<TiffPageSource> t(new TiffPageSource);
        Status s = t->Open(path, index);
        if (s.ok()) source = std::move(t);
        return s;
      }
      case OutputKind::Png: {
        std::unique_ptr<PngSource> p(new PngSource);
        Status s = p->OpenFile(path);
        if (s.ok()) source = std::move(p);
        return s;
      }
      case OutputKind::Pnm: {
        std::unique_ptr<PnmSource> p(new PnmSource);
        Status s = p->OpenFile(path);
        if (s.ok()) source = std::move(p);
        return s;
      }
      case OutputKind::Document: {
        Status s = document->Start();
        source = std::move(document);
        return s;
      }
    }
    return Status::Message("cannot be read");
  }
};

// The output files, their pages one after another.
class OutputPages {
 public:
  OutputPages(const DriverModule& driver) : driver_(driver) {}
  Status Add(const VerifyOutput& o) {
    File f;
    f.output = o;
    if (!KindOf(o.name, &f.kind)) {
      return Status::Message(
          "is not a kind verify reads (.pdf, .tif, .tiff, .png, .pbm, .pgm, .ppm, .pnm, .pcx, .dcx)");
    }
    Status s;
    switch (f.kind) {
      case OutputKind::Pdf:
        f.pdf.reset(new PdfReader);
        s = f.pdf->Open(o.path);
        f.pages = f.pdf->pageCount();
        break;
      case OutputKind::Tiff:
        s = TiffPageSource::ListPages(o.path, &f.directories);
        f.pages = int32_t(f.directories.size());
        break;
      case OutputKind::Document:
        if (o.path == o.name) {
          f.input.reset(new InputDocument(driver_, o.path, std::string()));
          s = f.input->Open();
          if (s.ok()) f.doc = &f.input->doc();
        } else {
          // A document just written, not yet named: no lock or journal
          // of its own to look at.
          DocName name;
          s = ParseDocName(o.path, &name);
          f.written.reset(new HostDoc(driver_.table()));
          if (s.ok()) s = f.written->OpenRead(name);
          f.doc = f.written.get();
        }
        if (s.ok()) f.pages = f.doc->PageCount();
        break;
      default:
        f.pages = 1;
        break;
    }
    if (!s.ok()) return s;
    total_ += f.pages;
    files_.push_back(std::move(f));
    return Status();
  }
  int32_t count() const { return total_; }

  // Output page `n` (from 0), ready to be opened on any thread unless
  // page->onThisThread.
  Status Load(int32_t n, OutputPage* page) {
    size_t at = 0;
    while (n >= files_[at].pages) n -= files_[at++].pages;
    File& f = files_[at];
    page->kind = f.kind;
    page->path = f.output.path;
    page->index = n;
    page->where = f.output.name + (f.pages > 1 ? " page " + std::to_string(n + 1) : std::string());
    switch (f.kind) {
      case OutputKind::Pdf:
        return f.pdf->Page(n, &page->pdf);
      case OutputKind::Tiff:
        page->index = f.directories[size_t(n)];
        return Status();
      case OutputKind::Document: {
        std::unique_ptr<PageReader> r(new PageReader(*f.doc));
        Status s = r->Open(n + 1);
        if (s.ok()) s = r->Prefetch(kPrefetchBytes);
        if (!s.ok()) return s;
        page->onThisThread = !r->detached();
        page->document.reset(new PageRowSource(std::move(r)));
        return Status();
      }
      default:
        return Status();
    }
  }

 private:
  struct File {
    VerifyOutput output;
    OutputKind kind = OutputKind::Png;
    int32_t pages = 0;
    std::unique_ptr<PdfReader> pdf;
    std::vector<int32_t> directories;
    std::unique_ptr<InputDocument> input;
    std::unique_ptr<HostDoc> written;
    const HostDoc* doc = nullptr;
  };
  const DriverModule& driver_;
  std::vector<File> files_;
  int32_t total_ = 0;
};

uint8_t Luma(const uint8_t* rgb) {
  return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

// The colour of pixel x of a row of `h`, as red, green, blue.
void PixelRgb(const SourceHeader& h, const uint8_t* row, uint32_t x, uint8_t* rgb) {
  switch (h.kind) {
    case RowKind::Bits1:
      rgb[0] = rgb[1] = rgb[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      return;
    case RowKind::Gray8:
      rgb[0] = rgb[1] = rgb[2] = row[x];
      return;
    case RowKind::Index8: {
      const size_t e = size_t(row[x]) * 3;
      if (e + 2 < h.palette.size()) {
        std::memcpy(rgb, h.palette.data() + e, 3);
      } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
      }
      return;
    }
    case RowKind::Rgb8:
      std::memcpy(rgb, row + 3 * size_t(x), 3);
      return;
  }
}

// How many channels an output's pixels are compared in: gray (1) for
// bitmaps and gray images, colour (3) for palette and RGB ones.
uint32_t CompareChannels(RowKind out) { return out == RowKind::Bits1 || out == RowKind::Gray8 ? 1 : 3; }

// A source pixel in the output's form: its gray for a gray output (the
// luma of a colour, as export writes a colour page as PGM), else its colour.
void Expected(const SourceHeader& h, const uint8_t* row, uint32_t x, uint32_t channels, uint8_t* v) {
  uint8_t rgb[3];
  PixelRgb(h, row, x, rgb);
  if (channels == 3) {
    std::memcpy(v, rgb, 3);
  } else {
    v[0] = rgb[0] == rgb[1] && rgb[1] == rgb[2] ? rgb[0] : Luma(rgb);
  }
}

int Popcount(uint8_t b) {
  int n = 0;
  for (; b != 0; b &= uint8_t(b - 1)) ++n;
  return n;
}

// What comparing one output page with one source page found.
struct Comparison {
  bool sizeDiffers = false;
  uint32_t repeat = 1;    // each source row is this many output rows
  uint64_t differ = 0;    // pixels
  uint64_t inverted = 0;  // pixels whose every channel is the source's flipped
  uint64_t total = 0;
  uint32_t firstX = 0, firstY = 0;
  bool sourceFailed = false;  // the failure is of the source's rows
  bool same() const { return !sizeDiffers && differ == 0; }
};

// Row `y` of two bitmaps of `width` pixels, packed in `bytes` bytes: every
// bit that differs counts in `c` (as an inverted pixel too).
void CompareBitRow(const uint8_t* sr, const uint8_t* orow, size_t bytes, uint32_t width, uint32_t y, Comparison* c) {
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t d = uint8_t(sr[i] ^ orow[i]);
    if (i + 1 == bytes && width % 8 != 0) d &= uint8_t(0xFF << (8 - width % 8));
    if (d == 0) continue;
    if (c->differ == 0) {
      uint32_t bit = 0;
      while (!((d >> (7 - bit)) & 1)) ++bit;
      c->firstX = uint32_t(i * 8 + bit);
      c->firstY = y;
    }
    const int n = Popcount(d);
    c->differ += uint64_t(n);
    c->inverted += uint64_t(n);
  }
}

// Row `y` of the output (`orow`, in the form `o` says) against the source
// row `sr`: every pixel that differs from the one expected counts in `c`.
void ComparePixelRow(const SourceHeader& s, const uint8_t* sr, const SourceHeader& o, const uint8_t* orow, uint32_t y,
                     Comparison* c) {
  const uint32_t channels = CompareChannels(o.kind);
  for (uint32_t x = 0; x < o.width; ++x) {
    uint8_t e[3], g[3];
    Expected(s, sr, x, channels, e);
    uint8_t rgb[3];
    PixelRgb(o, orow, x, rgb);
    if (channels == 3) {
      std::memcpy(g, rgb, 3);
    } else {
      g[0] = rgb[0];
    }
    if (std::memcmp(e, g, channels) == 0) continue;
    if (c->differ == 0) {
      c->firstX = x;
      c->firstY = y;
    }
    ++c->differ;
    bool flipped = true;
    for (uint32_t k = 0; k < channels; ++k) flipped = flipped && g[k] == uint8_t(255 - e[k]);
    if (flipped) ++c->inverted;
  }
}

// Compares the pixels of `out` with those of `src`, a band of rows at a
// time.
Status ComparePixels(RowSource& src, RowSource& out, Comparison* c) {
  const SourceHeader& s = src.header();
  const SourceHeader& o = out.header();
  if (s.width != o.width || s.height == 0 || o.height % s.height != 0) {
    c->sizeDiffers = true;
    return Status();
  }
  c->repeat = o.height / s.height;
  c->total = uint64_t(o.width) * o.height;
  const uint32_t width = o.width;
  const bool bits = s.kind == RowKind::Bits1 && o.kind == RowKind::Bits1;
  const size_t sBytes = s.rowBytes(), oBytes = o.rowBytes();
  std::vector<uint8_t> sRows(sBytes * kBandRows), oRows(oBytes * kBandRows);
  uint32_t sHeld = 0, sFirst = 0;  // rows of the source band and its first row
  uint32_t oRow = 0;
  while (oRow < o.height) {
    const uint32_t band = std::min(kBandRows, o.height - oRow);
    Status st = out.ReadRows(oRows.data(), oBytes, band);
    if (!st.ok()) return st;
    for (uint32_t r = 0; r < band; ++r, ++oRow) {
      const uint32_t sRow = oRow / c->repeat;
      if (sRow >= sFirst + sHeld) {
        sFirst += sHeld;
        sHeld = std::min(kBandRows, s.height - sFirst);
        st = src.ReadRows(sRows.data(), sBytes, sHeld);
        if (!st.ok()) {
          c->sourceFailed = true;
          return st;
        }
      }
      const uint8_t* sr = sRows.data() + (sRow - sFirst) * sBytes;
      const uint8_t* orow = oRows.data() + size_t(r) * oBytes;
      if (bits) {
        CompareBitRow(sr, orow, oBytes, width, oRow, c);
      } else {
        ComparePixelRow(s, sr, o, orow, oRow, c);
      }
    }
  }
  return Status();
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

bool Near(double a, double b) { return std::fabs(a - b) <= std::max(0.5, 0.005 * std::fabs(b)); }

// What a page's output says of its resolution and size on paper, beside
// the source's: resolution for the kinds that hold one, the size drawn and
// the MediaBox for a PDF.
std::string GeometryWords(const OutputPage& page, const SourceHeader& o, const PageDpi& dpi, uint32_t repeat,
                          uint32_t srcWidth, uint32_t srcHeight) {
  std::vector<std::string> words;
  if (page.kind == OutputKind::Pnm) return std::string();  // Netpbm holds no resolution
  if (!dpi.known()) return std::string();                  // nothing to hold the output to
  const double wantX = dpi.x, wantY = dpi.y * repeat;
  const std::string repeated = repeat > 1 ? ", rows repeated " + std::to_string(repeat) + " times" : "";
  if (page.kind != OutputKind::Pdf) {
    if (o.xDpi == 0 || o.yDpi == 0) {
      return "resolution differs (none against " + Number(wantX) + " x " + Number(wantY) + " dpi" + repeated + ")";
    }
    if (!Near(o.xDpi, wantX) || !Near(o.yDpi, wantY)) {
      return "resolution differs (" + std::to_string(o.xDpi) + " x " + std::to_string(o.yDpi) + " against " +
             Number(wantX) + " x " + Number(wantY) + " dpi" + repeated + ")";
    }
    return std::string();
  }
  // Inches the page takes on paper, whatever rows were repeated.
  const double inW = srcWidth / dpi.x, inH = srcHeight / dpi.y;
  auto fits = [&](double w, double h) {
    const double slack = std::max(0.5, 0.005 * std::max(w, h));  // points
    return std::fabs(w - inW * 72) <= slack && std::fabs(h - inH * 72) <= slack;
  };
  const std::string wanted = " against " + Number(inW) + " x " + Number(inH) + " in)";
  if (!fits(page.pdf.drawnWidth, page.pdf.drawnHeight)) {
    words.push_back("physical size differs (image drawn at " + Number(page.pdf.drawnWidth / 72) + " x " +
                    Number(page.pdf.drawnHeight / 72) + " in" + wanted);
  }
  if (!fits(page.pdf.mediaWidth, page.pdf.mediaHeight)) {
    words.push_back("physical size differs (page " + Number(page.pdf.mediaWidth / 72) + " x " +
                    Number(page.pdf.mediaHeight / 72) + " in" + wanted);
  }
  std::string all;
  for (const std::string& w : words) all += (all.empty() ? "" : "; ") + w;
  return all;
}

// One pair of pages: the source page and what was written for it.
struct PageJob {
  int32_t sourcePage = 0;
  std::unique_ptr<PageRowSource> source;
  OutputPage output;
  Status status;
  Comparison comparison;
  SourceHeader outHeader;
  PageDpi dpi;
  uint32_t srcWidth = 0, srcHeight = 0;
  std::string geometry;
  bool aboutSource = false;  // a failure is the source's, not the output's
  size_t at = 0;             // the pair's place in the report
};

// The line of a page whose output cannot be decoded: it differs, and the
// pages after it are compared all the same.
std::string UnreadableWords(const PageJob& job) {
  return "cannot be read from " + job.output.where + ": " + job.status.text();
}

void RunJob(PageJob& job) {
  job.status = job.source->Start();
  if (!job.status.ok()) {
    job.aboutSource = true;
    return;
  }
  job.status = job.output.OpenSource();
  if (!job.status.ok()) return;
  job.outHeader = job.output.source->header();
  job.dpi = job.source->dpi();
  job.srcWidth = job.source->header().width;
  job.srcHeight = job.source->header().height;
  job.status = ComparePixels(*job.source, *job.output.source, &job.comparison);
  if (!job.status.ok()) {
    job.aboutSource = job.comparison.sourceFailed;
    return;
  }
  job.geometry = GeometryWords(job.output, job.outHeader, job.dpi, job.comparison.repeat, job.srcWidth, job.srcHeight);
  job.source.reset();
  job.output.source.reset();
}

std::string PixelWords(const PageJob& job) {
  const Comparison& c = job.comparison;
  if (c.sizeDiffers) {
    return "size differs (" + std::to_string(job.outHeader.width) + " x " + std::to_string(job.outHeader.height) +
           " against " + std::to_string(job.srcWidth) + " x " + std::to_string(job.srcHeight) + ")";
  }
  if (c.differ == 0) return std::string();
  if (c.inverted == c.total) return "inverted";
  std::string words = std::to_string(c.differ) + (c.differ == 1 ? " pixel differs" : " pixels differ") +
                      ", first at (" + std::to_string(c.firstX) + ", " + std::to_string(c.firstY) + ")";
  if (double(c.differ) > kForeignShare * double(c.total)) words = "not a page of the source (" + words + ")";
  return words;
}

class Verifier {
 public:
  Verifier(const HostDoc& doc, const std::vector<int32_t>& pages, OutputPages& outputs)
      : doc_(doc), pages_(pages), outputs_(outputs) {}

  // Takes source page `i` and output page `j` (both from 0) into `job`.
  Status Prepare(size_t i, int32_t j, PageJob* job) {
    job->sourcePage = pages_[i];
    std::unique_ptr<PageReader> r(new PageReader(doc_));
    Status s = r->Open(pages_[i]);
    if (s.ok()) s = r->Prefetch(kPrefetchBytes);
    if (!s.ok()) {
      job->aboutSource = true;
      return s.Within("page " + std::to_string(pages_[i]));
    }
    const bool detached = r->detached();
    job->source.reset(new PageRowSource(std::move(r)));
    s = outputs_.Load(j, &job->output);
    if (!s.ok()) return s;
    job->output.onThisThread = job->output.onThisThread || !detached;
    return Status();
  }

  // Whether output page `j` holds source page `i` (pixels alone).
  bool Holds(int32_t j, size_t i) {
    PageJob job;
    if (!Prepare(i, j, &job).ok()) return false;
    RunJob(job);
    return job.status.ok() && job.comparison.same();
  }

  Status Run(VerifyReport* report) {
    const size_t compared = std::min(pages_.size(), size_t(outputs_.count()));
    Status s = CompareInOrder(compared);
    if (!s.ok()) return s;
    const std::vector<int64_t> holds = FindMoved(compared);
    Report(compared, holds, report);
    return Status();
  }

 private:
  // Source page i against output page i, for each of the first `compared`,
  // a batch at a time: the findings of each into pixels_, geometry_,
  // notes_ and sizeDiffers_.
  Status CompareInOrder(size_t compared) {
    pixels_.assign(compared, std::string());
    geometry_.assign(compared, std::string());
    notes_.assign(compared, std::string());
    sizeDiffers_.assign(compared, false);
    const size_t perBatch = size_t(MaxWorkers());
    size_t batchBytes = 0;
    std::vector<PageJob> batch;
    for (size_t i = 0; i < compared; ++i) {
      batch.emplace_back();
      batch.back().at = i;
      Status s = Prepare(i, int32_t(i), &batch.back());
      if (!s.ok()) {
        if (batch.back().aboutSource) return s;
        batch.back().status = s;
        pixels_[i] = UnreadableWords(batch.back());
        batch.pop_back();
        continue;
      }
      const PageJob& job = batch.back();
      batchBytes += job.source->reader().prefetchedBytes() + job.output.pdf.data.size();
      // A page decoded from the driver as it goes is compared before the
      // next is opened.
      if (batch.size() >= perBatch || batchBytes >= kBatchBytes || job.output.onThisThread) {
        s = CompareBatch(&batch);
        batchBytes = 0;
        if (!s.ok()) return s;
      }
    }
    return CompareBatch(&batch);
  }

  // Runs the jobs of `batch` (those that must, on this thread) and keeps
  // what each found; the batch is then empty.
  Status CompareBatch(std::vector<PageJob>* batch) {
    ParallelFor(batch->size(), [batch](size_t k) {
      if (!(*batch)[k].output.onThisThread) RunJob((*batch)[k]);
    });
    for (PageJob& job : *batch) {
      if (job.output.onThisThread) RunJob(job);
    }
    for (PageJob& job : *batch) {
      const size_t at = job.at;
      if (!job.status.ok()) {
        // A detached reader's failure told as a truncation of the
        // document where it is one, here where the document is owned.
        if (job.aboutSource && job.source) {
          return job.source->reader().Explain(job.status).Within("page " + std::to_string(job.sourcePage));
        }
        if (job.aboutSource) return job.status;
        pixels_[at] = UnreadableWords(job);
        continue;
      }
      pixels_[at] = PixelWords(job);
      geometry_[at] = job.geometry;
      if (job.output.kind == OutputKind::Pnm && job.comparison.repeat > 1) {
        notes_[at] = "rows repeated " + std::to_string(job.comparison.repeat) + " times; " + job.output.where +
                     " holds no resolution, so square pixels cannot be told from a page that is taller";
      }
      sizeDiffers_[at] = job.comparison.sizeDiffers;
    }
    batch->clear();
    return Status();
  }

  // Pages whose pixels differ may be other pages of the source: moved,
  // swapped, or one dropped and the rest shifted. The source page each
  // output page holds (from 0), -1 where none of the nearest candidates.
  std::vector<int64_t> FindMoved(size_t compared) {
    std::vector<int64_t> holds(compared, -1);
    for (size_t i = 0; i < compared; ++i) {
      if (pixels_[i].empty()) continue;
      std::vector<size_t> candidates;
      for (size_t j = 0; j < pages_.size(); ++j) {
        if (j == i) continue;
        if (j < compared && pixels_[j].empty()) continue;  // already where it belongs
        candidates.push_back(j);
      }
      std::sort(candidates.begin(), candidates.end(), [i](size_t a, size_t b) {
        const size_t da = a > i ? a - i : i - a, db = b > i ? b - i : i - b;
        return da < db;
      });
      if (candidates.size() > kCandidates) candidates.resize(kCandidates);
      for (size_t j : candidates) {
        if (Holds(int32_t(i), j)) {
          holds[i] = int64_t(j);
          break;
        }
      }
    }
    return holds;
  }

  // A line for every source page, then one for every output page beyond
  // them.
  void Report(size_t compared, const std::vector<int64_t>& holds, VerifyReport* report) const {
    for (size_t i = 0; i < pages_.size(); ++i) {
      VerifyLine line;
      line.page = pages_[i];
      if (i >= compared) {
        line.status = "missing";
        line.reason = "missing";
      } else {
        const std::string why = Difference(i, compared, holds);
        line.status = why.empty() ? "ok" : "differs";
        line.reason = why;
        if (why.empty()) line.note = notes_[i];
      }
      report->pages.push_back(line);
    }
    for (int32_t j = int32_t(pages_.size()); j < outputs_.count(); ++j) {
      VerifyLine line;
      line.page = j + 1;
      line.status = "extra";
      line.reason = "not in the source, which has " + std::to_string(pages_.size()) + " pages";
      report->pages.push_back(line);
    }
  }

  // How output page `i` differs from its source page in words; empty when
  // it does not.
  std::string Difference(size_t i, size_t compared, const std::vector<int64_t>& holds) const {
    if (holds[i] >= 0) {
      const size_t j = size_t(holds[i]);
      const bool swapped = j < compared && holds[j] == int64_t(i);
      return (swapped ? "swapped with page " : "is page ") + std::to_string(pages_[j]) +
             (swapped ? "" : " of the source");
    }
    std::string why = pixels_[i];
    // Pixels of another size say it all.
    if (!geometry_[i].empty() && !sizeDiffers_[i]) why += (why.empty() ? "" : "; ") + geometry_[i];
    return why;
  }

  const HostDoc& doc_;
  const std::vector<int32_t>& pages_;
  OutputPages& outputs_;
  // What comparing each output page with the source page at its place
  // found: the pixels' difference in words, the geometry's, a note.
  std::vector<std::string> pixels_, geometry_, notes_;
  std::vector<bool> sizeDiffers_;
};

}  // namespace

Status VerifyPages(const DriverModule& driver, const HostDoc& doc, const std::vector<int32_t>& pages,
                   const std::vector<VerifyOutput>& outputs, VerifyReport* report, std::string* about) {
  OutputPages out(driver);
  about->clear();
  for (const VerifyOutput& o : outputs) {
    Status s = out.Add(o);
    if (!s.ok()) {
      *about = o.name;
      return s;
    }
  }
  Verifier v(doc, pages, out);
  // What fails now is the source's.
  return v.Run(report);
}

void PrintReport(const VerifyReport& report) {
  for (const VerifyLine& l : report.pages) {
    if (!l.note.empty()) std::fprintf(stderr, "qorpcx: page %d: %s\n", l.page, l.note.c_str());
    if (l.status == "ok") continue;
    if (l.status == "extra") {
      std::printf("output page %d: %s\n", l.page, l.reason.c_str());
    } else {
      std::printf("page %d: %s\n", l.page, l.reason.c_str());
    }
  }
}
