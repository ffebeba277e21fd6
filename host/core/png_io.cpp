/*
 * Decodes a PNG file into an Image held whole in memory. ReadPngFile opens the file, lets spng
 * check the header against the side limit, settles on one or three channels and then decodes all
 * rows in one call. The result is built in a local Image and moved out at the end, so a failure
 * leaves the caller's image as it was.
 */
#include "host/core/png_io.h"

#include <spng.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/qortiffn/pcx_codec.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Status PngError(int code) { return Status::Message(std::string("PNG: ") + spng_strerror(code)); }

constexpr double kMetresPerInch = 0.0254;

// Adding 0.5 rounds to the nearest dpi: 11811 pixels per metre times 0.0254 is 299.9994, which
// gives 300 and not 299.
uint32_t DpiFromPpm(uint32_t ppm) { return static_cast<uint32_t>(ppm * kMetresPerInch + 0.5); }

// PCX windows are at most 32767 pixels a side (16-bit edges); nothing wider
// or taller can be imported, and spng refuses it before decoding.
constexpr uint32_t kMaxSide = 32767;

}  // namespace

bool LooksLikePng(const uint8_t* head, size_t n) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return n >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

Status ReadPngFile(const std::string& path, Image* image) {
  // Declared before the context, so it is closed after the context that reads from it has been
  // freed.
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) return Status::Message("cannot be opened");
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return Status::Message("out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  int r = spng_set_png_file(ctx.get(), in.get());
  spng_ihdr ihdr = {};
  if (r == 0) r = spng_get_ihdr(ctx.get(), &ihdr);
  if (r != 0) return PngError(r);
  const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
  const int fmt = gray ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
  size_t size = 0;
  r = spng_decoded_image_size(ctx.get(), fmt, &size);
  if (r != 0) return PngError(r);
  if (size != PcxImageBytes(ihdr.width, ihdr.height, gray ? 1 : 3)) return Status::Message("PNG too large");
  Image out;
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.channels = gray ? 1 : 3;
  out.pixels.resize(size);
  r = spng_decode_image(ctx.get(), out.pixels.data(), size, fmt, 0);
  if (r != 0) return PngError(r);
  spng_phys phys = {};
  // A PNG without pHYs makes this call fail, which is no error: the image then keeps its default
  // resolution.
  if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1) {
    out.xDpi = DpiFromPpm(phys.ppu_x);
    out.yDpi = DpiFromPpm(phys.ppu_y);
  }
  *image = std::move(out);
  return Status::Ok();
}
