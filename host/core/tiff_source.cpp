#include "host/core/tiff_source.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/tiff_page.h"

namespace {

// A TIFF read from bytes in memory that outlive it.
struct MemoryInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t at = 0;

  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    MemoryInput* m = static_cast<MemoryInput*>(h);
    if (m->at >= m->size) return 0;
    const size_t got = std::min<uint64_t>(uint64_t(n), m->size - m->at);
    std::memcpy(buf, m->data + m->at, got);
    m->at += got;
    return tmsize_t(got);
  }
  static tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryInput* m = static_cast<MemoryInput*>(h);
    const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    m->at = base + off;
    return m->at;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryInput*>(h)->size; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

// Opens a TIFF for reading: the file at `path`, or `memory` when it holds
// bytes.
TIFF* OpenForReading(const std::string& path, MemoryInput* memory) {
  if (memory->data == nullptr) return TIFFOpen(path.c_str(), "r");
  memory->at = 0;
  return TIFFClientOpen("standard input", "r", memory, MemoryInput::Read, MemoryInput::Write, MemoryInput::Seek,
                        MemoryInput::Close, MemoryInput::Size, MemoryInput::Map, MemoryInput::Unmap);
}

}  // namespace

bool LooksLikeTiff(const uint8_t* head, size_t n) {
  if (n < 4) return false;
  return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

struct TiffPageSource::State {
  TIFF* tif = nullptr;
  std::string path;
  MemoryInput memory;
  int32_t index = 0;
  bool opened = false;
  // How rows are taken: scanlines as stored (then unpacked), or through
  // libtiff's RGBA reader a band at a time for every other layout.
  bool scanlines = true;
  // Tiled: a row of tiles held, rows put together from it.
  bool tiled = false;
  uint32_t tileWidth = 0, tileHeight = 0, tilesAt = 0, tilesHeld = 0;
  size_t tileRowBytes = 0;
  std::vector<uint8_t> tiles;
  uint16_t bits = 1, samples = 1, photometric = 0;
  uint32_t row = 0;
  std::vector<uint8_t> line;
  // RGBA: the band decoded and where it starts.
  std::vector<uint32_t> band;
  uint32_t bandRows = 0, bandAt = 0, bandHeld = 0;

  ~State() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

TiffPageSource::TiffPageSource() = default;
TiffPageSource::~TiffPageSource() = default;

Status TiffPageSource::ListPages(const std::string& path, std::vector<int32_t>* directories) {
  return ListPagesOf(path, nullptr, 0, directories);
}

Status TiffPageSource::ListPagesOfBytes(const uint8_t* bytes, size_t n, std::vector<int32_t>* directories) {
  return ListPagesOf(std::string(), bytes, n, directories);
}

Status TiffPageSource::ListPagesOf(const std::string& path, const uint8_t* bytes, size_t size,
                                   std::vector<int32_t>* directories) {
  InstallTiffHandlers();
  MemoryInput memory;
  memory.data = bytes;
  memory.size = size;
  TIFF* tif = OpenForReading(path, &memory);
  if (tif == nullptr) return TiffFailure("is not a TIFF libtiff can read");
  directories->clear();
  int32_t n = 0;
  do {
    uint32_t type = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) != 1 || (type & FILETYPE_REDUCEDIMAGE) == 0) {
      directories->push_back(n);
    }
    ++n;
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  if (directories->empty()) return Status::Message("holds thumbnails only");
  return Status::Ok();
}

Status TiffPageSource::Open(const std::string& path, int32_t index) {
  InstallTiffHandlers();
  s_.reset(new State);
  s_->path = path;
  s_->index = index;
  return Rewind();
}

Status TiffPageSource::OpenBytes(const uint8_t* bytes, size_t n, int32_t index) {
  InstallTiffHandlers();
  s_.reset(new State);
  s_->memory.data = bytes;
  s_->memory.size = n;
  s_->index = index;
  return Rewind();
}

Status TiffPageSource::Rewind() {
  State& st = *s_;
  if (st.tif != nullptr) TIFFClose(st.tif);
  st.tif = OpenForReading(st.path, &st.memory);
  const std::string where = "page " + std::to_string(st.index + 1);
  if (st.tif == nullptr) return TiffFailure("is not a TIFF libtiff can read");
  if (TIFFSetDirectory(st.tif, tdir_t(st.index)) != 1) return TiffFailure("has no such page").Within(where);
  TIFF* tif = st.tif;
  SourceHeader h;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &st.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &st.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &st.photometric) != 1) {
    st.photometric = st.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  if (h.width == 0 || h.height == 0) return Status::Message("the page is empty").Within(where);
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit != RESUNIT_NONE && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1 &&
      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1 && xres > 0 && yres > 0) {
    const double per = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    if (xres * per < 1e6 && yres * per < 1e6) {
      h.xDpi = uint32_t(std::lround(xres * per));
      h.yDpi = uint32_t(std::lround(yres * per));
    }
  }
  const bool oneSample = st.samples - extra == 1 && planar == PLANARCONFIG_CONTIG;
  const bool plain = sampleFormat == SAMPLEFORMAT_UINT;
  const bool gray = st.photometric == PHOTOMETRIC_MINISWHITE || st.photometric == PHOTOMETRIC_MINISBLACK;
  st.scanlines = false;
  if (plain && st.samples == 1 && gray && st.bits == 1) {
    h.kind = RowKind::Bits1;
    st.scanlines = true;
  } else if (plain && oneSample && st.samples == 1 && st.photometric == PHOTOMETRIC_PALETTE && st.bits <= 8) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1)
      return Status::Message("the palette page has no colour map").Within(where);
    const size_t n = size_t(1) << st.bits;
    // Some writers store the map at 8 bits.
    bool eight = true;
    for (size_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
    h.kind = RowKind::Index8;
    h.palette.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
      h.palette[3 * i] = uint8_t(eight ? r[i] : r[i] >> 8);
      h.palette[3 * i + 1] = uint8_t(eight ? g[i] : g[i] >> 8);
      h.palette[3 * i + 2] = uint8_t(eight ? b[i] : b[i] >> 8);
    }
    st.scanlines = true;
  } else if (plain && st.samples == 1 && gray && (st.bits == 2 || st.bits == 4 || st.bits == 8 || st.bits == 16)) {
    h.kind = RowKind::Gray8;
    st.scanlines = true;
  } else if (plain && planar == PLANARCONFIG_CONTIG && st.photometric == PHOTOMETRIC_RGB &&
             (st.bits == 8 || st.bits == 16) && st.samples >= 3) {
    // Extra samples (alpha) are dropped, the colours left as stored.
    h.kind = RowKind::Rgb8;
    st.scanlines = true;
  } else {
    h.kind = RowKind::Rgb8;
    char why[1024] = {};
    if (TIFFRGBAImageOK(tif, why) != 1) {
      return Status::Message(std::string("the page cannot be read: ") + why).Within(where);
    }
    // Bands as the file's strips or tiles fall, so that none is decoded twice.
    uint32_t per = 0;
    if (TIFFIsTiled(tif)) {
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &per);
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per);
    }
    per = std::min(h.height, std::max<uint32_t>(per, 1));
    st.bandRows = per * std::max<uint32_t>(1, 64 / per);
    st.bandRows = std::min(st.bandRows, h.height);
    if (uint64_t(st.bandRows) * h.width > (uint64_t(64) << 20)) {
      return Status::Message("the page's strips or tiles are too large to read").Within(where);
    }
    st.band.assign(size_t(st.bandRows) * h.width, 0);
    st.bandAt = 0;
    st.bandHeld = 0;
  }
  st.tiled = st.scanlines && TIFFIsTiled(tif);
  if (st.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &st.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &st.tileHeight);
    st.tileRowBytes = size_t(TIFFTileRowSize64(tif));
    const uint64_t across = (uint64_t(h.width) + st.tileWidth - 1) / std::max<uint32_t>(st.tileWidth, 1);
    const uint64_t bytes = across * uint64_t(TIFFTileSize64(tif));
    if (st.tileWidth == 0 || st.tileHeight == 0 || bytes == 0 || bytes > (uint64_t(256) << 20)) {
      return Status::Message("the page's tiles are too large to read").Within(where);
    }
    st.tiles.assign(size_t(bytes), 0);
    st.line.assign(size_t(across) * st.tileRowBytes, 0);
    st.tilesHeld = 0;
  } else if (st.scanlines) {
    st.line.assign(size_t(TIFFScanlineSize64(tif)), 0);
  }
  st.row = 0;
  // A second pass keeps a resolution set from outside.
  if (st.opened) {
    h.xDpi = header_.xDpi;
    h.yDpi = header_.yDpi;
  }
  st.opened = true;
  header_ = h;
  return Status::Ok();
}

