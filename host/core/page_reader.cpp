#include "host/core/page_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/core/page_tags.h"
#include "host/core/parallel.h"
#include "host/qortiffn/qortiffn.h"
#include "qorpcx/format.h"

namespace {

// The codec's refusals in words.
const char* CodecWords(int32_t code) {
  switch (code) {
    case PCX_ERR_LIMIT:
      return "the page's line size is zero or beyond the codec's limits";
    case PCX_ERR_TRUNCATED:
      return "the coded data ends before the last line";
    case PCX_ERR_LAYOUT:
      return "the bytes per line cannot hold the page's width";
    default:
      return "the codec cannot decode this layout";
  }
}

std::string Number(int64_t v) { return std::to_string(v); }

// A PCX page begins with a header of this many bytes.
constexpr int64_t kHeaderBytes = PCX_HEADER_BYTES;

// The driver's codes for a read that found less than it needed, which a
// truncated document gives, as does a damaged one.
bool MayBeTruncation(int32_t code) { return code == QOR_E_SEEK || code == QOR_E_SHORT_READ || code == QOR_E_NOT_PCX; }

// Lines are unpacked on several threads in runs of about this many bytes,
// when a call asks for at least kParallelBytes of lines: waking the workers
// costs more than unpacking fewer on this thread.
constexpr size_t kTaskBytes = 64 * 1024;
constexpr size_t kParallelBytes = 1024 * 1024;

}  // namespace

// What the words on a truncation need of the document, taken once a reader
// and then looked up: a reader that opens every page of a long directory
// whose pages lie beyond the file's end meets one truncation a page.
void DocumentExtent::Take(const HostDoc& doc) {
  known = true;
  pages = doc.PageCount();
  sized = false;
  offsets = doc.PageOffsets();
  sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
}

void DocumentExtent::Measure(const HostDoc& doc) {
  sized = true;
  size = doc.FileSize();
  // The page the file ends in: the one that begins last before its end,
  // the first of those that begin there.
  within = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] < size && (within == 0 || offsets[i] > offsets[static_cast<size_t>(within) - 1]))
      within = static_cast<int32_t>(i + 1);
  }
}

// When page `number` of a DCX cannot be read because the file ends before
// the page does, the words that say so and where the file ends; empty when
// the file is not shorter than its directory says. A page ends where the
// next one up in the file begins; the last one, at the end of the file,
// can only be seen to be cut inside its header.
std::string PageReader::TruncationWords(int32_t number) const {
  if (!extent_.known || extent_.pages != doc_.PageCount()) extent_.Take(doc_);
  const std::vector<int64_t>& offsets = extent_.offsets;
  if (number < 1 || static_cast<size_t>(number) > offsets.size()) return std::string();
  const int64_t start = offsets[static_cast<size_t>(number) - 1];
  auto above = std::upper_bound(extent_.sorted.begin(), extent_.sorted.end(), start);
  const int64_t end = above != extent_.sorted.end() ? *above : start + kHeaderBytes;
  if (!extent_.sized) extent_.Measure(doc_);
  const int64_t size = extent_.size;
  if (size < 0 || size >= end) return std::string();
  const int32_t within = extent_.within;
  const std::string at = "it ends at byte " + Number(size);
  if (within == number) {
    return "the document is truncated within this page: " + at + ", the page runs from byte " + Number(start) +
           " to byte " + Number(end);
  }
  const std::string where = within == 0 ? std::string("before its first page") : "within page " + Number(within);
  return "the document is truncated " + where + ": " + at + ", before this page's start at byte " + Number(start);
}

// A driver failure on page `number`, told as a truncation when it is one.
Status PageReader::PageFailure(int32_t number, int32_t code) const {
  if (MayBeTruncation(code)) {
    std::string words = TruncationWords(number);
    if (!words.empty()) return Status::Driver(code, words);
  }
  return Status::Driver(code);
}

int32_t BitsFor(int32_t values) {
  int32_t bits = 1;
  while (bits < 8 && (int32_t{1} << bits) < values) bits *= 2;
  return bits;
}

