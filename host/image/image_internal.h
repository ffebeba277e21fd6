// What the public records hold, and the one way every entry point reports
// its outcome.
#pragma once

#include <memory>
#include <string>

#include "host/core/host_doc.h"
#include "host/core/memory_file.h"
#include "host/core/page_reader.h"
#include "host/core/temp_path.h"
#include "qorpcx/image.h"

class DocumentBuilder;
class DocumentLock;

struct qorpcx_doc {
  qorpcx_doc();
  ~qorpcx_doc();
  // An opened document's shared lock, held until it is closed.
  std::unique_ptr<DocumentLock> lock;
  // Declared before the documents, which must close first.
  std::unique_ptr<MemoryFile> memory;
  std::unique_ptr<HostDoc> opened;
  // A created document: written beside its target, which stays locked
  // until the document is in place (DocumentBuilder).
  std::unique_ptr<DocumentBuilder> builder;
  // The document, opened or being built; a built one's changes when its
  // directory grows (NextPage in write.cpp).
  const HostDoc* host = nullptr;
  std::string source;  // an opened document's local file, for a PDF's XMP
  bool created = false;
  bool failed = false;   // a write failed part-way: the document is not put in place
  bool writing = false;  // a page writer is open on it
  int readers = 0;       // page readers open on it
};

// How the rows the page reader gives become the rows asked for.
enum class RowMap {
  None,    // they are the rows asked for
  Luma,    // RGB rows to gray
  Lookup,  // stored values to `table` entries of `channels` bytes
};

struct qorpcx_page {
  qorpcx_doc* doc = nullptr;
  std::unique_ptr<PageReader> reader;
  int rows = 0;  // QORPCX_ROWS_* as asked
  RowMap map = RowMap::None;
  // Lookup: what each stored value shows, as gray (1) or RGB (3).
  uint32_t channels = 1;
  uint8_t table[3 * 256] = {};
  std::vector<uint8_t> scratch;  // the reader's rows on their way
};

namespace qorimage {

// The driver module, loaded once for the process and kept; null when it
// cannot be loaded, and the reason in the last error.
const DriverModule* Driver();

// Every entry point ends through one of these: the code is returned and
// the words kept as this thread's last error.
int Succeed();
int Fail(int code, const std::string& words);
// A host failure, as `code` unless the driver's own code says better.
int Fail(int code, const Status& status);

// The status of a document pointer an entry point was given.
int CheckDoc(const qorpcx_doc* doc);

// The bytes that `count` rows of `rowBytes`, each `stride` after the one
// before, cover from `rows`, in *span; fails when they would run past the
// end of the address space.
int RowsSpan(const void* rows, size_t stride, size_t rowBytes, uint64_t count, size_t* span);

// Fills `info` from a reader whose page is open.
void FillInfo(const PageReader& reader, qorpcx_page_info* info);

// Checks that `page` is one of the document's; fails with the words.
int CheckPage(qorpcx_doc* doc, int page);

}  // namespace qorimage
