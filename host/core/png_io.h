// PNG read through libspng, whole images in (png_write.h writes them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/core/raster.h"
#include "host/core/status.h"

// Reads a PNG into 8-bit gray (gray sources of up to 8 bits) or RGB
// (everything else); alpha is dropped. The pHYs chunk, when it is in
// metres, gives the resolution.
Status ReadPngFile(const std::string& path, Image* image);

bool LooksLikePng(const uint8_t* head, size_t n);
