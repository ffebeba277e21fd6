// The format enumeration a driver hands its descriptor table to: counts,
// display names, patterns and kind names, and each kind's tags as the
// driver's kind callback describes them.
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "host/qortiffn/qortiffn.h"
#include "host/qortiffn/qortiffn_test.h"
#include "platform/win32.h"

namespace {

// What the last name query was handed, for the test hook.
std::atomic<KindCallbackFn> lastCallback{nullptr};
// Holds the caller's pointer, not a copy of the table, so what the test hook returns is usable
// only while the caller's table lives.
std::atomic<const FormatDescriptor*> lastTable{nullptr};
// The three values are stored one by one; with name queries running at the same time, a reader may
// see values from different calls.
std::atomic<int32_t> lastFormats{0};

// The record layout this library reads.
constexpr uint16_t kDescriptorLayout = 1;
// Bounds the size a descriptor may claim, and with it how far FilterString searches.
constexpr int32_t kMaxFilterBytes = 4096;
// Tag pairs a kind callback may report: as many as fit in its 17 words.
constexpr int32_t kMaxKindPairs = (kKindWords - 1) / 2;

// Each exported query runs this before it indexes the table. The limits on formats and kindCount
// also bound the loops and index checks that follow. A null table is refused even with 0 formats.
int32_t CheckTable(int32_t formats, const FormatDescriptor* table) {
  if (table == nullptr) return QORT_ERR_INVALID_HANDLE;
  if (formats < 0 || formats > QORT_MAX_FORMATS) return QORT_ERR_INVALID_ARGUMENT;
  for (int32_t i = 0; i < formats; ++i) {
    const FormatDescriptor& d = table[i];
    if (d.fixed0 != kDescriptorLayout || d.kindCount < 0 || d.kindCount > kMaxKindsPerFormat) {
      return QORT_ERR_INVALID_ARGUMENT;
    }
  }
  return 0;
}

// The n-th string (0: display name, 1: pattern) of a descriptor's filter
// pair, read no further than the pair's size.
bool FilterString(const FormatDescriptor& d, int n, std::string* out) {
  if (d.filter == nullptr || d.filterBytes < 1 || d.filterBytes > kMaxFilterBytes) return false;
  const char* p = d.filter;
  const char* end = d.filter + d.filterBytes;
  for (int i = 0; i <= n; ++i) {
    // The search covers only what is left of the pair. For "TIFF", NUL, "*.tif", NUL, with a size
    // of 11, the first NUL is at 4, the pattern starts at 5 and its NUL is at 10.
    const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (nul == nullptr) return false;
    if (i == n) {
      out->assign(p, static_cast<const char*>(nul));
      return true;
    }
    p = static_cast<const char*>(nul) + 1;
    // The pair ended after this string, so the next one does not exist.
    if (p == end) return false;
  }
  return false;
}

// Writes four bytes in the machine's own order; memcpy makes no demand on the alignment of the
// record.
void PutWord(uint8_t* record, int offset, int32_t value) { std::memcpy(record + offset, &value, sizeof value); }

// Asks the driver's callback for a kind's tags and checks what it reports.
int32_t KindTags(const FormatDescriptor& d, int32_t format, int32_t kind, KindCallbackFn callback,
                 int32_t* words) {
  // Zeroed, so without a callback the result is a count of 0. The callback fills this local array,
  // and the caller's words are written only once its report has passed the checks.
  int32_t out[kKindWords] = {};
  if (callback != nullptr) {
    const KindEntry& entry = d.kinds[kind];
    // The record starts with its own size and the two table indexes, followed by the codes from
    // the descriptor; bytes not set stay zero.
    uint8_t request[QORT_KIND_REQUEST_BYTES] = {};
    PutWord(request, 0, QORT_KIND_REQUEST_BYTES);
    PutWord(request, 4, format);
    PutWord(request, 8, kind);
    PutWord(request, KIND_REQUEST_FORMAT, d.format);
    PutWord(request, KIND_REQUEST_KIND, entry.code);
    PutWord(request, KIND_REQUEST_COMPRESSION, entry.compressionCode);
    const int32_t rc = callback(request, 0, out);
    // A positive result is turned into an error code because NameText tests only for negative
    // values and would take it for success.
    if (rc != 0) return rc < 0 ? rc : QORT_ERR_INVALID_ARGUMENT;
    // The count must not send a reader past the words the callback filled.
    if (out[0] < 0 || out[0] > kMaxKindPairs) return QORT_ERR_INVALID_ARGUMENT;
  }
  // Copies all kKindWords words whatever the count, so the caller's array must have room for that
  // many.
  std::memcpy(words, out, sizeof out);
  return 0;
}

// The text a name query asks for, and the kind's tags when `words` is set.
int32_t NameText(intptr_t a1, intptr_t a2, intptr_t a5, int32_t formats, const FormatDescriptor* table,
                 KindCallbackFn callback, std::string* text) {
  // Recorded before any check, so the test hook also shows calls that are then refused.
  lastCallback.store(callback);
  lastTable.store(table);
  lastFormats.store(formats);
  int32_t rc = CheckTable(formats, table);
  if (rc < 0) return rc;
  // Compared at full intptr_t width, so the later cast of the index to int32_t loses nothing.
  if (a1 < 0 || a1 >= formats) return QORT_ERR_INVALID_ARGUMENT;
  const FormatDescriptor& d = table[a1];
  // The two special selectors must be tested before the range check on kind indexes.
  if (a2 == QORT_FORMAT_DISPLAY_NAME || a2 == QORT_FORMAT_PATTERN) {
    return FilterString(d, a2 == QORT_FORMAT_DISPLAY_NAME ? 0 : 1, text) ? 0 : QORT_ERR_INVALID_ARGUMENT;
  }
  if (a2 < 0 || a2 >= d.kindCount) return QORT_ERR_INVALID_ARGUMENT;
  const char* name = d.kinds[a2].name;
  text->assign(name != nullptr ? name : "");
  // The address arrives as an integer; 0 means no tags are wanted, and the callback is then not
  // called.
  int32_t* words = reinterpret_cast<int32_t*>(a5);
  if (words != nullptr) {
    rc = KindTags(d, static_cast<int32_t>(a1), static_cast<int32_t>(a2), callback, words);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t Length(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

// Returns the full length without the NUL even when the copy is cut or there is no buffer, so a
// caller can measure first and then pass length + 1. "abcdef" with a4 of 4 stores "abc" and a NUL
// and returns 6.
int32_t CopyNarrow(const std::string& text, intptr_t a3, intptr_t a4) {
  char* buffer = reinterpret_cast<char*>(a3);
  if (buffer != nullptr && a4 > 0) {
    const size_t n = text.size() < static_cast<size_t>(a4) ? text.size() : static_cast<size_t>(a4) - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return Length(text.size());
}

#if !defined(QORTIFF_NO_FORMAT_NAME_W)
int32_t CopyWide(const std::string& text, intptr_t a3, intptr_t a4) {
  // The first call only measures. Empty text skips it because MultiByteToWideChar fails on a
  // length of 0, and a result of 0 is taken as failure below.
  const int n = text.empty()
                    ? 0
                    : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n < 0 || (n == 0 && !text.empty())) return QORT_ERR_INVALID_ARGUMENT;
  WideString wide(static_cast<size_t>(n), WCHAR());
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  WCHAR* buffer = reinterpret_cast<WCHAR*>(a3);
  if (buffer != nullptr && a4 > 0) {
    // Here a4 and the returned length count WCHARs, not bytes; only the memcpy size is in bytes.
    const size_t m = wide.size() < static_cast<size_t>(a4) ? wide.size() : static_cast<size_t>(a4) - 1;
    if (m > 0) std::memcpy(buffer, wide.data(), m * sizeof(WCHAR));
    buffer[m] = WCHAR();
  }
  return Length(wide.size());
}
#endif

}  // namespace

#if !defined(QORTIFF_NO_TEST_HOOKS)
QORTIFF_API KindCallbackFn QortTestLastFormatCall(const FormatDescriptor** table, int32_t* formats) {
  // Either output may be null when the caller does not want it.
  if (table != nullptr) *table = lastTable.load();
  if (formats != nullptr) *formats = lastFormats.load();
  return lastCallback.load();
}
#endif

QORTIFF_API int32_t HostFormatCount(intptr_t a, intptr_t, uint16_t* out, int32_t formats,
                                    const FormatDescriptor* table) {
  const int32_t rc = CheckTable(formats, table);
  if (rc < 0) return rc;
  int32_t count = 0;
  if (a == QORT_COUNT_ALL_KINDS) {
    // For two formats with 3 and 2 kinds this gives 5, while a = 1 gives 2; in both cases `out`
    // receives 2, the number of formats.
    for (int32_t i = 0; i < formats; ++i) count += table[i].kindCount;
  } else if (a >= 0 && a < formats) {
    count = table[a].kindCount;
  } else {
    return QORT_ERR_INVALID_ARGUMENT;
  }
  if (out != nullptr) *out = static_cast<uint16_t>(formats);
  return count;
}

QORTIFF_API int32_t HostFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, int32_t formats,
                                   const FormatDescriptor* table, KindCallbackFn callback) {
  // Building the text may allocate; the failure is turned into a code here so that no bad_alloc
  // crosses the exported boundary.
  try {
    std::string text;
    const int32_t rc = NameText(a1, a2, a5, formats, table, callback, &text);
    return rc < 0 ? rc : CopyNarrow(text, a3, a4);
  } catch (const std::bad_alloc&) {
    return QORT_ERR_NO_MEMORY;
  }
}

#if !defined(QORTIFF_NO_FORMAT_NAME_W)
QORTIFF_API int32_t GetFormatNameProcExW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                         int32_t formats, const FormatDescriptor* table, KindCallbackFn callback,
                                         int32_t wide) {
  // Refused before NameText, so such a call does not replace what the test hook last recorded.
  if (wide != 0 && wide != 1) return QORT_ERR_INVALID_ARGUMENT;
  try {
    std::string text;
    const int32_t rc = NameText(a1, a2, a5, formats, table, callback, &text);
    if (rc < 0) return rc;
    return wide == 1 ? CopyWide(text, a3, a4) : CopyNarrow(text, a3, a4);
  } catch (const std::bad_alloc&) {
    return QORT_ERR_NO_MEMORY;
  }
}
#endif
