// Fault injection for tests of the library's callers.
#pragma once

#include "driver/host_core.h"

// The nth following TagListAdd call in the process (1 = the next one) fails
// with `code` (QORT_ERR_NO_MEMORY when 0) and does not take its tag. nth 0 or
// less disarms. Counting is process-wide.
QORTIFF_API void QortTestFailTagListAdd(int32_t nth, int32_t code);
