/*
 * Serves the rows of a PNG from a file or a memory buffer. Both ways of opening, and Rewind, end
 * in Start, which makes a new spng context, chooses the row kind and the matching spng format, and
 * fills the header. From there an interlaced image lies decoded in whole_ and ReadRows copies out
 * of it; otherwise ReadRows has spng decode each row as it is asked for. rowsRead_ is the position
 * in both cases.
 */
#include "host/core/png_source.h"

#include <spng.h>

#include <cstring>

#include "host/qortiffn/pcx_codec.h"

namespace {

Status PngError(int code) { return Status::Message(std::string("PNG: ") + spng_strerror(code)); }

constexpr double kMetresPerInch = 0.0254;

uint32_t DpiFromPpm(uint32_t ppm) { return static_cast<uint32_t>(ppm * kMetresPerInch + 0.5); }

// PCX windows are at most 32767 pixels a side (16-bit edges); nothing wider
// or taller can be imported, and spng refuses it before decoding.
constexpr uint32_t kMaxSide = 32767;

}  // namespace

// The context is freed before the file it reads from is closed.
PngSource::~PngSource() {
  Release();
  if (file_ != nullptr) std::fclose(file_);
}

void PngSource::Release() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
  ctx_ = nullptr;
}

Status PngSource::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Status::Message("cannot be opened");
  return Start();
}

Status PngSource::OpenBytes(const uint8_t* bytes, size_t n) {
  bytes_ = bytes;
  size_ = n;
  return Start();
}

// A decoding context cannot be run backwards, so a second pass needs a new one. That is why the
// header, palette and resolution are read again on each call.
Status PngSource::Start() {
  Release();
  ctx_ = spng_ctx_new(0);
  if (ctx_ == nullptr) return Status::Message("out of memory");
  spng_set_image_limits(ctx_, kMaxSide, kMaxSide);
  int r = file_ != nullptr ? spng_set_png_file(ctx_, file_) : spng_set_png_buffer(ctx_, bytes_, size_);
  spng_ihdr ihdr = {};
  if (r == 0) r = spng_get_ihdr(ctx_, &ihdr);
  if (r != 0) return PngError(r);
  SourceHeader h;
  h.width = ihdr.width;
  h.height = ihdr.height;
  const bool interlaced = ihdr.interlace_method != 0;
  const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
  if (!interlaced && ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte = {};
    r = spng_get_plte(ctx_, &plte);
    if (r != 0) return PngError(r);
    h.kind = RowKind::Index8;
    h.palette.resize(3 * size_t(plte.n_entries));
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      h.palette[3 * i] = plte.entries[i].red;
      h.palette[3 * i + 1] = plte.entries[i].green;
      h.palette[3 * i + 2] = plte.entries[i].blue;
    }
    // Raw rows keep the indices packed as in the file; ReadRows spreads those of less than 8 bits.
    fmt_ = SPNG_FMT_RAW;
  } else if (!interlaced && gray && ihdr.bit_depth == 1) {
    h.kind = RowKind::Bits1;
    fmt_ = SPNG_FMT_RAW;
  } else {
    h.kind = gray ? RowKind::Gray8 : RowKind::Rgb8;
    fmt_ = gray ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
  }
  depth_ = ihdr.bit_depth;
  spng_phys phys = {};
  if (spng_get_phys(ctx_, &phys) == 0 && phys.unit_specifier == 1) {
    h.xDpi = DpiFromPpm(phys.ppu_x);
    h.yDpi = DpiFromPpm(phys.ppu_y);
  }
  size_t size = 0;
  r = spng_decoded_image_size(ctx_, fmt_, &size);
  if (r != 0) return PngError(r);
  const uint32_t channels = h.kind == RowKind::Rgb8 ? 3 : 1;
  if (PcxImageBytes(h.width, h.height, channels) == 0) return Status::Message("PNG too large");
  rowsRead_ = 0;
  header_ = h;
  if (interlaced) {
    // Rows come in passes: the image is put together whole.
    whole_.resize(size);
    r = spng_decode_image(ctx_, whole_.data(), size, fmt_, 0);
    return r == 0 ? Status::Ok() : PngError(r);
  }
  // The bytes of one decoded row in fmt_, used in ReadRows as the length of every decode, even one
  // that goes straight to the caller's rows. A 4-bit palette image 5 pixels wide has 3 here, while
  // its unpacked row takes 5.
  raw_.resize(size / h.height);
  // With the progressive flag this call decodes no pixels; it prepares the context for
  // spng_decode_row.
  r = spng_decode_image(ctx_, nullptr, 0, fmt_, SPNG_DECODE_PROGRESSIVE);
  return r == 0 ? Status::Ok() : PngError(r);
}

// spng reads the file from its current position, so it must stand at the signature again. A memory
// buffer needs no such step, as Start hands it over from its first byte.
Status PngSource::Rewind() {
  if (file_ != nullptr && std::fseek(file_, 0, SEEK_SET) != 0) return Status::Message("cannot be read again");
  return Start();
}

Status PngSource::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  if (count > header_.height - rowsRead_) return Status::Message("more rows than the image holds");
  const size_t rowBytes = header_.rowBytes();
  for (uint32_t i = 0; i < count; ++i, rows += stride) {
    if (!whole_.empty()) {
      std::memcpy(rows, whole_.data() + rowBytes * rowsRead_, rowBytes);
      ++rowsRead_;
      continue;
    }
    const bool unpack = header_.kind == RowKind::Index8 && depth_ < 8;
    uint8_t* target = unpack ? raw_.data() : rows;
    int r = spng_decode_row(ctx_, target, raw_.size());
    // The last row answers SPNG_EOI: the image is complete.
    if (r != 0 && r != SPNG_EOI) return PngError(r);
    ++rowsRead_;
    if (unpack) {
      const uint32_t perByte = 8 / depth_;
      const uint32_t mask = (1u << depth_) - 1;
      for (uint32_t x = 0; x < header_.width; ++x) {
        // The leftmost pixel sits in the highest bits. At depth 2, x = 5 is the second index of
        // byte 1: the shift is 8 - 2 * 2 = 4, and the mask 3 keeps bits 5 and 4.
        const uint32_t shift = 8 - depth_ * (x % perByte + 1);
        rows[x] = static_cast<uint8_t>((target[x / perByte] >> shift) & mask);
      }
    } else if (header_.kind == RowKind::Bits1 && header_.width % 8 != 0) {
      // Clears the unused bits after the last pixel, whose values PNG leaves open. For a width of
      // 10 the mask is the low byte of 0xFF00 >> 2, 0xC0, which keeps two pixels.
      rows[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (header_.width % 8));
    }
  }
  return Status::Ok();
}