namespace {

bool AllZero(const uint8_t* palette, int32_t entries) {
  for (int32_t i = 0; i < 3 * entries; ++i) {
    if (palette[i] != 0) return false;
  }
  return true;
}

bool OneColour(const uint8_t* palette, int32_t entries) {
  for (int32_t i = 1; i < entries; ++i) {
    if (std::memcmp(palette, palette + 3 * i, 3) != 0) return false;
  }
  return true;
}

// The evenly spaced gray level of value i of 2^bits, black at 0.
uint8_t RampLevel(int32_t i, int32_t entries) { return static_cast<uint8_t>(i * 255 / (entries - 1)); }

void FillRamp(PageColours* c, bool minIsWhite) {
  for (int32_t i = 0; i < c->entries; ++i) {
    const uint8_t level = RampLevel(minIsWhite ? c->entries - 1 - i : i, c->entries);
    c->palette[3 * i] = c->palette[3 * i + 1] = c->palette[3 * i + 2] = level;
  }
  c->kind = c->bits == 1 ? ColourKind::Bilevel : ColourKind::Gray;
  c->linear = true;
  c->minIsWhite = minIsWhite;
}

// Sorts a palette's first `used` entries into Bilevel, Gray or Indexed.
void Classify(PageColours* c, int32_t used) {
  bool gray = true, up = true, down = true;
  for (int32_t i = 0; i < used && gray; ++i) {
    const uint8_t* e = c->palette + 3 * i;
    gray = e[0] == e[1] && e[0] == e[2];
    up = up && e[0] == RampLevel(i, c->entries);
    down = down && e[0] == RampLevel(c->entries - 1 - i, c->entries);
  }
  if (!gray) {
    c->kind = ColourKind::Indexed;
    c->linear = false;
    c->minIsWhite = false;
    return;
  }
  c->linear = up || down;
  c->minIsWhite = c->linear && !up;
  c->kind = c->bits == 1 && c->linear ? ColourKind::Bilevel : ColourKind::Gray;
}

}  // namespace

PageColours ColoursOf(const PageInfo& info) {
  PageColours c;
  const int32_t bits = info.bitsPerSample;
  c.bits = bits;
  if (info.samplesPerPixel == 3) {
    c.kind = ColourKind::Rgb;
    c.bits = 8;
    c.usedBits = 8;
    return c;
  }
  if (info.samplesPerPixel != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return c;
  c.entries = 1 << bits;
  c.usedEntries = c.entries;
  c.usedBits = bits;
  const int32_t header = 16;
  const bool mapped = info.colorMapEntries >= c.entries;
  if (bits <= 2) {
    // Only a palette that could not have been meant is left unused.
    if (!mapped || AllZero(info.palette, header) || OneColour(info.palette, c.entries)) {
      FillRamp(&c, info.photometric == 0);
      return c;
    }
  } else if (!mapped || info.photometric != 3 || (bits == 4 && AllZero(info.palette, header))) {
    FillRamp(&c, info.photometric == 0);
    return c;
  }
  std::memcpy(c.palette, info.palette, 3 * static_cast<size_t>(c.entries));
  Classify(&c, c.entries);
  return c;
}

bool PaletteIsGray(const PageInfo& info, int32_t entries) {
  if (info.colorMapEntries < entries) return false;
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* e = info.palette + 3 * i;
    if (e[0] != e[1] || e[0] != e[2]) return false;
  }
  return true;
}

