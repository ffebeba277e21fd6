// Hooks for tests of the library's callers: fault injection, what a driver
// handed to the format enumeration, and how much work it asked of the tags.
#pragma once

#include "driver/host_core.h"

// The nth following TagListAdd call in the process (1 = the next one) fails
// with `code` (QORT_ERR_NO_MEMORY when 0) and does not take its tag. nth 0 or
// less disarms. Counting is process-wide.
QORTIFF_API void QortTestFailTagListAdd(int32_t nth, int32_t code);

// The kind callback, table and number of formats of the latest
// HostFormatName or GetFormatNameProcExW call in the process (null and 0
// before any), so a test can call a driver's callback directly. `table` and
// `formats` may be null.
QORTIFF_API KindCallbackFn QortTestLastFormatCall(const FormatDescriptor** table, int32_t* formats);

// The values TagGetValues and TagSetValues have copied in the process since
// the library was loaded (a call for n values counts n), so a test can
// bound the work a caller asks of its tags.
QORTIFF_API int64_t QortTestValuesMoved();
