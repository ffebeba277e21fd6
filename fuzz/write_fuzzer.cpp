// The write path. A PCX or DCX document, new or already holding pages, in
// memory behind the harness's own I/O table, gets pages through PageOpen in
// every writing mode, with tags and coded data from the input, PageWrite
// calls of any size (empty ones, and ones the driver has to refuse),
// PageClose and DocClose. Then the document is opened again and read back:
//
// - a page whose writes were accepted reads back with exactly the bytes
//   written and the attributes it was written with;
// - a page whose writes were all refused, or that was closed without any
//   write, leaves the document as it was, byte for byte;
// - a refused page open changes nothing.
//
// Input: one set-up byte, then page sessions, each a head byte (mode, page
// number) followed by operations up to a close.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/pcx_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

using qorfuzz::Bytes;
using qorfuzz::Fail;
using qorfuzz::GetLong;
using qorfuzz::Input;
using qorfuzz::MemoryFiles;
using qorfuzz::T;

// One name serves every run, which works because Run empties the shared in-memory files before it
// puts or opens anything.
constexpr char kName[] = "doc";
constexpr uint32_t kKeepResolution = PAGE_KEEP_RESOLUTION;
constexpr int kMaxSessions = 8;
constexpr int kMaxOperations = 16;

// Tag values at the edges the writer and the reader care about.
const int32_t kValues[] = {0,     1,     2,     3,      4,      7,     8,      9,      15,        16,       17,
                           24,    100,   255,   256,    1700,   1728,  2550,   32766,  32767,     32768,    40000,
                           65535, 65536, -1,    -2,     -16,    -32767, -32768, -32769, INT32_MIN, INT32_MAX};

// ColorMap is missing here because it needs a count and an array; operation 3 of a session sets it
// instead.
const int32_t kTagIds[] = {TIFF_IMAGE_WIDTH,   TIFF_IMAGE_LENGTH, TIFF_BITS_PER_SAMPLE, TIFF_SAMPLES_PER_PIXEL,
                           TIFF_PHOTOMETRIC,   TIFF_X_POSITION,   TIFF_Y_POSITION,      TIFF_X_RESOLUTION,
                           TIFF_Y_RESOLUTION,  TAG_PCX_VERSION};

// The pixel kinds as a host writes them: bits, samples, photometric.
struct Kind {
  int32_t bits, samples, photometric;
};
// Photometric follows TIFF: 0 is white at zero, 1 black at zero, 2 RGB and 3 palette.
const Kind kKinds[] = {{1, 1, 0}, {1, 1, 1}, {2, 1, 0}, {2, 1, 1}, {4, 1, 1},
                       {4, 1, 3}, {8, 1, 0}, {8, 1, 1}, {8, 1, 3}, {8, 3, 2}};

// ColorMap value counts: none, a few entries, the 16 of a header palette,
// the 256 of a trailer, and counts around them.
const int32_t kColorMapCounts[] = {0, 3, 6, 45, 48, 51, 384, 765, 768, 771, 1023};

// Sizes cluster around 768 and 769, the lengths of a PCX trailer palette without and with its mark
// byte, so that a write can end just before, on or after such a boundary.
const int32_t kWriteSizes[] = {0, 1, 2, 3, 127, 128, 255, 256, 767, 768, 769, 770, 1000, 4096};
const int32_t kNegativeCounts[] = {-1, -2, -769, INT32_MIN};

// The modulo makes every selector byte valid, so no input is rejected here. The order and length
// of a table decide what a saved input means: adding an entry changes how old inputs replay.
template <typename Item, size_t N>
const Item& Pick(const Item (&table)[N], uint8_t selector) {
  return table[selector % N];
}

// A selector with its top bit set takes a raw 32-bit value from the input; the others index the
// table of edges. With its 32 entries, selector 0x21 is 33, wraps to index 1 and gives 1.
int32_t Value(Input& in) {
  uint8_t selector = in.Byte();
  if (selector & 0x80) return static_cast<int32_t>(in.U32());
  return Pick(kValues, selector);
}

