#include "host/core/page_plan.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/parallel.h"

namespace {

struct ChoiceName {
  const char* name;
  KindChoice choice;
};

const ChoiceName kChoices[] = {
    {"auto", KindChoice::Auto},   {"binary", KindChoice::Binary},   {"gray4", KindChoice::Gray4},
    {"gray", KindChoice::Gray},   {"palette", KindChoice::Palette}, {"rgb", KindChoice::Rgb},
};

uint32_t Key(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }

// What the pixels hold, as far as choosing a kind needs.
struct Census {
  bool gray = true;        // red = green = blue everywhere
  bool blackWhite = true;  // only 0 and 255
  bool fitsPalette = true;
  std::vector<uint8_t> palette;  // the colours in order of appearance, when they fit
};

// Colours to palette indices, at most 256 of them: open addressing over a
// table four times that size, so a probe seldom goes past its first slot.
class ColourIndex {
 public:
  ColourIndex() { std::fill(std::begin(keys_), std::end(keys_), kEmpty); }
  // The index of `key`, or -1.
  int Find(uint32_t key) const {
    for (size_t at = Slot(key);; at = (at + 1) % kSlots) {
      if (keys_[at] == key) return values_[at];
      if (keys_[at] == kEmpty) return -1;
    }
  }
  // False when the table holds 256 colours already.
  bool Insert(uint32_t key, uint8_t value) {
    if (size_ == 256) return false;
    size_t at = Slot(key);
    while (keys_[at] != kEmpty && keys_[at] != key) at = (at + 1) % kSlots;
    if (keys_[at] == kEmpty) ++size_;
    keys_[at] = key;
    values_[at] = value;
    return true;
  }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kSlots = 1024;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no 24-bit colour
  static size_t Slot(uint32_t key) { return (key * 2654435761u) >> 22; }
  uint32_t keys_[kSlots];
  uint8_t values_[kSlots] = {};
  size_t size_ = 0;
};

// Rows go through in batches of about this many bytes.
constexpr size_t kBatchBytes = 4u << 20;

uint32_t BatchRows(size_t rowBytes, uint32_t height) {
  return static_cast<uint32_t>(std::min<size_t>(height, std::max<size_t>(1, kBatchBytes / std::max<size_t>(rowBytes, 1))));
}

// The census of a gray or RGB source, read until the answer `choice` needs
// is known; the source is rewound.
Status CountSource(RowSource& source, KindChoice choice, Census* out) {
  const SourceHeader& h = source.header();
  Census c;
  const uint32_t batch = BatchRows(h.rowBytes(), h.height);
  std::vector<uint8_t> block(h.rowBytes() * batch);
  bool used[256] = {};
  ColourIndex seen;
  uint32_t lastKey = 0xFFFFFFFF;
  bool known = false;
  for (uint32_t y = 0; y < h.height && !known; y += batch) {
    const uint32_t n = std::min(batch, h.height - y);
    Status s = source.ReadRows(block.data(), h.rowBytes(), n);
    if (!s.ok()) return s;
    const size_t pixels = size_t(h.width) * n;
    const uint8_t* p = block.data();
    if (h.kind == RowKind::Gray8) {
      for (size_t i = 0; i < pixels; ++i) used[p[i]] = true;
      c.blackWhite = true;
      for (int v = 1; v < 255; ++v) c.blackWhite = c.blackWhite && !used[v];
      // Auto only needs to know whether a gray between black and white is used.
      known = choice == KindChoice::Auto && !c.blackWhite;
      continue;
    }
    for (size_t i = 0; i < pixels && !known; ++i, p += 3) {
      const uint32_t key = Key(p);
      if (key == lastKey) continue;
      lastKey = key;
      const bool gray = p[0] == p[1] && p[0] == p[2];
      c.gray = c.gray && gray;
      c.blackWhite = c.blackWhite && gray && (p[0] == 0 || p[0] == 255);
      if (c.fitsPalette && seen.Find(key) < 0) {
        if (seen.Insert(key, static_cast<uint8_t>(seen.size()))) {
          c.palette.insert(c.palette.end(), p, p + 3);
        } else {
          c.fitsPalette = false;
          c.palette.clear();
        }
      }
      known = !c.fitsPalette && !c.gray;
    }
  }
  if (h.kind == RowKind::Gray8) {
    for (int v = 0; v < 256; ++v) {
      if (used[v]) c.palette.insert(c.palette.end(), 3, static_cast<uint8_t>(v));
    }
  }
  *out = std::move(c);
  return source.Rewind();
}

// Batches of rows for the writer. With more than one worker they are read
// one ahead on a thread of their own, which keeps the source (and its
// decoder's state) on one core: the reading (inflating a PNG, say) and the
// coding overlap. The first batch is small, so that they overlap early.
class BatchReader {
 public:
  BatchReader(RowSource& source, uint32_t batch)
      : source_(source), rowBytes_(source.header().rowBytes()), height_(source.header().height), batch_(batch) {
    const bool ahead = MaxWorkers() > 1 && batch < height_;
    first_ = ahead ? std::max<uint32_t>(1, batch / 8) : batch;
    for (Slot& slot : slots_) slot.rows.resize(rowBytes_ * (ahead ? batch : 0));
    if (ahead) {
      thread_ = std::thread([this] { Run(); });
    } else {
      slots_[0].rows.resize(rowBytes_ * batch);
    }
  }
  ~BatchReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next batch; *count is 0 after the last. The rows stay valid until
  // the next call.
  Status Next(const uint8_t** rows, uint32_t* count) {
    *count = 0;
    if (handed_ == height_) return Status::Ok();
    if (!thread_.joinable()) {
      const uint32_t n = std::min(batch_, height_ - handed_);
      Status s = source_.ReadRows(slots_[0].rows.data(), rowBytes_, n);
      if (!s.ok()) return s;
      handed_ += n;
      *rows = slots_[0].rows.data();
      *count = n;
      return Status::Ok();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0) {
      slots_[(taken_ - 1) % 2].full = false;
      changed_.notify_all();
    }
    Slot& slot = slots_[taken_ % 2];
    changed_.wait(lock, [&slot] { return slot.full; });
    if (!slot.status.ok()) return slot.status;
    ++taken_;
    handed_ += slot.count;
    *rows = slot.rows.data();
    *count = slot.count;
    return Status::Ok();
  }

