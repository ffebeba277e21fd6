// Pages of a document written out as one multi-page TIFF or one PDF,
// through the same writers as `qorpcx export`.
#include <new>
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/app/pdf_write.h"
#include "host/app/tiff_io.h"
#include "host/image/image_internal.h"

using namespace qorimage;

namespace {

using Writer = Status (*)(const HostDoc&, const std::vector<int32_t>&, const std::string&, bool*);

int Export(qorpcx_doc* doc, const char* path, const int* pages, int count, Writer write) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  if (path == nullptr || *path == '\0') return Fail(QORPCX_E_ARGUMENT, "no output path given");
  if (count < 0 || (count > 0 && pages == nullptr)) return Fail(QORPCX_E_ARGUMENT, "no page list given");
  if (doc->writing) return Fail(QORPCX_E_MODE, "a page is being written to the document");
  try {
    std::vector<int32_t> list;
    if (count == 0 || pages == nullptr) {
      const int32_t all = doc->host->PageCount();
      for (int32_t p = 1; p <= all; ++p) list.push_back(p);
    } else {
      for (int i = 0; i < count; ++i) {
        r = CheckPage(doc, pages[i]);
        if (r != QORPCX_OK) return r;
        list.push_back(pages[i]);
      }
    }
    if (list.empty()) return Fail(QORPCX_E_PAGE, "the document has no pages");
    bool aboutOutput = false;
    Status s = write(*doc->host, list, path, &aboutOutput);
    if (!s.ok()) return aboutOutput ? Fail(QORPCX_E_IO, s.Within(path)) : Fail(QORPCX_E_DATA, s);
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

int qorpcx_export_tiff(qorpcx_doc* doc, const char* path, const int* pages, int count) {
  return Export(doc, path, pages, count, WriteTiff);
}

int qorpcx_export_pdf(qorpcx_doc* doc, const char* path, const int* pages, int count) {
  return Export(doc, path, pages, count, WritePdf);
}

}  // extern "C"

// The writers show the qorpcx program's progress on its terminal; a
// library shows none.
Progress::Progress(const char* verb, size_t total) : verb_(verb), total_(total), enabled_(false) {}
Progress::~Progress() = default;
void Progress::Step(size_t done) {
  // Nothing to show; the fields are the program's, kept for its layout.
  static_cast<void>(verb_);
  static_cast<void>(enabled_ && done <= total_);
}
