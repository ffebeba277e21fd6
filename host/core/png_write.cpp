#include "host/core/png_write.h"

#include <spng.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

Status PngError(int code) { return Status::Message(std::string("PNG: ") + spng_strerror(code)); }

uint32_t PpmFromDpi(uint32_t dpi) { return static_cast<uint32_t>(dpi / 0.0254 + 0.5); }

}  // namespace

PngWriter::~PngWriter() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
}

Status PngWriter::Begin(std::FILE* out, const PngForm& form) {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
  ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx_ == nullptr) return Status::Message("out of memory");
  rowBytes_ = form.rowBytes();
  file_ = out;
  spng_ihdr ihdr = {};
  ihdr.width = form.width;
  ihdr.height = form.height;
  ihdr.bit_depth = static_cast<uint8_t>(form.bits);
  ihdr.color_type = form.colour == PngColour::Rgb       ? SPNG_COLOR_TYPE_TRUECOLOR
                    : form.colour == PngColour::Indexed ? SPNG_COLOR_TYPE_INDEXED
                                                        : SPNG_COLOR_TYPE_GRAYSCALE;
  int r = spng_set_png_stream(ctx_, WriteToFile, this);
  if (r == 0) r = spng_set_ihdr(ctx_, &ihdr);
  if (r == 0 && form.colour == PngColour::Indexed) {
    spng_plte plte = {};
    plte.n_entries = form.entries;
    for (uint32_t i = 0; i < form.entries && i < 256; ++i) {
      plte.entries[i].red = form.palette[3 * i];
      plte.entries[i].green = form.palette[3 * i + 1];
      plte.entries[i].blue = form.palette[3 * i + 2];
    }
    r = spng_set_plte(ctx_, &plte);
  }
  if (r == 0 && form.xDpi != 0 && form.yDpi != 0) {
    spng_phys phys = {PpmFromDpi(form.xDpi), PpmFromDpi(form.yDpi), 1};
    r = spng_set_phys(ctx_, &phys);
  }
  // Filters pay for 8-bit samples; packed and indexed rows compress better
  // without, and much faster.
  const bool filter = form.bits == 8 && form.colour != PngColour::Indexed;
  if (r == 0 && !filter) r = spng_set_option(ctx_, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  // Black and white pages, text above all, come out smaller at level 4 with
  // the filtered strategy than at zlib's default level, in about half the
  // time.
  if (r == 0 && form.bits == 1 && form.colour == PngColour::Gray) {
    r = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, 4);
    if (r == 0) r = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_STRATEGY, 1 /* Z_FILTERED */);
  }
  if (r == 0) r = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  return r == 0 ? Status::Ok() : PngError(r);
}

int PngWriter::WriteToFile(spng_ctx*, void* user, void* data, size_t length) {
  PngWriter* writer = static_cast<PngWriter*>(user);
  errno = 0;
  if (std::fwrite(data, 1, length, writer->file_) == length) return 0;
  writer->writeError_ = errno != 0 ? errno : EIO;
  return SPNG_IO_ERROR;
}

Status PngWriter::WriteRow(const uint8_t* row) {
  int r = spng_encode_row(ctx_, row, rowBytes_);
  // The last row answers SPNG_EOI: the image is complete.
  return r == 0 || r == SPNG_EOI ? Status::Ok() : PngError(r);
}
