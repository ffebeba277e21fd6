#include "host/core/page_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/core/page_resolution.h"
#include "host/core/png_bands.h"

namespace {

// "204 x 98", or "285.714 x 98" for a fraction.
std::string DpiWords(const PageDpi& dpi) {
  char text[64];
  std::snprintf(text, sizeof text, "%g x %g", dpi.x, dpi.y);
  return text;
}

// How far a resolution may be from a whole multiple of the other and still
// count as one: fax resolutions are written rounded and by convention
// (8 dots per mm across is "204", 3.85 lines per mm down "98"), and a
// standard-mode page is 2:1 all the same.
constexpr double kWholeRatioSlack = 0.05;

// How many times --square writes each row: k for a page whose horizontal
// resolution is a whole k >= 2 times its vertical one; otherwise 1, with
// the reason in *notice unless the pixels are square already. A page of
// 150 x 100 dpi stays as it is: rows written twice would make it as wrong
// the other way.
uint32_t SquareRepeat(const PageDpi& dpi, std::string* notice) {
  if (!dpi.known()) {
    *notice = "no resolution, so --square leaves it as it is";
    return 1;
  }
  const double k = std::round(dpi.x / dpi.y);
  const bool whole = k >= 1 && std::fabs(dpi.x - k * dpi.y) <= kWholeRatioSlack * k * dpi.y;
  if (whole && k >= 2) return static_cast<uint32_t>(k);
  if (whole) return 1;
  *notice = DpiWords(dpi) + " dpi, " +
            (dpi.x > dpi.y ? std::string("not a whole ratio") : std::string("finer down than across")) +
            ", so --square leaves it as it is";
  return 1;
}

const char* KindWords(const PageColours& c) {
  switch (c.kind) {
    case ColourKind::Bilevel:
      return "black and white";
    case ColourKind::Gray:
      return "gray";
    case ColourKind::Indexed:
      return "colour";
    default:
      return "RGB";
  }
}

// The gray level each stored value shows: the luma of its colour.
void GrayTable(const PageColours& c, ExportPlan* plan) {
  for (int32_t v = 0; v < c.entries; ++v) plan->table[v] = Luma(c.palette + 3 * v);
}

void NetpbmPlan(const PageColours& c, const PageInfo& info, ExportFormat format, bool depth8, ExportPlan* plan) {
  plan->png = false;
  const bool rgb = c.kind == ColourKind::Rgb;
  NetpbmKind kind = NetpbmKind::Ppm;
  if (format == ExportFormat::Pbm) {
    kind = NetpbmKind::Pbm;
  } else if (format == ExportFormat::Pgm) {
    kind = NetpbmKind::Pgm;
  } else if (format == ExportFormat::Netpbm) {
    kind = c.kind == ColourKind::Bilevel ? (depth8 ? NetpbmKind::Pgm : NetpbmKind::Pbm)
           : c.kind == ColourKind::Gray  ? NetpbmKind::Pgm
                                         : NetpbmKind::Ppm;
  }
  plan->netpbm = kind;
  plan->maxval = 255;
  const uint32_t width = static_cast<uint32_t>(info.width);
  plan->outBytes = NetpbmRowBytes(kind, width);
  if (kind == NetpbmKind::Pbm) {
    // A set bit is black.
    plan->read = RowFormat::Native;
    plan->op = c.minIsWhite ? RowOp::Copy : RowOp::Invert;
    return;
  }
  if (kind == NetpbmKind::Ppm) {
    plan->read = rgb ? RowFormat::Rgb : RowFormat::Index;
    plan->op = rgb ? RowOp::Copy : RowOp::Map3;
    std::memcpy(plan->palette, c.palette, sizeof plan->palette);
    return;
  }
  if (rgb) {
    plan->read = RowFormat::Rgb;
    plan->op = RowOp::Luma;
    return;
  }
  plan->read = RowFormat::Index;
  plan->op = RowOp::Map1;
  if (c.kind == ColourKind::Gray && c.linear && !depth8) {
    // The page's own levels: maxval 3 for 2 bits, 15 for 4.
    plan->maxval = static_cast<uint32_t>(c.entries - 1);
    for (int32_t v = 0; v < c.entries; ++v) {
      plan->table[v] = static_cast<uint8_t>(c.minIsWhite ? c.entries - 1 - v : v);
    }
    return;
  }
  GrayTable(c, plan);
}

void PngPlan(const PageColours& c, const PageInfo& info, bool depth8, ExportPlan* plan) {
  PngForm& f = plan->pngForm;
  f.width = static_cast<uint32_t>(info.width);
  const uint32_t bits = static_cast<uint32_t>(c.bits);
  if (c.kind == ColourKind::Rgb) {
    f.colour = PngColour::Rgb;
    f.bits = 8;
    plan->read = RowFormat::Rgb;
    plan->op = RowOp::Copy;
  } else if (depth8 && c.kind == ColourKind::Indexed) {
    f.colour = PngColour::Rgb;
    f.bits = 8;
    plan->read = RowFormat::Index;
    plan->op = RowOp::Map3;
    std::memcpy(plan->palette, c.palette, sizeof plan->palette);
  } else if (c.kind == ColourKind::Indexed) {
    const uint32_t used = static_cast<uint32_t>(c.usedBits);
    f.colour = PngColour::Indexed;
    f.bits = used;
    f.entries = static_cast<uint32_t>(c.usedEntries);
    std::memcpy(plan->palette, c.palette, sizeof plan->palette);
    if (used == bits) {
      plan->read = RowFormat::Native;
      plan->op = RowOp::Copy;
    } else {
      plan->read = RowFormat::Index;
      plan->op = RowOp::Pack;
      plan->packBits = used;
    }
  } else if (!depth8 && c.linear) {
    // Bilevel and evenly spaced grays: the stored samples are PNG's.
    f.colour = PngColour::Gray;
    f.bits = bits;
    plan->read = RowFormat::Native;
    plan->op = c.minIsWhite ? RowOp::Invert : RowOp::Copy;
  } else {
    f.colour = PngColour::Gray;
    f.bits = 8;
    plan->read = RowFormat::Index;
    plan->op = RowOp::Map1;
    GrayTable(c, plan);
  }
  plan->outBytes = f.rowBytes();
}

}  // namespace