Status PageReader::Open(int32_t number, uint32_t flags) {
  Close();
  flags_ = flags;
  aheadBytes_ = 0;
  aheadUsed_ = true;
  detached_ = false;
  aheadError_ = Status::Ok();
  endedAt_ = 0;
  const DriverModule::Table& t = doc_.table();
  int32_t r = t.PageOpen(doc_.get(), &page_, number, flags);
  if (r != 0) {
    page_ = nullptr;
    return PageFailure(number, r);
  }
  const PageTags tags = ReadPageTags(t.PageTags(page_));
  info_ = PageInfo();
  line_.clear();
  info_.number = number;
  info_.width = tags.width;
  info_.height = tags.height;
  info_.bitsPerSample = tags.bits;
  info_.samplesPerPixel = tags.samples;
  info_.photometric = tags.photometric;
  info_.planarConfiguration = tags.planar;
  info_.bytesPerLine = tags.bytesPerLine;
  info_.version = tags.version < 0 ? 0 : tags.version;
  info_.xPosition = tags.xPosition;
  info_.yPosition = tags.yPosition;
  // A page without a resolution keeps {0, 1}.
  for (auto [from, to] :
       {std::make_pair(tags.xResolution, info_.xResolution), std::make_pair(tags.yResolution, info_.yResolution)}) {
    if (from[0] != 0 || from[1] != 0) std::copy(from, from + 2, to);
  }
  const int32_t entries = static_cast<int32_t>(tags.colorMap.size() / 3);
  info_.colorMapEntries = entries;
  for (int32_t i = 0; i < entries && i < 256; ++i) {
    for (int32_t c = 0; c < 3; ++c)
      info_.palette[3 * i + c] = static_cast<uint8_t>(tags.colorMap[c * entries + i] >> 8);
  }
  colours_ = ColoursOf(info_);
  return Status::Ok();
}

size_t NativeRowBytes(const PageInfo& info) {
  if (info.width <= 0 || info.bitsPerSample <= 0) return 0;
  const size_t width = size_t(info.width);
  // Three planes are handed out interleaved, as Unpack writes them.
  if (info.samplesPerPixel == 3) return 3 * width;
  return (width * static_cast<uint32_t>(info.bitsPerSample) + 7) / 8;
}

size_t PageReader::rowBytes() const {
  if (format_ == RowFormat::Native) return NativeRowBytes(info_);
  return size_t(info_.width) * channels();
}

Status PageReader::Begin(RowFormat format) {
  Status s = Begin();
  if (!s.ok() || format == format_) return s;
  const bool single = info_.samplesPerPixel == 1;
  if (format == RowFormat::Native || (format == RowFormat::Index && single)) {
    format_ = format;
    return Status::Ok();
  }
  return Status::Message(std::string("this page has no ") +
                         (format == RowFormat::Index ? "index" : format == RowFormat::Gray ? "gray" : "RGB") + " rows");
}

Status PageReader::CountColours() {
  if (page_ == nullptr) return Status::Message("no page is open");
  PageColours counted = colours_;
  counted.counted = true;
  if (counted.kind == ColourKind::Rgb) {
    colours_ = counted;
    return Status::Ok();
  }
  Status s = Begin(RowFormat::Index);
  if (!s.ok()) return s;
  const uint32_t width = static_cast<uint32_t>(info_.width);
  const uint32_t height = static_cast<uint32_t>(info_.height);
  const uint32_t batch = std::min(height, std::max<uint32_t>(1, (1u << 20) / width));
  std::vector<uint8_t> rows(size_t(width) * batch);
  bool used[256] = {};
  for (uint32_t y = 0; y < height; y += batch) {
    const uint32_t n = std::min(batch, height - y);
    s = ReadRows(rows.data(), width, n);
    if (!s.ok()) return s;
    for (size_t i = 0; i < size_t(width) * n; ++i) used[rows[i]] = true;
  }
  int32_t top = 0;
  for (int32_t v = 0; v < 256; ++v) {
    if (used[v]) top = v;
  }
  counted.usedEntries = top + 1;
  counted.usedBits = BitsFor(counted.usedEntries);
  if (counted.kind == ColourKind::Indexed) Classify(&counted, counted.usedEntries);
  s = Open(info_.number, flags_);
  if (!s.ok()) return s;
  colours_ = counted;
  return Status::Ok();
}

