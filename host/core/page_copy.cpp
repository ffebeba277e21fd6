#include "host/core/page_copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/core/page_tags.h"
#include "host/core/page_writer.h"
#include "host/qortiffn/pcx_codec.h"
#include "host/qortiffn/qortiffn.h"
#include "qorpcx/format.h"

namespace {

constexpr uint8_t kTrailerMark = PCX_TRAILER_MARK;
constexpr size_t kTrailerBytes = PCX_TRAILER_BYTES;
constexpr int64_t kHeaderBytes = PCX_HEADER_BYTES;
// Coded data moves in pieces of this size.
constexpr int32_t kPiece = 256 * 1024;

void SetLong(TagList tags, int32_t id, int32_t value) {
  Tag tag = TagListFind(tags, id);
  if (tag != nullptr) TagSetValue(tag, value);
}

Status WriteTags(TagList tags, const PageTags& p) {
  SetLong(tags, TIFF_BITS_PER_SAMPLE, p.bits);
  SetLong(tags, TIFF_SAMPLES_PER_PIXEL, p.samples);
  SetLong(tags, TIFF_PHOTOMETRIC, p.photometric);
  SetLong(tags, TIFF_PLANAR_CONFIGURATION, p.planar);
  SetLong(tags, TIFF_IMAGE_WIDTH, p.width);
  SetLong(tags, TIFF_IMAGE_LENGTH, p.height);
  SetLong(tags, TIFF_X_POSITION, p.xPosition);
  SetLong(tags, TIFF_Y_POSITION, p.yPosition);
  if (p.version >= 0) SetLong(tags, TAG_PCX_VERSION, p.version);
  for (auto [id, value] : {std::make_pair(TIFF_X_RESOLUTION, p.xResolution), std::make_pair(TIFF_Y_RESOLUTION, p.yResolution)}) {
    Tag tag = TagListFind(tags, id);
    if (tag != nullptr && value[1] != 0) TagSetValues(tag, 0, TAG_TYPE_RATIONAL, 1, value);
  }
  if (p.colorMap.empty()) return Status::Ok();
  Tag map = TagListFind(tags, TIFF_COLOR_MAP);
  if (map == nullptr) return Status::Message("the new page has no ColorMap tag");
  const int32_t n = static_cast<int32_t>(p.colorMap.size());
  int32_t r = TagSetCount(map, n);
  if (r >= 0) r = TagSetValues(map, 0, TAG_TYPE_SHORT, n, p.colorMap.data());
  return r < 0 ? Status::Driver(r) : Status::Ok();
}

// The trailer an 8-bit page's ColorMap makes: the mark and 256 entries.
std::vector<uint8_t> TrailerOf(const PageTags& p) {
  std::vector<uint8_t> trailer(kTrailerBytes, 0);
  trailer[0] = kTrailerMark;
  const size_t entries = p.colorMap.size() / 3;
  for (size_t i = 0; i < entries && i < 256; ++i) {
    for (size_t c = 0; c < 3; ++c) trailer[1 + 3 * i + c] = static_cast<uint8_t>(p.colorMap[c * entries + i] >> 8);
  }
  return trailer;
}

class PageCloser {
 public:
  PageCloser(const DriverModule::Table& t, PcxPage* page) : t_(t), page_(page) {}
  ~PageCloser() {
    if (page_ != nullptr) t_.PageClose(page_);
  }
  // Closes the page now; the driver's answer.
  int32_t Close() {
    PcxPage* page = page_;
    page_ = nullptr;
    return page != nullptr ? t_.PageClose(page) : 0;
  }

 private:
  const DriverModule::Table& t_;
  PcxPage* page_;
};

// Coded bytes on their way to the page being written. The last
// kTrailerBytes stay here until Finish, which decides about the end of the
// data: a trailer dropped, added, or padding against a false mark.
class CodedSink {
 public:
  CodedSink(const HostDoc& doc, PcxPage* page) : doc_(doc), page_(page) {}

