// An I/O table of the test's own, installed with QorPcxSetIOFns: files live
// in memory, every call is logged, names arrive in the width of the table's
// version, and call N of a kind can be made to fail (fault injection).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qorpcx/io.h"
#include "tests/support/scratch.h"

namespace qortest {

class FakeIO {
 public:
  struct File {
    Bytes data;
  };
  struct Open {
    std::string name;
    // May lie past the end of the data after a seek.
    int32_t position;
  };

  static FakeIO& Get() {
    static FakeIO fake;
    return fake;
  }

  // Starts over with no files, no log and the given table version.
  void Reset(uint16_t version) {
    files.clear();
    opens.clear();
    log.clear();
    lastNarrowName.clear();
    lastWideName.clear();
    lastBase = nullptr;
    failAt = 0;
    failCode = QOR_E_READ;
    failOn = false;
    calls = 0;
    openResult = kNoOverride;
    writeResult = 0;
    createModes.clear();
    table = IOFns{};
    table.Version = version;
    table.Create = &CreateThunk;
    table.Delete = &DeleteThunk;
    table.Open = &OpenThunk;
    table.Close = &CloseThunk;
    table.Write = &WriteThunk;
    table.Read = &ReadThunk;
    table.Seek = &SeekThunk;
    for (uint32_t i = 0; i < 5; ++i) table.Reserved[i] = 0xA0 + i;
  }

  // The I/O call (counting every slot) that fails with `code`: 1 = the next.
  void FailCall(int n, int32_t code) {
    // Turns the relative count into an absolute one: after 3 calls, n = 1 gives 4, which the next
    // call reaches.
    failAt = calls + n;
    failCode = code;
    failOn = false;
  }
  // Every call from the Nth on fails, as on a disk that went away.
  void FailFrom(int n, int32_t code) { Fail(n, code, true); }
  // One of the two above.
  void Fail(int n, int32_t code, bool persistent) {
    // FailCall clears failOn, so the flag is set after it.
    FailCall(n, code);
    failOn = persistent;
  }
  // Calls go through again.
  void Heal() {
    failAt = 0;
    failOn = false;
  }

  IOFns table{};
  std::map<std::string, File> files;
  std::map<int32_t, Open> opens;
  std::vector<std::string> log;
  std::string lastNarrowName;
  WideString lastWideName;
  const void* lastBase = nullptr;
  static constexpr int32_t kNoOverride = 0x7FFFFFFF;
  int32_t openResult = kNoOverride;  // what Open returns instead of a handle
  // What a successful Write of `count` bytes returns: any value that is not
  // negative will do; kByteCount returns the count.
  static constexpr int32_t kByteCount = -1;
  int32_t writeResult = 0;
  std::vector<uint32_t> createModes;  // the mode of every Create

 private:
  std::string TakeName(const void* name) {
    if (table.Version == IO_VERSION_WIDE) {
      lastWideName = static_cast<const WCHAR*>(name);
      // Characters from 0x80 up become '?', so names that differ only in those share one file;
      // lastWideName keeps the exact name.
      std::string key;
      for (WCHAR c : lastWideName) key += static_cast<char>(c < 0x80 ? c : '?');
      return key;
    }
    lastNarrowName = static_cast<const char*>(name);
    return lastNarrowName;
  }
  bool Failing(const char* what) {
    log.push_back(what);
    ++calls;
    // With failAt at 4, call 4 fails, and with failOn set calls 5, 6 and so on fail too; 0 turns
    // this off.
    return failAt != 0 && (calls == failAt || (failOn && calls > failAt));
  }
  int32_t NewHandle(const std::string& name) {
    // The first guess may be taken after a close: with 1 and 2 handed out and 1 closed, it is 2,
    // and the loop moves on to 3.
    int32_t handle = static_cast<int32_t>(opens.size()) + 1;
    while (opens.count(handle)) ++handle;
    opens[handle] = Open{name, 0};
    return handle;
  }

  static int32_t CreateThunk(const void* name, int32_t, int32_t, const void* base, uint32_t mode) {
    FakeIO& f = Get();
    f.createModes.push_back(mode);
    if (f.Failing("create")) return f.failCode;
    std::string key = f.TakeName(name);
    f.lastBase = base;
    if ((mode & IO_CREATE_NEW) && f.files.count(key)) return QOR_E_CREATE;
    f.files[key] = File{};
    return f.NewHandle(key);
  }
  static int32_t DeleteThunk(const void* name, int32_t) {
    FakeIO& f = Get();
    if (f.Failing("delete")) return f.failCode;
    return f.files.erase(f.TakeName(name)) ? 0 : QOR_E_NOT_FOUND;
  }
  static int32_t OpenThunk(const void* name, int32_t, int32_t, const void* base, uint32_t) {
    FakeIO& f = Get();
    if (f.Failing("open")) return f.failCode;
    std::string key = f.TakeName(name);
    f.lastBase = base;
    if (!f.files.count(key)) return QOR_E_OPEN;
    int32_t handle = f.NewHandle(key);
    if (f.openResult != kNoOverride) {
      f.opens[f.openResult] = f.opens[handle];
      f.opens.erase(handle);
      handle = f.openResult;
    }
    return handle;
  }
  static int32_t CloseThunk(int32_t handle) {
    FakeIO& f = Get();
    if (f.Failing("close")) return f.failCode;
    return f.opens.erase(handle) ? 0 : QOR_E_BAD_HANDLE;
  }
  static int32_t WriteThunk(int32_t handle, const void* buffer, int32_t count) {
    FakeIO& f = Get();
    if (f.Failing("write")) return f.failCode;
    Open& o = f.opens.at(handle);
    Bytes& data = f.files[o.name].data;
    if (count == 0) {
      data.resize(static_cast<size_t>(o.position));
      return f.writeResult == kByteCount ? 0 : f.writeResult;
    }
    if (data.size() < static_cast<size_t>(o.position) + count) data.resize(static_cast<size_t>(o.position) + count);
    std::memcpy(data.data() + o.position, buffer, static_cast<size_t>(count));
    o.position += count;
    return f.writeResult == kByteCount ? count : f.writeResult;
  }
  static int32_t ReadThunk(int32_t handle, void* buffer, int32_t count) {
    FakeIO& f = Get();
    if (f.Failing("read")) return f.failCode;
    Open& o = f.opens.at(handle);
    const Bytes& data = f.files[o.name].data;
    int32_t available = static_cast<int32_t>(data.size()) - o.position;
    int32_t n = available < 0 ? 0 : (count < available ? count : available);
    if (n > 0) std::memcpy(buffer, data.data() + o.position, static_cast<size_t>(n));
    o.position += n;
    return n;
  }
  static int32_t SeekThunk(int32_t handle, int32_t offset, int32_t origin) {
    FakeIO& f = Get();
    if (f.Failing("seek")) return f.failCode;
    Open& o = f.opens.at(handle);
    int64_t base = origin == IO_SEEK_CUR ? o.position
                   : origin == IO_SEEK_END ? static_cast<int64_t>(f.files[o.name].data.size())
                                           : 0;
    int64_t target = base + offset;
    if (target < 0) return QOR_E_SEEK;
    o.position = static_cast<int32_t>(target);
    return o.position;
  }

  int failAt = 0;
  bool failOn = false;
  int32_t failCode = QOR_E_READ;
  int calls = 0;
};

}  // namespace qortest
