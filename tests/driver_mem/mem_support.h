// Memory files through the driver's default I/O table, as a host reaches
// them, and what the "mem:" tests share: names, whole-file helpers, a
// scratch current directory and a look at the module the process loaded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorpcx/io.h"
#include "tests/support/driver_host.h"
#include "tests/support/pcx_files.h"
#include "tests/support/scratch.h"

namespace memtest {

using qortest::Bytes;

// A 1-bit PCX file (no palette trailer) whose lines are coded as literal
// `fill` bytes.
inline Bytes SmallPcx(int16_t width = 16, uint8_t fill = 0x01) {
  qortest::PcxLayout s;
  s.bits = 1;
  s.width = width;
  Bytes header = qortest::PcxHeaderBytes(s);
  int32_t bytesPerLine = header[66] | (header[67] << 8);
  return qortest::PcxFile(s, Bytes(static_cast<size_t>(bytesPerLine) * s.height, fill));
}

// The driver's default table from a fresh instance: wide, or the narrow one
// that QorPcxGetIOFns hands out. Its functions outlive the instance.
inline IOFns DefaultTable(bool narrow = false) {
  qortest::Doc doc;
  IOFns io{};
  if (narrow) {
    qortest::T().GetIOFns(doc, &io);
  } else {
    qortest::T().GetIOFnsW(doc, &io);
  }
  return io;
}

inline WideString Widen(const std::string& ascii) {
  WideString out;
  for (unsigned char c : ascii) out.push_back(static_cast<WCHAR>(c));
  return out;
}

// "mem:" and the running test's name, so that tests never share a file.
inline std::string MemName(const std::string& tail = "") {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("mem:") + info->test_suite_name() + "." + info->name() + tail;
}

// The slots of a wide table with a name; format, signature and base as the
// document layer would pass them for a PCX.
inline int32_t Create(const IOFns& io, const WideString& name, uint32_t mode = 0) {
  return io.Create(name.c_str(), FORMAT_PCX, 0, nullptr, mode);
}
inline int32_t Open(const IOFns& io, const WideString& name, uint32_t mode = IO_READWRITE) {
  return io.Open(name.c_str(), FORMAT_PCX, 0, nullptr, mode);
}
inline int32_t Delete(const IOFns& io, const WideString& name) { return io.Delete(name.c_str(), 0); }
inline int32_t Write(const IOFns& io, int32_t handle, const Bytes& bytes) {
  return io.Write(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads from the handle's position to the end of the file.
inline Bytes ReadRest(const IOFns& io, int32_t handle) {
  Bytes all;
  uint8_t buffer[1000];
  for (;;) {
    int32_t n = io.Read(handle, buffer, sizeof buffer);
    if (n <= 0) break;
    all.insert(all.end(), buffer, buffer + n);
  }
  return all;
}

// A file put into memory through the driver's own table: 0 or the failing
// call's result.
inline int32_t PutFile(const IOFns& io, const WideString& name, const Bytes& bytes) {
  int32_t handle = Create(io, name);
  if (handle <= 0) return handle;
  int32_t r = Write(io, handle, bytes);
  int32_t closed = io.Close(handle);
  return r < 0 ? r : closed;
}

inline Bytes GetFile(const IOFns& io, const WideString& name) {
  int32_t handle = Open(io, name, IO_READ);
  if (handle <= 0) return {};
  Bytes all = ReadRest(io, handle);
  io.Close(handle);
  return all;
}

// The file's length as a seek to its end reports it, or the error.
inline int32_t FileSize(const IOFns& io, const WideString& name) {
  int32_t handle = Open(io, name, IO_READ);
  if (handle <= 0) return handle;
  int32_t size = io.Seek(handle, 0, IO_SEEK_END);
  io.Close(handle);
  return size;
}

// Opens a document by a narrow name.
inline int32_t OpenDoc(qortest::Doc& doc, const std::string& name, int32_t format, uint32_t mode) {
  qortest::SetName(doc.tags(), name);
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, format);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, mode);
  return qortest::T().DocOpen(doc);
}

// A scratch directory as the current directory for the object's life, so
// that a name that goes on as a relative local path lands there.
class ScratchCwd {
 public:
  ScratchCwd() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~ScratchCwd() { std::filesystem::current_path(previous_); }
  ScratchCwd(const ScratchCwd&) = delete;
  ScratchCwd& operator=(const ScratchCwd&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  qortest::ScratchDir dir_;
  std::filesystem::path previous_;
};

// Whether a local file of that name exists in the directory; false also
// where the file system cannot hold such a name.
inline bool LocalFileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The file of the RAM module this process has loaded, "" when none is.
inline std::string LoadedRamModule() {
  HMODULE module = GetModuleHandleA("qorramn");
  if (module == nullptr) return "";
  char path[1024] = {0};
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string("?");
}

// Whether the loaded RAM module is the build of that variant (each lives in
// a directory named after it).
inline bool LoadedVariant(const std::string& variant) {
  std::string path = LoadedRamModule();
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path.find("/ramvariants/" + variant + "/") != std::string::npos;
}

}  // namespace memtest