Status PageReader::Begin() {
  if (page_ == nullptr && !detached_) return Status::Message("no page is open");
  const PageInfo& p = info_;
  if (p.width <= 0 || p.height <= 0) {
    return Status::Message("the page's window is empty (" + Number(p.width) + " x " + Number(p.height) + ")");
  }
  const uint32_t bits = static_cast<uint32_t>(p.bitsPerSample);
  const uint32_t planes = static_cast<uint32_t>(p.samplesPerPixel);
  const bool rgb = planes == 3 && bits == 8 && p.photometric == 2;
  const bool single = planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
  if (!rgb && !single) {
    return Status::Message("cannot render " + Number(bits) + " bits x " + Number(planes) + " samples, photometric " +
                           Number(p.photometric));
  }
  if (p.bytesPerLine <= 0 || int64_t{p.bytesPerLine} * 8 < int64_t{p.width} * bits) {
    return Status::Message("bytes per line (" + Number(p.bytesPerLine) + ") cannot hold " + Number(p.width) +
                           " pixels of " + Number(bits) + (bits == 1 ? " bit" : " bits"));
  }
  int32_t r = PcxDecodeInit(&decoder_, static_cast<uint32_t>(p.bytesPerLine), planes, static_cast<uint32_t>(p.height));
  if (r != PCX_OK) return Status::Message(CodecWords(r));

  if (!rgb && p.photometric == 3 && p.colorMapEntries == 0) return Status::Message("a palette page without a ColorMap");
  if (!rgb && p.photometric != 0 && p.photometric != 1 && p.photometric != 3) {
    return Status::Message("cannot render photometric " + Number(p.photometric));
  }
  // Gray and RGB rows show what colours() says each stored value is.
  const bool gray = colours_.kind == ColourKind::Bilevel || colours_.kind == ColourKind::Gray;
  format_ = gray ? RowFormat::Gray : RowFormat::Rgb;
  for (int32_t v = 0; v < colours_.entries; ++v) grayLevel_[v] = colours_.palette[3 * v];
  grayIsIndex_ = gray && bits == 8;
  for (int32_t v = 0; v < colours_.entries && grayIsIndex_; ++v) grayIsIndex_ = grayLevel_[v] == v;
  if (gray && bits == 1) {
    for (uint32_t b = 0; b < 256; ++b) {
      for (uint32_t i = 0; i < 8; ++i) grayBits_[8 * b + i] = grayLevel_[(b >> (7 - i)) & 1];
    }
  }
  line_.assign(PcxLineBytes(static_cast<uint32_t>(p.bytesPerLine), planes), 0);
  pieceAt_ = pieceEnd_ = 0;
  dataDone_ = false;
  row_ = 0;
  return Status::Ok();
}

Status PageReader::Prefetch(size_t limit) {
  if (page_ == nullptr) return Status::Message("no page is open");
  aheadError_ = Status::Ok();
  const DriverModule::Table& t = doc_.table();
  bool end = false;
  // The buffer is kept from page to page and grown by doubling, never
  // filled with zeros it does not need.
  size_t at = 0;
  while (at < limit) {
    if (ahead_.size() < at + kPieceBytes) ahead_.resize(std::max(at + kPieceBytes, std::min(2 * ahead_.size(), limit)));
    int32_t n = t.PageRead(page_, ahead_.data() + at, kPieceBytes);
    if (n < 0) {
      const int32_t code = doc_.LastError();
      if (code == QOR_E_PAST_END) {
        end = true;
      } else {
        aheadError_ = PageFailure(info_.number, code);
      }
      break;
    }
    at += static_cast<size_t>(n);
  }
  aheadBytes_ = at;
  aheadUsed_ = false;
  if (end || !aheadError_.ok()) {
    // Nothing more will be asked of the driver.
    Close();
    detached_ = true;
  }
  return Status::Ok();
}

Status PageReader::Explain(const Status& failure) const {
  if (failure.ok() || endedAt_ == 0) return failure;
  const std::string words = TruncationWords(info_.number);
  if (words.empty()) return failure;
  return Status::Message(words + " (row " + Number(endedAt_) + " of " + Number(info_.height) + ")");
}

