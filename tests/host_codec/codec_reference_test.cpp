// The codec against peer codecs: files written by Pillow and public sample
// files decode to the pixels Pillow (or, for 2 and 4 bits, which Pillow does
// not read, ImageMagick) sees, and files coded by us decode in the peers to
// the pixels we coded.
#include <gtest/gtest.h>

#include "host_codec/codec_peers.h"

namespace {

// Compares the codec with independent decoders in both directions. The Python script either makes
// PCX files or reads the ones it is given, and leaves raw pixel dumps and a listing in the scratch
// directory, which the Pillow tests use to pair dumps with files. Decoding runs from ParseHeader
// through DecodeInPieces to an unpack call per line; coding runs the other way, from packed lines
// to a header, coded data and sometimes a palette trailer. The order of the script's arguments
// ties its results to the inputs.
const char kPillowScript[] = R"PY(
import os, random, sys
from PIL import Image, ImageFile

def dump(im, base):
    # Pixels as the codec unpacks them: 1-bit as 0/255 gray, P as indices.
    raw = im.convert('L').tobytes() if im.mode == '1' else im.tobytes()
    with open(base + '.raw', 'wb') as f: f.write(raw)
    if im.mode == 'P':
        with open(base + '.rgb', 'wb') as f: f.write(im.convert('RGB').tobytes())
    return im.mode

def content(rnd, n):
    # Noise mixed with runs long enough to cross lines.
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.3: out += bytes([rnd.randrange(256)]) * rnd.randrange(2, 90)
        else: out.append(rnd.randrange(256))
    return bytes(out[:n])

cmd, out = sys.argv[1], sys.argv[2]
listing = []
if cmd == 'make':
    rnd = random.Random(7)
    for mode, w, h in [('1', 37, 23), ('1', 200, 5), ('1', 1, 3), ('L', 33, 17), ('L', 640, 4),
                       ('P', 101, 13), ('P', 1, 4), ('RGB', 23, 11), ('RGB', 5, 5), ('RGB', 300, 40)]:
        name = '%s_%dx%d' % (mode, w, h)
        if mode == '1':
            im = Image.frombytes('1', (w, h), content(rnd, (w + 7) // 8 * h))
        else:
            im = Image.frombytes(mode, (w, h), content(rnd, w * h * len(mode)))
            if mode == 'P': im.putpalette([rnd.randrange(256) for _ in range(768)])
        path = os.path.join(out, name + '.pcx')
        im.save(path)
        listing.append('%s %s' % (name, dump(Image.open(path), os.path.join(out, name))))
else:
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    for i, path in enumerate(sys.argv[3:]):
        listing.append('%d %s' % (i, dump(Image.open(path), os.path.join(out, str(i)))))
with open(os.path.join(out, cmd + '.txt'), 'w') as f: f.write('\n'.join(listing) + '\n')
)PY";

// "name mode" lines of a listing the script wrote.
std::vector<std::pair<std::string, std::string>> ReadListing(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> rows;
  // A file that can't be opened gives an empty list, so callers check the size before they use the
  // rows.
  std::ifstream in(file);
  std::string name, mode;
  while (in >> name >> mode) rows.emplace_back(name, mode);
  return rows;
}

std::string Samples(const char* name) { return std::string(QOR_SAMPLES_DIR) + "/" + name; }

// A file decoded by us: the lines the decoder completed, in the layout of
// Pillow's mode (or through `palette` into RGB when it is given).
struct OurPixels {
  Bytes pixels;
  uint32_t lines = 0;
  // Starts as a failure, so that an early return from DecodeFile can't pass for a finished decode:
  // the tests expect PCX_OK or PCX_ERR_TRUNCATED here.
  int32_t end = PCX_ERR_ARGUMENT;
};

OurPixels DecodeFile(const Bytes& file, const Bytes* palette = nullptr) {
  OurPixels out;
  const PcxInfo h = ParseHeader(file);
  // Larger files cross feed calls: 10000 coded bytes arrive as 4093, 4093 and 1814, so the decoder
  // has to carry its state over the cuts.
  const Decoded d = DecodeInPieces(CodedData(file), h.bytesPerLine, h.planes, h.lines, 4093);
  if (d.error || !d.inBounds) return out;
  out.end = d.end;
  out.lines = d.complete;
  const size_t lineBytes = size_t(h.bytesPerLine) * h.planes;
  // A palette or three planes give three bytes per pixel; otherwise one byte holds the gray value
  // or the index. The row leaves out the line's padding.
  const size_t pixelBytes = palette || h.planes == 3 ? 3 : 1;
  Bytes row(size_t(h.width) * pixelBytes);
  // Runs over the completed lines, not over the image's size, because DecodeInPieces appends a
  // partial line, filled with zeros, to the image of a truncated file.
  for (uint32_t y = 0; y < d.complete; ++y) {
    const uint8_t* line = d.image.data() + y * lineBytes;
    int32_t r;
    // The palette is tested first, since it is used with 2, 4 and 8 bits alike. Without one, a
    // 1-bit line becomes the 0 and 255 that the script dumps for mode 1.
    if (palette) {
      r = PcxUnpackPalette(line, h.bytesPerLine, h.bits, h.width, palette->data(), row.data());
    } else if (h.bits < 8) {
      r = PcxUnpackGray(line, h.bytesPerLine, h.bits, h.width, row.data());
    } else {
      r = PcxUnpackLine(line, h.bytesPerLine, h.bits, h.planes, h.width, row.data());
    }
    if (r != PCX_OK) {
      out.end = r;
      return out;
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.end());
  }
  return out;
}

// Codes `pixels` (in the layout of Pillow's mode) as a PCX file of ours.
Bytes EncodeFile(const std::string& mode, uint32_t width, uint32_t lines, const Bytes& pixels,
                 const Bytes& trailerPalette) {
  const uint32_t bits = mode == "1" ? 1 : 8;
  const uint32_t planes = mode == "RGB" ? 3 : 1;
  const uint32_t bytesPerLine = PcxBytesPerLine(width, bits);
  const size_t pixelBytes = planes == 3 ? 3 : 1;
  Bytes palette16(48, 0);
  // Entry 0 stays black and entry 1, bytes 3 to 5, becomes white, so a set bit in a 1-bit file
  // means white.
  std::fill(palette16.begin() + 3, palette16.begin() + 6, 255);
  Bytes file = MakeHeader(bits, planes, width, lines, bytesPerLine, palette16);
  Bytes image(size_t(bytesPerLine) * planes * lines);
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t* src = pixels.data() + size_t(y) * width * pixelBytes;
    uint8_t* line = image.data() + size_t(y) * bytesPerLine * planes;
    const int32_t r = bits == 1 ? PcxPackGray(src, width, 1, bytesPerLine, line)
                                : PcxPackLine(src, width, bits, planes, bytesPerLine, line);
    // An ASSERT_ macro returns without a value and so can't stand in a function that returns
    // Bytes; EXPECT_EQ records the failure in the running test and carries on.
    EXPECT_EQ(r, PCX_OK);
  }
  const Bytes coded = EncodeImage(image, bytesPerLine, planes, lines);
  file.insert(file.end(), coded.begin(), coded.end());
  if (!trailerPalette.empty()) {
    file.push_back(12);
    file.insert(file.end(), trailerPalette.begin(), trailerPalette.end());
  }
  return file;
}

// Three equal bytes per entry, from 0, 0, 0 up to 255, 255, 255. Pillow reads an 8-bit file with
// this trailer as mode L and one with other colours as mode P.
Bytes GrayRamp() {
  Bytes p(768);
  for (size_t i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
  return p;
}

TEST(Pillow, WhatPillowWritesDecodesToItsPixels) {
  ScratchDir dir;
  ASSERT_TRUE(RunPython(dir.path(), kPillowScript, "make " + Quote(dir.path())));
  const auto made = ReadListing(dir.path() / "make.txt");
  ASSERT_EQ(made.size(), 10u);
  for (const auto& [name, mode] : made) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFileBytes(dir.path() / (name + ".pcx"));
    const PcxInfo h = ParseHeader(file);
    const OurPixels ours = DecodeFile(file);
    EXPECT_EQ(ours.end, PCX_OK);
    // Comparing whole buffers also checks the number of lines. For mode P this compares indices;
    // the colours follow below.
    EXPECT_EQ(ours.pixels, ReadFileBytes(dir.path() / (name + ".raw")));
    if (mode == "P") {
      const Bytes palette(file.end() - 768, file.end());
      EXPECT_EQ(DecodeFile(file, &palette).pixels, ReadFileBytes(dir.path() / (name + ".rgb")));
    }
    EXPECT_EQ(h.bits, mode == "1" ? 1u : 8u);
  }
}

TEST(Pillow, WhatWeWriteDecodesInPillowToOurPixels) {
  ScratchDir dir;
  ASSERT_TRUE(RunPython(dir.path(), kPillowScript, "make " + Quote(dir.path())));
  const auto made = ReadListing(dir.path() / "make.txt");
  ASSERT_FALSE(made.empty());

  // Pillow's pixels, coded by us, read back by Pillow.
  std::string args = "read " + Quote(dir.path());
  std::vector<Bytes> sent;
  for (const auto& [name, mode] : made) {
    const Bytes theirs = ReadFileBytes(dir.path() / (name + ".pcx"));
    const PcxInfo h = ParseHeader(theirs);
    Bytes trailer;
    // The ramp keeps Pillow reporting mode L, which the comparison of modes below depends on. RGB
    // and 1-bit files go without a trailer.
    if (mode == "L") trailer = GrayRamp();
    if (mode == "P") trailer.assign(theirs.end() - 768, theirs.end());
    const Bytes pixels = ReadFileBytes(dir.path() / (name + ".raw"));
    const fs::path ours = dir.path() / ("ours_" + name + ".pcx");
    WriteFileBytes(ours, EncodeFile(mode, h.width, h.lines, pixels, trailer));
    args += " " + Quote(ours);
    // Kept in the order of args: the script names its dumps by argument index, so read[i], made[i]
    // and sent[i] belong to the same image.
    sent.push_back(pixels);
  }
  ASSERT_TRUE(RunPython(dir.path(), kPillowScript, args));
  const auto read = ReadListing(dir.path() / "read.txt");
  ASSERT_EQ(read.size(), made.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(made[i].first);
    EXPECT_EQ(read[i].second, made[i].second);
    EXPECT_EQ(ReadFileBytes(dir.path() / (read[i].first + ".raw")), sent[i]);
  }
}

// Files written by other programs, as Pillow reads them. GMARBLES.PCX lacks
// about 1.3 KB of its raster: the lines before the cut must still agree.
TEST(Pillow, SampleFilesDecodeToPillowsPixels) {
  const char* const files[] = {
      "ci/1plane1bppCompressed.pcx",
      "ci/1plane8bppCompressed.pcx",
      "ci/3plane8bppCompressed.pcx",
      "ci/Oregon_Scientific_DS6639_-_DSC_0307_-_small.pcx",
      "pil_odd_stride.pcx",   // bytesPerLine 371
      "pil_pil184.pcx",       // window at (1, 1)
      "sdl_sample.pcx",       // width 23, bytesPerLine 24
      "tm/CGA_BW.PCX",
      "tm/DARKSTAR.PCX",      // bytesPerLine 12 where 11 would do
      "tm/MARBLES.PCX",       // 24-bit, padded
      "tm/input.pcx",         // 24-bit with a palette trailer anyway
      "tm/no-palette-monochrome.pcx",
      "tm/GMARBLES.PCX",      // truncated
  };
  ScratchDir dir;
  std::string args = "read " + Quote(dir.path());
  for (const char* f : files) args += " " + Quote(Samples(f));
  ASSERT_TRUE(RunPython(dir.path(), kPillowScript, args));
  const auto read = ReadListing(dir.path() / "read.txt");
  ASSERT_EQ(read.size(), std::size(files));

  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const Bytes file = ReadFileBytes(Samples(files[i]));
    const PcxInfo h = ParseHeader(file);
    const OurPixels ours = DecodeFile(file);
    const Bytes theirs = ReadFileBytes(dir.path() / (read[i].first + ".raw"));
    // The script lets Pillow load truncated files, so its dump has the full size, while DecodeFile
    // returns only completed lines. Ours is then a prefix of theirs.
    const bool truncated = std::string(files[i]) == "tm/GMARBLES.PCX";
    EXPECT_EQ(ours.end, truncated ? PCX_ERR_TRUNCATED : PCX_OK);
    if (truncated) {
      // More than half the lines must be there, so that the prefix comparison below can't pass on
      // next to nothing.
      EXPECT_GT(ours.lines, h.lines / 2);
      EXPECT_LT(ours.lines, h.lines);
    }
    // Has to come first and stop the test: std::equal with three iterators reads as many bytes
    // from theirs as ours has.
    ASSERT_LE(ours.pixels.size(), theirs.size());
    EXPECT_TRUE(std::equal(ours.pixels.begin(), ours.pixels.end(), theirs.begin()));
    if (read[i].second == "P") {
      const Bytes palette(file.end() - 768, file.end());
      const Bytes rgb = ReadFileBytes(dir.path() / (read[i].first + ".rgb"));
      const Bytes ourRgb = DecodeFile(file, &palette).pixels;
      ASSERT_LE(ourRgb.size(), rgb.size());
      EXPECT_TRUE(std::equal(ourRgb.begin(), ourRgb.end(), rgb.begin()));
    }
  }
}

