// Fax pages coded as CCITT Group 4 through libtiff, for the writers that
// store the coded strips themselves: the PDF writer's /CCITTFaxDecode
// images and the TIFF writer's raw strips.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/page_reader.h"
#include "host/core/sample_plan.h"
#include "host/core/status.h"

// The page open in `reader`, planned as Fax, coded as one CCITT Group 4
// strip (FillOrder 1, a set bit black) into `out`.
Status EncodeG4(PageReader& reader, const SamplePlan& plan, std::vector<uint8_t>* out);

// The Group 4 strips of a writer's fax pages, coded ahead of the writer on
// the pool (parallel.h) and taken in page order. The driver is read on the
// writer's thread only: there each page's coded data is read into memory,
// a window of pages ahead of the one taken, and every thread of the pool
// takes the next page read, decodes and codes it, until none is left. The
// window (two pages a thread, 32 MiB of coded data at most) bounds what is
// held, whatever the page count; a strip is the same bytes on one thread
// or many. With one thread (MaxWorkers), nothing is coded ahead: the
// writer codes each page itself.
class G4Strips {
 public:
  // `pages`, the fax pages, in the order they are taken.
  G4Strips(const HostDoc& doc, std::vector<int32_t> pages);
  ~G4Strips();
  G4Strips(const G4Strips&) = delete;
  G4Strips& operator=(const G4Strips&) = delete;

  // Whether the pages are coded ahead: with one thread, or one page, a
  // writer codes each page itself when it reaches it, as Take would.
  bool ahead() const { return ahead_; }
  // How many strips have been taken: the next is that of pages[taken()].
  size_t taken() const { return taken_; }
  // The strip of the next page, `page` as the writer planned it (`plan`),
  // into `strip`. A failure of the page is told as coding it alone would
  // tell it (the caller names the page); a page that is not the next, or
  // that was planned otherwise when it was read (the document changed
  // meanwhile), is refused rather than given another page's strip.
  Status Take(int32_t page, const SamplePlan& plan, std::vector<uint8_t>* strip);

 private:
  // One page on its way: its reader holds the page's coded data until the
  // page is coded, or until a failure is explained.
  struct Slot {
    int32_t page = 0;
    std::unique_ptr<PageReader> reader;
    SamplePlan plan;
    bool here = false;  // too much coded data to hold: coded when taken
    bool coded = false;
    size_t bytes = 0;  // of coded data held
    Status status;
    std::vector<uint8_t> strip;
  };

  // Reads pages into the window until it is full.
  void Fill();
  // A page read on this thread, ready to be coded on any.
  Slot Read(int32_t page);
  static void Code(Slot* slot);
  // What each thread of the pool does: the next page read, coded, until
  // every page is.
  void Work();
  // A page opened, planned and coded on this thread, as with one thread.
  Status CodeHere(int32_t page, const SamplePlan& plan, std::vector<uint8_t>* strip);

  const HostDoc& doc_;
  const std::vector<int32_t> pages_;
  const bool ahead_;
  size_t taken_ = 0;
  size_t read_ = 0;  // pages read into the window; changed under m_
  size_t windowBytes_ = 0;
  // The window, in page order; a deque, so that a slot stays where it is
  // while others come and go. Its slots, the queue and the flags are
  // shared with the coders under m_; a slot being coded is touched by its
  // coder alone.
  std::deque<Slot> window_;
  std::deque<Slot*> toCode_;
  bool stop_ = false;
  bool coders_ = false;  // the coders' thread runs
  std::mutex m_;
  std::condition_variable readable_, coded_;
  std::thread coder_;
};