Status PageReader::NextPiece() {
  if (!aheadUsed_) {
    // The prefetched data, in one piece.
    aheadUsed_ = true;
    if (aheadBytes_ != 0) {
      piece_.swap(ahead_);
      pieceAt_ = 0;
      pieceEnd_ = aheadBytes_;
      aheadBytes_ = 0;
      return Status::Ok();
    }
  }
  if (detached_) {
    if (!aheadError_.ok()) return aheadError_;
    dataDone_ = true;
    return Status::Ok();
  }
  if (piece_.size() < static_cast<size_t>(kPieceBytes)) piece_.resize(kPieceBytes);
  const DriverModule::Table& t = doc_.table();
  int32_t n = t.PageRead(page_, piece_.data(), kPieceBytes);
  if (n >= 0) {
    pieceAt_ = 0;
    pieceEnd_ = static_cast<size_t>(n);
    return Status::Ok();
  }
  int32_t code = doc_.LastError();
  // The driver's way of saying that the page's data is used up.
  if (code == QOR_E_PAST_END) {
    dataDone_ = true;
    return Status::Ok();
  }
  return PageFailure(info_.number, code);
}

Status PageReader::DecodeLine(uint8_t* line) {
  for (;;) {
    if (pieceAt_ == pieceEnd_ && !dataDone_) {
      Status s = NextPiece();
      if (!s.ok()) return s.Within("row " + Number(row_ + 1));
    }
    size_t used = 0;
    int32_t r = PcxDecodeFeed(&decoder_, piece_.data() + pieceAt_, pieceEnd_ - pieceAt_, &used, line);
    pieceAt_ += used;
    if (r == PCX_LINE_READY) break;
    if (r < 0) return Status::Message(CodecWords(r));
    if (r == PCX_END) return Status::Message("every row has been read");
    // The decoder wants more: from the next piece, unless there is none.
    if (dataDone_ && pieceAt_ == pieceEnd_) {
      // The data may end early because the file does; a detached reader
      // leaves the document to Explain.
      if (detached_) {
        endedAt_ = row_ + 1;
        return Status::Message(std::string(CodecWords(PCX_ERR_TRUNCATED)) + " (row " + Number(row_ + 1) + " of " +
                               Number(info_.height) + ")");
      }
      std::string words = TruncationWords(info_.number);
      if (words.empty()) words = CodecWords(PCX_ERR_TRUNCATED);
      return Status::Message(words + " (row " + Number(row_ + 1) + " of " + Number(info_.height) + ")");
    }
  }
  ++row_;
  return Status::Ok();
}

int32_t PageReader::Unpack(const uint8_t* line, uint8_t* row) const {
  const uint32_t bpl = static_cast<uint32_t>(info_.bytesPerLine);
  const uint32_t bits = static_cast<uint32_t>(info_.bitsPerSample);
  const uint32_t width = static_cast<uint32_t>(info_.width);
  if (info_.samplesPerPixel == 3) return PcxUnpackLine(line, bpl, 8, 3, width, row);
  if (format_ == RowFormat::Index || (format_ == RowFormat::Gray && grayIsIndex_)) {
    return PcxUnpackLine(line, bpl, bits, 1, width, row);
  }
  if (format_ == RowFormat::Native) {
    const size_t bytes = (size_t(width) * bits + 7) / 8;
    std::memcpy(row, line, bytes);
    const uint32_t tail = (width * bits) % 8;
    if (tail != 0) row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] & (0xFF00u >> tail));
    return PCX_OK;
  }
  if (format_ == RowFormat::Gray && bits == 1) {
    // A fax page's rows: eight levels a byte, straight from the line.
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; ++i) std::memcpy(row + 8 * size_t(i), grayBits_ + 8 * line[i], 8);
    if (width % 8 != 0) std::memcpy(row + 8 * size_t(whole), grayBits_ + 8 * line[whole], width % 8);
    return PCX_OK;
  }
  if (bits == 8) {
    // The line holds the stored values as they are: each mapped straight
    // from it.
    if (format_ == RowFormat::Gray) {
      for (uint32_t x = 0; x < width; ++x) row[x] = grayLevel_[line[x]];
    } else {
      for (uint32_t x = 0; x < width; ++x) std::memcpy(row + 3 * size_t(x), colours_.palette + 3 * line[x], 3);
    }
    return PCX_OK;
  }
  // The stored values, then in place the gray level or the colour of each;
  // RGB from the last pixel back, so that no value is overwritten unread.
  const int32_t r = PcxUnpackLine(line, bpl, bits, 1, width, row);
  if (r != PCX_OK) return r;
  if (format_ == RowFormat::Gray) {
    for (uint32_t x = 0; x < width; ++x) row[x] = grayLevel_[row[x]];
    return r;
  }
  for (uint32_t x = width; x-- > 0;) std::memcpy(row + 3 * size_t(x), colours_.palette + 3 * row[x], 3);
  return r;
}

