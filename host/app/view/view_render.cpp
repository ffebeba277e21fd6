/*
 * Draws a page as a PNG scaled to a box, and decodes a page whole to turn it by quarters.
 * RenderPage streams: it reads batches of source rows, scales each row across into one line,
 * spreads that line over the output rows it covers, and writes each output row once no later
 * source row can add to it. Spans and Overlap give the weights for both axes, and MemoryOut
 * collects the coded bytes. DecodeTurned needs all pixels at once, so it limits the page's size
 * before it allocates.
 */
#include "host/app/view/view_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/core/page_reader.h"
#include "host/core/page_resolution.h"
#include "host/core/png_write.h"

namespace {

// Rows decoded at a time: the reader unpacks a batch on several threads.
constexpr uint32_t kBatchRows = 64;

// The most bytes a page turned in memory may take.
constexpr uint64_t kMaxTurnBytes = uint64_t{512} << 20;

// One axis of the area filter: source pixel i covers [i * scale, (i + 1) *
// scale) of the output axis, and gives each output pixel it overlaps that
// much of its weight. The weights of an output pixel add up to 1, scaling
// down or up.
struct Span {
  uint32_t first;  // output pixel
  uint32_t count;  // output pixels it overlaps, 1 or more
  double start;    // where it begins, in output pixels
};

// With in = 3 and out = 2 the scale is 0.667: pixel 1 covers 0.667 to 1.333, so first is 0, last
// is ceil(1.333) - 1 = 1 and count is 2. Neither in nor out may be 0.
std::vector<Span> Spans(uint32_t in, uint32_t out) {
  std::vector<Span> spans(in);
  const double scale = double(out) / double(in);
  for (uint32_t i = 0; i < in; ++i) {
    const double a = i * scale, b = (i + 1) * scale;
    // The clamps to out - 1 keep a rounding error at the far edge from naming a pixel past the
    // end.
    const uint32_t first = std::min(static_cast<uint32_t>(a), out - 1);
    // An end that falls exactly on a boundary does not count the next pixel: b = 1.0 gives last =
    // 0.
    const uint32_t last = std::min(static_cast<uint32_t>(std::ceil(b)) - 1, out - 1);
    spans[i] = Span{first, std::max(last, first) - first + 1, a};
  }
  return spans;
}

// The length shared by the source pixel's interval and output pixel o, where o comes from the
// span. Pixel 1 of 3 scaled to 2 gives 0.333 to each of output pixels 0 and 1.
double Overlap(const Span& s, uint32_t o, double scale) {
  const double a = s.start, b = s.start + scale;
  return std::min(b, double(o) + 1) - std::max(a, double(o));
}

// An open_memstream buffer, freed when it goes.
struct MemoryOut {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = nullptr;
  MemoryOut() { file = open_memstream(&data, &size); }
  ~MemoryOut() {
    // Closed before the free, because closing still flushes into the buffer.
    if (file) std::fclose(file);
    std::free(data);
  }
};

}  // namespace

Status RenderPage(PageReader& reader, uint32_t box, std::string* png) {
  const PageInfo& info = reader.info();
  if (info.width <= 0 || info.height <= 0) return Status::Message("the page has no pixels");
  Status s = reader.Begin();
  if (!s.ok()) return s;
  const uint32_t width = static_cast<uint32_t>(info.width), height = static_cast<uint32_t>(info.height);
  const PageDpi dpi = EffectiveDpi(info);
  // The page's sides in pixels of its horizontal resolution.
  const double tall = dpi.known() ? double(height) * dpi.x / dpi.y : double(height);
  // A box of 0 becomes 1, so the divisions and sizes below stay above zero.
  box = std::max<uint32_t>(1, std::min(box, kMaxRenderBox));
  // A page 1728 x 1078 at 204 x 98 dpi is 1078 * 204 / 98 = 2244 tall; in a box of 1000, fit is
  // 0.4456 and the image is 770 x 1000.
  const double fit = std::min(1.0, double(box) / std::max(double(width), tall));
  const uint32_t outW = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(width * fit)));
  const uint32_t outH = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(tall * fit)));
  const uint32_t ch = reader.channels();

  const std::vector<Span> across = Spans(width, outW), down = Spans(height, outH);
  const double sx = double(outW) / width, sy = double(outH) / height;
  // The output rows a source row may still add to, as a ring.
  const uint32_t ring = static_cast<uint32_t>(std::ceil(sy)) + 2;
  std::vector<double> acc(size_t(ring) * outW * ch, 0.0), line(size_t(outW) * ch);
  std::vector<uint8_t> rows(reader.rowBytes() * kBatchRows), out(size_t(outW) * ch);

  MemoryOut memory;
  if (!memory.file) return Status::Message("no memory for the image");
  PngWriter writer;
  PngForm form;
  form.width = outW;
  form.height = outH;
  form.colour = ch == 3 ? PngColour::Rgb : PngColour::Gray;
  form.bits = 8;
  s = writer.Begin(memory.file, form);
  uint32_t emitted = 0;
  for (uint32_t y = 0; s.ok() && y < height; y += kBatchRows) {
    const uint32_t n = std::min(kBatchRows, height - y);
    s = reader.ReadRows(rows.data(), reader.rowBytes(), n);
    for (uint32_t r = 0; s.ok() && r < n; ++r) {
      const uint8_t* src = rows.data() + size_t(r) * reader.rowBytes();
      std::fill(line.begin(), line.end(), 0.0);
      for (uint32_t x = 0; x < width; ++x) {
        const Span& sp = across[x];
        for (uint32_t o = sp.first; o < sp.first + sp.count; ++o) {
          const double w = Overlap(sp, o, sx);
          for (uint32_t c = 0; c < ch; ++c) line[size_t(o) * ch + c] += w * src[size_t(x) * ch + c];
        }
      }
      const Span& dv = down[y + r];
      for (uint32_t o = dv.first; o < dv.first + dv.count; ++o) {
        const double w = Overlap(dv, o, sy);
        // Output row o lives in slot o % ring, which is free again because the row that held it
        // before has been written.
        double* a = acc.data() + size_t(o % ring) * outW * ch;
        for (size_t i = 0; i < line.size(); ++i) a[i] += w * line[i];
      }
      // Output rows wholly behind this source row are done.
      const bool last = y + r + 1 == height;
      // With sy = 0.5, source row 1 ends at 1.0, so output row 0 is complete and goes out. The
      // last source row pushes out all that remain, even if rounding leaves its end just short of
      // outH.
      while (s.ok() && emitted < outH && (last || double(emitted) + 1 <= dv.start + sy)) {
        double* a = acc.data() + size_t(emitted % ring) * outW * ch;
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::clamp(std::lround(a[i]), 0L, 255L));
        // Cleared for the later output row that takes over this slot; otherwise it would start
        // with this row's sums.
        std::fill(a, a + out.size(), 0.0);
        s = writer.WriteRow(out.data());
        ++emitted;
      }
    }
  }
  reader.Close();
  if (!s.ok()) return s;
  // open_memstream brings data and size up to date only on a flush or close, so this must come
  // before the copy.
  std::fflush(memory.file);
  png->assign(memory.data, memory.size);
  return Status::Ok();
}

