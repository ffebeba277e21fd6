// The localisation operations over the catalogue.
#include "host/qorlocn/qorlocn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host/qorlocn/catalog.h"

namespace {

// A function-local static, because loadAtStart below already uses the catalogue during static
// initialisation; it is built on the first call, whatever the order.
qorloc::Catalog& TheCatalog() {
  static qorloc::Catalog catalog;
  return catalog;
}

int32_t ReadFile(const char* path, std::string* text) {
  // Binary mode leaves CR LF pairs in the text; ParseCatalog strips the CR itself.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return QORLOC_ERR_OPEN;
  int32_t rc = 0;
  char chunk[4096];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) {
      if (std::ferror(file)) rc = QORLOC_ERR_READ;
      break;
    }
    // Tested before appending, so a file of exactly the limit is accepted and one more byte is
    // refused.
    if (text->size() + n > static_cast<size_t>(QORLOC_CATALOG_MAX_BYTES)) {
      rc = QORLOC_ERR_READ;
      break;
    }
    text->append(chunk, n);
  }
  std::fclose(file);
  return rc;
}

// The catalogue the environment names, read as the library loads.
struct LoadAtStart {
  // The result is dropped: a failed load leaves the catalogue empty and every text untranslated.
  LoadAtStart() {
    const char* path = std::getenv("QORLOC_CATALOG");
    if (path != nullptr) QorLocSetCatalog(path);
  }
} loadAtStart;

// The returned pointer refers into the catalogue itself, so it is good only until QorLocSetCatalog
// replaces the contents.
const std::string* Find(const char* text) {
  if (text == nullptr) return nullptr;
  const qorloc::Catalog& catalog = TheCatalog();
  if (catalog.empty()) return nullptr;
  auto it = catalog.find(text);
  return it != catalog.end() ? &it->second : nullptr;
}

// Calls `emit(data, length)` for each string of the list's display form.
template <typename Emit>
void ForEachShown(const char* list, Emit emit) {
  if (list == nullptr) return;
  // Steps over each string and its NUL; an empty string is the end of the list.
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
    const std::string* translation = Find(p);
    if (translation != nullptr) {
      emit(translation->data(), translation->size());
    } else {
      emit(p, std::strlen(p));
    }
  }
}

}  // namespace

QORLOC_API int32_t QorLocSetCatalog(const char* path) {
  try {
    qorloc::Catalog fresh;
    if (path != nullptr && path[0] != '\0') {
      std::string text;
      const int32_t rc = ReadFile(path, &text);
      if (rc < 0) return rc;
      qorloc::ParseCatalog(text, &fresh);
    }
    // Reached only after reading and parsing succeeded, so an earlier failure keeps the old
    // catalogue. The assignment invalidates handles from LocFindText.
    TheCatalog() = std::move(fresh);
    return 0;
  } catch (const std::bad_alloc&) {
    return QORLOC_ERR_NO_MEMORY;
  }
}

QORLOC_API int32_t LocGetLength(const char* list) {
  size_t length = 0;
  // Each string counts with its NUL: "a", "bc" untranslated give 2 + 3 = 5, and LocGetText then
  // needs a size of 6.
  ForEachShown(list, [&](const char*, size_t n) { length += n + 1; });
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

QORLOC_API char* LocGetText(char* buffer, const char* list, int32_t size) {
  if (buffer == nullptr || size < 1) return nullptr;
  const size_t room = static_cast<size_t>(size);
  size_t used = 0;
  ForEachShown(list, [&](const char* data, size_t n) {
    if (used >= room) return;
    // With size 4 and the strings "ab", "cd", the first takes 3 bytes and only "c" fits after it;
    // the closing step below then overwrites it, leaving "ab" and two NULs.
    const size_t take = n + 1 <= room - used ? n : room - used;
    std::memcpy(buffer + used, data, take);
    used += take;
    if (used < room) buffer[used++] = '\0';
  });
  if (used < room) {
    buffer[used] = '\0';
  } else {
    // Cut short: still closed, so a reader stops inside the buffer.
    buffer[room - 1] = '\0';
    if (room >= 2) buffer[room - 2] = '\0';
  }
  return buffer;
}

QORLOC_API void* LocFindText(const char* text, int32_t* size) {
  const std::string* translation = Find(text);
  if (size != nullptr) {
    const size_t n = translation != nullptr ? translation->size() : text != nullptr ? std::strlen(text) : 0;
    *size = n + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n + 1);
  }
  return const_cast<std::string*>(translation);
}

QORLOC_API char* LocCopyText(char* buffer, void* handle, int32_t size) {
  if (buffer == nullptr || size < 1) return nullptr;
  const std::string* translation = static_cast<const std::string*>(handle);
  size_t n = translation != nullptr ? translation->size() : 0;
  // Leaves a byte for the NUL: 5 bytes with a size of 4 are cut to 3. The size is at least 1 here,
  // so the subtraction cannot wrap.
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  if (n > 0) std::memcpy(buffer, translation->data(), n);
  buffer[n] = '\0';
  return buffer;
}
