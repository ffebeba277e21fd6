/*
 * Keeps libtiff's last complaint per thread and turns it into a Status, and writes one page's tags
 * and rows. KeepError fills the thread's text, and the next TiffFailure on that thread quotes and
 * clears it. SetTiffPageTags has to run before WriteTiffRows, since libtiff sizes and codes
 * scanlines by the tags already set.
 */
#include "host/core/tiff_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// libtiff tells its failures through a handler: the last one of this
// thread is kept for the message. Warnings (tags it does not know, and
// the like) are not the user's concern.
thread_local std::string tiffError;

void KeepError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  tiffError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
}

}  // namespace

void InstallTiffHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(KeepError);
    TIFFSetWarningHandler(nullptr);
  });
}

Status TiffFailure(const char* what) {
  // The kept text is spent once quoted, so a later failure on this thread that libtiff says
  // nothing about does not repeat it.
  std::string text = what;
  if (!tiffError.empty()) text += " (" + tiffError + ")";
  tiffError.clear();
  return Status::Message(text);
}

Status TiffWriteFailed() {
  // Read before anything else runs, as later calls may change errno.
  const int why = errno;
  if (why != 0) {
    tiffError.clear();
    return WriteFailure(why);
  }
  return TiffFailure("write failed");
}

void ForgetTiffError() { tiffError.clear(); }

void SetTiffPageTags(TIFF* tif, const SamplePlan& plan) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, plan.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, plan.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  switch (plan.form) {
    case SampleForm::Fax:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      // One strip a page, as fax readers expect.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, plan.height);
      break;
    case SampleForm::Palette: {
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      // libtiff wants three separate runs of 16-bit values, while the palette is interleaved RGB
      // bytes. Times 257 spreads a byte over the full range: 255 becomes 65535, 128 becomes 32896.
      std::vector<uint16_t> map(3 * size_t(plan.entries));
      uint16_t* r = map.data();
      uint16_t* g = r + plan.entries;
      uint16_t* b = g + plan.entries;
      for (int32_t i = 0; i < plan.entries; ++i) {
        r[i] = uint16_t(plan.palette[3 * i] * 257);
        g[i] = uint16_t(plan.palette[3 * i + 1] * 257);
        b[i] = uint16_t(plan.palette[3 * i + 2] * 257);
      }
      // libtiff copies 1 << bits values from each pointer, so the bits tag must be set by now, and
      // `map` may go afterwards.
      TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      break;
    }
    case SampleForm::Gray:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, plan.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      break;
    case SampleForm::Rgb:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      break;
  }
  if (plan.form != SampleForm::Fax) {
    // The predictor tag belongs to the Deflate codec and is known to libtiff once the compression
    // is set.
    if (plan.bits == 8) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  }
  if (plan.xDpi > 0 && plan.yDpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(plan.xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(plan.yDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
}

Status WriteTiffRows(TIFF* tif, PageReader& reader, const SamplePlan& plan, bool* aboutOutput) {
  const size_t bytes = plan.rowBytes();
  // About 256 KiB of rows at a time: a row of 7440 bytes gives bands of 35. A row longer than that
  // still gets a band of one.
  const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(plan.height, uint32_t((256u << 10) / bytes)));
  thread_local std::vector<uint8_t> rows, scratch;
  rows.resize(bytes * band);
  for (uint32_t y = 0; y < plan.height; y += band) {
    const uint32_t n = std::min(band, plan.height - y);
    Status s = ReadPlannedRows(reader, plan, rows.data(), bytes, n, &scratch);
    if (!s.ok()) return s;
    for (uint32_t i = 0; i < n; ++i) {
      // A stale errno would make TiffWriteFailed blame the system for a failure that is libtiff's
      // own.
      errno = 0;
      if (TIFFWriteScanline(tif, rows.data() + bytes * i, y + i, 0) < 0) {
        *aboutOutput = true;
        return TiffWriteFailed();
      }
    }
  }
  return Status::Ok();
}
