// Throughput of the host library's PCX codec on three synthetic images, as a
// host uses it: coded bytes fed in 64 KiB pieces, each finished line
// unpacked into the host's pixels; and pixels packed and coded line by line.
// For scale it also times a plain byte-at-a-time scan-line loop and, on the
// files it writes, Pillow's Image.open().load() and save() in-process.
//
//   qor_codec_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/qortiffn/pcx_codec.h"
#include "qorpcx/format.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The kind settles both the coded form and the bytes a pixel takes in memory: Rgb is three planes
// of 8 bits and 3 bytes, PaletteRgb one plane of 8 bits and 1 byte, Gray1 one plane of 1 bit and
// still 1 byte.
enum class Kind { Rgb, PaletteRgb, Gray1 };

struct Picture {
  const char* name;
  Kind kind;
  uint32_t width, lines;
  Bytes pixels;   // RGB, palette indices or 0/255 gray
  Bytes palette;  // 768 bytes for the palette image
  uint32_t bits() const { return kind == Kind::Gray1 ? 1 : 8; }
  uint32_t planes() const { return kind == Kind::Rgb ? 3 : 1; }
  uint32_t bytesPerLine() const { return PcxBytesPerLine(width, bits()); }
  // Size after decoding, not the size of pixels: a palette picture grows to RGB, so 6000 x 6000
  // indices (36,000,000 bytes) decode to 108,000,000. Decode derives its row length from a buffer
  // of this size.
  size_t outBytes() const { return size_t(width) * lines * (kind == Kind::Gray1 ? 1 : 3); }
  double mpix() const { return double(width) * lines / 1e6; }
};

// A linear congruential generator modulo 2^32. Fixed seeds give the same pictures on each run,
// which keeps timings comparable. The low bits of such a state repeat quickly (the lowest just
// alternates), so Next drops eight and returns 24 bits.
struct Lcg {
  uint32_t s;
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// Saturates where a plain cast would wrap: a gradient value of 0 with noise of -2 stays 0 and does
// not become 254.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Smooth gradients with a little noise: short runs, many bytes of 0xC0 and
// above.
Picture MakePhoto(uint32_t w, uint32_t h) {
  Picture p{"24-bit photo", Kind::Rgb, w, h, Bytes(size_t(w) * h * 3), {}};
  Lcg rng{1};
  uint8_t* o = p.pixels.data();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t n = rng.Next();
      const int base = int((x + y) % 512);
      // A triangle wave: 255 and 256 both give 255, and 511 comes back to 0, so the third channel
      // has no jump where the diagonal repeats.
      const int ramp = base < 256 ? base : 511 - base;
      *o++ = Clamp(int(x * 255 / w) + int(n % 5) - 2);
      *o++ = Clamp(int(y * 255 / h) + int(n >> 3 & 3) - 1);
      *o++ = Clamp(ramp + int(n >> 6 & 7) - 3);
    }
  }
  return p;
}

// A quantised photo: bands of indices a few dozen pixels wide, broken by
// dithering.
Picture MakePalette(uint32_t w, uint32_t h) {
  Picture p{"8-bit palette", Kind::PaletteRgb, w, h, Bytes(size_t(w) * h), Bytes(768)};
  Lcg rng{2};
  // The colours are drawn from the same generator as the dither below, so a change to the number
  // of draws here changes the pixels too.
  for (size_t i = 0; i < 768; ++i) p.palette[i] = static_cast<uint8_t>(rng.Next());
  uint8_t* o = p.pixels.data();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // At x = 100, y = 62 this is 4 + 2 + 0 = 6. About one pixel in five then takes the next
      // index, which breaks the 23-pixel runs; index 255 plus one wraps to 0 in the cast.
      const uint32_t band = (x / 23 + y / 31 + (x * y) / 40000) % 256;
      *o++ = static_cast<uint8_t>(band + (rng.Next() % 5 == 0 ? 1 : 0));
    }
  }
  return p;
}