Status PlanExport(PageReader& reader, const ExportOptions& options, ExportPlan* out) {
  // A PNG's depth follows the values a palette page uses, and a page whose
  // used entries are all gray is gray, in PNG and Netpbm alike.
  const PageColours& first = reader.colours();
  const bool chosen = options.format == ExportFormat::Png || options.format == ExportFormat::Netpbm;
  if (chosen && first.kind == ColourKind::Indexed && first.bits > 1 && !first.counted) {
    Status s = reader.CountColours();
    if (!s.ok()) return s;
  }
  const PageColours& c = reader.colours();
  const PageInfo& info = reader.info();
  if (info.width <= 0 || info.height <= 0) {
    return Status::Message("the page's window is empty (" + std::to_string(info.width) + " x " +
                           std::to_string(info.height) + ")");
  }
  if (options.format == ExportFormat::Pbm && c.kind != ColourKind::Bilevel) {
    return Status::Message(std::string("a PBM holds black and white only, and this page is ") + KindWords(c) +
                           " (" + std::to_string(info.bitsPerSample * info.samplesPerPixel) +
                           " bits): use .pgm, .ppm, .pnm or .png");
  }
  ExportPlan plan;
  plan.width = static_cast<uint32_t>(info.width);
  plan.height = static_cast<uint32_t>(info.height);
  const PageDpi dpi = EffectiveDpi(info);
  if (options.square) plan.repeat = SquareRepeat(dpi, &plan.notice);
  const uint32_t xDpi = dpi.known() ? static_cast<uint32_t>(std::lround(dpi.x)) : 0;
  const uint32_t yDpi = dpi.known() ? static_cast<uint32_t>(std::lround(dpi.y * plan.repeat)) : 0;
  if (options.format == ExportFormat::Png) {
    PngPlan(c, info, options.depth8, &plan);
    plan.pngForm.height = plan.height * plan.repeat;
    plan.pngForm.xDpi = xDpi;
    plan.pngForm.yDpi = yDpi;
  } else {
    NetpbmPlan(c, info, options.format, options.depth8, &plan);
  }
  *out = plan;
  // The rows' layout is taken now, so that a detached reader needs no more.
  return reader.Begin(plan.read);
}

