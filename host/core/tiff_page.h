// What every user of libtiff in the host shares: its failures in words, and
// one page's image written into an open TIFF (its tags, then its rows
// streamed a band at a time). The multi-page writer (tiff_write.h) and the
// Group 4 coder (fax_g4.h) both write their pages through here.
#pragma once

#include <tiffio.h>

#include "host/core/page_reader.h"
#include "host/core/sample_plan.h"
#include "host/core/status.h"

// Sets libtiff's handlers, once a process: the last failure of a thread is
// kept for TiffFailure, warnings are dropped.
void InstallTiffHandlers();

// `what`, followed by libtiff's last words on this thread when it said any.
Status TiffFailure(const char* what);

// A failed write of the output: "disk full" and the like when the system
// said why (clear errno before each write), else libtiff's words.
Status TiffWriteFailed();

// Forgets libtiff's last words, when a failure is told from errno instead.
void ForgetTiffError();

// The tags of one page's image as `plan` stores it: layout, compression,
// resolution.
void SetTiffPageTags(TIFF* tif, const SamplePlan& plan);

// Streams the page's rows into the image of `tif`. *aboutOutput tells a
// failed write of the TIFF from a failed read of the page.
Status WriteTiffRows(TIFF* tif, PageReader& reader, const SamplePlan& plan, bool* aboutOutput);
