// The pages of a document written as one multi-page TIFF through libtiff:
// 1-bit pages CCITT Group 4, palette pages with their colour map, gray and
// RGB Deflate, each page planned as the PDF writer plans it
// (sample_plan.h). The fax pages' strips are coded a window of pages ahead
// on every thread (G4Strips) and stored as libtiff's coder made them.
//
// Native only: libtiff is not part of the Windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/status.h"
#include "host/core/temp_path.h"

// Writes `pages` of `doc` as the pages of a new TIFF at `path` (which
// appears only when every page is written). Failures of the output name
// `path`; *aboutOutput tells them from the document's.
// `check`, when given, looks at the file written before it takes the name.
Status WriteTiff(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput,
                 const OutputCheck& check);
inline Status WriteTiff(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                        bool* aboutOutput) {
  return WriteTiff(doc, pages, path, aboutOutput, nullptr);
}
