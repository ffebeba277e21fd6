/*
 * Turns a page's colour description into a storage plan, then reads its rows in that form.
 * PlanSamples must run first, since it also begins the reader's rows in the format the plan names.
 * ReadPlannedRows then takes successive batches: copied and inverted rows are read straight into
 * the caller's buffer, mapped ones pass through scratch.
 */
#include "host/core/sample_plan.h"

#include <cstring>

#include "host/core/page_resolution.h"
#include "host/core/raster.h"

Status PlanSamples(PageReader& reader, SamplePlan* out) {
  const PageInfo& info = reader.info();
  const PageColours& c = reader.colours();
  if (info.width <= 0 || info.height <= 0) {
    return Status::Message("the page's window is empty (" + std::to_string(info.width) + " x " +
                           std::to_string(info.height) + ")");
  }
  SamplePlan plan;
  plan.width = uint32_t(info.width);
  plan.height = uint32_t(info.height);
  const PageDpi dpi = EffectiveDpi(info);
  plan.xDpi = dpi.x;
  plan.yDpi = dpi.y;
  switch (c.kind) {
    case ColourKind::Bilevel:
      // A set bit is black.
      plan.form = SampleForm::Fax;
      plan.bits = 1;
      // With 0 as white, a set bit is black already; otherwise every bit has to be flipped.
      plan.op = c.minIsWhite ? SamplePlan::Op::Copy : SamplePlan::Op::Invert;
      break;
    case ColourKind::Indexed:
      plan.form = SampleForm::Palette;
      plan.bits = uint32_t(c.bits);
      plan.entries = c.entries;
      std::memcpy(plan.palette, c.palette, sizeof plan.palette);
      break;
    case ColourKind::Gray:
      plan.form = SampleForm::Gray;
      if (c.linear) {
        plan.bits = uint32_t(c.bits);
        plan.minIsWhite = c.minIsWhite;
      } else {
        // Grays in an order or spacing of their own: each value's level.
        plan.bits = 8;
        plan.read = RowFormat::Index;
        plan.op = SamplePlan::Op::Map;
        // The first of an entry's three bytes serves as its gray level.
        for (int32_t v = 0; v < c.entries; ++v) plan.table[v] = c.palette[3 * v];
      }
      break;
    case ColourKind::Rgb:
      plan.form = SampleForm::Rgb;
      plan.samples = 3;
      plan.read = RowFormat::Rgb;
      break;
  }
  *out = plan;
  return reader.Begin(plan.read);
}

Status ReadPlannedRows(PageReader& reader, const SamplePlan& plan, uint8_t* rows, size_t stride, uint32_t count,
                       std::vector<uint8_t>* scratch) {
  const size_t bytes = plan.rowBytes();
  if (plan.op != SamplePlan::Op::Map) {
    Status s = reader.ReadRows(rows, stride, count);
    if (!s.ok() || plan.op == SamplePlan::Op::Copy) return s;
    // Flipping in place also clears the padding: at width 10 a row is 2 bytes, and the last keeps
    // only its top 2 bits (mask 0xC0).
    for (uint32_t i = 0; i < count; ++i) InvertPackedRow(rows + stride * i, rows + stride * i, bytes, plan.width);
    return Status::Ok();
  }
  // Scratch rows lie at the reader's own row length, output rows at the caller's stride.
  const size_t in = reader.rowBytes();
  scratch->resize(in * count);
  Status s = reader.ReadRows(scratch->data(), in, count);
  if (!s.ok()) return s;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* from = scratch->data() + in * i;
    uint8_t* to = rows + stride * i;
    for (uint32_t x = 0; x < plan.width; ++x) to[x] = plan.table[from[x]];
  }
  return Status::Ok();
}