Status TiffPageSource::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  State& st = *s_;
  const SourceHeader& h = header_;
  const std::string where = "page " + std::to_string(st.index + 1);
  if (count > h.height - st.row) return Status::Message("rows asked for beyond the page's end").Within(where);
  for (uint32_t i = 0; i < count; ++i, ++st.row) {
    uint8_t* out = rows + stride * i;
    if (!st.scanlines) {
      if (st.row >= st.bandAt + st.bandHeld || st.bandHeld == 0) {
        TIFFRGBAImage img;
        char why[1024] = {};
        if (TIFFRGBAImageBegin(&img, st.tif, 0, why) != 1) {
          return Status::Message(std::string("the page cannot be read: ") + why).Within(where);
        }
        img.req_orientation = ORIENTATION_TOPLEFT;
        img.row_offset = int(st.row);
        img.col_offset = 0;
        const uint32_t n = std::min(st.bandRows, h.height - st.row);
        const int ok = TIFFRGBAImageGet(&img, st.band.data(), h.width, n);
        TIFFRGBAImageEnd(&img);
        if (ok != 1) return TiffFailure("the page's data cannot be decoded").Within(where);
        st.bandAt = st.row;
        st.bandHeld = n;
      }
      const uint32_t* px = st.band.data() + size_t(st.row - st.bandAt) * h.width;
      for (uint32_t x = 0; x < h.width; ++x) {
        out[3 * x] = uint8_t(TIFFGetR(px[x]));
        out[3 * x + 1] = uint8_t(TIFFGetG(px[x]));
        out[3 * x + 2] = uint8_t(TIFFGetB(px[x]));
      }
      continue;
    }
    if (st.tiled) {
      const size_t tileBytes = size_t(TIFFTileSize64(st.tif));
      const uint32_t across = uint32_t(st.line.size() / st.tileRowBytes);
      if (st.tilesHeld == 0 || st.row >= st.tilesAt + st.tileHeight) {
        st.tilesAt = st.row - st.row % st.tileHeight;
        for (uint32_t c = 0; c < across; ++c) {
          if (TIFFReadTile(st.tif, st.tiles.data() + tileBytes * c, c * st.tileWidth, st.tilesAt, 0, 0) < 0) {
            return TiffFailure("the page's data cannot be decoded")
                .Within(where + " row " + std::to_string(st.row + 1));
          }
        }
        st.tilesHeld = 1;
      }
      const size_t within = size_t(st.row - st.tilesAt) * st.tileRowBytes;
      for (uint32_t c = 0; c < across; ++c) {
        std::memcpy(st.line.data() + st.tileRowBytes * c, st.tiles.data() + tileBytes * c + within, st.tileRowBytes);
      }
    } else if (TIFFReadScanline(st.tif, st.line.data(), st.row, 0) < 0) {
      return TiffFailure("the page's data cannot be decoded").Within(where + " row " + std::to_string(st.row + 1));
    }
    const uint8_t* in = st.line.data();
    const bool white0 = st.photometric == PHOTOMETRIC_MINISWHITE;
    switch (h.kind) {
      case RowKind::Bits1: {
        const size_t bytes = h.rowBytes();
        for (size_t b = 0; b < bytes; ++b) out[b] = white0 ? uint8_t(~in[b]) : in[b];
        if (h.width % 8 != 0) out[bytes - 1] = uint8_t(out[bytes - 1] & (0xFF00u >> (h.width % 8)));
        break;
      }
      case RowKind::Index8:
      case RowKind::Gray8: {
        const uint32_t bits = st.bits;
        const uint32_t max = bits == 16 ? 65535u : (1u << bits) - 1;
        for (uint32_t x = 0; x < h.width; ++x) {
          uint32_t v;
          if (bits == 16) {
            uint16_t w;
            std::memcpy(&w, in + 2 * size_t(x), 2);
            v = w;
          } else if (bits == 8) {
            v = in[x];
          } else {
            const size_t bit = size_t(x) * bits;
            v = (in[bit / 8] >> (8 - bits - bit % 8)) & max;
          }
          if (h.kind == RowKind::Index8) {
            out[x] = uint8_t(v);
          } else {
            uint32_t level = (v * 255 + max / 2) / max;
            out[x] = uint8_t(white0 ? 255 - level : level);
          }
        }
        break;
      }
      case RowKind::Rgb8:
        if (st.samples == 3 && st.bits == 8) {
          std::memcpy(out, in, size_t(h.width) * 3);
        } else if (st.bits == 8) {
          for (uint32_t x = 0; x < h.width; ++x) std::memcpy(out + 3 * size_t(x), in + size_t(st.samples) * x, 3);
        } else {
          for (uint32_t x = 0; x < h.width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
              uint16_t v;
              std::memcpy(&v, in + 2 * (size_t(st.samples) * x + c), 2);
              out[3 * x + c] = uint8_t((uint32_t(v) * 255 + 32767) / 65535);
            }
          }
        }
        break;
    }
  }
  return Status::Ok();
}
