/*
 * Serves one directory of a TIFF, from a file or from memory, as top-down rows of bits, palette
 * indices, gray bytes or RGB bytes. Open and OpenBytes make a fresh State and leave the work to
 * Rewind, which opens the TIFF, reads the layout, picks a row kind and sizes the buffers. ReadRows
 * then moves State::row forward, taking each row by one of two paths: stored scanlines or tiles
 * unpacked here, or bands decoded by libtiff's RGBA reader. Rewind must have succeeded before rows
 * are read, because both paths rely on header_ and the buffers it set up.
 */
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
    // Seek may leave the position past the end; without this test the subtraction below would wrap
    // to a huge count.
    if (m->at >= m->size) return 0;
    const size_t got = std::min<uint64_t>(uint64_t(n), m->size - m->at);
    std::memcpy(buf, m->data + m->at, got);
    m->at += got;
    return tmsize_t(got);
  }
  static tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryInput* m = static_cast<MemoryInput*>(h);
    // `off` is unsigned, so a backward seek arrives as a wrapped value and the sum wraps back:
    // from 100, an offset of -20 lands on 80. SEEK_SET takes the base 0.
    const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    m->at = base + off;
    return m->at;
  }
  // The bytes belong to the caller, so there is nothing to release.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryInput*>(h)->size; }
  // Returning 0 says the input cannot be mapped, and libtiff falls back on Read and Seek.
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

// Opens a TIFF for reading: the file at `path`, or `memory` when it holds
// bytes.
TIFF* OpenForReading(const std::string& path, MemoryInput* memory) {
  if (memory->data == nullptr) return TIFFOpen(path.c_str(), "r");
  memory->at = 0;
  // libtiff keeps `memory` as its handle and passes it to each callback, so the struct must stay
  // at its address until TIFFClose.
  return TIFFClientOpen("standard input", "r", memory, MemoryInput::Read, MemoryInput::Write, MemoryInput::Seek,
                        MemoryInput::Close, MemoryInput::Size, MemoryInput::Map, MemoryInput::Unmap);
}

// The layout fields of a directory that decide how its rows are read.
struct Layout {
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t extra = 0;  // extra samples (alpha)
};

// The resolution of the directory in dots per inch, when it has a
// plausible one.
void ReadResolution(TIFF* tif, SourceHeader* h) {
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // Without a unit the two numbers give just the pixel's aspect ratio, so they are not taken as a
  // density.
  if (unit != RESUNIT_NONE && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1 &&
      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1 && xres > 0 && yres > 0) {
    // Dots per centimetre become dots per inch: 118.11 * 2.54 rounds to 300.
    const double per = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    // The bound also rejects infinities and keeps the rounded value within 32 bits; otherwise the
    // header's resolution is left as it was.
    if (xres * per < 1e6 && yres * per < 1e6) {
      h->xDpi = uint32_t(std::lround(xres * per));
      h->yDpi = uint32_t(std::lround(yres * per));
    }
  }
}

// The colour map of a palette directory of `bits` bits into `h`.
Status ReadColourMap(TIFF* tif, uint16_t bits, SourceHeader* h) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1) {
    return Status::Message("the palette page has no colour map");
  }
  // ChooseRows sends at most 8 bits here, so there are at most 256 entries; 4 bits give 16 entries
  // and 48 palette bytes.
  const size_t n = size_t(1) << bits;
  // Some writers store the map at 8 bits.
  bool eight = true;
  // One value of 256 or more anywhere proves a 16-bit map. The choice is made for the map as a
  // whole, since a dark entry of a 16-bit map may by itself look like an 8-bit one.
  for (size_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
  h->kind = RowKind::Index8;
  h->palette.resize(3 * n);
  for (size_t i = 0; i < n; ++i) {
    h->palette[3 * i] = uint8_t(eight ? r[i] : r[i] >> 8);
    h->palette[3 * i + 1] = uint8_t(eight ? g[i] : g[i] >> 8);
    h->palette[3 * i + 2] = uint8_t(eight ? b[i] : b[i] >> 8);
  }
  return Status::Ok();
}

