#include "host/core/fax_g4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/core/parallel.h"
#include "host/core/tiff_page.h"

namespace {

// A TIFF in memory, for libtiff's client I/O: the Group 4 coder writes a
// page there and the strip is taken back out.
struct MemoryTiff {
  std::vector<uint8_t> data;
  uint64_t at = 0;

  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    if (m->at >= m->data.size()) return 0;
    const size_t got = std::min<uint64_t>(uint64_t(n), m->data.size() - m->at);
    std::memcpy(buf, m->data.data() + m->at, got);
    m->at += got;
    return tmsize_t(got);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    if (m->at + uint64_t(n) > m->data.size()) m->data.resize(size_t(m->at + uint64_t(n)));
    std::memcpy(m->data.data() + m->at, buf, size_t(n));
    m->at += uint64_t(n);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->data.size() : 0;
    m->at = base + off;
    return m->at;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

}  // namespace

Status EncodeG4(PageReader& reader, const SamplePlan& plan, std::vector<uint8_t>* out) {
  InstallTiffHandlers();
  MemoryTiff memory;
  TIFF* tif = TIFFClientOpen("page", "w", &memory, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                             MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap);
  if (tif == nullptr) return TiffFailure("the Group 4 coder could not start");
  SamplePlan fax = plan;
  fax.xDpi = fax.yDpi = 0;
  SetTiffPageTags(tif, fax);
  bool aboutOutput = false;
  Status s = WriteTiffRows(tif, reader, plan, &aboutOutput);
  // The strip's data is complete once the coder is flushed.
  if (s.ok() && TIFFFlushData(tif) != 1) s = TiffFailure("Group 4 coding failed");
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (s.ok() && (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
                 TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr || counts == nullptr ||
                 offsets[0] + counts[0] > memory.data.size())) {
    s = TiffFailure("Group 4 coding failed");
  }
  if (s.ok()) out->assign(memory.data.begin() + long(offsets[0]), memory.data.begin() + long(offsets[0] + counts[0]));
  TIFFClose(tif);
  return s;
}

namespace {

// Coded data of a page read into memory for another thread to decode; a
// page with more is read and coded when it is taken.
constexpr size_t kPrefetchBytes = 4u << 20;
// A window: a page for each thread, and no more coded data than this
// between them.
constexpr size_t kWindowBytes = 16u << 20;

// Whether a strip coded for `coded` is the image `wanted` describes.
bool SameImage(const SamplePlan& coded, const SamplePlan& wanted) {
  return coded.form == SampleForm::Fax && wanted.form == SampleForm::Fax && coded.width == wanted.width &&
         coded.height == wanted.height && coded.op == wanted.op;
}

}  // namespace

G4Strips::G4Strips(const HostDoc& doc, std::vector<int32_t> pages)
    : doc_(doc), pages_(std::move(pages)), ahead_(pages_.size() > 1 && MaxWorkers() > 1) {
  if (!ahead_) return;
  Read(&reading_);
  Advance();
  Read(&reading_);
}

G4Strips::~G4Strips() {
  if (coder_.joinable()) coder_.join();
}

void G4Strips::Read(std::vector<Slot>* window) {
  const size_t most = MaxWorkers();
  size_t bytes = 0;
  while (read_ < pages_.size() && window->size() < most && bytes < kWindowBytes) {
    Slot slot;
    slot.page = pages_[read_++];
    slot.reader.reset(new PageReader(doc_));
    PageReader& reader = *slot.reader;
    slot.status = reader.Open(slot.page);
    if (slot.status.ok()) slot.status = PlanSamples(reader, &slot.plan);
    if (slot.status.ok() && slot.plan.form != SampleForm::Fax) {
      slot.status = Status::Message("the page changed while it was written");
    }
    if (slot.status.ok()) slot.status = reader.Prefetch(kPrefetchBytes);
    bytes += reader.prefetchedBytes();
    if (!slot.status.ok()) {
      reader.Close();
    } else if (!reader.detached()) {
      slot.here = true;
      slot.reader.reset();
    }
    window->push_back(std::move(slot));
  }
}

void G4Strips::Code(Slot* slot) {
  if (slot->here || !slot->status.ok()) return;
  slot->status = EncodeG4(*slot->reader, slot->plan, &slot->strip);
  // Its buffers go as soon as they are of no use; a failed reader stays
  // to explain the failure.
  if (slot->status.ok()) slot->reader.reset();
}

void G4Strips::Advance() {
  if (coder_.joinable()) coder_.join();
  taking_ = std::move(coding_);
  coding_ = std::move(reading_);
  reading_.clear();
  at_ = 0;
  if (coding_.empty()) return;
  try {
    coder_ = std::thread([this] { ParallelFor(coding_.size(), [this](size_t i) { Code(&coding_[i]); }); });
  } catch (const std::system_error&) {
    // Without a thread of its own, the window is coded here.
    for (Slot& slot : coding_) Code(&slot);
  }
}

Status G4Strips::CodeHere(int32_t page, const SamplePlan& plan, std::vector<uint8_t>* strip) {
  PageReader reader(doc_);
  SamplePlan read;
  Status s = reader.Open(page);
  if (s.ok()) s = PlanSamples(reader, &read);
  if (s.ok() && !SameImage(read, plan)) s = Status::Message("the page changed while it was written");
  if (s.ok()) s = EncodeG4(reader, read, strip);
  return s;
}

Status G4Strips::Take(int32_t page, const SamplePlan& plan, std::vector<uint8_t>* strip) {
  if (taken_ >= pages_.size() || pages_[taken_] != page) {
    return Status::Message("the page is not the next to be coded");
  }
  ++taken_;
  if (!ahead_) return CodeHere(page, plan, strip);
  if (at_ == taking_.size()) {
    Advance();
    Read(&reading_);
  }
  if (at_ == taking_.size()) return Status::Message("the page is not the next to be coded");
  Slot slot = std::move(taking_[at_++]);
  if (slot.here) return CodeHere(page, plan, strip);
  if (!slot.status.ok()) return slot.reader ? slot.reader->Explain(slot.status) : slot.status;
  if (!SameImage(slot.plan, plan)) return Status::Message("the page changed while it was written");
  strip->swap(slot.strip);
  return Status::Ok();
}