 private:
  struct Slot {
    std::vector<uint8_t> rows;
    uint32_t count = 0;
    Status status;
    bool full = false;
  };

  void Run() {
    uint32_t done = 0;
    for (size_t k = 0; done < height_; ++k) {
      const uint32_t n = std::min(k == 0 ? first_ : batch_, height_ - done);
      Slot& slot = slots_[k % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, &slot] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      Status s = source_.ReadRows(slot.rows.data(), rowBytes_, n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.count = n;
        slot.status = s;
        slot.full = true;
      }
      changed_.notify_all();
      if (!s.ok()) return;
      done += n;
    }
  }

  RowSource& source_;
  const size_t rowBytes_;
  const uint32_t height_;
  const uint32_t batch_;
  uint32_t first_ = 0;
  Slot slots_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  size_t taken_ = 0;      // batches handed out
  uint32_t handed_ = 0;   // rows handed out
  std::thread thread_;
};

// The rows of an image held in memory.
class ImageRows : public RowSource {
 public:
  explicit ImageRows(const Image& image) : image_(image) {
    header_.width = image.width;
    header_.height = image.height;
    header_.kind = image.channels == 1 ? RowKind::Gray8 : RowKind::Rgb8;
    header_.xDpi = image.xDpi;
    header_.yDpi = image.yDpi;
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    if (count > image_.height - next_) return Status::Message("more rows than the image holds");
    for (uint32_t i = 0; i < count; ++i, ++next_) {
      std::copy(image_.row(next_), image_.row(next_) + image_.rowBytes(), rows + stride * i);
    }
    return Status::Ok();
  }
  Status Rewind() override {
    next_ = 0;
    return Status::Ok();
  }

 private:
  const Image& image_;
  uint32_t next_ = 0;
};

}  // namespace

bool ParseKindChoice(const std::string& text, KindChoice* out) {
  for (const ChoiceName& row : kChoices) {
    if (text == row.name) {
      *out = row.choice;
      return true;
    }
  }
  return false;
}