// A stored 1-bit row as Bits1: a set bit white, the padding bits zero.
void UnpackBits(const uint8_t* in, uint8_t* out, const SourceHeader& h, bool white0) {
  const size_t bytes = h.rowBytes();
  for (size_t b = 0; b < bytes; ++b) out[b] = white0 ? uint8_t(~in[b]) : in[b];
  // Done after the inversion, which would turn zero padding into ones. For a width of 10 the mask
  // is 0xFF00 >> 2, whose low byte 0xC0 keeps the two pixels in the last byte.
  if (h.width % 8 != 0) out[bytes - 1] = uint8_t(out[bytes - 1] & (0xFF00u >> (h.width % 8)));
}

// A stored row of `bytes` bytes of one sample of `bits` (1 to 8, or 16) as
// a byte a pixel: the index itself for Index8, the level scaled to 8 bits
// for Gray8.
void UnpackSamples(const uint8_t* in, size_t bytes, uint8_t* out, const SourceHeader& h, uint32_t bits, bool white0) {
  const uint32_t max = bits == 16 ? 65535u : (1u << bits) - 1;
  for (uint32_t x = 0; x < h.width; ++x) {
    uint32_t v;
    if (bits == 16) {
      uint16_t w;
      // libtiff has already put 16-bit samples into the machine's byte order, so the two bytes are
      // copied as they are.
      std::memcpy(&w, in + 2 * size_t(x), 2);
      v = w;
    } else if (bits == 8) {
      v = in[x];
    } else {
      // Samples of 3, 5, 6 or 7 bits cross into the next byte.
      const size_t bit = size_t(x) * bits;
      const size_t at = bit / 8;
      // Two bytes form a 16-bit window that holds any sample of up to 7 bits. With 3 bits and x =
      // 2, the sample starts at bit 6 and a shift of 7 brings it down. Past the row's last byte
      // zeros stand in, so nothing is read beyond the buffer.
      const uint32_t pair = uint32_t(in[at]) << 8 | (at + 1 < bytes ? in[at + 1] : 0u);
      v = (pair >> (16 - bits - bit % 8)) & max;
    }
    if (h.kind == RowKind::Index8) {
      out[x] = uint8_t(v);
    } else {
      // Adding half of `max` rounds to nearest: a 4-bit 7 gives (1785 + 7) / 15 = 119, and a
      // 16-bit 32768 gives 128. The largest 16-bit product still fits in 32 bits.
      uint32_t level = (v * 255 + max / 2) / max;
      out[x] = uint8_t(white0 ? 255 - level : level);
    }
  }
}

// A stored RGB row of `samples` samples of 8 or 16 bits as Rgb8, the extra
// samples dropped.
void UnpackRgb(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t samples, uint32_t bits) {
  if (samples == 3 && bits == 8) {
    std::memcpy(out, in, size_t(width) * 3);
  } else if (bits == 8) {
    // Steps by the whole stored pixel but copies its first three samples, which leaves the extra
    // ones behind.
    for (uint32_t x = 0; x < width; ++x) std::memcpy(out + 3 * size_t(x), in + size_t(samples) * x, 3);
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        uint16_t v;
        std::memcpy(&v, in + 2 * (size_t(samples) * x + c), 2);
        out[3 * x + c] = uint8_t((uint32_t(v) * 255 + 32767) / 65535);
      }
    }
  }
}

}  // namespace

