// Netpbm images: P1 to P6 read into 8-bit gray or RGB, P5 and P6 written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/app/image.h"
#include "host/app/status.h"

// Reads one image from `in`. Bitmaps (P1, P4) come out as gray 0 (black)
// and 255; samples with a maxval other than 255 are scaled to 0 .. 255.
Status ReadPnm(std::FILE* in, Image* image);
Status ReadPnmFile(const std::string& path, Image* image);

// Whether `head` (at least two bytes) starts a Netpbm file.
bool LooksLikePnm(const uint8_t* head, size_t n);

// The header of a P5 (one channel) or P6 (three) image of maxval 255.
std::string PnmHeader(uint32_t width, uint32_t height, uint32_t channels);