bool ExportSink::Write(const void* data, size_t bytes) {
  errno = 0;
  if (std::fwrite(data, 1, bytes, file) == bytes) return true;
  if (error == 0) error = errno != 0 ? errno : EIO;
  return false;
}

namespace {

void Convert(const ExportPlan& plan, const uint8_t* in, uint8_t* out) {
  const uint32_t width = plan.width;
  switch (plan.op) {
    case RowOp::Copy:
      std::memcpy(out, in, plan.outBytes);
      break;
    case RowOp::Invert:
      InvertPackedRow(in, out, plan.outBytes, uint64_t(width) * (plan.png ? plan.pngForm.bits : 1));
      break;
    case RowOp::Map1:
      for (uint32_t x = 0; x < width; ++x) out[x] = plan.table[in[x]];
      break;
    case RowOp::Map3:
      for (uint32_t x = 0; x < width; ++x) std::memcpy(out + 3 * size_t(x), plan.palette + 3 * in[x], 3);
      break;
    case RowOp::Pack: {
      const uint32_t bits = plan.packBits;
      const uint32_t perByte = 8 / bits;
      std::memset(out, 0, plan.outBytes);
      for (uint32_t x = 0; x < width; ++x) {
        out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | (in[x] << (8 - bits - bits * (x % perByte))));
      }
      break;
    }
    case RowOp::Luma:
      for (uint32_t x = 0; x < width; ++x) out[x] = Luma(in + 3 * size_t(x));
      break;
  }
}

}  // namespace

Status WriteExport(PageReader& reader, const ExportPlan& plan, ExportSink* sink) {
  const Status writeFailed = Status::Message("write failed");
  PngWriter png;
  PngBandWriter bands;
  const bool inBands = plan.png && PngInBands(plan.pngForm);
  auto pngStatus = [&](const Status& r) {
    const int error = inBands ? bands.writeError() : png.writeError();
    if (error != 0 && sink->error == 0) sink->error = error;
    return r;
  };
  Status s;
  if (plan.png) {
    PngForm form = plan.pngForm;
    form.palette = plan.palette;
    s = pngStatus(inBands ? bands.Begin(sink->file, form) : png.Begin(sink->file, form));
    if (!s.ok()) return s;
  } else {
    const std::string header = NetpbmHeader(plan.netpbm, plan.width, plan.height * plan.repeat, plan.maxval);
    if (!sink->Write(header.data(), header.size())) return writeFailed;
  }
  // Rows come a batch at a time, a few hundred KiB whatever the page's
  // height, into buffers that are not filled with zeros first: the
  // thread that writes a page may be new, and zeroing them cost as much
  // as converting a fax page's rows.
  const size_t inBytes = reader.rowBytes();
  const uint32_t height = plan.height;
  const uint32_t batch = std::min(height, static_cast<uint32_t>(std::max<size_t>(1, (256u << 10) / inBytes)));
  std::unique_ptr<uint8_t[]> rows(new uint8_t[inBytes * batch]);
  const bool direct = plan.op == RowOp::Copy && inBytes == plan.outBytes;
  std::unique_ptr<uint8_t[]> converted(direct ? nullptr : new uint8_t[plan.outBytes * batch]);
  for (uint32_t y0 = 0; y0 < height; y0 += batch) {
    const uint32_t n = std::min(batch, height - y0);
    s = reader.ReadRows(rows.get(), inBytes, n);
    if (!s.ok()) return s;
    const uint8_t* data = rows.get();
    if (!direct) {
      for (uint32_t i = 0; i < n; ++i) Convert(plan, rows.get() + inBytes * i, converted.get() + plan.outBytes * i);
      data = converted.get();
    }
    if (!plan.png && plan.repeat == 1) {
      if (!sink->Write(data, plan.outBytes * n)) return writeFailed;
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* row = data + plan.outBytes * i;
      for (uint32_t r = 0; r < plan.repeat; ++r) {
        if (plan.png) {
          s = pngStatus(inBands ? bands.WriteRows(row, 0, 1) : png.WriteRow(row));
          if (!s.ok()) return s;
        } else if (!sink->Write(row, plan.outBytes)) {
          return writeFailed;
        }
      }
    }
  }
  return Status::Ok();
}