// A page as it was written: its attributes when its first write was
// accepted, and its coded data.
struct Page {
  Bytes data;
  int32_t width = 0, length = 0, bits = 0, samples = 0, photometric = 0, x = 0, y = 0, version = 0;
  uint32_t xResolution = 0, yResolution = 0;
  std::vector<uint16_t> colorMap;
  // Stays false for pages the harness made itself, since their ColorMap was never set through tags
  // and there is nothing to compare.
  bool checkColorMap = false;
};

// Snapshot of the tag list as the driver holds it now, with the data left empty. Reading the tags
// back, rather than remembering what was set, also covers attributes the input never touched.
Page Attributes(TagList tags) {
  Page p;
  p.width = GetLong(tags, TIFF_IMAGE_WIDTH);
  p.length = GetLong(tags, TIFF_IMAGE_LENGTH);
  p.bits = GetLong(tags, TIFF_BITS_PER_SAMPLE);
  p.samples = GetLong(tags, TIFF_SAMPLES_PER_PIXEL);
  p.photometric = GetLong(tags, TIFF_PHOTOMETRIC);
  p.x = GetLong(tags, TIFF_X_POSITION);
  p.y = GetLong(tags, TIFF_Y_POSITION);
  p.version = GetLong(tags, TAG_PCX_VERSION);
  p.xResolution = qorfuzz::GetNumerator(tags, TIFF_X_RESOLUTION);
  p.yResolution = qorfuzz::GetNumerator(tags, TIFF_Y_RESOLUTION);
  p.colorMap = qorfuzz::GetShorts(TagListFind(tags, TIFF_COLOR_MAP));
  p.checkColorMap = true;
  return p;
}

// A page the harness put into the document before the driver saw it.
Page ExistingPage(int index, Bytes* image) {
  // These values have to agree with the header built from the same width and length, because
  // CheckPage later compares them with what the driver reads. Index 0 is 8 x 1 with 20 data bytes;
  // index 6 is 16 x 1 with 242.
  Page p;
  p.width = 8 * (1 + index % 5);
  p.length = 1 + index % 3;
  p.bits = p.samples = p.photometric = 1;
  p.xResolution = p.yResolution = 300;
  p.version = 5;
  p.data = qorfuzz::Pattern(static_cast<uint32_t>(1000 + index), static_cast<size_t>(20 + 37 * index));
  // No trailer mark where a reader of a PCX file would look for one.
  std::replace(p.data.begin(), p.data.end(), uint8_t{12}, uint8_t{13});
  *image = qorfuzz::Concat(qorfuzz::PcxHeader(p.width, p.length), p.data);
  return p;
}

int32_t PageCount(PcxDoc* doc) { return T().DocPageCount(doc); }

const char* KindName(int32_t format) { return format == FORMAT_DCX ? "DCX" : "PCX"; }

