// The TIFF, PDF and JPEG code of the core, with libtiff, qpdf and libjpeg
// under it, as one table of entry points. The command loads it from its
// own module (libqorpcx-formats.so, beside the host libraries) the first
// time a page needs one of them, so that a command that reads a PCX or
// writes a PNG never maps those libraries; the pixel library and the tests
// link the same code in.
//
// The module holds no state of the core's: its calls into the core (hooks,
// the thread pool, page readers, temporaries) bind to the program's one
// copy, which the program exports for it. The table is versioned, and a
// module of another version is refused, never called.
//
// Native only, as the libraries are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/host_doc.h"
#include "host/core/pdfa.h"
#include "host/core/raster.h"
#include "host/core/status.h"
#include "host/core/temp_path.h"
#include "host/core/verify.h"

// Changes whenever a slot is added, removed or retyped, or a type the
// slots pass changes its layout. The module also carries the version of
// the build it came from (QORPCX_FORMATS_BUILD), and both must match.
constexpr uint32_t kFormatsTableVersion = 2;

struct FormatsTable {
  uint32_t version;  // kFormatsTableVersion
  uint32_t size;     // sizeof(FormatsTable)
  const char* build;

  // tiff_write.h, pdf_write.h
  Status (*writeTiff)(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput,
                      const OutputCheck& check);
  Status (*writePdf)(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                     const PdfOptions& options, bool* aboutOutput, const OutputCheck& check);
  // verify.h
  Status (*verifyPages)(const DriverModule& driver, const HostDoc& doc, const std::vector<int32_t>& pages,
                        const std::vector<VerifyOutput>& outputs, VerifyReport* report, std::string* about);
  void (*printReport)(const VerifyReport& report);
  // tiff_source.h, jpeg_source.h: the inputs of import. `bytes`, when not
  // null, are the file's `n` bytes in memory (and outlive the source);
  // else `path` is read.
  bool (*looksLikeTiff)(const uint8_t* head, size_t n);
  bool (*looksLikeJpeg)(const uint8_t* head, size_t n);
  Status (*listTiffPages)(const std::string& path, const uint8_t* bytes, size_t n, std::vector<int32_t>* directories);
  Status (*openTiffPage)(const std::string& path, const uint8_t* bytes, size_t n, int32_t index,
                         std::unique_ptr<RowSource>* source);
  Status (*openJpeg)(const std::string& path, const uint8_t* bytes, size_t n, std::unique_ptr<RowSource>* source);
};

// The name the module's table is asked for by.
#define QORPCX_FORMATS_ENTRY "QorFormatsModule"
extern "C" {
typedef const FormatsTable* (*QorFormatsModuleFn)(uint32_t version);
}

// The table, loaded on the first call (from any thread) and kept for the
// life of the process. A module that is missing, cannot be loaded or is of
// another version fails with one line that says so, the same on every
// call.
Status Formats(const FormatsTable** table);
