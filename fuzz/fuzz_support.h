// What the fuzz targets share: the driver loaded by name as a host loads it,
// a reader of the fuzzer's bytes, memory files behind an I/O table of the
// harness's own, small PCX and DCX files, and the checks that end a run.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/host_core.h"
#include "host/core/driver_module.h"
#include "io/io_funcs.h"
#include "qorpcx/format.h"

namespace qorfuzz {

typedef std::vector<uint8_t> Bytes;

constexpr int32_t kPastEnd = QOR_E_PAST_END;

// A broken invariant: said on standard error, then abort(), which libFuzzer
// and the replay programs both take as a crash.
[[noreturn]] inline void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("invariant broken: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// The driver module, loaded once per process.
inline const DriverModule& Driver() {
  static DriverModule module;
  return module;
}

inline const DriverModule::Table& T() { return Driver().table(); }

// The fuzzer's bytes, taken from the front; past the end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  size_t left() const { return left_; }
  uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return U16() | (uint32_t{U16()} << 16); }
  // Up to `count` bytes, fewer when the input ends.
  Bytes Take(size_t count) {
    size_t n = count < left_ ? count : left_;
    Bytes out(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return out;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Bytes that differ from page to page, made from a seed, so that long pages
// cost the input nothing.
inline Bytes Pattern(uint32_t seed, size_t count) {
  Bytes out(count);
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

inline void SetLong(TagList tags, int32_t id, TagValue value) { TagSetValue(TagListFind(tags, id), value); }

inline int32_t GetLong(TagList tags, int32_t id) {
  TagValue value = 0;
  TagGetValue(TagListFind(tags, id), &value);
  return static_cast<int32_t>(value);
}

inline void SetRational(TagList tags, int32_t id, uint32_t numerator, uint32_t denominator) {
  uint32_t value[2] = {numerator, denominator};
  TagSetValues(TagListFind(tags, id), 0, TAG_TYPE_RATIONAL, 1, value);
}

inline uint32_t GetNumerator(TagList tags, int32_t id) {
  uint32_t value[2] = {0, 0};
  TagGetValues(TagListFind(tags, id), 0, TAG_TYPE_RATIONAL, 1, value);
  return value[0];
}

inline void SetName(TagList tags, const std::string& name) {
  Tag tag = TagListFind(tags, TAG_FILE_NAME);
  TagSetCount(tag, 0);
  TagSetValues(tag, 0, TAG_TYPE_ASCII, static_cast<int32_t>(name.size()), name.data());
}

// The values of a SHORT tag such as ColorMap; empty when it has none.
inline std::vector<uint16_t> GetShorts(Tag tag) {
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) < 0 || count <= 0) return {};
  std::vector<uint16_t> values(static_cast<size_t>(count));
  if (TagGetValues(tag, 0, TAG_TYPE_SHORT, count, values.data()) < 0) return {};
  return values;
}

inline uint32_t GetLE32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

inline void PutLE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put16(Bytes& b, size_t at, int32_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// A header of a 1-bit image, `width` by `length`, at 300 dpi.
inline Bytes PcxHeader(int32_t width, int32_t length) {
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = 5;
  h[2] = 1;
  h[3] = 1;
  Put16(h, 8, width - 1);
  Put16(h, 10, length - 1);
  Put16(h, 12, 300);
  Put16(h, 14, 300);
  h[65] = 1;
  Put16(h, 66, ((width + 7) / 8 + 1) & ~1);
  Put16(h, 68, 1);
  return h;
}

// `a` followed by `b`. (Built in place: GCC 12 at -O3 reports a false
// out-of-bounds copy for an insert at the end of a small vector.)
inline Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return out;
}

// Whether a reader accepts this header: manufacturer, coding and one of the
// pixel layouts it knows.
inline bool HeaderAccepted(const Bytes& file, size_t at) {
  if (at + 128 > file.size() || file[at] != 10 || file[at + 2] != 1) return false;
  uint8_t bits = file[at + 3], planes = file[at + 65];
  return (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) || (planes == 3 && bits == 8);
}

// A DCX of these pages (each a whole PCX image) behind a directory block of
// DCX_DIRECTORY_ENTRIES slots, as the driver writes it.
inline Bytes DcxFile(const std::vector<Bytes>& pages) {
  Bytes file(DCX_DIRECTORY_BYTES, 0);
  PutLE32(file, 0, DCX_MAGIC);
  for (size_t i = 0; i < pages.size(); ++i) {
    PutLE32(file, DCX_ENTRY_BYTES * (i + 1), static_cast<uint32_t>(file.size()));
    file = Concat(file, pages[i]);
  }
  return file;
}

// Memory files behind an I/O table of the harness's own (narrow names). A
// zero-byte write cuts the file at the handle's position. One lock guards
// everything, so documents on two threads may use it at once.
class MemoryFiles {
 public:
  static MemoryFiles& Get() {
    static MemoryFiles files;
    return files;
  }

  const IOFns* table() const { return &table_; }

  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    files_.clear();
    handles_.clear();
  }
  void Put(const std::string& name, Bytes bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[name] = std::move(bytes);
  }
  bool Has(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return files_.count(name) != 0;
  }
  Bytes Contents(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? Bytes{} : it->second;
  }
  size_t OpenHandles() {
    std::lock_guard<std::mutex> guard(lock_);
    return handles_.size();
  }

  // A file never grows past this: the documents of the fuzz targets are
  // small, so a write far behind their end is a fault in itself.
  static constexpr size_t kMaxFileBytes = size_t{64} << 20;

 private:
  struct Handle {
    std::string name;
    int64_t position;
  };

  MemoryFiles() {
    table_.Version = IO_VERSION_NARROW;
    table_.Create = &Create;
    table_.Delete = &Delete;
    table_.Open = &Open;
    table_.Close = &Close;
    table_.Write = &Write;
    table_.Read = &Read;
    table_.Seek = &Seek;
  }

  int32_t NewHandle(const std::string& name) {
    int32_t handle = nextHandle_++;
    if (nextHandle_ > 0x7000) nextHandle_ = 1;
    handles_[handle] = Handle{name, 0};
    return handle;
  }

  static int32_t Create(const void* name, int32_t, int32_t, const void*, uint32_t) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    std::string key = static_cast<const char*>(name);
    m.files_[key] = Bytes{};
    return m.NewHandle(key);
  }
  static int32_t Delete(const void* name, int32_t) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    return m.files_.erase(static_cast<const char*>(name)) ? 0 : QOR_E_NOT_FOUND;
  }
  static int32_t Open(const void* name, int32_t, int32_t, const void*, uint32_t) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    std::string key = static_cast<const char*>(name);
    if (!m.files_.count(key)) return QOR_E_OPEN;
    return m.NewHandle(key);
  }
  static int32_t Close(int32_t handle) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    return m.handles_.erase(handle) ? 0 : QOR_E_BAD_HANDLE;
  }
  static int32_t Write(int32_t handle, const void* buffer, int32_t count) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    auto h = m.handles_.find(handle);
    if (h == m.handles_.end()) return QOR_E_BAD_HANDLE;
    if (count < 0) return QOR_E_LIMIT;
    if (buffer == nullptr && count > 0) Fail("a write of %d bytes from no buffer", count);
    Bytes& data = m.files_[h->second.name];
    size_t at = static_cast<size_t>(h->second.position);
    if (count == 0) {
      if (at < data.size()) data.resize(at);
      return 0;
    }
    if (at + static_cast<size_t>(count) > kMaxFileBytes) {
      Fail("a write of %d bytes at offset %zu of %s, far past its end (%zu bytes)", count, at,
           h->second.name.c_str(), data.size());
    }
    if (data.size() < at + static_cast<size_t>(count)) data.resize(at + static_cast<size_t>(count));
    std::memcpy(data.data() + at, buffer, static_cast<size_t>(count));
    h->second.position += count;
    return 0;
  }
  static int32_t Read(int32_t handle, void* buffer, int32_t count) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    auto h = m.handles_.find(handle);
    if (h == m.handles_.end()) return QOR_E_BAD_HANDLE;
    if (count < 0) return QOR_E_LIMIT;
    if (buffer == nullptr && count > 0) Fail("a read of %d bytes into no buffer", count);
    const Bytes& data = m.files_[h->second.name];
    int64_t available = static_cast<int64_t>(data.size()) - h->second.position;
    int32_t n = available <= 0 ? 0 : (count < available ? count : static_cast<int32_t>(available));
    if (n > 0) std::memcpy(buffer, data.data() + h->second.position, static_cast<size_t>(n));
    h->second.position += n;
    return n;
  }
  static int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
    MemoryFiles& m = Get();
    std::lock_guard<std::mutex> guard(m.lock_);
    auto h = m.handles_.find(handle);
    if (h == m.handles_.end()) return QOR_E_BAD_HANDLE;
    int64_t base = origin == IO_SEEK_CUR   ? h->second.position
                   : origin == IO_SEEK_END ? static_cast<int64_t>(m.files_[h->second.name].size())
                                           : 0;
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return QOR_E_SEEK;
    h->second.position = target;
    return static_cast<int32_t>(target);
  }

  IOFns table_{};
  std::mutex lock_;
  std::map<std::string, Bytes> files_;
  std::map<int32_t, Handle> handles_;
  int32_t nextHandle_ = 1;
};

