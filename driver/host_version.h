// The check that the loaded host core library (qortiffn) is recent enough
// to enumerate the driver's formats.
#pragma once

#include <cstdint>

// 0 when the host library's version is high enough or cannot be read;
// otherwise shows the warning, naming the driver for `name` files, and
// returns QOR_E_HOST_TOO_OLD. The version is read once per process.
int32_t CheckHostVersion(const char* name);