bool LooksLikeTiff(const uint8_t* head, size_t n) {
  // The version number after the byte-order mark is 42 for classic TIFF and 43 for BigTIFF, its
  // two bytes in the order the mark announces.
  if (n < 4) return false;
  return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

// What one open page needs between calls. libtiff's handle may point at `memory` in here, so the
// State has to stay put while `tif` is open; the destructor closes it before the members go.
struct TiffPageSource::State {
  TIFF* tif = nullptr;
  std::string path;
  // Null data means that the TIFF is opened by `path`.
  MemoryInput memory;
  int32_t index = 0;
  bool opened = false;
  // How rows are taken: scanlines as stored (then unpacked), or through
  // libtiff's RGBA reader a band at a time for every other layout.
  bool scanlines = true;
  // Tiled: a row of tiles held, rows put together from it.
  bool tiled = false;
  // tilesAt is the page row at which the held row of tiles starts; tilesHeld is a flag, 0 until
  // one has been decoded.
  uint32_t tileWidth = 0, tileHeight = 0, tilesAt = 0, tilesHeld = 0;
  size_t tileRowBytes = 0;
  std::vector<uint8_t> tiles;
  uint16_t bits = 1, samples = 1, photometric = 0;
  // The next row to hand out, from 0; ReadRows advances it and Rewind resets it.
  uint32_t row = 0;
  std::vector<uint8_t> line;
  // RGBA: the band decoded and where it starts.
  std::vector<uint32_t> band;
  // bandRows is the room in `band`, bandAt the page row it starts at, and bandHeld how many rows
  // were decoded into it, fewer at the page's end.
  uint32_t bandRows = 0, bandAt = 0, bandHeld = 0;

  ~State() {
    if (tif != nullptr) TIFFClose(tif);
  }

  // The steps of a (re)start: the directory's size and layout, then the
  // kind its rows come as and how they are read, then the buffers.
  Status ReadLayout(SourceHeader* h, Layout* layout);
  Status ChooseRows(const Layout& layout, SourceHeader* h);
  Status StartBands(const SourceHeader& h);
  Status StartLines(const SourceHeader& h);

  // One row of the page into `out`, as `h` says.
  Status ReadBandRow(const SourceHeader& h, const std::string& where, uint8_t* out);
  Status ReadStoredRow(const SourceHeader& h, const std::string& where, uint8_t* out);
  Status ReadLine(const std::string& where);
  void UnpackLine(const SourceHeader& h, uint8_t* out) const;
};

Status TiffPageSource::State::ReadLayout(SourceHeader* h, Layout* layout) {
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h->height);
  // The defaulted getters supply the standard's value when a tag is absent, such as 1 bit and 1
  // sample, so members left from an earlier pass are overwritten.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout->sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &layout->extra, &extraTypes);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  // Later steps count on a page of at least one row and column: StartBands divides by a strip
  // height capped at the page's height.
  if (h->width == 0 || h->height == 0) return Status::Message("the page is empty");
  ReadResolution(tif, h);
  return Status::Ok();
}

// Picks the cheapest path that can represent the page. The tests run from the narrowest form
// outward, and whatever matches none goes to the RGBA reader: gray with alpha, YCbCr, CMYK or
// colours in separate planes, for example.
Status TiffPageSource::State::ChooseRows(const Layout& layout, SourceHeader* h) {
  const bool oneSample = samples - layout.extra == 1 && layout.planar == PLANARCONFIG_CONTIG;
  const bool plain = layout.sampleFormat == SAMPLEFORMAT_UINT;
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  scanlines = true;
  // The planar setting does not matter here, as a single sample lies the same way in both
  // arrangements.
  if (plain && samples == 1 && gray && bits == 1) {
    h->kind = RowKind::Bits1;
  } else if (plain && oneSample && samples == 1 && photometric == PHOTOMETRIC_PALETTE && bits <= 8) {
    return ReadColourMap(tif, bits, h);
  } else if (plain && samples == 1 && gray && (bits == 2 || bits == 4 || bits == 8 || bits == 16)) {
    h->kind = RowKind::Gray8;
  } else if (plain && layout.planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_RGB &&
             (bits == 8 || bits == 16) && samples >= 3) {
    // Extra samples (alpha) are dropped, the colours left as stored.
    h->kind = RowKind::Rgb8;
  } else {
    h->kind = RowKind::Rgb8;
    scanlines = false;
    return StartBands(*h);
  }
  return Status::Ok();
}

Status TiffPageSource::State::StartBands(const SourceHeader& h) {
  char why[1024] = {};
  // Asked before allocating, so that an unsupported layout is refused at opening with libtiff's
  // reason. libtiff expects room for 1024 characters in `why`.
  if (TIFFRGBAImageOK(tif, why) != 1) return Status::Message(std::string("the page cannot be read: ") + why);
  // Bands as the file's strips or tiles fall, so that none is decoded twice.
  uint32_t per = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &per);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per);
  }
  // A missing strip height defaults to the largest 32-bit number, which the page's height caps;
  // the lower bound of 1 guards the division below.
  per = std::min(h.height, std::max<uint32_t>(per, 1));
  // A whole number of strips, up to 64 rows unless one strip is taller: 24 rows a strip give 48,
  // while 100 give 100. Each band thus starts where a strip or tile does.
  bandRows = per * std::max<uint32_t>(1, 64 / per);
  bandRows = std::min(bandRows, h.height);
  // Computed in 64 bits so the product cannot wrap. The limit is 64 Mi pixels, which is 256 MiB at
  // four bytes each.
  if (uint64_t(bandRows) * h.width > (uint64_t(64) << 20)) {
    return Status::Message("the page's strips or tiles are too large to read");
  }
  band.assign(size_t(bandRows) * h.width, 0);
  bandAt = 0;
  bandHeld = 0;
  return Status::Ok();
}