// A page's coded data read through the driver in pieces of `piece` bytes:
// 0 and the data, or the code that stopped it.
inline int32_t ReadPage(PcxDoc* doc, int32_t number, uint32_t flags, Bytes* out, int32_t piece = 4096) {
  PcxPage* page = nullptr;
  int32_t r = T().PageOpen(doc, &page, number, flags);
  if (r != 0) return r;
  out->clear();
  Bytes buffer(static_cast<size_t>(piece));
  for (;;) {
    int32_t n = T().PageRead(page, buffer.data(), piece);
    if (n < 0) break;
    out->insert(out->end(), buffer.begin(), buffer.begin() + n);
  }
  r = T().Error(doc) == kPastEnd ? 0 : T().Error(doc);
  T().PageClose(page);
  return r;
}

// The page directory a DCX document publishes in TAG_PAGE_OFFSETS: with no
// page open, every entry is a page's own offset, none 0 and no two alike.
inline void CheckDirectoryTag(PcxDoc* doc, const char* when) {
  Tag tag = TagListFind(T().DocTags(doc), TAG_PAGE_OFFSETS);
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) < 0 || count < 1) return;
  std::vector<int32_t> entries(static_cast<size_t>(count));
  TagGetValues(tag, 0, TAG_TYPE_LONG, count, entries.data());
  for (int32_t i = 1; i < count; ++i) {
    if (entries[i] <= 0) Fail("%s: directory entry %d of %d is %d", when, i, count - 1, entries[i]);
    for (int32_t j = 1; j < i; ++j) {
      if (entries[j] == entries[i]) Fail("%s: directory entries %d and %d are both %d", when, j, i, entries[i]);
    }
  }
}

// The offsets a DCX file's directory lists, as a reader takes them: words
// until a zero word or until the lowest page offset. Empty for a file that
// is no DCX.
inline std::vector<uint32_t> DirectoryOffsets(const Bytes& file) {
  std::vector<uint32_t> offsets;
  if (file.size() < 8 || GetLE32(file, 0) != DCX_MAGIC) return offsets;
  uint64_t lowest = UINT64_MAX;
  for (size_t at = 4; at + 4 <= file.size() && at < lowest; at += 4) {
    uint32_t word = GetLE32(file, at);
    if (word == 0) break;
    offsets.push_back(word);
    if (word < lowest) lowest = word;
  }
  return offsets;
}

}  // namespace qorfuzz
