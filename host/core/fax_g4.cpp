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
// The window: two pages for each thread, so that a thread done with one
// finds another while the writer stores the first, and no more coded data
// than this between them.
constexpr size_t kWindowPagesPerThread = 2;
constexpr size_t kWindowBytes = 32u << 20;

// Whether a strip coded for `coded` is the image `wanted` describes.
bool SameImage(const SamplePlan& coded, const SamplePlan& wanted) {
  return coded.form == SampleForm::Fax && wanted.form == SampleForm::Fax && coded.width == wanted.width &&
         coded.height == wanted.height && coded.op == wanted.op;
}

}  // namespace

G4Strips::G4Strips(const HostDoc& doc, std::vector<int32_t> pages)
    : doc_(doc), pages_(std::move(pages)), ahead_(pages_.size() > 1 && MaxWorkers() > 1) {
  if (!ahead_) return;
  Fill();
  try {
    coder_ = std::thread([this] { ParallelFor(MaxWorkers(), [this](size_t) { Work(); }); });
    coders_ = true;
  } catch (const std::system_error&) {
    // Without a thread for the coders, each page is coded when it is taken.
  }
}

G4Strips::~G4Strips() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  readable_.notify_all();
  if (coder_.joinable()) coder_.join();
}

G4Strips::Slot G4Strips::Read(int32_t page) {
  Slot slot;
  slot.page = page;
  slot.reader.reset(new PageReader(doc_));
  PageReader& reader = *slot.reader;
  slot.status = reader.Open(page);
  if (slot.status.ok()) slot.status = PlanSamples(reader, &slot.plan);
  if (slot.status.ok() && slot.plan.form != SampleForm::Fax) {
    slot.status = Status::Message("the page changed while it was written");
  }
  if (slot.status.ok()) slot.status = reader.Prefetch(kPrefetchBytes);
  slot.bytes = reader.prefetchedBytes();
  if (!slot.status.ok()) {
    reader.Close();
  } else if (!reader.detached()) {
    slot.here = true;
    slot.bytes = 0;
    slot.reader.reset();
  }
  // Nothing to code ahead: done as far as the coders are concerned.
  slot.coded = slot.here || !slot.status.ok();
  return slot;
}

void G4Strips::Fill() {
  const size_t most = kWindowPagesPerThread * MaxWorkers();
  while (read_ < pages_.size() && window_.size() < most && (window_.empty() || windowBytes_ < kWindowBytes)) {
    Slot slot = Read(pages_[read_]);
    {
      std::lock_guard<std::mutex> lock(m_);
      windowBytes_ += slot.bytes;
      window_.push_back(std::move(slot));
      if (!window_.back().coded) toCode_.push_back(&window_.back());
      ++read_;
    }
    readable_.notify_one();
  }
  // The coders wait for pages until every page is read.
  if (read_ == pages_.size()) readable_.notify_all();
}

void G4Strips::Code(Slot* slot) {
  slot->status = EncodeG4(*slot->reader, slot->plan, &slot->strip);
  // Its buffers go as soon as they are of no use; a failed reader stays
  // to explain the failure.
  if (slot->status.ok()) slot->reader.reset();
}

void G4Strips::Work() {
  for (;;) {
    Slot* slot;
    {
      std::unique_lock<std::mutex> lock(m_);
      readable_.wait(lock, [this] { return stop_ || !toCode_.empty() || read_ == pages_.size(); });
      if (stop_ || toCode_.empty()) return;
      slot = toCode_.front();
      toCode_.pop_front();
    }
    Code(slot);
    {
      std::lock_guard<std::mutex> lock(m_);
      slot->coded = true;
    }
    coded_.notify_all();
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
  Fill();
  if (window_.empty()) return Status::Message("the page is not the next to be coded");
  Slot slot;
  {
    std::unique_lock<std::mutex> lock(m_);
    if (!coders_ && !window_.front().coded) {
      // No coders: the page is coded here (it is no longer queued for any).
      toCode_.pop_front();
      lock.unlock();
      Code(&window_.front());
      lock.lock();
    }
    coded_.wait(lock, [this] { return window_.front().coded; });
    slot = std::move(window_.front());
    window_.pop_front();
    windowBytes_ -= slot.bytes;
  }
  Fill();
  if (slot.here) return CodeHere(page, plan, strip);
  if (!slot.status.ok()) return slot.reader ? slot.reader->Explain(slot.status) : slot.status;
  if (!SameImage(slot.plan, plan)) return Status::Message("the page changed while it was written");
  strip->swap(slot.strip);
  return Status::Ok();
}
