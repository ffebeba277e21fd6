// Modules over the dynamic loader.
//
// The name rule, the one way a Win32 module name becomes a shared object:
// a name that holds a '/' is a path and is used as it is; any other name is
// a file name whose trailing ".dll" (in any letter case) is dropped, and the
// rest is lower-cased and given "lib" before and ".so" after:
// "qortiffn.dll" -> "libqortiffn.so", "WININET" -> "libwininet.so".
//
// LoadLibrary looks for that file first in the directory of this library,
// where every module of the project sits, and then lets the dynamic loader
// search its own path. An HMODULE is a record kept in a process-wide list,
// so one module loaded twice gives one HMODULE with a count of its loads.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/internal.h"

struct QorModule {
  void* library;     // the dynamic loader's handle
  std::string path;  // the module's file, for GetModuleFileNameA
  int loads;         // LoadLibrary calls not yet matched by FreeLibrary
};

namespace {

// Never destroyed, so that modules freed during exit still find it.
std::mutex& modulesLock = *new std::mutex;
std::vector<QorModule*>& modules = *new std::vector<QorModule*>;
std::atomic<UINT> errorMode{0};

std::string SharedObjectName(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string base = name;
  if (base.size() >= 4) {
    std::string tail = base.substr(base.size() - 4);
    for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (tail == ".dll") base.resize(base.size() - 4);
  }
  for (char& c : base) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return "lib" + base + ".so";
}

// The directory that holds this library, with a trailing '/'.
std::string LayerDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&SetErrorMode), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string file = info.dli_fname;
  std::string::size_type slash = file.rfind('/');
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

std::string MainProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The full path of a loaded library, or "" when the loader does not know it.
std::string LibraryPath(void* library) {
  struct link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return "";
  }
  char resolved[PATH_MAX];
  return realpath(map->l_name, resolved) != nullptr ? std::string(resolved) : std::string(map->l_name);
}

QorModule* FindLoaded(void* library) {
  for (QorModule* module : modules) {
    if (module->library == library) return module;
  }
  return nullptr;
}

bool IsKnown(HMODULE module) {
  for (QorModule* known : modules) {
    if (known == module) return true;
  }
  return false;
}

// The record for a library the loader already holds; adds one if the
// module came in another way (linked at start-up, or by its own loader).
QorModule* RecordFor(void* library, const std::string& path) {
  QorModule* module = FindLoaded(library);
  if (module != nullptr) return module;
  module = new (std::nothrow) QorModule{library, path, 0};
  if (module == nullptr) return nullptr;
  try {
    modules.push_back(module);
  } catch (const std::bad_alloc&) {
    delete module;
    return nullptr;
  }
  return module;
}

// The program itself is never unloaded, so its loader handle needs no
// balancing dlclose.
QorModule* MainProgram() { return RecordFor(dlopen(nullptr, RTLD_NOW), MainProgramPath()); }

HMODULE Fail(DWORD code) {
  SetLastError(code);
  return nullptr;
}

}  // namespace

QORWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (name == nullptr || name[0] == '\0') return Fail(ERROR_INVALID_PARAMETER);
  const std::string file = SharedObjectName(name);
  void* library = nullptr;
  const std::string directory = LayerDirectory();
  if (file.find('/') == std::string::npos && !directory.empty()) {
    const std::string beside = directory + file;
    if (access(beside.c_str(), F_OK) == 0) library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (library == nullptr) library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(ERROR_MOD_NOT_FOUND);

  std::lock_guard<std::mutex> guard(modulesLock);
  QorModule* module = RecordFor(library, LibraryPath(library));
  if (module == nullptr) {
    dlclose(library);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Each load keeps its own loader reference, released by FreeLibrary.
  ++module->loads;
  return module;
}

QORWIN32_API HMODULE WINAPI LoadLibraryW(LPCWSTR name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string narrow;
  if (!qorwin32::Utf16ToUtf8(name, narrow)) return Fail(ERROR_MOD_NOT_FOUND);
  return LoadLibraryA(narrow.c_str());
}

QORWIN32_API BOOL WINAPI FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> guard(modulesLock);
  if (module == nullptr || !IsKnown(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A module this layer did not load (the program, a library linked at
  // start-up) stays where it is.
  if (module->loads == 0) return TRUE;
  --module->loads;
  dlclose(module->library);
  if (module->loads == 0) {
    // Forget the record only once the loader has let the library go: a
    // module that stays mapped keeps its HMODULE.
    void* still = dlopen(module->path.empty() ? nullptr : module->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
      dlclose(still);
    } else {
      for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (*it == module) {
          modules.erase(it);
          break;
        }
      }
      delete module;
    }
  }
  return TRUE;
}

QORWIN32_API HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  std::lock_guard<std::mutex> guard(modulesLock);
  if (name == nullptr) {
    QorModule* module = MainProgram();
    return module != nullptr ? module : Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (name[0] == '\0') return Fail(ERROR_MOD_NOT_FOUND);
  const std::string file = SharedObjectName(name);
  void* library = nullptr;
  const std::string directory = LayerDirectory();
  if (file.find('/') == std::string::npos && !directory.empty()) {
    library = dlopen((directory + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (library == nullptr) library = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  // Asking must not hold the module: the HMODULE is good while it stays
  // loaded by whoever loaded it.
  dlclose(library);
  QorModule* module = RecordFor(library, LibraryPath(library));
  return module != nullptr ? module : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

QORWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(modulesLock);
    if (module == nullptr) {
      path = MainProgramPath();
    } else if (IsKnown(module)) {
      path = module->path;
      if (path.empty()) path = LibraryPath(module->library);
      if (path.empty()) path = MainProgramPath();
    } else {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (size == 0 || out == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small a buffer gets as much as fits with a terminator, the full
  // size as the result, and ERROR_INSUFFICIENT_BUFFER.
  if (path.size() >= size) {
    std::memcpy(out, path.data(), size - 1);
    out[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

QORWIN32_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> guard(modulesLock);
    if (module == nullptr) module = MainProgram();
    if (module == nullptr || !IsKnown(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    library = module->library;
  }
  // Ordinals (values below 0x10000 in place of a name) have no meaning for
  // the dynamic loader.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc;
  static_assert(sizeof proc == sizeof symbol, "function and data pointers have one size");
  std::memcpy(&proc, &symbol, sizeof proc);
  return proc;
}

QORWIN32_API UINT WINAPI SetErrorMode(UINT mode) { return errorMode.exchange(mode); }