Status TiffPageSource::State::StartLines(const SourceHeader& h) {
  // Runs after ChooseRows, which sets `scanlines`. For an RGBA page neither branch applies, since
  // StartBands has made its buffer.
  tiled = scanlines && TIFFIsTiled(tif);
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    tileRowBytes = size_t(TIFFTileRowSize64(tif));
    // Rounds up to whole tiles: a width of 1000 with tiles of 256 needs 4. The divisor is kept
    // from zero because the tile size is checked afterwards.
    const uint64_t across = (uint64_t(h.width) + tileWidth - 1) / std::max<uint32_t>(tileWidth, 1);
    const uint64_t bytes = across * uint64_t(TIFFTileSize64(tif));
    if (tileWidth == 0 || tileHeight == 0 || tileRowBytes == 0 || bytes == 0 || bytes > (uint64_t(256) << 20)) {
      return Status::Message("the page's tiles are too large to read");
    }
    tiles.assign(size_t(bytes), 0);
    // Holds the full width of the tiles, beyond the page's right edge; the unpackers stop at the
    // page's width. ReadLine gets the number of tiles across back from this size.
    line.assign(size_t(across) * tileRowBytes, 0);
    tilesHeld = 0;
  } else if (scanlines) {
    // The header says how long a row is: a page's rows are far shorter
    // than this, and a longer one is refused before it is allocated.
    const uint64_t bytes = TIFFScanlineSize64(tif);
    if (bytes == 0 || bytes > (uint64_t(64) << 20)) return Status::Message("the page's rows are too long to read");
    line.assign(size_t(bytes), 0);
  }
  return Status::Ok();
}

Status TiffPageSource::State::ReadBandRow(const SourceHeader& h, const std::string& where, uint8_t* out) {
  // Rows are asked for in rising order between rewinds, so passing the band's end is the one way
  // to leave it.
  if (row >= bandAt + bandHeld || bandHeld == 0) {
    TIFFRGBAImage img;
    char why[1024] = {};
    if (TIFFRGBAImageBegin(&img, tif, 0, why) != 1) {
      return Status::Message(std::string("the page cannot be read: ") + why).Within(where);
    }
    // libtiff's default puts the bottom row first, which would turn each band upside down.
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.row_offset = int(row);
    img.col_offset = 0;
    // The last band may be short: with 1000 rows in bands of 64, the one at row 960 holds 40.
    const uint32_t n = std::min(bandRows, h.height - row);
    const int ok = TIFFRGBAImageGet(&img, band.data(), h.width, n);
    // Ended before the result is looked at, so a failed decode also frees what Begin allocated.
    TIFFRGBAImageEnd(&img);
    if (ok != 1) return TiffFailure("the page's data cannot be decoded").Within(where);
    bandAt = row;
    bandHeld = n;
  }
  const uint32_t* px = band.data() + size_t(row - bandAt) * h.width;
  for (uint32_t x = 0; x < h.width; ++x) {
    out[3 * x] = uint8_t(TIFFGetR(px[x]));
    out[3 * x + 1] = uint8_t(TIFFGetG(px[x]));
    out[3 * x + 2] = uint8_t(TIFFGetB(px[x]));
  }
  return Status::Ok();
}

Status TiffPageSource::State::ReadLine(const std::string& where) {
  if (!tiled) {
    // Rows are taken in sequence, which lets libtiff decode a compressed strip straight through.
    if (TIFFReadScanline(tif, line.data(), row, 0) < 0) {
      return TiffFailure("the page's data cannot be decoded").Within(where + " row " + std::to_string(row + 1));
    }
    return Status::Ok();
  }
  const size_t tileBytes = size_t(TIFFTileSize64(tif));
  const uint32_t across = uint32_t(line.size() / tileRowBytes);
  // A row of tiles is decoded once and serves tileHeight page rows. With a height of 256, row 300
  // loads the tiles starting at row 256 and is found 44 rows down in them.
  if (tilesHeld == 0 || row >= tilesAt + tileHeight) {
    tilesAt = row - row % tileHeight;
    for (uint32_t c = 0; c < across; ++c) {
      // libtiff finds a tile by the page coordinates of a pixel in it, hence the column times the
      // tile width.
      if (TIFFReadTile(tif, tiles.data() + tileBytes * c, c * tileWidth, tilesAt, 0, 0) < 0) {
        return TiffFailure("the page's data cannot be decoded").Within(where + " row " + std::to_string(row + 1));
      }
    }
    tilesHeld = 1;
  }
  const size_t within = size_t(row - tilesAt) * tileRowBytes;
  for (uint32_t c = 0; c < across; ++c) {
    // Tiles lie one after another in `tiles`, so a page row is gathered from the same depth in
    // each and laid end to end.
    std::memcpy(line.data() + tileRowBytes * c, tiles.data() + tileBytes * c + within, tileRowBytes);
  }
  return Status::Ok();
}

