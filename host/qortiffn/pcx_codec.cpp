// PCX run-length coding: line sizes, the resumable decoder and the line
// encoder. A byte of 0xC0 or above starts a run: its low six bits are the
// count, the next byte the value; any other byte stands for itself.
#include "host/qortiffn/pcx_codec.h"

#include <string.h>

#include "host/qortiffn/pcx_words.h"

using namespace pcxwords;

namespace {

constexpr uint8_t kRunMark = 0xC0;
constexpr uint32_t kMaxRun = 63;

// Repeats v count times at o, with room bytes available there. Writes that
// go past count stay inside the room; the decoder overwrites them later.
inline void FillRun(uint8_t* o, uint8_t v, size_t count, size_t room) {
  if (room >= 64) {
    const uint64_t w = Broadcast(v);
    for (size_t i = 0; i < count; i += 8) Store(o + i, w);
  } else {
    memset(o, v, count);
  }
}

}  // namespace

uint32_t PcxLineBytes(uint32_t bytesPerLine, uint32_t planes) {
  const uint64_t bytes = uint64_t(bytesPerLine) * planes;
  if (bytes == 0 || bytes > PCX_MAX_LINE_BYTES) return 0;
  return static_cast<uint32_t>(bytes);
}

size_t PcxImageBytes(uint32_t width, uint32_t lines, uint32_t bytesPerPixel) {
  const uint64_t pixels = uint64_t(width) * lines;
  if (pixels == 0 || bytesPerPixel == 0 || pixels > PCX_MAX_IMAGE_BYTES) return 0;
  const uint64_t bytes = pixels * bytesPerPixel;
  if (bytes > PCX_MAX_IMAGE_BYTES) return 0;
  return static_cast<size_t>(bytes);
}

uint32_t PcxBytesPerLine(uint32_t width, uint32_t bitsPerPixel) {
  const uint64_t bytes = (uint64_t(width) * bitsPerPixel + 7) / 8;
  const uint64_t even = (bytes + 1) & ~uint64_t(1);
  if (even == 0 || even > PCX_MAX_LINE_BYTES) return 0;
  return static_cast<uint32_t>(even);
}

int32_t PcxDecodeInit(PcxDecoder* dec, uint32_t bytesPerLine, uint32_t planes, uint32_t lines) {
  if (!dec) return PCX_ERR_ARGUMENT;
  memset(dec, 0, sizeof(*dec));
  const uint32_t lineBytes = PcxLineBytes(bytesPerLine, planes);
  if (lineBytes == 0) return PCX_ERR_LIMIT;
  dec->bytesPerLine = bytesPerLine;
  dec->planes = planes;
  dec->lineBytes = lineBytes;
  dec->lines = lines;
  return PCX_OK;
}

int32_t PcxDecodeFeed(PcxDecoder* dec, const uint8_t* in, size_t n, size_t* used, uint8_t* line) {
  if (!dec || !used) return PCX_ERR_ARGUMENT;
  *used = 0;
  if (dec->lineBytes == 0) return PCX_ERR_ARGUMENT;
  if (dec->line >= dec->lines) return PCX_END;
  if (!line || (!in && n != 0)) return PCX_ERR_ARGUMENT;

  const uint8_t* p = in;
  const uint8_t* const end = in + n;
  uint8_t* o = line + dec->pos;
  uint8_t* const oend = line + dec->lineBytes;
  size_t runLeft = dec->runLeft;
  uint8_t runValue = dec->runValue;

  // Finish what the previous piece left open: a run byte whose value is the
  // first byte here, or a run that crossed the end of the previous line.
  if (dec->markerPending) {
    if (p == end) return PCX_NEED_DATA;
    runLeft = dec->markerCount;
    runValue = *p++;
    dec->markerPending = 0;
  }
  if (runLeft != 0) {
    const size_t k = runLeft < size_t(oend - o) ? runLeft : size_t(oend - o);
    memset(o, runValue, k);
    o += k;
    runLeft -= k;
  }

  while (o < oend && p < end) {
    if (end - p >= 8 && oend - o >= 8) {
      // Copy literals a word at a time up to the next run byte.
      const uint64_t x = Load(p);
      const uint64_t runs = RunBytes(x);
      Store(o, x);
      if (runs == 0) {
        p += 8;
        o += 8;
        continue;
      }
      const unsigned k = FirstFlagged(runs);
      p += k;
      o += k;
    } else if (*p < kRunMark) {
      *o++ = *p++;
      continue;
    }
    // p is at a run byte.
    if (end - p < 2) {
      dec->markerPending = 1;
      dec->markerCount = *p & kMaxRun;
      ++p;
      break;
    }
    const size_t count = p[0] & kMaxRun;
    const uint8_t v = p[1];
    p += 2;
    const size_t room = size_t(oend - o);
    if (count <= 8 && room >= 8) {
      Store(o, Broadcast(v));
      o += count;
    } else if (count <= room) {
      FillRun(o, v, count, room);
      o += count;
    } else {
      // The run goes on into the next line.
      memset(o, v, room);
      o = oend;
      runLeft = count - room;
      runValue = v;
    }
  }

  *used = size_t(p - in);
  dec->runValue = runValue;
  if (o == oend) {
    dec->pos = 0;
    ++dec->line;
    // A run that overshoots the last line has nothing left to fill.
    dec->runLeft = dec->line < dec->lines ? static_cast<uint32_t>(runLeft) : 0;
    return PCX_LINE_READY;
  }
  dec->pos = static_cast<uint32_t>(o - line);
  dec->runLeft = static_cast<uint32_t>(runLeft);
  return PCX_NEED_DATA;
}