  Status Put(const uint8_t* data, size_t n) {
    if (held_.size() + n <= kTrailerBytes) {
      held_.insert(held_.end(), data, data + n);
      return Status::Ok();
    }
    if (n >= kTrailerBytes) {
      Status s = Send(held_.data(), held_.size());
      if (s.ok()) s = Send(data, n - kTrailerBytes);
      held_.assign(data + n - kTrailerBytes, data + n);
      return s;
    }
    const size_t out = held_.size() + n - kTrailerBytes;
    Status s = Send(held_.data(), out);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(out));
    held_.insert(held_.end(), data, data + n);
    return s;
  }

  // Data so far, the bytes held included.
  uint64_t size() const { return sent_ + held_.size(); }
  // The bytes not handed on yet: the last kTrailerBytes, or all when there
  // are fewer.
  std::vector<uint8_t>& held() { return held_; }

  Status Finish() {
    Status s = Send(held_.data(), held_.size());
    held_.clear();
    return s;
  }

 private:
  Status Send(const uint8_t* data, size_t n) {
    for (size_t at = 0; at < n;) {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(kPiece, n - at));
      if (doc_.table().PageWrite(page_, data + at, piece) < 0) return Status::Driver(doc_.LastError());
      at += static_cast<size_t>(piece);
    }
    sent_ += n;
    return Status::Ok();
  }

  const HostDoc& doc_;
  PcxPage* page_;
  std::vector<uint8_t> held_;
  uint64_t sent_ = 0;
};

// Lines decoded at one line size and coded at another, every plane cut or
// padded with zeros to the new size.
class Recoder {
 public:
  Recoder(const PageTags& p, uint32_t bytesPerLine)
      : from_(static_cast<uint32_t>(p.bytesPerLine)), to_(bytesPerLine), planes_(static_cast<uint32_t>(p.samples)) {
    PcxDecodeInit(&decoder_, from_, planes_, static_cast<uint32_t>(p.height));
    line_.resize(PcxLineBytes(from_, planes_));
    out_.assign(PcxLineBytes(to_, planes_), 0);
    coded_.resize(PcxEncodeBound(to_, planes_));
  }

  // Feeds coded bytes; the lines they complete are coded into `sink`.
  // *done turns true after the last line; bytes behind it are not used.
  Status Feed(const uint8_t* data, size_t n, CodedSink* sink, bool* done) {
    // Once the bytes are used up, a run that crossed into the next lines
    // may still fill them: they are taken too.
    for (int32_t r = PCX_LINE_READY; !*done && (n > 0 || r == PCX_LINE_READY);) {
      size_t used = 0;
      r = PcxDecodeFeed(&decoder_, data, n, &used, line_.data());
      data += used;
      n -= used;
      if (r == PCX_END) *done = true;
      if (r < 0) return Status::Message("the codec refused the page's data (" + std::to_string(r) + ")");
      if (r != PCX_LINE_READY) continue;
      const uint32_t keep = std::min(from_, to_);
      for (uint32_t plane = 0; plane < planes_; ++plane) {
        std::memcpy(out_.data() + plane * to_, line_.data() + plane * from_, keep);
      }
      size_t written = 0;
      const int32_t e = PcxEncodeLine(out_.data(), to_, planes_, coded_.data(), coded_.size(), &written);
      if (e != PCX_OK) return Status::Message("the codec refused a line (" + std::to_string(e) + ")");
      Status s = sink->Put(coded_.data(), written);
      if (!s.ok()) return s;
      if (decoder_.line == decoder_.lines) *done = true;
    }
    return Status::Ok();
  }

 private:
  uint32_t from_, to_, planes_;
  PcxDecoder decoder_ = {};
  std::vector<uint8_t> line_, out_, coded_;
};