// Compares only what the file can hold. Pages of several samples, harness pages and 8-bit DCX
// pages pass without a comparison.
void CheckColorMap(const Page& want, const std::vector<uint16_t>& got, int32_t format, int32_t number) {
  if (!want.checkColorMap || want.samples != 1) return;
  // A ColorMap is planar: n reds, then n greens, then n blues. Values left over after dividing by
  // three are ignored, so 1023 values make 341 entries.
  size_t n = (want.colorMap.size() % 65536) / 3;
  // The map read back is planar as well: with 256 entries, green of entry 5 is at 256 + 5 = 261.
  auto expect = [&](size_t entries, size_t i, int c, uint16_t value) {
    if (got.size() != 3 * entries) Fail("page %d: %zu ColorMap values, not %zu", number, got.size(), 3 * entries);
    if (got[c * entries + i] != value) {
      Fail("page %d (%d bits, photometric %d, %zu entries written): ColorMap[%zu] channel %d is 0x%04X, not 0x%04X",
           number, want.bits, want.photometric, n, i, c, got[c * entries + i], value);
    }
  };
  // A palette in the file keeps 8 bits a channel, so only the high byte survives and is repeated
  // to fill 16 bits: 0x1234 comes back as 0x1212.
  auto high = [](uint16_t v) { return static_cast<uint16_t>((v >> 8) * 257); };
  // The header palette reads back as 16 entries even for 2-bit pages, but only the entries that
  // were written are compared. Without any written entry the loop does nothing.
  if (want.bits == 2 || want.bits == 4) {
    for (size_t i = 0; i < n && i < 16; ++i) {
      for (int c = 0; c < 3; ++c) expect(16, i, c, high(want.colorMap[c * n + i]));
    }
  } else if (want.bits == 8 && format == FORMAT_PCX) {
    for (size_t i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) {
        // Gray pages are expected to read back a ramp, whatever map was written: entry 0 is 0x0000
        // for photometric 1 and 0xFFFF for photometric 0. For palette pages the entries beyond the
        // written n are not compared.
        if (want.photometric == 0 || want.photometric == 1) {
          uint8_t level = static_cast<uint8_t>(want.photometric == 1 ? i : 255 - i);
          expect(256, i, c, static_cast<uint16_t>(level * 257));
        } else if (i < n) {
          expect(256, i, c, high(want.colorMap[c * n + i]));
        }
      }
    }
  }
}

