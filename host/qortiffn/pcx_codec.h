// The host library's codec for Compression 50000: PCX run-length coded scan
// lines. The driver hands a host the coded bytes exactly as they lie in the
// file and takes coded bytes back; turning them into pixels and back is the
// work of these functions. None of them does I/O or allocates memory: the
// caller owns every buffer.
//
// A decoded scan line is `planes` consecutive runs of `bytesPerLine` bytes,
// one per plane (red, green, blue for three planes). Pixels of 1, 2 and 4
// bits are packed most significant bit first.
//
// Reading a page, pulling coded bytes in pieces of any size:
//
//   PcxDecoder dec;
//   PcxDecodeInit(&dec, bytesPerLine, planes, lines);
//   for each piece (data, n) the driver delivers:
//     for (;;) {
//       int32_t r = PcxDecodeFeed(&dec, data, n, &used, line);
//       data += used, n -= used;
//       if (r != PCX_LINE_READY) break;  // piece used up, image done, or error
//       PcxUnpackLine(line, ...);
//     }
//   PcxDecodeEnd(&dec, line);            // PCX_ERR_TRUNCATED when data was short
//
// Keep feeding while lines come, even with no bytes left: a run may fill
// several lines.
//
// Writing: PcxPackLine (or PcxPackGray) into a line of PcxBytesPerLine bytes
// per plane, then PcxEncodeLine into a buffer of PcxEncodeBound bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qorpcx/tags.h"

// Results. PcxDecodeFeed answers PCX_NEED_DATA, PCX_LINE_READY or PCX_END;
// every function answers a negative code on failure.
enum : int32_t {
  PCX_OK = 0,
  PCX_NEED_DATA = 0,      // the piece is used up and the line is not complete
  PCX_LINE_READY = 1,     // the line buffer holds a complete scan line
  PCX_END = 2,            // every line of the image has been delivered
  PCX_ERR_ARGUMENT = -1,  // a null pointer, an uninitialised decoder, or a depth and plane count not handled
  PCX_ERR_LIMIT = -2,     // a size of zero or beyond the limits below
  PCX_ERR_TRUNCATED = -3, // the coded data ended before the last line
  PCX_ERR_LAYOUT = -4,    // the width needs more bytes than bytesPerLine holds
  PCX_ERR_SPACE = -5,     // the output buffer is smaller than PcxEncodeBound
};

// Limits. Every line a PCX header can describe (65535 bytes x 255 planes)
// fits; an unpacked image is capped so that a hostile header cannot make a
// host allocate without bound.
enum : uint32_t {
  PCX_MAX_LINE_BYTES = 1u << 24,
  PCX_MAX_IMAGE_BYTES = 1u << 30,
};

// Decoder state: plain data, owned by the caller, resumable at any byte.
// `line` (complete lines so far) may be read; the rest is private.
typedef struct PcxDecoder {
  uint32_t bytesPerLine;
  uint32_t planes;
  uint32_t lineBytes;      // planes x bytesPerLine; 0 until initialised
  uint32_t lines;          // lines of the image
  uint32_t line;           // complete lines delivered
  uint32_t pos;            // bytes of the current line decoded so far (plane pos / bytesPerLine)
  uint32_t runLeft;        // bytes of a run that continue into the next line
  uint8_t runValue;
  uint8_t markerPending;   // 1: a run byte arrived without its value
  uint8_t markerCount;     // that run byte's count
  uint8_t reserved;
} PcxDecoder;

// planes x bytesPerLine, or 0 when either is 0 or the product exceeds
// PCX_MAX_LINE_BYTES.
QORTIFF_API uint32_t PcxLineBytes(uint32_t bytesPerLine, uint32_t planes);

// width x lines x bytesPerPixel, or 0 when any is 0 or the product exceeds
// PCX_MAX_IMAGE_BYTES. Hosts size whole-image buffers with it.
QORTIFF_API size_t PcxImageBytes(uint32_t width, uint32_t lines, uint32_t bytesPerPixel);

