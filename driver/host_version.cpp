// The host-version check: the FileVersion of the loaded qortiffn.dll against
// the version the driver needs, and the warning when it is older.
#include "driver/host_version.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "driver/translation.h"
#include "platform/win32.h"
#include "qorpcx/errors.h"

namespace {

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

}  // namespace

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
