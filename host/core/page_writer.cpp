/*
 * Turns rows of pixels into coded PCX lines and hands them to the driver, one page at a time. Open
 * sets the tags and resets the buffers, the row calls must then supply exactly the page's height,
 * and Finish sends the rest and closes. Short runs of rows gather in coded_ and leave through
 * Flush; long runs are coded by parallel tasks whose buffers go straight to Send. Send also keeps
 * the last bytes sent, which Finish needs to check the place where a reader looks for a palette
 * trailer.
 */
#include "host/core/page_writer.h"

#include <algorithm>
#include <string>

#include "host/core/parallel.h"
#include "host/qortiffn/pcx_codec.h"
#include "host/qortiffn/qortiffn.h"
#include "qorpcx/format.h"

namespace {

struct KindRow {
  PageKind kind;
  uint32_t bits;
  uint32_t planes;
  int32_t photometric;
  const char* name;
};

const KindRow kKinds[] = {
    {PageKind::Binary, 1, 1, 1, "binary"},    {PageKind::Gray4, 4, 1, 1, "gray4"},
    {PageKind::Gray8, 8, 1, 1, "gray"},       {PageKind::Palette8, 8, 1, 3, "palette"},
    {PageKind::Rgb24, 8, 3, 2, "rgb"},
};

const KindRow& RowOf(PageKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // A kind without a row is treated as Rgb24, so that row must stay at index 4.
  return kKinds[4];
}

// Coded bytes are handed to the driver in pieces of about this size.
constexpr size_t kWritePiece = 64 * 1024;
// Rows are coded on several threads in runs of about this many line bytes.
constexpr size_t kTaskBytes = 1024 * 1024;
// The most bytes passed in one PageWrite: 2^30 fits the int32_t count, whose maximum is 2^31 - 1.
constexpr size_t kMaxWrite = 1u << 30;

Status CodecFailure(int32_t code) { return Status::Message("the codec refused a row (" + std::to_string(code) + ")"); }

constexpr uint8_t kTrailerMark = 12;
constexpr uint64_t kTrailerBytes = PCX_TRAILER_BYTES;
constexpr uint64_t kHeaderBytes = PCX_HEADER_BYTES;

void SetLong(TagList tags, int32_t id, int32_t value) { TagSetValue(TagListFind(tags, id), value); }

void SetRational(TagList tags, int32_t id, uint32_t numerator) {
  const uint32_t value[2] = {numerator, 1};
  TagSetValues(TagListFind(tags, id), 0, TAG_TYPE_RATIONAL, 1, value);
}

// The page's ColorMap as 16-bit values, all reds, then greens, then blues.
Status SetColorMap(TagList tags, const std::vector<uint8_t>& rgb) {
  const int32_t entries = static_cast<int32_t>(rgb.size() / 3);
  std::vector<uint16_t> values(rgb.size());
  for (int32_t i = 0; i < entries; ++i) {
    // Triples become three runs: with 256 entries, the green of entry 2 moves from rgb[7] to
    // values[258]. The factor 257 maps 0..255 onto the full 16-bit range, 255 to 65535.
    for (int32_t c = 0; c < 3; ++c) values[c * entries + i] = static_cast<uint16_t>(rgb[3 * i + c] * 257);
  }
  Tag map = TagListFind(tags, TIFF_COLOR_MAP);
  if (map == nullptr) return Status::Message("the page has no ColorMap tag");
  int32_t r = TagSetCount(map, 3 * entries);
  if (r >= 0) r = TagSetValues(map, 0, TAG_TYPE_SHORT, 3 * entries, values.data());
  return r < 0 ? Status::Driver(r) : Status::Ok();
}

// The 256 entries an 8-bit page's palette takes, from the layout: the
// given palette padded with black, or a gray ramp.
std::vector<uint8_t> FullPalette(const PageLayout& layout) {
  std::vector<uint8_t> rgb(3 * 256, 0);
  if (layout.kind == PageKind::Palette8) {
    std::copy(layout.palette.begin(), layout.palette.begin() + std::min<size_t>(layout.palette.size(), rgb.size()),
              rgb.begin());
  } else {
    for (int i = 0; i < 256; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(i);
  }
  return rgb;
}

std::vector<uint8_t> GrayRamp16() {
  std::vector<uint8_t> rgb(3 * 16);
  // Steps of 17 spread 16 levels over the whole byte: 15 x 17 = 255.
  for (int i = 0; i < 16; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(17 * i);
  return rgb;
}

}  // namespace

uint32_t KindBits(PageKind kind) { return RowOf(kind).bits; }
uint32_t KindPlanes(PageKind kind) { return RowOf(kind).planes; }
const char* KindName(PageKind kind) { return RowOf(kind).name; }

// Closes without flushing: rows still in coded_ are not sent and the result of the close is
// dropped, so a complete page has to go through Finish.
PageWriter::~PageWriter() {
  if (page_ != nullptr) doc_.table().PageClose(page_);
}

Status PageWriter::Open(int32_t number, uint32_t mode, const PageLayout& layout) {
  if (page_ != nullptr) return Status::Message("a page is already open for writing");
  const KindRow& kind = RowOf(layout.kind);
  bytesPerLine_ = PcxBytesPerLine(layout.width, kind.bits);
  if (layout.width == 0 || layout.height == 0 || bytesPerLine_ == 0 || layout.width > 32767 ||
      layout.height > 32767) {
    return Status::Message("a page of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                           " pixels does not fit a PCX window");
  }
  if (layout.kind == PageKind::Palette8 && (layout.palette.empty() || layout.palette.size() > 3 * 256)) {
    return Status::Message("a palette page needs 1 to 256 palette entries");
  }

  const DriverModule::Table& t = doc_.table();
  int32_t r = t.PageOpen(doc_.get(), &page_, number, mode);
  if (r != 0) {
    // Keeps the destructor from closing a page that did not open.
    page_ = nullptr;
    return Status::Driver(r);
  }
  layout_ = layout;
  TagList tags = t.PageTags(page_);
  SetLong(tags, TIFF_BITS_PER_SAMPLE, static_cast<int32_t>(kind.bits));
  SetLong(tags, TIFF_SAMPLES_PER_PIXEL, static_cast<int32_t>(kind.planes));
  SetLong(tags, TIFF_PHOTOMETRIC, kind.photometric);
  SetLong(tags, TIFF_PLANAR_CONFIGURATION, kind.planes == 3 ? PLANAR_PCX_LINES : 1);
  SetLong(tags, TIFF_IMAGE_WIDTH, static_cast<int32_t>(layout.width));
  SetLong(tags, TIFF_IMAGE_LENGTH, static_cast<int32_t>(layout.height));
  SetLong(tags, TIFF_X_POSITION, layout.xPosition);
  SetLong(tags, TIFF_Y_POSITION, layout.yPosition);
  // A zero leaves the tag as the driver set it.
  if (layout.xDpi != 0) SetRational(tags, TIFF_X_RESOLUTION, layout.xDpi);
  if (layout.yDpi != 0) SetRational(tags, TIFF_Y_RESOLUTION, layout.yDpi);
  Status s;
  // Binary and Rgb24 pages leave the ColorMap untouched.
  if (layout.kind == PageKind::Palette8 || layout.kind == PageKind::Gray8) {
    s = SetColorMap(tags, FullPalette(layout));
  } else if (layout.kind == PageKind::Gray4) {
    s = SetColorMap(tags, GrayRamp16());
  }
  // page_ stays set on this path, so the destructor still closes the page.
  if (!s.ok()) return s;

  line_.assign(PcxLineBytes(bytesPerLine_, kind.planes), 0);
  // Room for a piece, one more coded line, and a trailer or padding.
  coded_.assign(kWritePiece + PcxEncodeBound(bytesPerLine_, kind.planes) + 2 * kTrailerBytes + kHeaderBytes, 0);
  codedEnd_ = 0;
  rows_ = 0;
  flushed_ = 0;
  tail_.clear();
  return Status::Ok();
}

// Unpacks one row into `line`, then codes that line into `out`. It changes no member and works
// only in the buffers it is given, which is what lets several tasks run it at once.
int32_t PageWriter::CodeRow(const uint8_t* row, bool packed, uint8_t* line, uint8_t* out, size_t capacity,
                            size_t* written) const {
  const KindRow& kind = RowOf(layout_.kind);
  int32_t r = PCX_OK;
  if (packed) {
    // A width of 13 copies (13 + 7) / 8 = 2 bytes, including whatever the three bits after the
    // last pixel hold.
    const size_t n = (size_t(layout_.width) + 7) / 8;
    std::copy(row, row + n, line);
    std::fill(line + n, line + bytesPerLine_, 0);
  } else if (layout_.kind == PageKind::Binary || layout_.kind == PageKind::Gray4) {
    r = PcxPackGray(row, layout_.width, kind.bits, bytesPerLine_, line);
  } else if (kind.planes == 1) {
    // Eight bits a pixel: the row is the line, padded.
    std::copy(row, row + layout_.width, line);
    // The padding is written for every row because the tasks' line buffers are reused, and
    // resizing them does not clear old bytes.
    std::fill(line + layout_.width, line + bytesPerLine_, 0);
  } else if (kind.planes == 3) {
    // RGB triples into a plane of reds, one of greens, one of blues.
    const uint32_t w = layout_.width;
    uint8_t* red = line;
    // The planes lie end to end, each bytesPerLine_ long: at 10 bytes a line, green starts at 10
    // and blue at 20.
    uint8_t* green = line + bytesPerLine_;
    uint8_t* blue = line + 2 * size_t(bytesPerLine_);
    for (uint32_t x = 0; x < w; ++x, row += 3) {
      red[x] = row[0];
      green[x] = row[1];
      blue[x] = row[2];
    }
    for (uint32_t x = w; x < bytesPerLine_; ++x) red[x] = green[x] = blue[x] = 0;
  } else {
    r = PcxPackLine(row, layout_.width, kind.bits, kind.planes, bytesPerLine_, line);
  }
  // A row that could not be packed is not coded, and its error code goes back unchanged.
  return r == PCX_OK ? PcxEncodeLine(line, bytesPerLine_, kind.planes, out, capacity, written) : r;
}

Status PageWriter::WriteRow(const uint8_t* row) { return WriteRows(row, 0, 1); }

Status PageWriter::WriteRows(const uint8_t* rows, size_t stride, uint32_t count) {
  return WriteRowsAs(rows, stride, count, false);
}

Status PageWriter::WritePackedRows(const uint8_t* rows, size_t stride, uint32_t count) {
  if (layout_.kind != PageKind::Binary) return Status::Message("packed rows are for a binary page");
  return WriteRowsAs(rows, stride, count, true);
}

Status PageWriter::WriteRowsAs(const uint8_t* rows, size_t stride, uint32_t count, bool packed) {
  if (page_ == nullptr) return Status::Message("no page is open for writing");
  // rows_ does not pass the height, so the subtraction cannot wrap, whereas rows_ + count could
  // for a huge count.
  if (count > layout_.height - rows_) return Status::Message("more rows than the page holds");
  const size_t bound = PcxEncodeBound(bytesPerLine_, KindPlanes(layout_.kind));
  // A line of 3000 bytes gives 1048576 / 3000 = 349 rows a task.
  const uint32_t perTask = static_cast<uint32_t>(std::max<size_t>(1, kTaskBytes / line_.size()));
  const uint32_t tasks = MaxWorkers();
  if (count <= perTask || tasks == 1) {
    for (uint32_t i = 0; i < count; ++i, rows += stride) {
      size_t written = 0;
      int32_t r = CodeRow(rows, packed, line_.data(), coded_.data() + codedEnd_, coded_.size() - codedEnd_, &written);
      if (r != PCX_OK) return CodecFailure(r);
      codedEnd_ += written;
      ++rows_;
      // Flushing here keeps codedEnd_ below kWritePiece between rows, so the space reserved in
      // Open always holds one more coded row and, after the last, the trailer or padding.
      if (codedEnd_ >= kWritePiece) {
        Status s = Flush();
        if (!s.ok()) return s;
      }
    }
    return Status::Ok();
  }

  // Many rows: each task codes a run of them into a buffer of its own, on
  // its own thread; the buffers then go to the driver in order.
  Status s = Flush();
  // Rows left in coded_ by earlier calls had to go out first: the tasks' buffers bypass it and
  // would overtake them.
  if (!s.ok()) return s;
  if (tasks_.size() < tasks) tasks_.resize(tasks);
  while (count > 0 && s.ok()) {
    const uint32_t batch = std::min(count, perTask * tasks);
    // Rounded up, so a short last run gets a task too: with 349 rows a task, a batch of 1000 uses
    // 3, the last coding 302 rows.
    const size_t used = (batch + perTask - 1) / perTask;
    ParallelFor(used, [&](size_t t) {
      // Each index touches only its own Task; everything else is read and not changed, so no lock
      // is needed.
      Task& task = tasks_[t];
      const uint32_t first = static_cast<uint32_t>(t) * perTask;
      const uint32_t n = std::min(batch - first, perTask);
      task.line.resize(line_.size());
      // Room for the worst case of every row in the run.
      task.coded.resize(bound * n);
      task.size = 0;
      task.result = PCX_OK;
      for (uint32_t i = 0; i < n && task.result == PCX_OK; ++i) {
        size_t written = 0;
        task.result = CodeRow(rows + stride * (first + i), packed, task.line.data(), task.coded.data() + task.size,
                              task.coded.size() - task.size, &written);
        task.size += written;
      }
    });
    // Index order is row order. A refused row ends the call after the runs before its own have
    // been sent.
    for (size_t t = 0; t < used && s.ok(); ++t) {
      if (tasks_[t].result != PCX_OK) return CodecFailure(tasks_[t].result);
      s = Send(tasks_[t].coded.data(), tasks_[t].size);
    }
    rows += stride * batch;
    count -= batch;
    rows_ += batch;
  }
  return s;
}

Status PageWriter::Flush() {
  Status s = Send(coded_.data(), codedEnd_);
  // On failure the bytes stay counted as unsent.
  if (s.ok()) codedEnd_ = 0;
  return s;
}

Status PageWriter::Send(const uint8_t* data, size_t n) {
  if (n == 0) return Status::Ok();
  const DriverModule::Table& t = doc_.table();
  // The driver takes a count of 32 bits.
  for (size_t at = 0; at < n; at += kMaxWrite) {
    const int32_t piece = static_cast<int32_t>(std::min(kMaxWrite, n - at));
    if (t.PageWrite(page_, data + at, piece) < 0) return Status::Driver(doc_.LastError());
  }
  // Only the end of a large piece matters. A small one pushes out the oldest bytes: 100 new bytes
  // on a tail of 1000 make 1100, and the first 76 are erased.
  const size_t keep = std::min(n, kTailBytes);
  tail_.insert(tail_.end(), data + n - keep, data + n);
  if (tail_.size() > kTailBytes) tail_.erase(tail_.begin(), tail_.end() - kTailBytes);
  flushed_ += n;
  return Status::Ok();
}

// Bytes not yet sent are in coded_, earlier ones are counted back from the end of tail_: with 5000
// sent and a tail of 1024, offset 4500 is tail_[524]. An offset older than the tail must not be
// asked for.
uint8_t PageWriter::CodedByte(uint64_t offset) const {
  if (offset >= flushed_) return coded_[offset - flushed_];
  return tail_[tail_.size() - static_cast<size_t>(flushed_ - offset)];
}

void PageWriter::PadAgainstFalseMark() {
  // The driver appends a trailer to an 8-bit single-plane page only; its
  // mark is then where a reader looks for one.
  if (KindPlanes(layout_.kind) == 1 && KindBits(layout_.kind) == 8) return;
  // Each zero added moves the place one byte on. After at most 769 zeros it lands on the first of
  // them, which is not the mark, so the loop ends within the space Open reserved.
  for (;;) {
    const uint64_t size = kHeaderBytes + flushed_ + codedEnd_;
    // A file shorter than a trailer has no byte at that place.
    if (size < kTrailerBytes) return;
    const uint64_t at = size - kTrailerBytes;
    // A byte of the header is not ours to choose: pad until the place lies
    // in the coded data.
    if (at >= kHeaderBytes && CodedByte(at - kHeaderBytes) != kTrailerMark) return;
    coded_[codedEnd_++] = 0;
  }
}

Status PageWriter::Finish() {
  if (page_ == nullptr) return Status::Message("no page is open for writing");
  // The page stays open here, so the missing rows can still be written and Finish called again.
  if (rows_ != layout_.height) {
    return Status::Message("the page got " + std::to_string(rows_) + " of " + std::to_string(layout_.height) +
                           " rows");
  }
  if (doc_.format() == FORMAT_PCX) PadAgainstFalseMark();
  if (doc_.format() == FORMAT_DCX && KindBits(layout_.kind) == 8 && KindPlanes(layout_.kind) == 1) {
    const std::vector<uint8_t> rgb = FullPalette(layout_);
    // The mark and 768 palette bytes follow the last coded row directly and leave with it in the
    // Flush below.
    coded_[codedEnd_++] = kTrailerMark;
    std::copy(rgb.begin(), rgb.end(), coded_.begin() + static_cast<std::ptrdiff_t>(codedEnd_));
    codedEnd_ += rgb.size();
  }
  Status s = Flush();
  PcxPage* page = page_;
  // Cleared before the close, so that the destructor does not close the page a second time, even
  // when this close fails.
  page_ = nullptr;
  int32_t r = doc_.table().PageClose(page);
  // The page is closed even after a failed flush, and the flush error, being the earlier one, is
  // the one reported.
  if (!s.ok()) return s;
  return r != 0 ? Status::Driver(r) : Status::Ok();
}