// A fax page: white, with lines of text-like black marks.
Picture MakeFax(uint32_t w, uint32_t h) {
  Picture p{"1-bit fax", Kind::Gray1, w, h, Bytes(size_t(w) * h, 255), {}};
  Lcg rng{3};
  // The arithmetic is unsigned, so the page has to be at least 400 lines high and 600 pixels wide
  // for these limits to hold. Lines of text start every 90 lines, glyphs every 48 pixels.
  for (uint32_t top = 400; top + 60 < h - 400; top += 90) {
    for (uint32_t left = 600; left + 40 < w - 600; left += 48) {
      if (rng.Next() % 7 == 0) continue;  // a space
      // A glyph: a few strokes in a 36 x 60 cell.
      for (int stroke = 0; stroke < 3; ++stroke) {
        // One draw supplies the direction, start and length of a stroke. A vertical stroke ends at
        // most 49 + 38 = 87 lines below top, within the 90-line pitch; a horizontal one can reach
        // 67 pixels right of left and run into the next cell.
        const uint32_t r = rng.Next();
        const bool vertical = r & 1;
        const uint32_t x0 = left + r % 30, y0 = top + (r >> 5) % 50;
        const uint32_t len = 10 + (r >> 11) % 30;
        for (uint32_t k = 0; k < len; ++k) {
          for (uint32_t t = 0; t < 5; ++t) {
            const uint32_t x = vertical ? x0 + t : x0 + k, y = vertical ? y0 + k : y0 + t;
            if (x < w && y < h) p.pixels[size_t(y) * w + x] = 0;
          }
        }
      }
    }
  }
  return p;
}

// Packs and codes every line; returns the coded size.
size_t Encode(const Picture& p, Bytes& coded) {
  const uint32_t bpl = p.bytesPerLine(), planes = p.planes();
  // Room for the worst case of one line. Each call to PcxEncodeLine is given this much space,
  // whatever the line turns out to need.
  const size_t bound = PcxEncodeBound(bpl, planes);
  const size_t pixelBytes = p.kind == Kind::Rgb ? 3 : 1;
  Bytes line(size_t(bpl) * planes);
  size_t at = 0;
  for (uint32_t y = 0; y < p.lines; ++y) {
    const uint8_t* src = p.pixels.data() + size_t(y) * p.width * pixelBytes;
    if (p.kind == Kind::Gray1) {
      PcxPackGray(src, p.width, 1, bpl, line.data());
    } else {
      PcxPackLine(src, p.width, 8, planes, bpl, line.data());
    }
    // The buffer only grows, and it ends up longer than the coded data, so callers must use the
    // returned size and not coded.size(). A second pass over the same picture finds the room
    // already there and allocates nothing, which keeps the timed runs to packing and coding.
    if (coded.size() < at + bound) coded.resize(at + bound);
    size_t written = 0;
    PcxEncodeLine(line.data(), bpl, planes, coded.data() + at, bound, &written);
    // The next line starts right behind the bytes just written, so the coded lines form one stream
    // without gaps.
    at += written;
  }
  return at;
}

// Decodes from 64 KiB pieces and unpacks every line into `out`.
bool Decode(const Picture& p, const Bytes& coded, size_t size, Bytes& out) {
  const uint32_t bpl = p.bytesPerLine(), planes = p.planes();
  PcxDecoder dec;
  if (PcxDecodeInit(&dec, bpl, planes, p.lines) != PCX_OK) return false;
  Bytes line(dec.lineBytes);
  // Relies on the caller having sized out with outBytes(): 108,000,000 bytes over 6000 lines make
  // rows of 18,000.
  const size_t rowBytes = out.size() / p.lines;
  uint8_t* row = out.data();
  const size_t kPiece = 64 * 1024;
  for (size_t off = 0; off < size; off += kPiece) {
    const uint8_t* data = coded.data() + off;
    size_t n = std::min(kPiece, size - off);
    // One piece may finish many lines, and a line may span two pieces. Each call reports how much
    // it used and at most one finished line, which must be unpacked before the next call because
    // the line buffer is reused. A line ending exactly with the piece leads to one more call with
    // n at 0.
    for (;;) {
      size_t used = 0;
      const int32_t r = PcxDecodeFeed(&dec, data, n, &used, line.data());
      data += used;
      n -= used;
      if (r != PCX_LINE_READY) break;
      switch (p.kind) {
        case Kind::Rgb: PcxUnpackLine(line.data(), bpl, 8, 3, p.width, row); break;
        case Kind::PaletteRgb: PcxUnpackPalette(line.data(), bpl, 8, p.width, p.palette.data(), row); break;
        case Kind::Gray1: PcxUnpackGray(line.data(), bpl, 1, p.width, row); break;
      }
      row += rowBytes;
    }
  }
  // The loop above does not tell errors from a need for more input; the result of the whole decode
  // is taken here.
  return PcxDecodeEnd(&dec, nullptr) == PCX_OK;
}