Status PlanSource(RowSource& source, KindChoice choice, PageLayout* layout) {
  const SourceHeader& h = source.header();
  if (h.width == 0 || h.height == 0) return Status::Message("the image is empty");
  PageLayout out;
  out.width = h.width;
  out.height = h.height;
  out.xDpi = h.xDpi;
  out.yDpi = h.yDpi;
  Census census;
  switch (h.kind) {
    case RowKind::Bits1:
      census.palette = {0, 0, 0, 255, 255, 255};
      break;
    case RowKind::Index8:
      // The file's own palette says it all.
      for (size_t i = 0; i + 2 < h.palette.size(); i += 3) {
        const uint8_t* e = &h.palette[i];
        const bool gray = e[0] == e[1] && e[0] == e[2];
        census.gray = census.gray && gray;
        census.blackWhite = census.blackWhite && gray && (e[0] == 0 || e[0] == 255);
      }
      census.palette = h.palette;
      census.fitsPalette = !h.palette.empty() && h.palette.size() <= 3 * 256;
      break;
    default:
      if (choice == KindChoice::Auto || choice == KindChoice::Palette) {
        Status s = CountSource(source, choice, &census);
        if (!s.ok()) return s;
      }
      if (h.kind == RowKind::Gray8) census.fitsPalette = true;
      break;
  }
  switch (choice) {
    case KindChoice::Auto:
      if (h.kind == RowKind::Bits1 || census.blackWhite) {
        out.kind = PageKind::Binary;
      } else if (census.gray) {
        out.kind = PageKind::Gray8;
      } else if (census.fitsPalette) {
        out.kind = PageKind::Palette8;
      } else {
        out.kind = PageKind::Rgb24;
      }
      break;
    case KindChoice::Binary:
      out.kind = PageKind::Binary;
      break;
    case KindChoice::Gray4:
      out.kind = PageKind::Gray4;
      break;
    case KindChoice::Gray:
      out.kind = PageKind::Gray8;
      break;
    case KindChoice::Palette:
      if (!census.fitsPalette) return Status::Message("the image has more than 256 colours; use --kind rgb");
      out.kind = PageKind::Palette8;
      break;
    case KindChoice::Rgb:
      out.kind = PageKind::Rgb24;
      break;
  }
  if (out.kind == PageKind::Palette8) out.palette = census.palette;
  *layout = std::move(out);
  return Status::Ok();
}

namespace {

// How the rows of a source become the rows of a page laid out otherwise:
// what a sample becomes, where a table can say (the gray level or palette
// index of a palette entry, a gray level or a bit), else the palette entry
// of a colour.
class RowConverter {
 public:
  RowConverter(const SourceHeader& h, const PageLayout& layout);
  // One row of the source into `row`; false when a colour is missing from
  // the page's palette.
  bool Convert(const uint8_t* src, uint8_t* row);

 private:
  bool ToPalette(const uint8_t* src, uint8_t* row);

  const SourceHeader& h_;
  const bool toPalette_;
  const bool toRgb_;
  uint8_t table_[256] = {};
  uint8_t tableRgb_[3 * 256] = {};
  ColourIndex index_;
  uint32_t lastKey_ = 0xFFFFFFFF;
  uint8_t lastIndex_ = 0;
};

RowConverter::RowConverter(const SourceHeader& h, const PageLayout& layout)
    : h_(h), toPalette_(layout.kind == PageKind::Palette8), toRgb_(layout.kind == PageKind::Rgb24) {
  if (h.kind == RowKind::Index8) {
    for (size_t i = 0; i < 256; ++i) {
      const uint8_t* e = 3 * i + 2 < h.palette.size() ? &h.palette[3 * i] : tableRgb_;
      std::copy(e, e + 3, tableRgb_ + 3 * i);
      table_[i] = Luma(e);
    }
  } else if (h.kind == RowKind::Bits1) {
    // Palette8 from a bitmap holds black and white as entries 0 and 1.
    table_[0] = 0;
    table_[1] = toPalette_ ? 1 : 255;
  }
  if (toPalette_ && (h.kind == RowKind::Gray8 || h.kind == RowKind::Rgb8)) {
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3) {
      index_.Insert(Key(&layout.palette[i]), static_cast<uint8_t>(i / 3));
      if (h.kind == RowKind::Gray8) table_[layout.palette[i]] = static_cast<uint8_t>(i / 3);
    }
  }
}

