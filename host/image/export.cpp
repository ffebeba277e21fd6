// Pages of a document written out as one multi-page TIFF or one PDF,
// through the same writers as `qorpcx export`.
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "host/core/pdf_write.h"
#include "host/core/tiff_write.h"
#include "host/image/image_internal.h"

using namespace qorimage;

namespace {

using Writer = Status (*)(const HostDoc&, const std::vector<int32_t>&, const std::string&, const PdfOptions&, bool*);

// Drops the options, which WriteTiff has no parameter for, so that both formats fit the Writer
// signature Export calls through.
Status TiffWriter(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, const PdfOptions&,
                  bool* aboutOutput) {
  return WriteTiff(doc, pages, path, aboutOutput);
}

Status PdfWriter(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                 const PdfOptions& options, bool* aboutOutput) {
  return WritePdf(doc, pages, path, options, aboutOutput);
}

// The shared path of the three entry points: it checks the arguments, builds the page list and
// runs `write` once. CheckDoc comes first because the later checks read through `doc`.
int Export(qorpcx_doc* doc, const char* path, const int* pages, int count, Writer write,
           const PdfOptions& options = PdfOptions()) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  if (path == nullptr || *path == '\0') return Fail(QORPCX_E_ARGUMENT, "no output path given");
  if (count < 0 || (count > 0 && pages == nullptr)) return Fail(QORPCX_E_ARGUMENT, "no page list given");
  if (doc->writing) return Fail(QORPCX_E_MODE, "a page is being written to the document");
  try {
    std::vector<int32_t> list;
    // A count of 0 means the whole document, even with a non-null `pages`: three pages give 1, 2,
    // 3, since page numbers start at 1.
    if (count == 0 || pages == nullptr) {
      const int32_t all = doc->host->PageCount();
      for (int32_t p = 1; p <= all; ++p) list.push_back(p);
    } else {
      for (int i = 0; i < count; ++i) {
        // Each number is checked before the writer runs, so a bad one fails with no output begun.
        // Order and repeats are kept: {3, 1, 3} is written as given.
        r = CheckPage(doc, pages[i]);
        if (r != QORPCX_OK) return r;
        list.push_back(pages[i]);
      }
    }
    if (list.empty()) return Fail(QORPCX_E_PAGE, "the document has no pages");
    bool aboutOutput = false;
    Status s = write(*doc->host, list, path, options, &aboutOutput);
    // The writer sets `aboutOutput` to tell the two sides apart: a failure of the output names the
    // path and is an I/O error, any other is reported as a data error.
    if (!s.ok()) return aboutOutput ? Fail(QORPCX_E_IO, s.Within(path)) : Fail(QORPCX_E_DATA, s);
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

int qorpcx_export_tiff(qorpcx_doc* doc, const char* path, const int* pages, int count) {
  return Export(doc, path, pages, count, TiffWriter);
}

int qorpcx_export_pdf(qorpcx_doc* doc, const char* path, const int* pages, int count) {
  return Export(doc, path, pages, count, PdfWriter);
}

int qorpcx_export_pdfa(qorpcx_doc* doc, const char* path, const int* pages, int count, const char* part,
                       const qorpcx_pdf_metadata* metadata) {
  try {
    PdfOptions options;
    // A null `part` leaves the default in place; the metadata below is filled in either way.
    if (part != nullptr && !ParsePdfaPart(part, &options.pdfaPart)) {
      return Fail(QORPCX_E_ARGUMENT, std::string("a PDF/A part is 1b, 2b or 3b, not \"") + part + "\"");
    }
    PdfMetadata& m = options.metadata;
    if (metadata != nullptr) {
      const struct {
        const char* text;
        const char* what;
        std::string* field;
      } kFields[] = {{metadata->title, "the title", &m.title},
                     {metadata->author, "the author", &m.author},
                     {metadata->subject, "the subject", &m.subject}};
      for (const auto& f : kFields) {
        // A null text leaves its field untouched, while an empty string is still checked and
        // assigned.
        if (f.text == nullptr) continue;
        std::string error;
        if (!CheckMetadataText(f.text, f.what, &error)) return Fail(QORPCX_E_ARGUMENT, error);
        *f.field = f.text;
      }
    }
    m.producer = std::string("libqorpcx-image ") + QORPCX_IMAGE_VERSION;
    m.creatorTool = "libqorpcx-image";
    struct stat st;
    // Export checks `doc` only later, so null is tested here. Only a document opened by path has a
    // source, and a failed stat just leaves the source and its time unset.
    if (doc != nullptr && !doc->source.empty() && ::stat(doc->source.c_str(), &st) == 0) {
      // Only the file's name goes into the PDF, not its directory: "/scans/fax.dcx" gives
      // "fax.dcx".
      const size_t slash = doc->source.find_last_of('/');
      m.source = slash == std::string::npos ? doc->source : doc->source.substr(slash + 1);
      m.sourceTime = int64_t(st.st_mtime);
    }
    return Export(doc, path, pages, count, PdfWriter, options);
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"

