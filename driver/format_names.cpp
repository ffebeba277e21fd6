// What the driver tells the host about itself: its filter list, its two
// formats with their pixel kinds, and the check that the host core library
// is recent enough to enumerate them.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>

#include "driver/host_loc.h"
#include "driver/pcx_driver.h"
#include "platform/win32.h"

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

// The most the driver reserves for one display text: the localisation
// library's sizes are taken up to this, and what is longer is cut.
constexpr int32_t kMaxTextBytes = 64 * 1024;

// The display form of a filter list, its closing NUL included.
std::string DisplayText(const char* list) {
  const int32_t n = std::min(std::max(LocGetLength(list), 0), kMaxTextBytes - 1);
  std::string buffer(static_cast<size_t>(n) + 1, '\0');
  const char* shown = LocGetText(&buffer[0], list, n + 1);
  if (shown != nullptr && shown != buffer.data()) buffer.assign(shown, static_cast<size_t>(n) + 1);
  // Closed however the library filled it.
  buffer[static_cast<size_t>(n)] = '\0';
  return buffer;
}

// A text's translation, or the text itself.
std::string TranslateText(const char* text) {
  int32_t size = 0;
  void* handle = LocFindText(text, &size);
  size = std::min(std::max(size, 1), kMaxTextBytes);
  std::string buffer(static_cast<size_t>(size), '\0');
  const char* translated = buffer.c_str();
  if (handle != nullptr) {
    const char* copied = LocCopyText(&buffer[0], handle, size);
    if (copied != nullptr) translated = copied;
  } else {
    std::strncpy(&buffer[0], text, static_cast<size_t>(size));
  }
  buffer[static_cast<size_t>(size) - 1] = '\0';
  return std::string(translated);
}

bool In(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The arguments a format string reads: one length-and-conversion code per
// conversion ("s,", "d,", "ld,", ...); "%%" reads none. A form this does not
// know, a '*' width or a positional argument among them, makes it unusable.
bool Conversions(const std::string& format, std::string* codes) {
  const size_t size = format.size();
  for (size_t i = 0; i < size; ++i) {
    if (format[i] != '%') continue;
    if (++i < size && format[i] == '%') continue;
    while (i < size && In("-+ #0", format[i])) ++i;
    while (i < size && In("0123456789", format[i])) ++i;
    if (i < size && format[i] == '.') {
      ++i;
      while (i < size && In("0123456789", format[i])) ++i;
    }
    const size_t start = i;
    while (i < size && In("hlLjzt", format[i])) ++i;
    if (i >= size || !In("diouxXcs", format[i])) return false;
    codes->append(format, start, i + 1 - start);
    *codes += ',';
  }
  return true;
}

// A translated format string is used only when it reads exactly the
// arguments the original does: a catalogue must not be able to make the
// formatting read what is not there.
std::string TranslatedFormat(const char* format) {
  std::string translated = TranslateText(format);
  std::string ours;
  std::string theirs;
  if (Conversions(format, &ours) && Conversions(translated, &theirs) && ours == theirs) return translated;
  return format;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// One part of the warning: its text, translated, is the format string.
template <typename... Args>
std::string Part(const char* text, Args... args) {
  return Format(TranslatedFormat(text).c_str(), args...);
}

// The host library's version, read once per process.
int32_t gHostMajor = -1;
int32_t gHostMinor = -1;

constexpr int32_t kRequiredMajor = 51;
constexpr int32_t kRequiredMinor = 180;

int32_t ParseNumber(const char*& p) {
  int32_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  return v;
}

// FileVersion of the loaded qortiffn.dll as major.minor. Leaves 0.-1 when
// no version information could be had, 0.0 when it is there but empty.
void ReadHostVersion() {
  gHostMajor = 0;
  gHostMinor = 0;
  char path[261] = {};
  HMODULE host = GetModuleHandleA("qortiffn.dll");
  DWORD length = host != nullptr ? GetModuleFileNameA(host, path, 260) : 0;
  DWORD ignored = 0;
  DWORD size = length > 0 && length < 260 ? GetFileVersionInfoSizeA(path, &ignored) : 0;
  void* block = size > 0 ? LocalAlloc(LPTR, size) : nullptr;
  if (block == nullptr) {
    gHostMinor = -1;
    return;
  }
  if (GetFileVersionInfoA(path, 0, size, block)) {
    void* value = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &bytes)) {
      gHostMinor = -1;
    } else if (bytes >= 4 && value != nullptr) {
      const uint8_t* t = static_cast<const uint8_t*>(value);
      const unsigned language = t[0] | (t[1] << 8);
      const unsigned codePage = t[2] | (t[3] << 8);
      const std::string query = Format("\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
      if (!VerQueryValueA(block, query.c_str(), &value, &bytes)) {
        gHostMinor = -1;
      } else if (bytes > 0 && value != nullptr) {
        const char* text = static_cast<const char*>(value);
        const std::string version(text, std::find(text, text + bytes, '\0'));
        const char* p = version.c_str();
        gHostMajor = ParseNumber(p);
        if (*p == '.') {
          ++p;
          gHostMinor = ParseNumber(p);
        }
      }
    }
  }
  LocalFree(block);
}

int32_t CheckHostVersion(const char* name) {
  // Read once, whichever thread asks first.
  static std::once_flag read;
  std::call_once(read, ReadHostVersion);
  // No version could be read: nothing to hold against the host.
  if (gHostMajor == 0 && gHostMinor == -1) return 0;
  if (gHostMajor > kRequiredMajor || (gHostMajor == kRequiredMajor && gHostMinor >= kRequiredMinor)) return 0;

  const std::string clause = gHostMajor == 0 && gHostMinor == 0 ? TranslateText("has no version information")
                                                                 : Part("is version %d.%d", gHostMajor, gHostMinor);
  // The line feeds are texts of their own, so a translation may break lines
  // its own way.
  std::string message = Part("Couldn't load file driver for %s files.", name);
  message += Part("\n");
  message += Part("It requires a QORTIFF library of version %d.%d or newer.", kRequiredMajor, kRequiredMinor);
  message += Part("\n");
  message += Part("The loaded version of QORTIFF %s.", clause.c_str());
  message += Part("\n");
  message += Part("You may receive this warning for other file drivers also.");
  const std::string caption = TranslateText("Can't load file driver");
  MessageBoxA(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
  return QOR_E_HOST_TOO_OLD;
}

// The check as the three format queries run it, with the PCX display name.
int32_t CheckHostVersion() {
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
  const int32_t r = CheckHostVersion();
  if (out != nullptr) *out = 0;
  if (r < 0) return 0;
  return HostFormatCount(a, b, out, kFormats, Table());
}

QORPCX_API int32_t QorPcxGetFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
  const int32_t r = CheckHostVersion();
  if (r < 0) return r;
  return HostFormatName(a1, a2, a3, a4, a5, kFormats, Table(), KindCallback);
}

QORPCX_API int32_t QorPcxGetFormatNameW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
  const int32_t r = CheckHostVersion();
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
