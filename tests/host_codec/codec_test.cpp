// The run-length codec and the pixel layouts: hand-made coded streams fed in
// pieces of every awkward size, random streams against a byte-at-a-time
// decoder, encoder invariants, round trips, pack and unpack at every depth.
#include <gtest/gtest.h>

#include <tuple>

#include "host_codec/codec_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Decoding hand-made streams

struct StreamCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  uint32_t bytesPerLine, planes, lines;
  // Hex text for Hex(), as is the expected image.
  const char* coded;
  const char* expected;  // complete lines, then a partial line zero-filled
  // Also decides the expected end: PCX_OK when it equals lines, PCX_ERR_TRUNCATED otherwise.
  uint32_t complete;
  int used;  // coded bytes consumed; -1: all of them
};

// A byte from C0 up is a run byte whose low six bits count the repeats of the next byte. In
// run_crosses_line_end, C5 07 gives five 07s: three fill the first line, two start the second and
// the literal 01 completes it. A count of zero still takes its value byte, so C0 55 01 yields just
// 01. A run byte with no value after it is consumed but yields nothing, unless the last line is
// already complete; then it is left unread.
const StreamCase kStreams[] = {
    {"literals", 4, 1, 2, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08", 2, -1},
    {"run_crosses_line_end", 3, 1, 2, "C5 07 01", "07 07 07 07 07 01", 2, -1},
    {"run_crosses_plane_end", 2, 3, 1, "C3 09 C3 0A", "09 09 09 0A 0A 0A", 1, -1},
    {"run_fills_several_lines", 1, 1, 5, "C5 2A", "2A 2A 2A 2A 2A", 5, -1},
    {"zero_runs_output_nothing", 2, 1, 2, "C0 55 01 C0 66 02 C0 77 03 04", "01 02 03 04", 2, -1},
    {"high_bytes_escaped", 3, 1, 1, "C1 C0 C1 FF C1 00", "C0 FF 00", 1, -1},
    {"odd_bytes_per_line_three_planes", 5, 3, 2, "01 02 03 04 05 C5 C6 07 08 09 0A C6 0B C5 0D C5 0E",
     "01 02 03 04 05 C6 C6 C6 C6 C6 07 08 09 0A 0B 0B 0B 0B 0B 0B 0D 0D 0D 0D 0D 0E 0E 0E 0E 0E", 2, -1},
    {"padding_byte_decoded_like_data", 4, 1, 1, "C3 FF 00", "FF FF FF 00", 1, -1},
    {"literals_around_run_in_one_word", 20, 1, 1, "00 01 02 03 04 05 06 07 08 09 0A C3 C7 0B 0C 0D 0E 0F 10",
     "00 01 02 03 04 05 06 07 08 09 0A C7 C7 C7 0B 0C 0D 0E 0F 10", 1, -1},
    {"run_past_last_line_dropped", 2, 1, 1, "C9 01", "01 01", 1, -1},
    {"bytes_after_last_line_unused", 2, 1, 1, "01 02 03 04", "01 02", 1, 2},
    {"lone_run_byte_after_last_line", 2, 1, 1, "01 02 C5", "01 02", 1, 2},
    {"lone_run_byte_at_end", 2, 1, 2, "01 02 03 C5", "01 02 03 00", 1, -1},
    {"truncated_mid_run", 4, 1, 3, "C4 01 C2 02", "01 01 01 01 02 02 00 00", 1, -1},
    {"truncated_in_run_across_lines", 4, 1, 3, "C6 01", "01 01 01 01 01 01 00 00", 1, -1},
    {"truncated_mid_line", 4, 1, 2, "01 02 03 04 05 06", "01 02 03 04 05 06 00 00", 1, -1},
    {"empty_stream", 3, 1, 1, "", "", 0, -1},
};

// Parameters are the stream and the piece size it is fed in.
class DecodeStream : public testing::TestWithParam<std::tuple<StreamCase, size_t>> {};

// The expectations do not depend on the piece size, so a failure at one size alone points to state
// lost between two feeds.
TEST_P(DecodeStream, GivesTheLinesWhateverThePieceSize) {
  const StreamCase& c = std::get<0>(GetParam());
  const size_t piece = std::get<1>(GetParam());
  const Bytes coded = Hex(c.coded);
  const Decoded d = DecodeInPieces(coded, c.bytesPerLine, c.planes, c.lines, piece);
  EXPECT_FALSE(d.error);
  EXPECT_TRUE(d.inBounds);
  EXPECT_EQ(d.image, Hex(c.expected));
  EXPECT_EQ(d.complete, c.complete);
  EXPECT_EQ(d.end, c.complete == c.lines ? PCX_OK : PCX_ERR_TRUNCATED);
  // Bytes after the last line must be left to the caller: in bytes_after_last_line_unused 2 of the
  // 4 are consumed.
  EXPECT_EQ(d.used, c.used < 0 ? coded.size() : size_t(c.used));
}

// Size 0 feeds the stream at once and size 1 parts a run byte from its value. These streams are
// shorter than 63 bytes, so the larger sizes hold them whole.
INSTANTIATE_TEST_SUITE_P(Streams, DecodeStream,
                         testing::Combine(testing::ValuesIn(kStreams), testing::Values(0, 1, 2, 63, 64, 129)),
                         [](const testing::TestParamInfo<DecodeStream::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_piece" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// Random streams against the obvious byte-at-a-time decoder

// Every byte sequence is a coded stream; runs cross lines and planes freely.
Bytes ReferenceDecode(const Bytes& coded, size_t lineBytes, uint32_t lines, uint32_t* complete) {
  const size_t total = lineBytes * lines;
  Bytes out;
  // Stopping at the full image also drops the rest of a run that reaches past the last line.
  for (size_t i = 0; i < coded.size() && out.size() < total; ++i) {
    if (coded[i] >= 0xC0) {
      // A run byte that ends the stream has no value to repeat and adds nothing.
      if (i + 1 == coded.size()) break;
      // The value is taken even when the count is zero. After the increment the run byte is at i -
      // 1, where the loop below reads its count.
      const uint8_t v = coded[++i];
      for (int k = 0; k < (coded[i - 1] & 0x3F) && out.size() < total; ++k) out.push_back(v);
    } else {
      out.push_back(coded[i]);
    }
  }
  *complete = static_cast<uint32_t>(out.size() / lineBytes);
  // Rounds up to whole lines with zeros, the form Decoded::image has. With 4-byte lines and 6
  // decoded bytes, complete is 1 and the size becomes (6 + 3) / 4 * 4 = 8.
  out.resize((out.size() + lineBytes - 1) / lineBytes * lineBytes, 0);
  return out;
}

Bytes RandomStream(Lcg& rng, size_t n) {
  Bytes s(n);
  for (auto& b : s) {
    // One draw serves both choices: the low bit picks the kind and the bits above it the value. A
    // draw of 7 gives C3, a draw of 6 the literal 03.
    const uint32_t r = rng.Next();
    // Half run bytes (counts 0 .. 63), half literals.
    b = (r & 1) ? static_cast<uint8_t>(0xC0 | (r >> 1) % 64) : static_cast<uint8_t>((r >> 1) % 0xC0);
  }
  return s;
}

// The parameter is the piece size.
class RandomStreams : public testing::TestWithParam<size_t> {};

TEST_P(RandomStreams, MatchTheSimpleDecoder) {
  // A fixed seed gives the same streams for each piece size, so results differ by the feeding
  // alone.
  Lcg rng(12345);
  const struct {
    uint32_t bytesPerLine, planes;
  } layouts[] = {{1, 1}, {3, 1}, {8, 1}, {9, 3}, {17, 4}, {64, 1}, {101, 3}};
  for (const auto& l : layouts) {
    for (int round = 0; round < 8; ++round) {
      const uint32_t lines = 1 + rng.Next() % 40;
      // From 0 to 1499 bytes for 1 to 40 lines: a stream can be empty, stop inside a line or go on
      // after the last one.
      const Bytes coded = RandomStream(rng, rng.Next() % 1500);
      uint32_t complete = 0;
      const Bytes expected = ReferenceDecode(coded, size_t(l.bytesPerLine) * l.planes, lines, &complete);
      const Decoded d = DecodeInPieces(coded, l.bytesPerLine, l.planes, lines, GetParam());
      ASSERT_FALSE(d.error);
      ASSERT_TRUE(d.inBounds);
      // Stops at the first mismatch and names the layout and round, which is enough to find the
      // stream again.
      ASSERT_EQ(d.complete, complete) << l.bytesPerLine << "x" << l.planes << " round " << round;
      ASSERT_EQ(d.image, expected) << l.bytesPerLine << "x" << l.planes << " round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, RandomStreams, testing::Values(0, 1, 2, 63, 64, 129));

TEST(Decoder, RefusesBadLayoutsAndUninitialisedState) {
  PcxDecoder dec;
  EXPECT_EQ(PcxDecodeInit(&dec, 0, 1, 1), PCX_ERR_LIMIT);
  EXPECT_EQ(PcxDecodeInit(&dec, 1, 0, 1), PCX_ERR_LIMIT);
  // 65535 x 257 = 16842495 is over the line limit, while 65535 x 255 = 16711425 below is accepted.
  EXPECT_EQ(PcxDecodeInit(&dec, 65535, 257, 1), PCX_ERR_LIMIT);
  EXPECT_EQ(PcxDecodeInit(nullptr, 1, 1, 1), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxDecodeInit(&dec, 65535, 255, 1), PCX_OK);

  // A state that failed to initialise is refused, not run.
  ASSERT_EQ(PcxDecodeInit(&dec, 0, 1, 1), PCX_ERR_LIMIT);
  uint8_t line[4];
  const uint8_t in[2] = {1, 2};
  // A value no feed of two bytes could give, so the check for 0 shows that the refusal wrote it.
  size_t used = 99;
  EXPECT_EQ(PcxDecodeFeed(&dec, in, 2, &used, line), PCX_ERR_ARGUMENT);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(PcxDecodeEnd(&dec, line), PCX_ERR_ARGUMENT);

  // A refused state can be initialised again and used.
  ASSERT_EQ(PcxDecodeInit(&dec, 2, 1, 1), PCX_OK);
  // This call and the next are refused without advancing the state: the feed after them still
  // completes the line from the same two bytes.
  EXPECT_EQ(PcxDecodeFeed(&dec, in, 2, &used, nullptr), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxDecodeFeed(&dec, nullptr, 2, &used, line), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxDecodeFeed(&dec, in, 2, &used, line), PCX_LINE_READY);
  EXPECT_EQ(PcxDecodeFeed(&dec, in, 2, &used, line), PCX_END);
}

TEST(Decoder, NextLineMayGoToAnotherBuffer) {
  // A host decodes straight into the rows of its image.
  const Bytes coded = Hex("01 C5 02 03 04 05");
  uint8_t rows[3][3] = {};
  PcxDecoder dec;
  ASSERT_EQ(PcxDecodeInit(&dec, 3, 1, 3), PCX_OK);
  size_t off = 0, used = 0;
  // The run C5 02 starts in the first row, fills the second and ends there. Its remaining count
  // and value must therefore live in the decoder, as the previous row's buffer is not passed
  // again.
  for (auto& row : rows) {
    ASSERT_EQ(PcxDecodeFeed(&dec, coded.data() + off, coded.size() - off, &used, row), PCX_LINE_READY);
    off += used;
  }
  // The rows are contiguous, so the nine bytes can be compared as one block.
  EXPECT_EQ(Bytes(&rows[0][0], &rows[0][0] + 9), Hex("01 02 02 02 02 02 03 04 05"));
  EXPECT_EQ(off, coded.size());
}

// ---------------------------------------------------------------------------
// Encoding

// Splits one coded line into planes, failing when a run straddles the end of
// a plane, and decodes each.
::testing::AssertionResult CodedPlanesAre(const Bytes& coded, const Bytes& line, uint32_t bytesPerLine,
                                          uint32_t planes) {
  // Runs on through the whole coded line, while the decoded bytes start afresh with each plane.
  size_t i = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    Bytes got;
    while (got.size() < bytesPerLine) {
      if (i >= coded.size()) return ::testing::AssertionFailure() << "coded data ends inside plane " << plane;
      const uint8_t b = coded[i++];
      if (b < 0xC0) {
        got.push_back(b);
        continue;
      }
      const size_t count = b & 0x3F;
      // A decoder accepts an empty run, but from the encoder it would be wasted bytes. The index
      // printed is that of the run byte, since i has already moved on.
      if (count == 0) return ::testing::AssertionFailure() << "zero-length run at " << i - 1;
      if (i >= coded.size()) return ::testing::AssertionFailure() << "run byte without value";
      // Checked before the bytes are added, so a plane never grows beyond its size. With 3 bytes
      // per plane and 2 decoded, C2 would make 4 and fails.
      if (got.size() + count > bytesPerLine) {
        return ::testing::AssertionFailure() << "run crosses the end of plane " << plane;
      }
      got.insert(got.end(), count, coded[i++]);
    }
    if (!std::equal(got.begin(), got.end(), line.begin() + size_t(plane) * bytesPerLine)) {
      return ::testing::AssertionFailure() << "plane " << plane << " decodes differently";
    }
  }
  // Catches output that decodes correctly but has something appended.
  if (i != coded.size()) return ::testing::AssertionFailure() << "bytes left after the last plane";
  return ::testing::AssertionSuccess();
}

// Offers a buffer of exactly the bound, then cuts it to what was written, so callers can compare
// the size.
Bytes EncodeOne(const Bytes& line, uint32_t bytesPerLine, uint32_t planes) {
  Bytes out(PcxEncodeBound(bytesPerLine, planes));
  size_t written = 0;
  EXPECT_EQ(PcxEncodeLine(line.data(), bytesPerLine, planes, out.data(), out.size(), &written), PCX_OK);
  out.resize(written);
  return out;
}

// Lines of every character: noise, long runs, all high bytes, one value.
Bytes SampleLine(Lcg& rng, int kind, size_t n) {
  Bytes line(n);
  // Drawn for each kind, also for those that do not use it.
  uint8_t v = rng.Byte();
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: line[i] = rng.Byte(); break;
      // The value changes about once in 23 bytes, giving runs of very different lengths.
      case 1: if (rng.Next() % 23 == 0) v = rng.Byte(); line[i] = v; break;
      // Values C0 to C2 cannot stand as literals, so even single bytes need a run byte.
      case 2: line[i] = static_cast<uint8_t>(0xC0 | rng.Next() % 3); break;
      // One value throughout: runs end just at the plane or at the longest count, 63.
      case 3: line[i] = 0xFF; break;
      // Two neighbouring values in random order give mostly short runs; the cast wraps FF + 1 to
      // 00.
      default: line[i] = static_cast<uint8_t>(rng.Next() % 2 ? v : v + 1); break;
    }
  }
  return line;
}

TEST(Encoder, KeepsRunsInsidePlanesAndEscapesHighBytes) {
  Lcg rng(777);
  // Several sizes sit around the longest run of 63: 64 leaves one byte over, 65 two, and 127 is
  // two full runs and one byte.
  const struct {
    uint32_t bytesPerLine, planes;
  } layouts[] = {{1, 1}, {2, 1}, {7, 1}, {9, 3}, {63, 1}, {64, 3}, {65, 1}, {127, 3}, {1000, 1}};
  for (const auto& l : layouts) {
    for (int kind = 0; kind < 5; ++kind) {
      const Bytes line = SampleLine(rng, kind, size_t(l.bytesPerLine) * l.planes);
      const Bytes coded = EncodeOne(line, l.bytesPerLine, l.planes);
      EXPECT_LE(coded.size(), PcxEncodeBound(l.bytesPerLine, l.planes));
      // Goes beyond decoding: a run across planes would decode to the same line and still fail
      // here.
      EXPECT_TRUE(CodedPlanesAre(coded, line, l.bytesPerLine, l.planes))
          << l.bytesPerLine << "x" << l.planes << " kind " << kind;
    }
  }
}

TEST(Encoder, CodesRunsAndEscapes) {
  // Low bytes become a run from three equal ones on. High bytes need a run byte anyway, so the
  // pair FF FF is shorter as C2 FF than as C1 FF C1 FF. In the two-plane rows equal bytes on both
  // sides of the plane border are coded separately.
  const struct {
    const char* line;
    uint32_t bytesPerLine, planes;
    const char* coded;
  } cases[] = {
      {"11 11", 2, 1, "11 11"},          // a pair costs the same either way
      {"11 11 11", 3, 1, "C3 11"},
      {"C0 FF 12", 3, 1, "C1 C0 C1 FF 12"},
      {"FF FF", 2, 1, "C2 FF"},
      {"07 07 07 07", 2, 2, "07 07 07 07"},  // no run across the planes
      {"05 05 05 05 05 05", 3, 2, "C3 05 C3 05"},
  };
  for (const auto& c : cases) {
    const Bytes line = Hex(c.line);
    EXPECT_EQ(EncodeOne(line, c.bytesPerLine, c.planes), Hex(c.coded)) << c.line;
  }
  // Runs longer than 63 split; a single byte left over stays a literal.
  EXPECT_EQ(EncodeOne(Bytes(64, 0x11), 64, 1), Hex("FF 11 11"));
  // 130 = 63 + 63 + 4, hence two runs with FF and one with C4.
  EXPECT_EQ(EncodeOne(Bytes(130, 0x22), 130, 1), Hex("FF 22 FF 22 C4 22"));
  // The worst case is the bound: every byte high and unlike its neighbours.
  Bytes worst(100);
  // Alternates C0 and C1, also across the plane border (byte 49 is C1, byte 50 is C0), so no two
  // bytes can share a run and 100 bytes take 200.
  for (size_t i = 0; i < worst.size(); ++i) worst[i] = static_cast<uint8_t>(0xC0 + i % 2);
  EXPECT_EQ(EncodeOne(worst, 50, 2).size(), PcxEncodeBound(50, 2));
}

TEST(Encoder, RefusesSmallBuffersAndBadLines) {
  // Ten high bytes, no two neighbours equal, need exactly 20 coded bytes. This makes 19 the
  // largest size that must fail.
  const Bytes line = Hex("C5 C6 C5 C6 C5 C6 C5 C6 C5 C6");
  Bytes out(20);
  // Nonzero, so the check below proves that the refusal sets it to 0.
  size_t written = 7;
  EXPECT_EQ(PcxEncodeBound(10, 1), 20u);
  EXPECT_EQ(PcxEncodeBound(0, 1), 0u);
  EXPECT_EQ(PcxEncodeLine(line.data(), 10, 1, out.data(), 19, &written), PCX_ERR_SPACE);
  EXPECT_EQ(written, 0u);
  // A zero size is a limit error, while the missing pointers below are argument errors.
  EXPECT_EQ(PcxEncodeLine(line.data(), 0, 1, out.data(), 20, &written), PCX_ERR_LIMIT);
  EXPECT_EQ(PcxEncodeLine(nullptr, 10, 1, out.data(), 20, &written), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxEncodeLine(line.data(), 10, 1, out.data(), 20, nullptr), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxEncodeLine(line.data(), 10, 1, out.data(), 20, &written), PCX_OK);
  EXPECT_EQ(written, 20u);
}

// The parameter is the size of the pieces fed to the decoder.
class RoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, EncodedImagesDecodeBack) {
  Lcg rng(4242);
  const struct {
    uint32_t bytesPerLine, planes, lines;
  } layouts[] = {{1, 1, 5}, {3, 3, 4}, {16, 1, 9}, {33, 3, 7}, {200, 1, 3}, {129, 3, 5}};
  for (const auto& l : layouts) {
    for (int kind = 0; kind < 5; ++kind) {
      // The whole image is drawn as one line, so equal bytes may go on over line ends; EncodeImage
      // still codes line by line.
      const Bytes image = SampleLine(rng, kind, size_t(l.bytesPerLine) * l.planes * l.lines);
      const Bytes coded = EncodeImage(image, l.bytesPerLine, l.planes, l.lines);
      const Decoded d = DecodeInPieces(coded, l.bytesPerLine, l.planes, l.lines, GetParam());
      EXPECT_EQ(d.end, PCX_OK);
      EXPECT_EQ(d.image, image) << l.bytesPerLine << "x" << l.planes << " kind " << kind;
      // The encoder adds nothing after the last line, so nothing may be left unread.
      EXPECT_EQ(d.used, coded.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, RoundTrip, testing::Values(1, 2, 63, 64, 129));

// ---------------------------------------------------------------------------
// Sizes

TEST(Sizes, ProductsAreCheckedAgainstTheLimits) {
  EXPECT_EQ(PcxLineBytes(65535, 255), 65535u * 255u);
  EXPECT_EQ(PcxLineBytes(PCX_MAX_LINE_BYTES, 1), uint32_t(PCX_MAX_LINE_BYTES));
  // Half the limit plus one, doubled, is just over the limit for an even or an odd limit.
  EXPECT_EQ(PcxLineBytes(PCX_MAX_LINE_BYTES / 2 + 1, 2), 0u);
  // In 32 bits this product would wrap to 1 and pass for a tiny line. The answer 0 means refused,
  // and an empty size gives it too.
  EXPECT_EQ(PcxLineBytes(0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(PcxLineBytes(0, 3), 0u);

  EXPECT_EQ(PcxImageBytes(6000, 6000, 3), size_t(108000000));
  EXPECT_EQ(PcxImageBytes(65535, 65535, 3), 0u);
  // Three such factors overflow even 64 bits, so a check after multiplying them all would come too
  // late.
  EXPECT_EQ(PcxImageBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
  // 2^15 x 2^15 = 2^30 bytes is accepted and twice that refused.
  EXPECT_EQ(PcxImageBytes(1 << 15, 1 << 15, 1), size_t(1) << 30);
  EXPECT_EQ(PcxImageBytes(1 << 15, 1 << 15, 2), 0u);
  EXPECT_EQ(PcxImageBytes(0, 10, 1), 0u);

  // Whole bytes, then an even count.
  EXPECT_EQ(PcxBytesPerLine(100, 1), 14u);
  EXPECT_EQ(PcxBytesPerLine(16, 1), 2u);
  EXPECT_EQ(PcxBytesPerLine(3, 8), 4u);
  EXPECT_EQ(PcxBytesPerLine(100, 8), 100u);
  EXPECT_EQ(PcxBytesPerLine(1, 2), 2u);
  EXPECT_EQ(PcxBytesPerLine(0, 8), 0u);
  // Rounding this width up to even would give 2^32, which does not fit the result.
  EXPECT_EQ(PcxBytesPerLine(0xFFFFFFFFu, 8), 0u);
}

// ---------------------------------------------------------------------------
// Pixels

TEST(Pixels, BitsUnpackMostSignificantFirst) {
  // A5 is 1010 0101 in bits, 1B is 0, 1, 2, 3 in pairs, and 3C is 3 and C in nibbles.
  const Bytes line = Hex("A5 1B 3C 00");
  Bytes px(8);
  ASSERT_EQ(PcxUnpackLine(line.data(), 4, 1, 1, 8, px.data()), PCX_OK);
  EXPECT_EQ(px, Hex("01 00 01 00 00 01 00 01"));
  ASSERT_EQ(PcxUnpackGray(line.data(), 4, 1, 8, px.data()), PCX_OK);
  EXPECT_EQ(px, Hex("FF 00 FF 00 00 FF 00 FF"));

  // Shrinks the buffer to the new width and clears the earlier result, so stale values cannot
  // match.
  px.assign(4, 0xEE);
  ASSERT_EQ(PcxUnpackLine(line.data() + 1, 2, 2, 1, 4, px.data()), PCX_OK);
  EXPECT_EQ(px, Hex("00 01 02 03"));
  ASSERT_EQ(PcxUnpackGray(line.data() + 1, 2, 2, 4, px.data()), PCX_OK);
  // Two-bit samples scale by 85 (55 hex), so 3 reaches FF; four-bit samples scale by 17, so C
  // becomes CC.
  EXPECT_EQ(px, Hex("00 55 AA FF"));

  px.assign(3, 0xEE);
  ASSERT_EQ(PcxUnpackLine(line.data() + 2, 2, 4, 1, 3, px.data()), PCX_OK);
  EXPECT_EQ(px, Hex("03 0C 00"));
  ASSERT_EQ(PcxUnpackGray(line.data() + 2, 2, 4, 3, px.data()), PCX_OK);
  EXPECT_EQ(px, Hex("33 CC 00"));

  // Three planes interleave; pixels beyond the width stay untouched.
  const Bytes planes = Hex("01 02 FF 03 04 FF 05 06 FF");
  px.assign(7, 0xEE);
  ASSERT_EQ(PcxUnpackLine(planes.data(), 3, 8, 3, 2, px.data()), PCX_OK);
  // The FF that ends each plane is padding beyond the width of 2 and must not show up.
  EXPECT_EQ(px, Hex("01 03 05 02 04 06 EE"));
}

// One pair of sample depth and plane count, as the pack and unpack calls take them.
struct Depth {
  uint32_t bits, planes;
};

class PackUnpack : public testing::TestWithParam<std::tuple<Depth, uint32_t>> {};

// Packs random samples, checks the padding, spoils it, then reads the line back as samples, gray
// and palette colours.
TEST_P(PackUnpack, RoundTripsAndZeroesPadding) {
  const Depth depth = std::get<0>(GetParam());
  const uint32_t width = std::get<1>(GetParam());
  const uint32_t samples = depth.planes == 3 ? 3 : 1;
  const uint32_t tight = PcxBytesPerLine(width, depth.bits);
  // The seed follows from the parameters, so a failing case repeats by itself.
  Lcg rng(width * 31 + depth.bits);

  // The tight size is even, so adding 3 tests an odd size with at least three padding bytes.
  for (const uint32_t bytesPerLine : {tight, tight + 3}) {
    Bytes pixels(size_t(width) * samples);
    // Masked to the depth, since unpacking can return no more than its bits.
    for (auto& p : pixels) p = static_cast<uint8_t>(rng.Next() & ((1u << depth.bits) - 1));
    // Filled with EE so that zero padding must have been written by the packer.
    Bytes line(size_t(bytesPerLine) * depth.planes, 0xEE);
    ASSERT_EQ(PcxPackLine(pixels.data(), width, depth.bits, depth.planes, bytesPerLine, line.data()), PCX_OK);

    // The padding after the last pixel is zero in every plane.
    const size_t used = (size_t(width) * depth.bits + 7) / 8;
    for (uint32_t plane = 0; plane < depth.planes; ++plane) {
      for (size_t i = used; i < bytesPerLine; ++i) ASSERT_EQ(line[plane * bytesPerLine + i], 0) << i;
      if (used > 0 && width * depth.bits % 8 != 0) {
        const uint8_t spare = static_cast<uint8_t>(0xFF >> (width * depth.bits % 8));
        ASSERT_EQ(line[plane * bytesPerLine + used - 1] & spare, 0);
      }
    }

    // Unpacking gives the pixels back and ignores whatever padding holds.
    for (uint32_t plane = 0; plane < depth.planes; ++plane) {
      // Sets the padding to ones; an unpacker that reads beyond the width would now return wrong
      // samples.
      for (size_t i = used; i < bytesPerLine; ++i) line[plane * bytesPerLine + i] = 0xFF;
      if (used > 0 && width * depth.bits % 8 != 0) {
        line[plane * bytesPerLine + used - 1] |= static_cast<uint8_t>(0xFF >> (width * depth.bits % 8));
      }
    }
    // The extra byte stands guard: it must still be EE after the call.
    Bytes back(pixels.size() + 1, 0xEE);
    ASSERT_EQ(PcxUnpackLine(line.data(), bytesPerLine, depth.bits, depth.planes, width, back.data()), PCX_OK);
    EXPECT_EQ(back.back(), 0xEE);
    back.pop_back();
    EXPECT_EQ(back, pixels);

    // The gray and palette functions take no plane count, so three-plane layouts go on to the next
    // line size.
    if (depth.planes != 1) continue;
    // Gray: scaled up on unpack, reduced to the top bits on pack.
    Bytes gray(width + 1, 0xEE);
    ASSERT_EQ(PcxUnpackGray(line.data(), bytesPerLine, depth.bits, width, gray.data()), PCX_OK);
    EXPECT_EQ(gray.back(), 0xEE);
    gray.pop_back();
    // The largest sample, 1, 3, 15 or 255, divides 255 exactly, so the scaling has no rounding: a
    // 4-bit 9 becomes 99 hex and its top four bits give 9 again.
    const uint32_t top = (1u << depth.bits) - 1;
    for (uint32_t x = 0; x < width; ++x) ASSERT_EQ(gray[x], pixels[x] * 255 / top) << x;
    Bytes repacked(bytesPerLine, 0xEE);
    ASSERT_EQ(PcxPackGray(gray.data(), width, depth.bits, bytesPerLine, repacked.data()), PCX_OK);
    Bytes again(width);
    ASSERT_EQ(PcxUnpackLine(repacked.data(), bytesPerLine, depth.bits, 1, width, again.data()), PCX_OK);
    EXPECT_EQ(again, pixels);

    // Palette: each sample's entry, also across the chunks of wide lines.
    Bytes palette(768);
    for (auto& p : palette) p = rng.Byte();
    Bytes rgb(size_t(width) * 3 + 1, 0xEE);
    ASSERT_EQ(PcxUnpackPalette(line.data(), bytesPerLine, depth.bits, width, palette.data(), rgb.data()), PCX_OK);
    EXPECT_EQ(rgb.back(), 0xEE);
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * x + c], palette[3 * pixels[x] + c]) << x;
    }
  }
}

// Widths 7, 8 and 9 lie around a full byte of 1-bit pixels; 1031 and 2053 lie just past 1024 and
// 2048. A name reads like 2bit1plane_width17.
INSTANTIATE_TEST_SUITE_P(Depths, PackUnpack,
                         testing::Combine(testing::Values(Depth{1, 1}, Depth{2, 1}, Depth{4, 1}, Depth{8, 1},
                                                          Depth{8, 3}),
                                          testing::Values(1u, 2u, 3u, 7u, 8u, 9u, 17u, 100u, 1031u, 2053u)),
                         [](const testing::TestParamInfo<PackUnpack::ParamType>& info) {
                           const Depth d = std::get<0>(info.param);
                           return std::to_string(d.bits) + "bit" + std::to_string(d.planes) + "plane_width" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(Pixels, RefuseLayoutsTheyCannotHold) {
  uint8_t line[8] = {}, px[64] = {}, palette[768] = {};
  // Two bytes hold 16 one-bit pixels: 17 are refused and 16, just below, pass.
  EXPECT_EQ(PcxUnpackLine(line, 2, 1, 1, 17, px), PCX_ERR_LAYOUT);
  EXPECT_EQ(PcxUnpackLine(line, 2, 1, 1, 16, px), PCX_OK);
  EXPECT_EQ(PcxUnpackLine(line, 2, 8, 3, 3, px), PCX_ERR_LAYOUT);
  // Here the pixels' depth and plane count are themselves unsupported, which is an argument error,
  // not a layout one.
  EXPECT_EQ(PcxUnpackLine(line, 2, 4, 3, 1, px), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxUnpackLine(line, 2, 1, 4, 1, px), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxUnpackLine(line, 2, 3, 1, 1, px), PCX_ERR_ARGUMENT);
  // No width makes a line of zero bytes valid, not even zero.
  EXPECT_EQ(PcxUnpackLine(line, 0, 8, 1, 0, px), PCX_ERR_LIMIT);
  EXPECT_EQ(PcxUnpackLine(nullptr, 2, 8, 1, 1, px), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxUnpackGray(line, 2, 8, 3, px), PCX_ERR_LAYOUT);
  EXPECT_EQ(PcxUnpackPalette(line, 2, 4, 5, palette, px), PCX_ERR_LAYOUT);
  // Four 4-bit pixels fill the two bytes exactly, so the missing palette is the sole reason to
  // refuse.
  EXPECT_EQ(PcxUnpackPalette(line, 2, 4, 4, nullptr, px), PCX_ERR_ARGUMENT);
  // Packing keeps the same rule: 9 pixels of 2 bits are 18 bits, more than 2 bytes hold.
  EXPECT_EQ(PcxPackLine(px, 9, 2, 1, 2, line), PCX_ERR_LAYOUT);
  EXPECT_EQ(PcxPackLine(px, 1, 8, 2, 2, line), PCX_ERR_ARGUMENT);
  EXPECT_EQ(PcxPackGray(px, 5, 8, 4, line), PCX_ERR_LAYOUT);
  EXPECT_EQ(PcxPackGray(px, 1, 8, 1, nullptr), PCX_ERR_ARGUMENT);
}

}  // namespace
