// The file name and open parameters, gathered from the document's tags, and
// the three file operations built on them.
#include <new>
#include <vector>

#include "document/pcx_document.h"
#include "driver/tag_values.h"

namespace {

// The host library's optional 16-bit count function, looked up once per
// process in the already loaded library (never loading it).
QortTagUnicodeGetCountFn UnicodeGetCount() {
  // Initialised by the first call only, and safely when threads race for it. The answer is kept
  // for the life of the process, a null one included.
  static const QortTagUnicodeGetCountFn function = [] {
    HMODULE host = GetModuleHandleA("qortiffn.dll");
    if (host == nullptr) return QortTagUnicodeGetCountFn{nullptr};
    return ProcAs<QortTagUnicodeGetCountFn>(GetProcAddress(host, "QortTagUnicodeGetCount"));
  }();
  return function;
}

// Only negative results throw; flags and counts pass.
void Check(int32_t r) {
  if (r < 0) throw QorException{r};
}

struct Parameters {
  WideString name;
  int32_t format;
  int32_t signature;
  const void* base;
  uint32_t mode;
};

// A missing or unreadable tag throws here, before the I/O layer is called.
Parameters GatherParameters(PcxDoc* doc) {
  Parameters p;
  p.name = GetFileName(doc);
  p.format = static_cast<int32_t>(GetTagLong(doc, TAG_FILE_FORMAT));
  p.signature = static_cast<int32_t>(GetTagLong(doc, TAG_SIGNATURE));
  p.base = reinterpret_cast<const void*>(GetTagLong(doc, TAG_BASE_LOCATION));
  p.mode = static_cast<uint32_t>(GetTagLong(doc, TAG_OPEN_MODE));
  return p;
}

// Runs a file operation, turning what the gathering raised into its code.
template <typename Operation>
int32_t Guarded(Operation operation) {
  try {
    return operation();
  } catch (const QorException& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return QOR_E_NO_MEMORY;
  }
}

}  // namespace

WideString GetFileName(PcxDoc* doc) {
  Tag tag = TagListFind(doc->tags, TAG_FILE_NAME);
  if (tag == nullptr) throw QorException{QOR_E_TAG_MISSING};
  int32_t flags = TagGetFlags(tag);
  Check(flags);
  int32_t count = 0;
  if (flags & TAG_FLAG_WIDE) {
    QortTagUnicodeGetCountFn getCount = UnicodeGetCount();
    if (getCount == nullptr) throw QorException{QOR_E_NO_FUNCTION};
    Check(getCount(tag, &count));
    // A count of zero or less gives an empty name and skips the read, as in the narrow branch
    // below.
    WideString name(static_cast<size_t>(count > 0 ? count : 0), WCHAR{0});
    if (count > 0) Check(TagGetValues(tag, 0, TAG_TYPE_UNDEFINED, count, &name[0]));
    return name;
  }
  Check(TagGetCount(tag, &count));
  std::string narrow(static_cast<size_t>(count > 0 ? count : 0), '\0');
  if (count > 0) Check(TagGetValues(tag, 0, TAG_TYPE_ASCII, count, &narrow[0]));
  return ToWideString(narrow);
}

TagValue GetTagLong(PcxDoc* doc, int32_t id) {
  Tag tag = TagListFind(doc->tags, id);
  if (tag == nullptr) throw QorException{QOR_E_TAG_MISSING};
  TagValue value = 0;
  int32_t r = TagGetValue(tag, &value);
  // A positive result is a failure too and is replaced by a negative code: passed on through
  // Guarded, a 1 would look like a file handle.
  if (r != 0) throw QorException{r < 0 ? r : QOR_E_TAG_MISSING};
  return value;
}

int32_t OpenDocumentFile(PcxDoc* doc) {
  return Guarded([&] {
    Parameters p = GatherParameters(doc);
    // Reported without touching the file. MayReplace accepts this code, so QorPcxDocOpen goes on
    // to creation for a PCX or DCX format.
    if (p.mode & DOC_SKIP_OPEN) return int32_t{QOR_E_OPEN};
    return CallOpen(&doc->io, p.name.c_str(), p.format, p.signature, p.base, p.mode & ~(DOC_CREATE | DOC_SKIP_OPEN));
  });
}

int32_t CreateDocumentFile(PcxDoc* doc, int32_t format, int32_t openResult) {
  return Guarded([&] {
    Parameters p = GatherParameters(doc);
    if (!(p.mode & DOC_CREATE)) return openResult;
    if (p.format != format) return int32_t{QOR_E_NOT_PCX};
    // Only DOC_SKIP_OPEN asks for an existing file to be replaced. After a
    // failed open the file is made new, so that one that is there but could
    // not be opened stays as it is; its create fails for that, and the
    // open's failure is the one that says why.
    if (p.mode & DOC_SKIP_OPEN) return CallCreate(&doc->io, p.name.c_str(), p.format, p.signature, p.base, 0);
    int32_t r = CallCreate(&doc->io, p.name.c_str(), p.format, p.signature, p.base, IO_CREATE_NEW);
    return r == QOR_E_CREATE ? openResult : r;
  });
}

int32_t DocumentFormat(PcxDoc* doc) { return TagLongOr(doc->fileFormat, 0); }

// Gathers the name alone, so the other open parameters may be missing.
int32_t DeleteDocumentFile(PcxDoc* doc) {
  return Guarded([&] { return CallDelete(&doc->io, GetFileName(doc).c_str(), 0); });
}