int32_t PcxDecodeEnd(const PcxDecoder* dec, uint8_t* line) {
  if (!dec || dec->lineBytes == 0) return PCX_ERR_ARGUMENT;
  if (dec->line >= dec->lines) return PCX_OK;
  if (line) memset(line + dec->pos, 0, dec->lineBytes - dec->pos);
  return PCX_ERR_TRUNCATED;
}

size_t PcxEncodeBound(uint32_t bytesPerLine, uint32_t planes) {
  return size_t(PcxLineBytes(bytesPerLine, planes)) * 2;
}

namespace {

// Length of the run of s[i] (1 to `limit` - i), limit at most i + 63.
inline size_t RunLength(const uint8_t* s, size_t i, size_t limit) {
  const uint64_t w = Broadcast(s[i]);
  size_t j = i + 1;
  while (j + 8 <= limit) {
    const uint64_t differ = ~ZeroBytes(Load(s + j) ^ w) & kHigh;
    if (differ != 0) return j + FirstFlagged(differ) - i;
    j += 8;
  }
  while (j < limit && s[j] == s[i]) ++j;
  return j - i;
}

// A mask of the k lowest bytes (all eight for k = 8).
inline uint64_t Below(unsigned k) { return k >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1; }

// Number of flagged bytes in a mask.
inline unsigned CountFlagged(uint64_t mask) { return static_cast<unsigned>(((mask >> 7) * kOnes) >> 56); }

// Copies the eight bytes of x, each one of 0xC0 or above as a run of one:
// a run byte is written first, and the byte itself over it or after it.
// Writes up to 16 bytes.
inline void CopyEscaped(uint64_t x, uint8_t* o) {
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    const uint8_t b = static_cast<uint8_t>(x >> (8 * j));
    const size_t high = b >= kRunMark;
    o[0] = uint8_t(kRunMark | 1);
    o[high] = b;
    o += 1 + high;
  }
}

// Codes one plane: runs of three or more, and of two or more bytes of 0xC0
// and above, become run pairs, a lone byte of 0xC0 or above a run of one,
// everything else is copied. o must have room for 2 x n bytes.
uint8_t* EncodePlane(const uint8_t* s, size_t n, uint8_t* o) {
  size_t i = 0;
  while (i < n) {
    if (n - i >= 10) {
      // A word at a time up to the next run. The output never outgrows twice
      // the input consumed, so whole-word writes (16 bytes escaped) stay
      // inside the bound while 10 bytes remain.
      const uint64_t x = Load(s + i);
      const uint64_t high = RunBytes(x);
      const uint64_t pairs = ZeroBytes(x ^ Load(s + i + 1));
      const uint64_t runs = pairs & (ZeroBytes(x ^ Load(s + i + 2)) | high);
      const unsigned k = runs == 0 ? 8 : FirstFlagged(runs);
      if (high == 0) {
        Store(o, x);
        o += k;
      } else {
        CopyEscaped(x, o);
        o += k + CountFlagged(high & Below(k));
      }
      if (runs == 0) {
        i += 8;
        continue;
      }
      // A run starts at byte k; it ends where two neighbours first differ.
      // The end is found from the run's flag, not from k, which keeps the
      // next position a short chain of operations after the loads.
      const uint64_t breaks = ~pairs & kHigh & (0 - (runs & (0 - runs)));
      size_t end;
      if (breaks != 0) {
        end = i + FirstFlagged(breaks) + 1;
      } else {
        end = i + k + RunLength(s, i + k, n - i - k < kMaxRun ? n : i + k + kMaxRun);
      }
      o[0] = static_cast<uint8_t>(kRunMark | (end - i - k));
      o[1] = s[i + k];
      o += 2;
      i = end;
      continue;
    }
    const uint8_t v = s[i];
    const size_t run = RunLength(s, i, n - i < kMaxRun ? n : i + kMaxRun);
    if (run >= 3 || v >= kRunMark) {
      o[0] = static_cast<uint8_t>(kRunMark | run);
      o[1] = v;
      o += 2;
      i += run;
    } else {
      *o++ = v;
      ++i;
    }
  }
  return o;
}

}  // namespace

int32_t PcxEncodeLine(const uint8_t* line, uint32_t bytesPerLine, uint32_t planes, uint8_t* out, size_t capacity,
                      size_t* written) {
  if (written) *written = 0;
  if (!line || !out || !written) return PCX_ERR_ARGUMENT;
  const size_t bound = PcxEncodeBound(bytesPerLine, planes);
  if (bound == 0) return PCX_ERR_LIMIT;
  if (capacity < bound) return PCX_ERR_SPACE;
  uint8_t* o = out;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    o = EncodePlane(line + size_t(plane) * bytesPerLine, bytesPerLine, o);
  }
  *written = size_t(o - out);
  return PCX_OK;
}