Status PageReader::ReadRow(uint8_t* row) { return ReadRows(row, 0, 1); }

Status PageReader::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  if (line_.empty()) return Status::Message("the page is not ready for decoding");
  if (count > static_cast<uint32_t>(info_.height - row_)) return Status::Message("more rows than the page holds");
  const size_t lineBytes = line_.size();
  const uint32_t perTask = static_cast<uint32_t>(std::max<size_t>(1, kTaskBytes / lineBytes));
  // Native rows of one plane, and 8-bit index rows, are the decoded lines
  // as they are: handing them to other threads costs more than the copy.
  const bool copied = info_.samplesPerPixel == 1 &&
                      (format_ == RowFormat::Native || (format_ == RowFormat::Index && info_.bitsPerSample == 8) ||
                       (format_ == RowFormat::Gray && grayIsIndex_));
  if (size_t(count) * lineBytes < kParallelBytes || copied || MaxWorkers() == 1) {
    for (uint32_t i = 0; i < count; ++i, rows += stride) {
      Status s = DecodeLine(line_.data());
      if (!s.ok()) return s;
      int32_t r = Unpack(line_.data(), rows);
      if (r != PCX_OK) return Status::Message(CodecWords(r));
    }
    return Status::Ok();
  }
  // Many rows: a chunk of lines at a time, small enough to stay in the
  // cache, is decoded here, in order, then unpacked on several threads.
  const uint32_t tasks = MaxWorkers();
  const uint32_t chunk = perTask * tasks;
  block_.resize(lineBytes * std::min(count, chunk));
  std::vector<int32_t> results(tasks);
  for (uint32_t first = 0; first < count; first += chunk) {
    const uint32_t n = std::min(chunk, count - first);
    for (uint32_t i = 0; i < n; ++i) {
      Status s = DecodeLine(block_.data() + lineBytes * i);
      if (!s.ok()) return s;
    }
    uint8_t* out = rows + stride * first;
    const size_t used = (n + perTask - 1) / perTask;
    ParallelFor(used, [&](size_t t) {
      results[t] = PCX_OK;
      const uint32_t end = std::min(n, static_cast<uint32_t>(t + 1) * perTask);
      for (uint32_t i = static_cast<uint32_t>(t) * perTask; i < end && results[t] == PCX_OK; ++i) {
        results[t] = Unpack(block_.data() + lineBytes * i, out + stride * i);
      }
    });
    for (size_t t = 0; t < used; ++t) {
      if (results[t] != PCX_OK) return Status::Message(CodecWords(results[t]));
    }
  }
  return Status::Ok();
}

Status PageReader::ReadRaw(int64_t* bytes) {
  if (page_ == nullptr) return Status::Message("no page is open");
  piece_.resize(kPieceBytes);
  int64_t total = 0;
  for (;;) {
    int32_t n = doc_.table().PageRead(page_, piece_.data(), kPieceBytes);
    if (n < 0) {
      int32_t code = doc_.LastError();
      if (code == QOR_E_PAST_END) break;
      return Status::Driver(code);
    }
    total += n;
  }
  *bytes = total;
  return Status::Ok();
}

void PageReader::Close() {
  if (page_ != nullptr) doc_.table().PageClose(page_);
  page_ = nullptr;
}
