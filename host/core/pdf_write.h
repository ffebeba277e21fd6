// The pages of a document as a PDF, one PDF page per page at its physical
// size (width / horizontal dpi by height / vertical dpi), built with qpdf:
// 1-bit pages as CCITT Group 4 image streams, palette pages /Indexed, gray
// and colour Flate. A page's image is coded only when the writer reaches
// it, or for fax pages a window of pages ahead on every thread (G4Strips),
// so that what is in memory does not grow with the page count.
//
// Native only: qpdf is not part of the Windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/pdfa.h"
#include "host/core/status.h"
#include "host/core/temp_path.h"

// A page without a resolution (EffectiveDpi: none, or one that cannot be
// believed, such as 0 x 1) is laid out at this many dots per inch on both
// axes, the resolution of a page the driver creates.
constexpr double kPdfDefaultDpi = 300;
// The sides, in points, a PDF/A page may have.
constexpr double kPdfaMinSide = 3;
constexpr double kPdfaMaxSide = 14400;

// Writes `pages` of `doc` as a new PDF at `path` (which appears only when
// every page is written). Failures of the output name `path`;
// *aboutOutput tells them from the document's.
Status WritePdf(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput);
// The same with `options`: PDF/A of a part, metadata. A PDF/A file has its
// XMP, an Info dictionary that says the same, an sRGB output intent (which
// covers the DeviceGray and DeviceRGB images), a document ID and the
// PDF version of the PDF/A part (1.4 for PDF/A-1, 1.7 for PDF/A-2 and -3); the pages
// are coded as in a plain PDF. A plain PDF with a title, author or subject
// gets them in Info and XMP. `check`, when given, looks at the file
// written before it takes the name.
Status WritePdf(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                const PdfOptions& options, bool* aboutOutput, const OutputCheck& check = nullptr);