// Pillow reads neither 2- nor 4-bit PCX; ImageMagick does, through the
// header palette.
TEST(ImageMagick, TwoAndFourBitFilesAgree) {
  ScratchDir dir;
  Lcg rng(99);
  std::vector<fs::path> files;
  files = {Samples("ci/1plane2bppCompressed.pcx"), Samples("ci/1plane4bppCompressed.pcx")};
  // At 2 bits 37 pixels take 74 bits and at 4 bits 31 pixels take 124, so the last byte used in a
  // row is only partly filled; 300 pixels at 4 bits fill 150 bytes exactly.
  const struct {
    uint32_t bits, width, lines;
  } ours[] = {{2, 37, 9}, {2, 1, 3}, {4, 31, 7}, {4, 300, 4}};
  for (const auto& o : ours) {
    const uint32_t bytesPerLine = PcxBytesPerLine(o.width, o.bits);
    Bytes palette16(48);
    for (auto& b : palette16) b = rng.Byte();
    Bytes image(size_t(bytesPerLine) * o.lines);
    Bytes samples(o.width);
    for (uint32_t y = 0; y < o.lines; ++y) {
      uint8_t v = 0;
      for (auto& s : samples) {
        if (rng.Next() % 5 == 0) v = rng.Byte();
        s = v;
      }
      ASSERT_EQ(PcxPackLine(samples.data(), o.width, o.bits, 1, bytesPerLine, image.data() + y * bytesPerLine),
                PCX_OK);
    }
    Bytes file = MakeHeader(o.bits, 1, o.width, o.lines, bytesPerLine, palette16);
    const Bytes coded = EncodeImage(image, bytesPerLine, 1, o.lines);
    file.insert(file.end(), coded.begin(), coded.end());
    // Bits and width differ as a pair among the four shapes, so no file overwrites another; a new
    // shape needs its own pair.
    const fs::path path = dir.path() / ("ours_" + std::to_string(o.bits) + "_" + std::to_string(o.width) + ".pcx");
    WriteFileBytes(path, file);
    files.push_back(path);
  }

  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const fs::path rgbPath = dir.path() / "out.rgb";
    // Has to stop the test on failure, because out.rgb is reused and could still hold the pixels
    // of the file before.
    ASSERT_TRUE(ConvertToRgb(path, rgbPath));
    const Bytes file = ReadFileBytes(path);
    const Bytes palette = ParseHeader(file).palette16;  // 16 entries serve 2 and 4 bits
    const OurPixels decoded = DecodeFile(file, &palette);
    EXPECT_EQ(decoded.end, PCX_OK);
    EXPECT_EQ(decoded.pixels, ReadFileBytes(rgbPath));
  }
}

}  // namespace