// Where the coded lines of a page end, found by decoding them; the data's
// size when they do not end in it.
class LinesEnd {
 public:
  explicit LinesEnd(const PageTags& p, bool used) {
    if (!used) return;
    PcxDecodeInit(&decoder_, static_cast<uint32_t>(p.bytesPerLine), static_cast<uint32_t>(p.samples),
                  static_cast<uint32_t>(p.height));
    line_.resize(PcxLineBytes(static_cast<uint32_t>(p.bytesPerLine), static_cast<uint32_t>(p.samples)));
  }
  void Feed(const uint8_t* data, size_t n) {
    // As Recoder::Feed: lines a run fills after the last byte count.
    for (int32_t r = PCX_LINE_READY; !done_ && (n > 0 || r == PCX_LINE_READY);) {
      size_t used = 0;
      r = PcxDecodeFeed(&decoder_, data, n, &used, line_.data());
      data += used;
      n -= used;
      at_ += used;
      if (r == PCX_END || r < 0 || decoder_.line == decoder_.lines) done_ = true;
    }
  }
  bool done() const { return done_ && decoder_.line == decoder_.lines; }
  uint64_t at() const { return at_; }

 private:
  PcxDecoder decoder_ = {};
  std::vector<uint8_t> line_;
  uint64_t at_ = 0;
  bool done_ = false;
};

// Whether a page of `p` can be copied; the bytes per line the driver
// writes for its width in *bytesPerLine.
Status CheckCopyable(const PageTags& p, uint32_t* bytesPerLine) {
  const bool single = p.samples == 1 && (p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8);
  if (!(single || (p.samples == 3 && p.bits == 8)) || p.width <= 0 || p.height <= 0) {
    return Status::Message("a page of " + std::to_string(p.bits) + " bits x " + std::to_string(p.samples) +
                           " samples, " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                           " pixels, cannot be copied");
  }
  *bytesPerLine = PcxBytesPerLine(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.bits));
  if (p.bytesPerLine <= 0 || int64_t{p.bytesPerLine} * 8 < int64_t{p.width} * p.bits || *bytesPerLine == 0) {
    return Status::Message("bytes per line (" + std::to_string(p.bytesPerLine) + ") cannot hold the page's width");
  }
  return Status::Ok();
}

// One copy's way from the page read to the page written.
struct CopyPlan {
  PageTags tags;
  uint32_t bytesPerLine = 0;
  bool recode = false;
  bool eightBit = false;
  bool fromPcx = false;
  bool toPcx = false;
  // An 8-bit DCX page going into a PCX file: its trailer, behind its
  // lines, becomes the one the driver writes.
  bool mayDropTrailer = false;
};

// Pulls the source page's coded data to its end and hands it on, coded
// again when the plan says so. *total gets the bytes read.
Status PumpData(const HostDoc& source, PcxPage* in, int32_t sourceNumber, const CopyPlan& plan, CodedSink* sink,
                LinesEnd* linesEnd, int64_t* total) {
  std::unique_ptr<Recoder> recoder(plan.recode ? new Recoder(plan.tags, plan.bytesPerLine) : nullptr);
  bool linesDone = false;
  // Not zeroed: every byte used comes from the driver.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
  uint8_t* const piece = buffer.get();
  *total = 0;
  for (;;) {
    const int32_t n = source.table().PageRead(in, piece, kPiece);
    if (n < 0) {
      const int32_t code = source.LastError();
      if (code == QOR_E_PAST_END) break;
      return Status::Driver(code).Within("reading page " + std::to_string(sourceNumber));
    }
    if (n == 0) break;
    *total += n;
    const size_t got = static_cast<size_t>(n);
    Status s;
    if (plan.recode) {
      s = recoder->Feed(piece, got, sink, &linesDone);
    } else {
      if (plan.mayDropTrailer) linesEnd->Feed(piece, got);
      s = sink->Put(piece, got);
    }
    if (!s.ok()) return s;
  }
  if (plan.recode && !linesDone) return Status::Message("the coded data ends before the last line");
  return Status::Ok();
}

