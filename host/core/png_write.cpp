#include "host/core/png_write.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

Status PngError(int code) { return Status::Message(std::string("PNG: ") + spng_strerror(code)); }

uint32_t PpmFromDpi(uint32_t dpi) { return static_cast<uint32_t>(dpi / 0.0254 + 0.5); }

// Black and white pages whose filtered rows take at most this many bytes
// are compressed whole (an A4 fax page at 400 dpi takes 2 MB); larger ones
// stream, in memory that does not grow with the page.
constexpr uint64_t kWholeBytes = 3u << 20;
// libdeflate's level 6 beats zlib's level 4 (filtered) on text pages in
// size, and in time by about two.
constexpr int kWholeLevel = 6;

void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

PngWriter::~PngWriter() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
}

Status PngWriter::Begin(std::FILE* out, const PngForm& form) {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
  ctx_ = nullptr;
  rowBytes_ = form.rowBytes();
  file_ = out;
  form_ = form;
  whole_ = form.bits == 1 && form.colour == PngColour::Gray && form.width > 0 && form.height > 0 &&
           (uint64_t{rowBytes_} + 1) * form.height <= kWholeBytes;
  if (whole_) {
    rows_.clear();
    rows_.reserve((rowBytes_ + 1) * form.height);
    rowsLeft_ = form.height;
    return Status::Ok();
  }
  ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx_ == nullptr) return Status::Message("out of memory");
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

bool PngWriter::Write(const void* data, size_t length) {
  errno = 0;
  if (std::fwrite(data, 1, length, file_) == length) return true;
  writeError_ = errno != 0 ? errno : EIO;
  return false;
}

bool PngWriter::WriteChunk(const char* type, const uint8_t* data, size_t length) {
  uint8_t head[8];
  PutU32(head, static_cast<uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (length != 0) crc = crc32_z(crc, data, length);
  uint8_t tail[4];
  PutU32(tail, static_cast<uint32_t>(crc));
  return Write(head, sizeof head) && (length == 0 || Write(data, length)) && Write(tail, sizeof tail);
}

// The whole page: signature, IHDR, pHYs, one IDAT of the rows compressed at
// once, IEND.
Status PngWriter::Finish() {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kWholeLevel));
  if (!compressor) return Status::Message("out of memory");
  std::vector<uint8_t> coded(libdeflate_zlib_compress_bound(compressor.get(), rows_.size()));
  const size_t codedBytes =
      libdeflate_zlib_compress(compressor.get(), rows_.data(), rows_.size(), coded.data(), coded.size());
  if (codedBytes == 0) return Status::Message("PNG: the rows could not be compressed");
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  uint8_t ihdr[13] = {};
  PutU32(ihdr, form_.width);
  PutU32(ihdr + 4, form_.height);
  ihdr[8] = 1;  // bit depth; colour type 0 (gray), deflate, adaptive filters, no interlace
  bool good = Write(kSignature, sizeof kSignature) && WriteChunk("IHDR", ihdr, sizeof ihdr);
  if (good && form_.xDpi != 0 && form_.yDpi != 0) {
    uint8_t phys[9];
    PutU32(phys, PpmFromDpi(form_.xDpi));
    PutU32(phys + 4, PpmFromDpi(form_.yDpi));
    phys[8] = 1;  // metres
    good = WriteChunk("pHYs", phys, sizeof phys);
  }
  good = good && WriteChunk("IDAT", coded.data(), codedBytes) && WriteChunk("IEND", nullptr, 0);
  std::vector<uint8_t>().swap(rows_);
  return good ? Status::Ok() : Status::Message("PNG: " + std::string(std::strerror(writeError_)));
}

Status PngWriter::WriteRow(const uint8_t* row) {
  if (whole_) {
    if (rowsLeft_ == 0) return Status::Message("PNG: more rows than the image has");
    rows_.push_back(0);  // no filter: packed rows compress better without
    rows_.insert(rows_.end(), row, row + rowBytes_);
    return --rowsLeft_ == 0 ? Finish() : Status::Ok();
  }
  int r = spng_encode_row(ctx_, row, rowBytes_);
  // The last row answers SPNG_EOI: the image is complete.
  return r == 0 || r == SPNG_EOI ? Status::Ok() : PngError(r);
}