// The bytes one plane of a written line takes: width x bits rounded up to
// whole bytes, then up to an even count; 0 when out of range.
QORTIFF_API uint32_t PcxBytesPerLine(uint32_t width, uint32_t bitsPerPixel);

// Prepares `dec` for an image of `lines` scan lines. 0, PCX_ERR_ARGUMENT or
// PCX_ERR_LIMIT.
QORTIFF_API int32_t PcxDecodeInit(PcxDecoder* dec, uint32_t bytesPerLine, uint32_t planes, uint32_t lines);

// Decodes from in[0 .. n) into `line` (dec->lineBytes bytes) until the line
// is complete or the bytes are used up; *used says how many were consumed.
// Only bytes from the current position onwards are written, so after
// PCX_LINE_READY the next call may be given another line buffer (the next
// row of an image, say), while after PCX_NEED_DATA it must get the same one.
// A run may cross the end of a plane or of a line: the rest goes into the
// next line. Bytes after the last line are left unused (PCX_END).
QORTIFF_API int32_t PcxDecodeFeed(PcxDecoder* dec, const uint8_t* in, size_t n, size_t* used, uint8_t* line);

// Called when the coded data is exhausted: PCX_OK when every line was
// delivered, else PCX_ERR_TRUNCATED; the lines delivered stay valid and, when
// `line` is not null, the rest of a partly decoded line in it is zeroed.
QORTIFF_API int32_t PcxDecodeEnd(const PcxDecoder* dec, uint8_t* line);

// The most bytes PcxEncodeLine can produce for one line (twice its size), or
// 0 when the line is out of range.
QORTIFF_API size_t PcxEncodeBound(uint32_t bytesPerLine, uint32_t planes);

// Codes one scan line of `planes` x `bytesPerLine` bytes. Each plane is coded
// on its own: no run crosses a plane or the line, runs are at most 63 long,
// and every byte of 0xC0 or above is coded as a run. `capacity` must be at
// least PcxEncodeBound. *written gets the coded size.
QORTIFF_API int32_t PcxEncodeLine(const uint8_t* line, uint32_t bytesPerLine, uint32_t planes, uint8_t* out,
                                  size_t capacity, size_t* written);

// Pixel layouts. Depth and planes: (1, 1), (2, 1), (4, 1), (8, 1) or (8, 3).
// Single-plane pixels unpack into one byte each holding the sample value (a
// palette index or gray level of 2^bits levels); three planes unpack into
// interleaved RGB. Bytes of a line beyond `width` pixels are ignored.
QORTIFF_API int32_t PcxUnpackLine(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel,
                                  uint32_t planes, uint32_t width, uint8_t* pixels);

// Single plane into 8-bit gray, scaled to 0 .. 255 (1 bit: 0 and 255; 2 bits:
// steps of 85; 4 bits: steps of 17).
QORTIFF_API int32_t PcxUnpackGray(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel, uint32_t width,
                                  uint8_t* gray);

// Single plane into interleaved RGB through `palette`: 2^bits entries of
// red, green, blue (768 bytes for 8 bits; the 48-byte header palette serves
// 1, 2 and 4 bits).
QORTIFF_API int32_t PcxUnpackPalette(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel,
                                     uint32_t width, const uint8_t* palette, uint8_t* rgb);

// The inverse of PcxUnpackLine: samples (their low bits are kept) or
// interleaved RGB into a line of `planes` x `bytesPerLine` bytes; the padding
// after `width` pixels is zeroed.
QORTIFF_API int32_t PcxPackLine(const uint8_t* pixels, uint32_t width, uint32_t bitsPerPixel, uint32_t planes,
                                uint32_t bytesPerLine, uint8_t* line);

// The inverse of PcxUnpackGray: 8-bit gray reduced to its top bits.
QORTIFF_API int32_t PcxPackGray(const uint8_t* gray, uint32_t width, uint32_t bitsPerPixel, uint32_t bytesPerLine,
                                uint8_t* line);