// The plain loop: one coded byte at a time, then one pixel at a time.
bool DecodePlain(const Picture& p, const Bytes& coded, size_t size, Bytes& out) {
  const uint32_t bpl = p.bytesPerLine(), planes = p.planes();
  const size_t lineBytes = size_t(bpl) * planes;
  Bytes line(lineBytes);
  const uint8_t* in = coded.data();
  const uint8_t* end = in + size;
  uint8_t* row = out.data();
  for (uint32_t y = 0; y < p.lines; ++y) {
    size_t x = 0;
    while (x < lineBytes && in < end) {
      const uint8_t b = *in++;
      // The two top bits mark a run and the low six give its length: C5 10 stands for five bytes
      // of 10. A literal of C0 or above therefore has to be coded as a run, as C1 F0 for a single
      // F0.
      if (b >= 0xC0) {
        if (in == end) return false;
        const uint8_t v = *in++;
        // A run is cut at the end of the line and its remainder dropped, so no run carries over
        // into the next line.
        for (int n = b & 0x3F; n > 0 && x < lineBytes; --n) line[x++] = v;
      } else {
        line[x++] = b;
      }
    }
    if (x < lineBytes) return false;
    for (uint32_t i = 0; i < p.width; ++i) {
      switch (p.kind) {
        case Kind::Rgb:
          // The planes lie one after another in the line, each bpl bytes long. Stepping by bpl and
          // not by width skips the padding at the end of a plane.
          for (uint32_t c = 0; c < 3; ++c) *row++ = line[c * bpl + i];
          break;
        case Kind::PaletteRgb:
          for (uint32_t c = 0; c < 3; ++c) *row++ = p.palette[line[i] * 3 + c];
          break;
        // The leftmost pixel is the top bit: pixel 10 is bit 5 of byte 1. A set bit is white.
        case Kind::Gray1:
          *row++ = (line[i >> 3] >> (7 - (i & 7)) & 1) ? 255 : 0;
          break;
      }
    }
  }
  return true;
}