void TiffPageSource::State::UnpackLine(const SourceHeader& h, uint8_t* out) const {
  // Matters for bits and gray; UnpackSamples does not apply it to palette indices.
  const bool white0 = photometric == PHOTOMETRIC_MINISWHITE;
  switch (h.kind) {
    case RowKind::Bits1:
      UnpackBits(line.data(), out, h, white0);
      break;
    case RowKind::Index8:
    case RowKind::Gray8:
      UnpackSamples(line.data(), line.size(), out, h, bits, white0);
      break;
    case RowKind::Rgb8:
      UnpackRgb(line.data(), out, h.width, samples, bits);
      break;
  }
}

Status TiffPageSource::State::ReadStoredRow(const SourceHeader& h, const std::string& where, uint8_t* out) {
  Status s = ReadLine(where);
  if (s.ok()) UnpackLine(h, out);
  return s;
}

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
  // Before the TIFF is opened, so that the words of a failed open are kept for TiffFailure.
  InstallTiffHandlers();
  MemoryInput memory;
  memory.data = bytes;
  memory.size = size;
  TIFF* tif = OpenForReading(path, &memory);
  if (tif == nullptr) return TiffFailure("is not a TIFF libtiff can read");
  directories->clear();
  int32_t n = 0;
  // Opening has already loaded the first directory, so it is examined before moving on.
  do {
    uint32_t type = 0;
    // A directory without the tag counts as a page. `n` also counts the skipped ones, so page,
    // thumbnail, page yields 0 and 2, the indices Open takes.
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) != 1 || (type & FILETYPE_REDUCEDIMAGE) == 0) {
      directories->push_back(n);
    }
    ++n;
  } while (TIFFReadDirectory(tif) == 1);
  // Must come before the return, as the handle may point at the local `memory`.
  TIFFClose(tif);
  if (directories->empty()) return Status::Message("holds thumbnails only");
  return Status::Ok();
}

Status TiffPageSource::Open(const std::string& path, int32_t index) {
  InstallTiffHandlers();
  // Replacing the State closes a TIFF opened earlier and clears `opened`, so the new page's own
  // resolution is used.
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
  // The pointer is overwritten right after, with null if opening fails, so the destructor cannot
  // close the same handle twice.
  if (st.tif != nullptr) TIFFClose(st.tif);
  st.tif = OpenForReading(st.path, &st.memory);
  const std::string where = "page " + std::to_string(st.index + 1);
  if (st.tif == nullptr) return TiffFailure("is not a TIFF libtiff can read");
  if (TIFFSetDirectory(st.tif, tdir_t(st.index)) != 1) return TiffFailure("has no such page").Within(where);
  SourceHeader h;
  Layout layout;
  // Each step uses what the one before it found: the choice of rows needs the bits and
  // photometric, and the buffers need the choice. header_ is replaced once all have succeeded.
  Status s = st.ReadLayout(&h, &layout);
  if (s.ok()) s = st.ChooseRows(layout, &h);
  if (s.ok()) s = st.StartLines(h);
  if (!s.ok()) return s.Within(where);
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
  // `row` cannot pass the height because of this very check, so the subtraction does not wrap. A
  // request that is too long fails before any row is written.
  if (count > h.height - st.row) return Status::Message("rows asked for beyond the page's end").Within(where);
  // `row` moves on after a row succeeds, so on a failure it still names the row that failed.
  for (uint32_t i = 0; i < count; ++i, ++st.row) {
    uint8_t* out = rows + stride * i;
    Status s = st.scanlines ? st.ReadStoredRow(h, where, out) : st.ReadBandRow(h, where, out);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}