bool RowConverter::Convert(const uint8_t* src, uint8_t* row) {
  const uint32_t w = h_.width;
  switch (h_.kind) {
    case RowKind::Bits1:
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t v = table_[(src[x / 8] >> (7 - x % 8)) & 1];
        if (toRgb_) {
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        } else {
          row[x] = v;
        }
      }
      return true;
    case RowKind::Index8:
      for (uint32_t x = 0; x < w; ++x) {
        if (toRgb_) {
          std::copy(tableRgb_ + 3 * src[x], tableRgb_ + 3 * src[x] + 3, row + 3 * size_t(x));
        } else {
          row[x] = table_[src[x]];
        }
      }
      return true;
    case RowKind::Gray8:
      for (uint32_t x = 0; x < w; ++x) {
        if (toRgb_) {
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
        } else {
          row[x] = table_[src[x]];
        }
      }
      return true;
    case RowKind::Rgb8:
      if (toPalette_) return ToPalette(src, row);
      for (uint32_t x = 0; x < w; ++x) row[x] = Luma(src + 3 * size_t(x));
      return true;
  }
  return true;
}

bool RowConverter::ToPalette(const uint8_t* src, uint8_t* row) {
  for (uint32_t x = 0; x < h_.width; ++x) {
    const uint32_t key = Key(src + 3 * size_t(x));
    if (key != lastKey_) {
      const int found = index_.Find(key);
      if (found < 0) return false;
      lastKey_ = key;
      lastIndex_ = static_cast<uint8_t>(found);
    }
    row[x] = lastIndex_;
  }
  return true;
}

}  // namespace

Status WriteSourceRows(RowSource& source, const PageLayout& layout, PageWriter* writer, bool* sourceFailed) {
  *sourceFailed = true;
  const SourceHeader& h = source.header();
  const size_t inBytes = h.rowBytes();
  const size_t outBytes = layout.kind == PageKind::Rgb24 ? size_t(h.width) * 3 : h.width;
  const bool packed = h.kind == RowKind::Bits1 && layout.kind == PageKind::Binary;
  // Rows the writer takes as they are.
  const bool direct = packed || (h.kind == RowKind::Rgb8 && layout.kind == PageKind::Rgb24) ||
                      (h.kind == RowKind::Index8 && layout.kind == PageKind::Palette8) ||
                      (h.kind == RowKind::Gray8 && layout.kind != PageKind::Palette8 && layout.kind != PageKind::Rgb24);
  const uint32_t batch = BatchRows(std::max(inBytes, outBytes), h.height);
  std::vector<uint8_t> out(direct ? 0 : outBytes * batch);
  std::unique_ptr<RowConverter> converter(direct ? nullptr : new RowConverter(h, layout));

  BatchReader reader(source, batch);
  for (;;) {
    const uint8_t* rows = nullptr;
    uint32_t n = 0;
    Status s = reader.Next(&rows, &n);
    if (!s.ok()) return s;
    if (n == 0) break;
    *sourceFailed = false;
    if (packed) {
      s = writer->WritePackedRows(rows, inBytes, n);
    } else if (direct) {
      s = writer->WriteRows(rows, inBytes, n);
    } else {
      for (uint32_t r = 0; r < n; ++r) {
        if (!converter->Convert(rows + inBytes * r, out.data() + outBytes * r)) {
          return Status::Message("a colour missing from the page's palette");
        }
      }
      s = writer->WriteRows(out.data(), outBytes, n);
    }
    if (!s.ok()) return s;
    *sourceFailed = true;
  }
  return Status::Ok();
}

Status PlanPage(const Image& image, KindChoice choice, PageLayout* layout) {
  ImageRows rows(image);
  return PlanSource(rows, choice, layout);
}

Status WriteImageRows(const Image& image, const PageLayout& layout, PageWriter* writer) {
  ImageRows rows(image);
  bool sourceFailed = false;
  return WriteSourceRows(rows, layout, writer, &sourceFailed);
}