// Keeps the shortest run in seconds, the one least disturbed by other load. The start value is
// larger than any real time, so the first run replaces it.
template <typename F>
double Best(int reps, F&& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

// Low byte first, as PCX stores its words: 5999 (hex 176F) becomes 6F 17. Values above 65535 lose
// their upper bits.
void Put16(Bytes& d, size_t at, uint32_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Takes size separately because the buffer from Encode is longer than the data in it.
void WritePcx(const fs::path& path, const Picture& p, const Bytes& coded, size_t size) {
  Bytes h(PCX_HEADER_BYTES, 0);
  h[0] = PCX_MANUFACTURER, h[1] = PCX_VERSION_3_0, h[2] = PCX_ENCODING_RLE, h[3] = static_cast<uint8_t>(p.bits());
  // The window's left and top stay 0 from the fill, and its right and bottom are inclusive, hence
  // the minus one.
  Put16(h, 8, p.width - 1);
  Put16(h, 10, p.lines - 1);
  Put16(h, 12, 200);
  Put16(h, 14, 200);
  // The header's colour table starts at offset 16 with 3 bytes an entry, so entry 1 is bytes 19 to
  // 21; entry 0 stays black from the zero fill.
  std::fill(h.begin() + 19, h.begin() + 22, 255);  // 1 bit: entry 1 white
  h[65] = static_cast<uint8_t>(p.planes());
  Put16(h, 66, p.bytesPerLine());
  Put16(h, 68, 1);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(h.data()), PCX_HEADER_BYTES);
  f.write(reinterpret_cast<const char*>(coded.data()), static_cast<std::streamsize>(size));
  // The 256-colour palette has to come last, since readers look for its mark at a fixed distance
  // from the end of the file.
  if (!p.palette.empty()) {
    f.put(PCX_TRAILER_MARK);
    f.write(reinterpret_cast<const char*>(p.palette.data()), PCX_TRAILER_PALETTE_BYTES);
  }
}

// Image.open() is lazy and a loaded image keeps its pixels, so the file is opened anew for each
// timed load. Saving uses the image already loaded and writes to memory, which leaves decoding and
// the disk out of it. Lifting MAX_IMAGE_PIXELS lets the 256-megapixel fax through Pillow's size
// check.
const char kPillowTimer[] = R"PY(
import io, sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
reps = int(sys.argv[1])
for path in sys.argv[2:]:
    load = save = 1e30
    for _ in range(reps):
        t = time.perf_counter(); im = Image.open(path); im.load(); load = min(load, time.perf_counter() - t)
    for _ in range(reps):
        out = io.BytesIO(); t = time.perf_counter(); im.save(out, 'PCX'); save = min(save, time.perf_counter() - t)
    print(path, load, save, flush=True)
)PY";

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and the maximum turns that into one repetition.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("qor_codec_bench_" + std::to_string(rd()));
  fs::create_directories(dir);

  std::printf("building images...\n");
  std::vector<Picture> pictures;
  pictures.push_back(MakePhoto(6000, 6000));
  pictures.push_back(MakePalette(6000, 6000));
  pictures.push_back(MakeFax(16000, 16000));

  struct Row {
    double decode, plain, encode;
    size_t coded;
    fs::path file;
  };
  std::vector<Row> rows;
  bool ok = true;
  for (const Picture& p : pictures) {
    Bytes coded;
    const size_t size = Encode(p, coded);  // also sizes the buffer
    Row r{};
    r.coded = size;
    r.encode = Best(reps, [&] { Encode(p, coded); });
    Bytes out(p.outBytes());
    r.decode = Best(reps, [&] { ok &= Decode(p, coded, size, out); });
    // Decoding what we coded gives the picture back.
    if (p.kind == Kind::PaletteRgb) {
      // The decoder returns colours, so they are compared through the palette and not as indices.
      // Testing ok in the condition stops at the first difference and also keeps an earlier
      // failure from being overwritten.
      for (size_t i = 0; i < p.pixels.size() && ok; ++i) {
        ok = std::memcmp(&out[i * 3], &p.palette[p.pixels[i] * 3], 3) == 0;
      }
    } else {
      ok &= out == p.pixels;
    }
    Bytes plainOut(p.outBytes());
    r.plain = Best(reps, [&] { ok &= DecodePlain(p, coded, size, plainOut); });
    ok &= plainOut == out;
    r.file = dir / (std::string(p.kind == Kind::Rgb ? "rgb" : p.kind == Kind::Gray1 ? "fax" : "pal") + ".pcx");
    WritePcx(r.file, p, coded, size);
    rows.push_back(r);
  }
  if (!ok) std::printf("WARNING: a decode did not give the picture back\n");

  // Pillow, in-process, on the files just written.
  std::map<std::string, std::pair<double, double>> pillow;
  {
    const fs::path script = dir / "timer.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(script) << kPillowTimer;
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' " + std::to_string(reps);
    for (const Row& r : rows) cmd += " '" + r.file.string() + "'";
    const fs::path results = dir / "pillow.txt";
    cmd += " > '" + results.string() + "'";
    std::printf("timing Pillow...\n");
    if (std::system(cmd.c_str()) != 0) std::printf("WARNING: Pillow timing failed\n");
    std::ifstream in(results);
    std::string path;
    double load = 0, save = 0;
    while (in >> path >> load >> save) pillow[path] = {load, save};
  }

  std::printf("\n%-28s %9s | %10s %10s %10s %7s | %10s %10s %7s\n", "image (Mpix/s)", "coded MB", "decode",
              "plain loop", "Pillow", "ratio", "encode", "Pillow", "ratio");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Picture& p = pictures[i];
    const Row& r = rows[i];
    char name[64];
    std::snprintf(name, sizeof name, "%s %ux%u%s", p.name, p.width, p.lines,
                  p.kind == Kind::PaletteRgb ? " ->RGB" : p.kind == Kind::Gray1 ? " ->gray" : "");
    // A picture without a Pillow result shows 0 for speed and ratio, which also avoids dividing by
    // zero; it does not affect the exit status.
    const auto it = pillow.find(r.file.string());
    const double pl = it != pillow.end() ? p.mpix() / it->second.first : 0;
    const double ps = it != pillow.end() ? p.mpix() / it->second.second : 0;
    const double dec = p.mpix() / r.decode, enc = p.mpix() / r.encode;
    std::printf("%-28s %9.1f | %10.0f %10.0f %10.0f %6.2fx | %10.0f %10.0f %6.2fx\n", name, r.coded / 1e6, dec,
                p.mpix() / r.plain, pl, pl > 0 ? dec / pl : 0, enc, ps, ps > 0 ? enc / ps : 0);
  }

  // The error_code form does not throw, so a directory that cannot be removed leaves the exit
  // status to the decode checks.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
