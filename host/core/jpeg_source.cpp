#include "host/core/jpeg_source.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// Its message codes, which need jpeglib.h first.
#include <jerror.h>

namespace {

// A PCX window is at most 32767 pixels a side.
constexpr JDIMENSION kMaxSide = 32767;

// What libjpeg may allocate for one image: a progressive or multi-scan
// image holds all its coefficients, two bytes a sample, so a header that
// claims a huge image fails here instead of taking the memory.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

constexpr double kCentimetresPerInch = 2.54;

}  // namespace

// libjpeg reports errors through a function that must not return: it jumps
// back to the setjmp of the call that failed. No object with a destructor
// lives between a setjmp and the calls it guards.
struct JpegSource::Decoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  bool started = false;
  bool endedEarly = false;
  char words[JMSG_LENGTH_MAX] = {};

  Decoder() {
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr c) {
      Decoder* d = static_cast<Decoder*>(c->client_data);
      const int code = c->err->msg_code;
      if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
        std::snprintf(d->words, sizeof d->words, "the image needs more than the %ld MiB allowed to decode",
                      kMaxDecoderMemory >> 20);
      } else {
        c->err->format_message(c, d->words);
      }
      std::longjmp(d->jump, 1);
    };
    // Warnings are damaged data libjpeg works around; a file cut short is
    // the one that loses the image's rows, and is refused.
    errors.emit_message = [](j_common_ptr c, int level) {
      Decoder* d = static_cast<Decoder*>(c->client_data);
      if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) d->endedEarly = true;
    };
    info.client_data = this;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxDecoderMemory;
  }
  ~Decoder() { jpeg_destroy_decompress(&info); }

  // Each returns false with the words set when libjpeg fails.
  bool ReadHeader(std::FILE* file, const uint8_t* bytes, size_t n) {
    if (setjmp(jump)) return false;
    if (file != nullptr) {
      jpeg_stdio_src(&info, file);
    } else {
      jpeg_mem_src(&info, bytes, static_cast<unsigned long>(n));
    }
    jpeg_read_header(&info, TRUE);
    return true;
  }
  bool StartDecompress() {
    if (setjmp(jump)) return false;
    jpeg_start_decompress(&info);
    started = true;
    return true;
  }
  bool ReadLine(uint8_t* row) {
    if (setjmp(jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&info, rows, 1) == 1;
  }
};

JpegSource::JpegSource() = default;

JpegSource::~JpegSource() {
  decoder_.reset();
  if (file_ != nullptr) std::fclose(file_);
}

bool LooksLikeJpeg(const uint8_t* head, size_t n) {
  return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Status JpegSource::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Status::Message("cannot be opened");
  return Start();
}

Status JpegSource::OpenBytes(const uint8_t* bytes, size_t n) {
  bytes_ = bytes;
  size_ = n;
  return Start();
}

Status JpegSource::Start() {
  decoder_.reset(new Decoder);
  Decoder& d = *decoder_;
  if (!d.ReadHeader(file_, bytes_, size_)) return Status::Message(std::string("JPEG: ") + d.words);
  jpeg_decompress_struct& info = d.info;
  if (info.image_width > kMaxSide || info.image_height > kMaxSide) {
    return Status::Message("JPEG: an image of " + std::to_string(info.image_width) + " x " +
                           std::to_string(info.image_height) + " pixels (at most 32767 a side are read)");
  }
  SourceHeader h;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      h.kind = RowKind::Gray8;
      info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      return Status::Message("JPEG: a CMYK image is not read; convert it to RGB first");
    default:
      h.kind = RowKind::Rgb8;
      info.out_color_space = JCS_RGB;
      break;
  }
  if (info.saw_JFIF_marker && info.X_density != 0 && info.Y_density != 0) {
    const double scale = info.density_unit == 1 ? 1.0 : info.density_unit == 2 ? kCentimetresPerInch : 0.0;
    h.xDpi = static_cast<uint32_t>(info.X_density * scale + 0.5);
    h.yDpi = static_cast<uint32_t>(info.Y_density * scale + 0.5);
    if (h.xDpi == 0 || h.yDpi == 0) h.xDpi = h.yDpi = 0;
  }
  if (!d.StartDecompress()) return Status::Message(std::string("JPEG: ") + d.words);
  // A progressive image is read whole here.
  if (d.endedEarly) return Status::Message("JPEG: the file ends early");
  h.width = info.output_width;
  h.height = info.output_height;
  rowsRead_ = 0;
  header_ = h;
  return Status::Ok();
}

Status JpegSource::Rewind() {
  if (file_ != nullptr && std::fseek(file_, 0, SEEK_SET) != 0) return Status::Message("cannot be read again");
  return Start();
}

Status JpegSource::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  if (count > header_.height - rowsRead_) return Status::Message("more rows than the image holds");
  Decoder& d = *decoder_;
  for (uint32_t i = 0; i < count; ++i, rows += stride) {
    if (!d.ReadLine(rows)) {
      return Status::Message(std::string("JPEG: ") + (d.words[0] != '\0' ? d.words : "a row cannot be decoded"));
    }
    if (d.endedEarly) return Status::Message("JPEG: the file ends before row " + std::to_string(rowsRead_ + 1));
    ++rowsRead_;
  }
  return Status::Ok();
}