// Works on one byte a pixel, or three for RGB, whatever the page's depth. `out` is not changed
// until the whole page has been read.
Status DecodeTurned(const HostDoc& doc, int32_t number, int quarters, DecodedPage* out) {
  PageReader reader(doc);
  Status s = reader.Open(number);
  if (!s.ok()) return s;
  const PageInfo info = reader.info();
  const PageColours colours = reader.colours();
  if (info.width <= 0 || info.height <= 0) return Status::Message("the page has no pixels");
  PageLayout layout;
  RowFormat format = RowFormat::Gray;
  uint32_t ch = 1;
  switch (colours.kind) {
    case ColourKind::Bilevel:
      layout.kind = PageKind::Binary;
      break;
    case ColourKind::Gray:
      layout.kind = colours.bits <= 4 ? PageKind::Gray4 : PageKind::Gray8;
      break;
    case ColourKind::Indexed:
      layout.kind = PageKind::Palette8;
      format = RowFormat::Index;
      layout.palette.assign(colours.palette, colours.palette + 3 * colours.entries);
      break;
    case ColourKind::Rgb:
      layout.kind = PageKind::Rgb24;
      format = RowFormat::Rgb;
      ch = 3;
      break;
  }
  const uint64_t w = static_cast<uint64_t>(info.width), h = static_cast<uint64_t>(info.height);
  // The factor 2 counts the decoded page and its turned copy, which are held together. A gray page
  // of 16384 x 16384 just fits; RGB takes three times as much a pixel.
  if (w * h * ch * 2 > kMaxTurnBytes) return Status::Message("the page is too large to turn in memory");
  s = reader.Begin(format);
  if (!s.ok()) return s;
  std::vector<uint8_t> src(w * h * ch);
  for (uint64_t y = 0; s.ok() && y < h; y += kBatchRows) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBatchRows, h - y));
    s = reader.ReadRows(src.data() + y * w * ch, w * ch, n);
  }
  reader.Close();
  if (!s.ok()) return s;
  // Brings any count into 0 to 3, negative ones too: -1 becomes 3.
  quarters = ((quarters % 4) + 4) % 4;
  const bool swap = quarters % 2 == 1;
  const uint64_t ow = swap ? h : w, oh = swap ? w : h;
  out->rows.assign(ow * oh * ch, 0);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      uint64_t nx = x, ny = y;
      // For a page 3 wide and 2 high, one quarter sends the top left pixel to (1, 0), the top
      // right of the 2 x 3 result; three quarters send it to (0, 2), the bottom left.
      if (quarters == 1) nx = h - 1 - y, ny = x;
      if (quarters == 2) nx = w - 1 - x, ny = h - 1 - y;
      if (quarters == 3) nx = y, ny = w - 1 - x;
      std::copy_n(&src[(y * w + x) * ch], ch, &out->rows[(ny * ow + nx) * ch]);
    }
  }
  const PageDpi dpi = EffectiveDpi(info);
  layout.width = static_cast<uint32_t>(ow);
  layout.height = static_cast<uint32_t>(oh);
  if (dpi.known()) {
    // The resolution follows the sides: 204 x 98 turned once is 98 x 204.
    layout.xDpi = static_cast<uint32_t>(std::lround(swap ? dpi.y : dpi.x));
    layout.yDpi = static_cast<uint32_t>(std::lround(swap ? dpi.x : dpi.y));
  }
  out->layout = layout;
  out->stride = ow * ch;
  return Status::Ok();
}
