// Finding a resource in a module file: the ".qorres" section of an ELF
// shared object, read through the file's section headers, holds a .res file.
#include "platform/resources.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/internal.h"

namespace qorwin32 {

namespace {

const char kSectionName[] = ".qorres";

// Bounds on what is read, so a damaged file cannot make us allocate without
// limit.
constexpr uint64_t kMaxSectionHeaders = 64 * 1024;
constexpr uint64_t kMaxNamesBytes = 1024 * 1024;
constexpr uint64_t kMaxResourceBytes = 16 * 1024 * 1024;

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint64_t size() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  // Reads exactly `n` bytes at `offset` into `out`; false when the file is
  // shorter.
  bool Read(uint64_t offset, uint64_t n, std::string* out) const {
    if (offset > size() || n > size() - offset) return false;
    out->assign(static_cast<size_t>(n), '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t got = pread(fd_, &(*out)[done], static_cast<size_t>(n) - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

template <typename T>
T Load(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The offset and size of the resource section, for one ELF class.
template <typename Ehdr, typename Shdr>
bool FindSection(const File& file, uint64_t* offset, uint64_t* size) {
  std::string header;
  if (!file.Read(0, sizeof(Ehdr), &header)) return false;
  const Ehdr eh = Load<Ehdr>(header, 0);
  if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shnum > kMaxSectionHeaders || eh.e_shentsize != sizeof(Shdr) ||
      eh.e_shstrndx >= eh.e_shnum) {
    return false;
  }
  std::string table;
  if (!file.Read(eh.e_shoff, static_cast<uint64_t>(eh.e_shnum) * eh.e_shentsize, &table)) return false;
  const Shdr names = Load<Shdr>(table, static_cast<size_t>(eh.e_shstrndx) * eh.e_shentsize);
  if (names.sh_size > kMaxNamesBytes) return false;
  std::string text;
  if (!file.Read(names.sh_offset, names.sh_size, &text)) return false;
  for (uint64_t i = 0; i < eh.e_shnum; ++i) {
    const Shdr section = Load<Shdr>(table, static_cast<size_t>(i * eh.e_shentsize));
    if (section.sh_name >= text.size() || section.sh_type == SHT_NOBITS) continue;
    if (std::strcmp(text.c_str() + section.sh_name, kSectionName) != 0) continue;
    // The names table need not end in a NUL: strcmp above stops at the
    // std::string's own terminator.
    *offset = section.sh_offset;
    *size = section.sh_size;
    return true;
  }
  return false;
}

uint32_t Align4(uint32_t n) { return (n + 3u) & ~3u; }

// A type or name field of a resource header: a numeric id (0xFFFF, id) or a
// NUL-terminated 16-bit string. Returns the id, or -1 for a string; moves
// `at` past the field. False when the field runs past `end`.
bool ReadId(const std::string& res, uint32_t* at, uint32_t end, int32_t* id) {
  if (*at + 2 > end) return false;
  if (Load<uint16_t>(res, *at) == 0xFFFF) {
    if (*at + 4 > end) return false;
    *id = Load<uint16_t>(res, *at + 2);
    *at += 4;
    return true;
  }
  *id = -1;
  for (; *at + 2 <= end; *at += 2) {
    if (Load<uint16_t>(res, *at) == 0) {
      *at += 2;
      return true;
    }
  }
  return false;
}

// Entries of a .res file: data size, header size, type, name, then the rest
// of the header; the data follows the header, each entry 4-byte aligned.
bool FindInRes(const std::string& res, uint16_t type, uint16_t name, std::string* data) {
  bool found = false;
  const uint32_t total = static_cast<uint32_t>(res.size());
  for (uint32_t at = 0; at + 8 <= total;) {
    const uint32_t dataSize = Load<uint32_t>(res, at);
    const uint32_t headerSize = Load<uint32_t>(res, at + 4);
    if (headerSize < 8 || headerSize > total - at) break;
    // Resource compilers may leave out the alignment padding that ends the
    // last entry's data; it reads as zeros.
    const uint32_t present = total - at - headerSize;
    if (dataSize > present && dataSize - present >= 4) break;
    uint32_t field = at + 8;
    int32_t entryType = 0;
    int32_t entryName = 0;
    if (ReadId(res, &field, at + headerSize, &entryType) && ReadId(res, &field, at + headerSize, &entryName) &&
        entryType == type && (!found || entryName == name)) {
      data->assign(res, at + headerSize, dataSize < present ? dataSize : present);
      data->resize(dataSize, '\0');
      found = true;
      if (entryName == name) return true;
    }
    const uint64_t next = static_cast<uint64_t>(Align4(at + headerSize)) + dataSize;
    at = static_cast<uint32_t>(next > total ? total : Align4(static_cast<uint32_t>(next)));
  }
  return found;
}

}  // namespace

bool ReadModuleResource(const std::string& path, uint16_t type, uint16_t name, std::string* data, DWORD* error) {
  File file(path);
  if (!file.ok()) {
    const int code = errno;
    SetLastErrorFromErrnoForPath(code, path);
    *error = GetLastError();
    return false;
  }
  *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  try {
    std::string ident;
    if (!file.Read(0, EI_NIDENT, &ident) || std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB) {
      return false;
    }
    uint64_t offset = 0;
    uint64_t size = 0;
    const bool has = ident[EI_CLASS] == ELFCLASS64   ? FindSection<Elf64_Ehdr, Elf64_Shdr>(file, &offset, &size)
                     : ident[EI_CLASS] == ELFCLASS32 ? FindSection<Elf32_Ehdr, Elf32_Shdr>(file, &offset, &size)
                                                     : false;
    if (!has || size > kMaxResourceBytes) return false;
    std::string res;
    if (!file.Read(offset, size, &res)) return false;
    if (!FindInRes(res, type, name, data)) {
      *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
      return false;
    }
  } catch (const std::bad_alloc&) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  return true;
}

}  // namespace qorwin32
