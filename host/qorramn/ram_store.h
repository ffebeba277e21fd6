// The memory files behind the module's table, shared by the real module and
// by the test variants built from it.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "qorpcx/io.h"

// A table of the seven memory-file functions with the given Version: names
// are taken as wide strings when it is IO_VERSION_WIDE, else as narrow ones.
// Reserved fields are zero.
IOFns RamTable(uint16_t version);