// Page `number` of the reopened document against what was written.
void CheckPage(PcxDoc* doc, int32_t number, const Page& want, int32_t format) {
  PcxPage* page = nullptr;
  int32_t r = T().PageOpen(doc, &page, number, kKeepResolution);
  if (r != 0) {
    Fail("%s page %d (%d bits, %d samples, %d x %d) does not open again: %d", KindName(format), number, want.bits,
         want.samples, want.width, want.length, r);
  }
  TagList tags = T().PageTags(page);
  struct Field {
    const char* name;
    int32_t got, want;
    bool check;
  };
  const bool binary = want.bits == 1 && want.samples == 1;
  // The version is one byte in the header, so a written 65535 is expected back as 255. Resolutions
  // above 32767 do not fit the header's signed 16 bits and are left out of the comparison.
  const Field fields[] = {
      {"ImageWidth", GetLong(tags, TIFF_IMAGE_WIDTH), want.width, true},
      {"ImageLength", GetLong(tags, TIFF_IMAGE_LENGTH), want.length, true},
      {"BitsPerSample", GetLong(tags, TIFF_BITS_PER_SAMPLE), want.bits, true},
      {"SamplesPerPixel", GetLong(tags, TIFF_SAMPLES_PER_PIXEL), want.samples, true},
      {"XPosition", GetLong(tags, TIFF_X_POSITION), want.x, true},
      {"YPosition", GetLong(tags, TIFF_Y_POSITION), want.y, true},
      {"TAG_PCX_VERSION", GetLong(tags, TAG_PCX_VERSION), want.version & 0xFF, true},
      // Only a binary image says by its header whether 0 is white.
      {"Photometric", GetLong(tags, TIFF_PHOTOMETRIC), want.photometric,
       binary && (want.photometric == 0 || want.photometric == 1)},
      {"XResolution", static_cast<int32_t>(qorfuzz::GetNumerator(tags, TIFF_X_RESOLUTION)),
       static_cast<int32_t>(want.xResolution), want.xResolution <= 32767},
      {"YResolution", static_cast<int32_t>(qorfuzz::GetNumerator(tags, TIFF_Y_RESOLUTION)),
       static_cast<int32_t>(want.yResolution), want.yResolution <= 32767},
  };
  for (const Field& f : fields) {
    if (f.check && f.got != f.want) {
      Fail("%s page %d (%d bits, %d samples): %s reads back as %d, written as %d", KindName(format), number,
           want.bits, want.samples, f.name, f.got, f.want);
    }
  }
  CheckColorMap(want, qorfuzz::GetShorts(TagListFind(tags, TIFF_COLOR_MAP)), format, number);

  Bytes got;
  uint8_t buffer[1000];
  // Reading goes on until PageRead returns a negative count. The end of the data arrives that way
  // too, so the error code afterwards has to tell it from a real failure.
  for (;;) {
    int32_t n = T().PageRead(page, buffer, sizeof buffer);
    if (n < 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  if (T().Error(doc) != qorfuzz::kPastEnd) Fail("page %d: reading stopped with %d", number, T().Error(doc));
  T().PageClose(page);
  if (got != want.data) {
    // Ends at the first differing byte, or at the shorter length when one buffer is a prefix of
    // the other.
    size_t at = 0;
    while (at < got.size() && at < want.data.size() && got[at] == want.data[at]) ++at;
    Fail("%s page %d (%d bits, %d samples, photometric %d, %zu ColorMap values): %zu bytes of data read back, "
         "%zu written, first difference at %zu",
         KindName(format), number, want.bits, want.samples, want.photometric, want.colorMap.size(), got.size(),
         want.data.size(), at);
  }
}

// One run over one input. The model holds the pages the document should contain; each session
// changes it exactly when the driver accepted a write, and Verify compares the reopened document
// with it.
class WriteRun {
 public:
  explicit WriteRun(Input& in) : in_(in) {}

  void Run() {
    MemoryFiles& files = MemoryFiles::Get();
    files.Reset();
    // Bit 0 picks the format, bit 1 an existing document, bits 2 to 4 its page count for DCX, bits
    // 5 to 7 the page limit. 0x4F is a DCX holding 4 pages with a limit of 2.
    uint8_t setup = in_.Byte();
    format_ = (setup & 1) ? FORMAT_DCX : FORMAT_PCX;
    existing_ = (setup & 2) != 0;
    int32_t limit = (setup >> 5) & 7;
    if (existing_) {
      std::vector<Bytes> images;
      // A DCX without pages is no document a reader accepts: at least one.
      int pages = format_ == FORMAT_PCX ? 1 : 1 + ((setup >> 2) & 7) % 7;
      for (int i = 0; i < pages; ++i) {
        Bytes image;
        model_.push_back(ExistingPage(i, &image));
        images.push_back(image);
      }
      files.Put(kName, format_ == FORMAT_DCX ? qorfuzz::DcxFile(images) : images[0]);
      original_ = files.Contents(kName);
    }
    // Four bytes a page entry plus one more word: 4100 bytes for an existing document or without a
    // limit, 16 for a new one limited to 3 pages. CheckDirectory accepts no page below this.
    directoryBytes_ = 4 * ((existing_ || limit == 0 ? 1024 : limit) + 1);

    if (T().New(&doc_) != 0) Fail("no instance");
    // The I/O table and the tags have to be in place before DocOpen, or the driver would not find
    // the document in memory.
    T().SetIOFns(doc_, files.table());
    TagList tags = T().DocTags(doc_);
    qorfuzz::SetName(tags, kName);
    qorfuzz::SetLong(tags, TAG_FILE_FORMAT, format_);
    // Zero leaves the tag as the driver set it up, so the default limit is exercised too.
    if (limit != 0) qorfuzz::SetLong(tags, TAG_MAX_PAGES, limit);
    int32_t r = T().DocOpen(doc_);
    if (r != 0) {
      // A page limit of its own is the only thing that may refuse a new document.
      if (existing_) Fail("the %s the harness made does not open: %d", KindName(format_), r);
      T().Free(doc_);
      return;
    }
    if (PageCount(doc_) != static_cast<int32_t>(model_.size())) {
      Fail("%d pages on open, %zu made", PageCount(doc_), model_.size());
    }
    for (int s = 0; s < kMaxSessions && !in_.empty(); ++s) Session();
    T().DocClose(doc_);
    T().Free(doc_);
    // Checked before Verify, which opens the document again and would bring handles of its own.
    if (files.OpenHandles() != 0) Fail("%zu handles left open after the document closed", files.OpenHandles());
    Verify();
  }

 private:
  // One page from open to close. The content and page count taken before the open are what a
  // refused open, or a page without an accepted write, must leave behind.
  void Session() {
    MemoryFiles& files = MemoryFiles::Get();
    uint8_t head = in_.Byte();
    uint32_t mode = head & PAGE_MODE_MASK;
    if (mode == PAGE_OPEN_READ) mode = PAGE_OPEN_NEW;  // reading is not this target's business
    uint32_t flags = mode | (head & kKeepResolution);
    // The high four bits give 0 to 15, so numbers beyond the last page occur as well.
    int32_t number = head >> 4;
    const Bytes before = files.Contents(kName);
    const int32_t countBefore = PageCount(doc_);

    PcxPage* page = nullptr;
    int32_t r = T().PageOpen(doc_, &page, number, flags);
    if (r != 0) {
      if (files.Contents(kName) != before || PageCount(doc_) != countBefore) {
        Fail("a refused page open (%d, mode %u, page %d) changed the document", r, mode, number);
      }
      if (format_ == FORMAT_DCX) qorfuzz::CheckDirectoryTag(doc_, "after a refused page open");
      return;
    }
    TagList tags = T().PageTags(page);
    Page written;
    // Accepted is set by the first write the driver takes and stays set; refused only chooses the
    // wording of a failure message.
    bool accepted = false, refused = false;
    for (int op = 0; op < kMaxOperations && !in_.empty(); ++op) {
      uint8_t code = in_.Byte();
      // This test stands outside the switch because a break inside it would only end the
      // operation, not the session.
      if (code % 8 == 0) break;
      switch (code % 8) {
        case 1: {  // one tag
          int32_t id = Pick(kTagIds, in_.Byte());
          int32_t value = Value(in_);
          // The operands are consumed before this test, so the bytes that follow decode the same
          // way whether or not a write was accepted. Tags stay fixed from then on, because the
          // expected attributes were taken at the first accepted write.
          if (accepted) break;
          if (id == TIFF_X_RESOLUTION || id == TIFF_Y_RESOLUTION) {
            // A negative value becomes a large unsigned numerator over 1: -1 gives 4294967295.
            qorfuzz::SetRational(tags, id, static_cast<uint32_t>(value), 1);
          } else {
            qorfuzz::SetLong(tags, id, value);
          }
          break;
        }
        case 2: {  // a pixel kind and a small size
          const Kind& kind = Pick(kKinds, in_.Byte());
          uint8_t size = in_.Byte();
          if (accepted) break;
          qorfuzz::SetLong(tags, TIFF_BITS_PER_SAMPLE, kind.bits);
          qorfuzz::SetLong(tags, TIFF_SAMPLES_PER_PIXEL, kind.samples);
          qorfuzz::SetLong(tags, TIFF_PHOTOMETRIC, kind.photometric);
          // Width runs from 1 to 218 in steps of 7, so rows often end inside a byte; length runs
          // from 1 to 8. Size 0x45 gives 36 x 3.
          qorfuzz::SetLong(tags, TIFF_IMAGE_WIDTH, 1 + (size & 0x1F) * 7);
          qorfuzz::SetLong(tags, TIFF_IMAGE_LENGTH, 1 + (size >> 5));
          break;
        }
        case 3: {  // a ColorMap
          uint8_t selector = in_.Byte();
          // A raw count goes up to 2047 and need not be a multiple of three.
          int32_t count = (selector & 0x80) ? in_.U16() % 2048 : Pick(kColorMapCounts, selector);
          uint16_t seed = in_.U16();
          Tag map = TagListFind(tags, TIFF_COLOR_MAP);
          if (accepted || map == nullptr) break;
          Bytes values = qorfuzz::Pattern(seed, 2 * static_cast<size_t>(count));
          std::vector<uint16_t> shorts(static_cast<size_t>(count));
          // An empty vector may hand out a null pointer, which memcpy must not get even for zero
          // bytes.
          if (count > 0) std::memcpy(shorts.data(), values.data(), values.size());
          TagSetCount(map, count);
          if (count > 0) TagSetValues(map, 0, TAG_TYPE_SHORT, count, shorts.data());
          break;
        }
        case 4:    // data made from a seed
        case 5: {  // data taken from the input
          uint8_t selector = in_.Byte();
          int32_t size = (selector & 0x80) ? in_.U16() % 6000 : Pick(kWriteSizes, selector);
          Bytes data = code % 8 == 4 ? qorfuzz::Pattern(in_.U16(), static_cast<size_t>(size))
                                     : in_.Take(static_cast<size_t>(size));
          // The count comes from the buffer itself, so it matches the bytes at hand whatever
          // length was asked for.
          Write(page, data.data(), static_cast<int32_t>(data.size()), &written, &accepted, &refused);
          break;
        }
        case 6:  // an empty write
          // If the driver takes it, an empty write counts as accepted and the page joins the model
          // with no data.
          Write(page, nullptr, 0, &written, &accepted, &refused);
          break;
        case 7: {  // a count the driver must refuse
          uint8_t dummy[4] = {};
          int32_t count = Pick(kNegativeCounts, in_.Byte());
          // Calls the driver directly, not through Write, since -1 is the only result allowed
          // here. An earlier accepted write still stands.
          int32_t n = T().PageWrite(page, dummy, count);
          if (n != -1) Fail("PageWrite of %d bytes returned %d", count, n);
          refused = true;
          break;
        }
      }
    }

    r = T().PageClose(page);
    if (format_ == FORMAT_DCX) qorfuzz::CheckDirectoryTag(doc_, "after a page close");
    const char* what = refused ? "whose writes were all refused" : "closed without a write";
    // Without an accepted write the page must leave no trace, and the result of PageClose is not
    // judged.
    if (!accepted) {
      if (files.Contents(kName) != before) {
        Fail("a page (mode %u, page %d) %s changed the file: %zu bytes before, %zu after", mode, number, what,
             before.size(), files.Contents(kName).size());
      }
      if (PageCount(doc_) != countBefore) {
        Fail("a page (mode %u, page %d) %s changed the page count from %d to %d", mode, number, what, countBefore,
             PageCount(doc_));
      }
      return;
    }
    if (r != 0) Fail("PageClose of a written page failed: %d", r);
    // The model has to change before the next check, which compares its size with the driver's
    // page count.
    Place(mode, number, written);
    if (PageCount(doc_) != static_cast<int32_t>(model_.size())) {
      Fail("%d pages after writing page %d in mode %u, %zu expected", PageCount(doc_), number, mode, model_.size());
    }
    anyWritten_ = true;
  }

  void Write(PcxPage* page, const uint8_t* data, int32_t count, Page* written, bool* accepted, bool* refused) {
    TagList tags = T().PageTags(page);
    // Taken before PageWrite, so that the expectation is what the driver was given and not what
    // the call may have made of the tags.
    Page attributes = Attributes(tags);
    int32_t n = T().PageWrite(page, data, count);
    if (n == -1) {
      *refused = true;
      return;
    }
    if (n != count) Fail("PageWrite of %d bytes returned %d", count, n);
    // Only the first accepted write fixes the attributes; later ones just append, so a page's data
    // is all its accepted writes in order.
    if (!*accepted) {
      Bytes none;
      attributes.data.swap(none);
      *written = attributes;
      *accepted = true;
    }
    written->data.insert(written->data.end(), data, data + count);
  }

  // Where a written page lands, by the mode it was opened in.
  void Place(uint32_t mode, int32_t number, const Page& page) {
    // A PCX file holds a single page, so a written page replaces it whatever mode and number were
    // asked for.
    if (format_ == FORMAT_PCX) {
      model_.assign(1, page);
      return;
    }
    size_t pages = model_.size();
    // Numbers past the end mean the place after the last page. With 3 pages, number 9 is cut to 4
    // and gives index 3, the end of the model.
    size_t at = static_cast<size_t>(std::min<int64_t>(number, static_cast<int64_t>(pages) + 1)) - 1;
    if (mode == 1) {
      // Page 2 inserted into 3 pages becomes the new second page, and the old second and third
      // move up to 3 and 4.
      model_.insert(model_.begin() + static_cast<long>(at), page);
    } else if (at < pages) {  // a replacement, or modes 3 to 7 on an existing page
      model_[at] = page;
    } else {
      model_.push_back(page);
    }
  }

  void Verify() {
    MemoryFiles& files = MemoryFiles::Get();
    if (!anyWritten_ && existing_ && files.Contents(kName) != original_) {
      Fail("nothing was written, yet the %s changed", KindName(format_));
    }
    // A new document that never got a page must leave no file, and there is nothing to reopen. An
    // existing one keeps at least one page in the model.
    if (model_.empty()) {
      if (!existing_ && files.Has(kName)) Fail("a new %s left without pages stayed behind", KindName(format_));
      if (!existing_) return;
    }
    // Done on the raw bytes before the driver reads them, so a bad directory is reported as such
    // and not as a failed open.
    if (format_ == FORMAT_DCX) CheckDirectory(files.Contents(kName));

    PcxDoc* doc = nullptr;
    // A fresh instance, so that nothing the writing instance kept in memory can hide an error in
    // the file.
    if (T().New(&doc) != 0) Fail("no instance");
    T().SetIOFns(doc, files.table());
    TagList tags = T().DocTags(doc);
    qorfuzz::SetName(tags, kName);
    qorfuzz::SetLong(tags, TAG_OPEN_MODE, 0);
    int32_t r = T().DocOpen(doc);
    if (r != 0) Fail("the written %s does not open again: %d", KindName(format_), r);
    // The format was not set on this instance, so the value is what the driver found in the file.
    if (GetLong(tags, TAG_FILE_FORMAT) != format_) Fail("a %s reopens as format 0x%X", KindName(format_), GetLong(tags, TAG_FILE_FORMAT));
    if (PageCount(doc) != static_cast<int32_t>(model_.size())) {
      Fail("the %s reopens with %d pages, %zu written", KindName(format_), PageCount(doc), model_.size());
    }
    for (size_t i = 0; i < model_.size(); ++i) CheckPage(doc, static_cast<int32_t>(i + 1), model_[i], format_);
    T().Free(doc);
  }

  void CheckDirectory(const Bytes& file) {
    std::vector<uint32_t> offsets = qorfuzz::DirectoryOffsets(file);
    if (offsets.size() != model_.size()) {
      Fail("the DCX directory lists %zu pages, %zu written", offsets.size(), model_.size());
    }
    std::vector<uint32_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // Equal offsets are neighbours after sorting. Two equal entries would make two pages share one
    // image.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) Fail("two directory entries are equal");
    for (uint32_t offset : offsets) {
      if (offset < directoryBytes_) Fail("a page at %u, inside the %u-byte directory block", offset, directoryBytes_);
      if (!qorfuzz::HeaderAccepted(file, offset)) Fail("no readable page header at %u", offset);
    }
  }

  Input& in_;
  PcxDoc* doc_ = nullptr;
  int32_t format_ = FORMAT_PCX;
  bool existing_ = false;
  bool anyWritten_ = false;
  uint32_t directoryBytes_ = 0;
  Bytes original_;
  // Index i is page i + 1 of the document.
  std::vector<Page> model_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sets up the driver before the first input; a failure to do so is reported by the first test
  // call.
  qorfuzz::Driver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qorfuzz::Driver().ok()) Fail("%s", qorfuzz::Driver().error().c_str());
  if (size > 65536) return 0;
  Input in(data, size);
  WriteRun(in).Run();
  return 0;
}
