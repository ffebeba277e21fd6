// What the driver tells the host about itself: its filter list and its two
// formats with their pixel kinds, enumerated by the host core library once
// the host-version check lets them.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "driver/host_core.h"
#include "driver/host_version.h"
#include "driver/translation.h"
#include "platform/win32.h"
#include "qorpcx/driver.h"

namespace {

// Filter texts: NUL-terminated strings closed by one more NUL.
const char kFilterList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";
const char kPcxFilter[] = "Paintbrush (*.PCX)\0*.pcx\0";
const char kDcxFilter[] = "FAX (*.DCX)\0*.dcx\0";
static_assert(sizeof(kFilterList) == 44 && sizeof(kPcxFilter) == 26 && sizeof(kDcxFilter) == 19,
              "filter texts with their closing NUL");

const char kCompressionName[] = "RLE";

KindEntry Kind(int32_t first, const char* name, int32_t code) {
  KindEntry entry{};
  entry.first = first;
  entry.name = name;
  entry.code = code;
  entry.one = 1;
  entry.compression = kCompressionName;
  entry.compressionCode = COMPRESSION_PCX_RLE;
  return entry;
}

enum : int32_t {
  KIND_BINARY = 0,
  KIND_GRAY8 = 0x07000000,
  KIND_PALETTE8 = 0x07200000,
  KIND_RGB24 = 0x07300000,
};

// One format's record: its filter pair, its code, the host's fixed values
// and its kinds, the first marked as such.
struct KindName {
  const char* name;
  int32_t code;
};

void Describe(FormatDescriptor& d, const char* filter, int32_t filterBytes, int32_t format, int32_t fixed3,
              std::initializer_list<KindName> kinds) {
  std::memset(&d, 0, sizeof(d));
  d.fixed0 = 1;
  d.fixed1 = 0xFFFF;
  d.filterBytes = filterBytes;
  d.filter = filter;
  d.format = format;
  d.fixed2 = 1;
  d.fixed3 = fixed3;
  for (const KindName& kind : kinds) {
    d.kinds[d.kindCount] = Kind(d.kindCount == 0 ? 1 : 0, kind.name, kind.code);
    ++d.kindCount;
  }
}

struct Descriptors {
  FormatDescriptor records[2];
  Descriptors() {
    Describe(records[0], kPcxFilter, sizeof(kPcxFilter), FORMAT_PCX, 0,
             {{"Binary", KIND_BINARY}, {"8 bit Gray", KIND_GRAY8}, {"8 bit Palette", KIND_PALETTE8},
              {"24 bit Color", KIND_RGB24}});
    Describe(records[1], kDcxFilter, sizeof(kDcxFilter), FORMAT_DCX, 65, {{"Binary", KIND_BINARY}});
  }
};

const FormatDescriptor* Table() {
  static const Descriptors descriptors;
  return descriptors.records;
}

constexpr int32_t kFormats = 2;

// A pixel kind as tags: the count 8, then (tag, value) pairs.
const int32_t kKindTemplate[kKindWords] = {
    8,
    TIFF_COMPRESSION, 1,
    1687, 1,
    1688, 1,
    1685, 1,
    TIFF_SAMPLES_PER_PIXEL, 1,
    TIFF_BITS_PER_SAMPLE, 1,
    TIFF_PHOTOMETRIC, 1,
    TIFF_PLANAR_CONFIGURATION, PLANAR_PCX_LINES,
};

// Word positions of the template's values in the callback's output.
enum : int {
  OUT_COMPRESSION = 2,
  OUT_SAMPLES = 10,
  OUT_BITS = 12,
  OUT_PHOTOMETRIC = 14,
};

int32_t RequestWord(const void* request, int offset) {
  int32_t word = 0;
  std::memcpy(&word, static_cast<const uint8_t*>(request) + offset, sizeof(word));
  return word;
}

int32_t KindCallback(const void* request, intptr_t, int32_t* out) {
  if (request == nullptr || out == nullptr) return QOR_E_LIMIT;
  out[0] = kKindTemplate[0] - 1;
  std::memcpy(out + 1, kKindTemplate + 1, (kKindWords - 1) * sizeof(int32_t));
  out[OUT_COMPRESSION] = RequestWord(request, KIND_REQUEST_COMPRESSION);
  if (RequestWord(request, KIND_REQUEST_FORMAT) != FORMAT_PCX) return 0;
  switch (RequestWord(request, KIND_REQUEST_KIND)) {
    case KIND_GRAY8:
      out[OUT_SAMPLES] = 1, out[OUT_BITS] = 8, out[OUT_PHOTOMETRIC] = 1;
      break;
    case KIND_PALETTE8:
      out[OUT_SAMPLES] = 1, out[OUT_BITS] = 8, out[OUT_PHOTOMETRIC] = 3;
      break;
    case KIND_RGB24:
      // Three planes: the PlanarConfiguration pair counts too.
      out[OUT_SAMPLES] = 3, out[OUT_BITS] = 8, out[OUT_PHOTOMETRIC] = 2;
      out[0] = 8;
      break;
    default:
      break;
  }
  return 0;
}

// The check as the three format queries run it, with the PCX display name.
int32_t CheckHost() {
  try {
    return CheckHostVersion(DisplayText(kPcxFilter).c_str());
  } catch (const std::bad_alloc&) {
    return QOR_E_NO_MEMORY;
  }
}

// GetFormatNameProcExW as found in the loaded host library; looked up again
// while it is missing.
std::atomic<GetFormatNameProcExWFn> gFormatNameExW{nullptr};

}  // namespace

QORPCX_API int32_t QorPcxGetName(char* out) {
  try {
    const std::string shown = DisplayText(kFilterList);
    std::memcpy(out, shown.data(), shown.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return QOR_E_NO_MEMORY;
  }
}

QORPCX_API int32_t QorPcxGetFormatCount(intptr_t a, intptr_t b, uint16_t* out) {
  const int32_t r = CheckHost();
  if (out != nullptr) *out = 0;
  if (r < 0) return 0;
  return HostFormatCount(a, b, out, kFormats, Table());
}

QORPCX_API int32_t QorPcxGetFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
  const int32_t r = CheckHost();
  if (r < 0) return r;
  return HostFormatName(a1, a2, a3, a4, a5, kFormats, Table(), KindCallback);
}

QORPCX_API int32_t QorPcxGetFormatNameW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
  const int32_t r = CheckHost();
  if (r < 0) return r;
  GetFormatNameProcExWFn function = gFormatNameExW.load();
  if (function == nullptr) {
    HMODULE host = GetModuleHandleA("qortiffn.dll");
    if (host != nullptr) function = ProcAs<GetFormatNameProcExWFn>(GetProcAddress(host, "GetFormatNameProcExW"));
    gFormatNameExW.store(function);
  }
  if (function == nullptr) return QOR_E_NO_FUNCTION;
  return function(a1, a2, a3, a4, a5, kFormats, Table(), KindCallback, 1);
}
