// Netpbm images written as their kind needs: PBM (P4) for black and white,
// PGM (P5) for gray at the page's own maxval, PPM (P6) for colour. Several
// images written one after another make a stream netpbm's tools read.
#pragma once

#include <cstdint>
#include <string>

enum class NetpbmKind { Pbm, Pgm, Ppm };

// The header of a raw image; `maxval` (1 .. 255) is not written for PBM.
std::string NetpbmHeader(NetpbmKind kind, uint32_t width, uint32_t height, uint32_t maxval);

// Bytes of one row: PBM packs 8 pixels a byte (a set bit black), PGM and
// PPM take one byte a sample.
size_t NetpbmRowBytes(NetpbmKind kind, uint32_t width);