// The end of the data, still held by the sink: an 8-bit page's trailer
// added or dropped as its new place wants, or padding against a false mark
// in a PCX file without a trailer.
void EndData(const HostDoc& source, const CopyPlan& plan, int64_t total, const LinesEnd& linesEnd, CodedSink* sink) {
  std::vector<uint8_t>& held = sink->held();
  if (plan.eightBit && !plan.toPcx) {
    // A DCX page carries its palette behind its lines. A PCX file's trailer
    // was left out of the data it handed over; a PCX without one ends in
    // its palette already, and a DCX page keeps what it had.
    bool add = plan.recode;
    if (!plan.recode && plan.fromPcx) {
      add = source.FileSize() >= kHeaderBytes + total + static_cast<int64_t>(kTrailerBytes);
    }
    if (add) {
      const std::vector<uint8_t> trailer = TrailerOf(plan.tags);
      held.insert(held.end(), trailer.begin(), trailer.end());
    }
  } else if (plan.mayDropTrailer) {
    // The driver appends the trailer from the ColorMap, which is these
    // bytes; a 12 that the lines themselves reach is no mark.
    const uint64_t size = sink->size();
    if (size >= kTrailerBytes && linesEnd.done() && linesEnd.at() + kTrailerBytes <= size &&
        held[held.size() - kTrailerBytes] == kTrailerMark) {
      held.resize(held.size() - kTrailerBytes);
    }
  } else if (plan.toPcx && !plan.eightBit) {
    // No trailer follows: the byte where a reader looks for its mark must
    // not be one.
    for (;;) {
      const uint64_t size = kHeaderBytes + sink->size();
      if (size < kTrailerBytes) break;
      // A byte of the header is not ours to choose: pad until the place
      // lies in the coded data.
      if (size - kTrailerBytes >= static_cast<uint64_t>(kHeaderBytes) &&
          held[held.size() - kTrailerBytes] != kTrailerMark) {
        break;
      }
      held.push_back(0);
    }
  }
}

}  // namespace

Status CopyPage(const HostDoc& source, int32_t sourceNumber, const HostDoc& target, int32_t number, uint32_t mode,
                const CopyOptions& options, CopyOutcome* outcome) {
  const DriverModule::Table& st = source.table();
  PcxPage* in = nullptr;
  int32_t r = st.PageOpen(source.get(), &in, sourceNumber, PAGE_OPEN_READ | PAGE_KEEP_RESOLUTION);
  if (r != 0) return Status::Driver(r);
  PageCloser inCloser(st, in);
  CopyPlan plan;
  PageTags& p = plan.tags;
  p = ReadPageTags(st.PageTags(in));
  if (options.xDpi != 0) {
    p.xResolution[0] = options.xDpi;
    p.yResolution[0] = options.yDpi;
    p.xResolution[1] = p.yResolution[1] = 1;
  }
  Status s = CheckCopyable(p, &plan.bytesPerLine);
  if (!s.ok()) return s;
  plan.recode = static_cast<uint32_t>(p.bytesPerLine) != plan.bytesPerLine;
  plan.eightBit = p.samples == 1 && p.bits == 8;
  plan.fromPcx = source.format() == FORMAT_PCX;
  plan.toPcx = target.format() == FORMAT_PCX;
  plan.mayDropTrailer = plan.eightBit && !plan.fromPcx && plan.toPcx && !plan.recode;

  const DriverModule::Table& tt = target.table();
  PcxPage* out = nullptr;
  r = tt.PageOpen(target.get(), &out, number, mode);
  if (r != 0) return Status::Driver(r);
  PageCloser outCloser(tt, out);
  // A 1-bit page's header palette goes along as it is, as the colours of
  // a palette page; it reads back with the photometric it had.
  PageTags tags = p;
  if (p.bits == 1 && p.samples == 1 && !p.colorMap.empty()) tags.photometric = 3;
  s = WriteTags(tt.PageTags(out), tags);
  if (!s.ok()) return s;

  CodedSink sink(target, out);
  LinesEnd linesEnd(p, plan.mayDropTrailer);
  int64_t total = 0;
  s = PumpData(source, in, sourceNumber, plan, &sink, &linesEnd, &total);
  if (!s.ok()) return s;
  EndData(source, plan, total, linesEnd, &sink);
  s = sink.Finish();
  if (!s.ok()) return s;
  const uint64_t written = sink.size();
  r = outCloser.Close();
  if (r != 0) return Status::Driver(r);
  if (outcome != nullptr) {
    outcome->recoded = plan.recode;
    outcome->sourceBytes = total;
    outcome->writtenBytes = static_cast<int64_t>(written);
  }
  return Status::Ok();
}
