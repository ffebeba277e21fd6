// File version information: GetFileVersionInfoSizeA, GetFileVersionInfoA and
// VerQueryValueA over the VS_VERSIONINFO resource of a module file.
//
// The block GetFileVersionInfoA fills holds the resource as it is (its root's
// wLength bytes), then at the next 4-byte boundary a DWORD with the block's
// size, then room where VerQueryValueA puts the ANSI forms of the 16-bit
// texts it hands out. The text at byte offset p of the resource gets its form
// at offset 3p/2 of that room: one 16-bit unit becomes at most three bytes
// (a surrogate pair four), so the forms never overlap and each one handed out
// stays good while the block lives.
//
// A node of the tree: wLength, wValueLength, wType (1: text, whose value
// length counts 16-bit units; 0: binary, counted in bytes), the key as a
// NUL-terminated 16-bit string, the value at the next 4-byte boundary, then
// the children, each at a 4-byte boundary, up to wLength. Paths name keys
// from the root, separated by backslashes, compared ignoring ASCII letter
// case; "\" alone is the root's own value, VS_FIXEDFILEINFO.
#include <cstring>
#include <new>
#include <string>

#include "platform/internal.h"
#include "platform/resources.h"

namespace {

constexpr uint16_t kVersionInfoName = 1;
constexpr uint32_t kNodeHeader = 6;

uint32_t Align4(uint32_t n) { return (n + 3u) & ~3u; }

uint16_t Word(const uint8_t* block, uint32_t offset) {
  return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}

// Where the pieces of a version block lie, from the resource's size.
struct Layout {
  uint32_t resource;  // the root's wLength
  uint32_t sizeWord;  // the DWORD with the block's size
  uint32_t room;      // the ANSI forms
  uint32_t total;
};

Layout LayoutFor(uint32_t resource) {
  Layout layout;
  layout.resource = resource;
  layout.sizeWord = Align4(resource);
  layout.room = layout.sizeWord + 4;
  layout.total = layout.room + resource * 3 / 2 + 4;
  return layout;
}

// The version resource of a file, with its root's length checked against
// the data.
bool ReadVersionResource(LPCSTR name, std::string* data, Layout* layout) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = 0;
  if (!qorwin32::ReadModuleResource(name, qorwin32::RESOURCE_TYPE_VERSION, kVersionInfoName, data, &error)) {
    SetLastError(error);
    return false;
  }
  const uint32_t length =
      data->size() >= 2 ? Word(reinterpret_cast<const uint8_t*>(data->data()), 0) : 0;
  if (length < kNodeHeader || length > data->size()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  *layout = LayoutFor(length);
  return true;
}

struct Node {
  uint32_t offset;
  uint32_t end;
  uint16_t valueLength;
  uint16_t type;
  uint32_t keyOffset;
  uint32_t keyUnits;
  uint32_t value;       // offset of the value
  uint32_t valueBytes;  // as far as it lies inside the node
  uint32_t children;
};

// Reads the node at `offset`, which must end by `limit`.
bool ReadNode(const uint8_t* block, uint32_t offset, uint32_t limit, Node* node) {
  if (offset + kNodeHeader > limit) return false;
  const uint32_t length = Word(block, offset);
  if (length < kNodeHeader || length > limit - offset) return false;
  node->offset = offset;
  node->end = offset + length;
  node->valueLength = Word(block, offset + 2);
  node->type = Word(block, offset + 4);
  node->keyOffset = offset + kNodeHeader;
  uint32_t at = node->keyOffset;
  while (at + 2 <= node->end && Word(block, at) != 0) at += 2;
  if (at + 2 > node->end) return false;
  node->keyUnits = (at - node->keyOffset) / 2;
  node->value = Align4(at + 2);
  if (node->value > node->end) node->value = node->end;
  const uint32_t bytes = node->type == 1 ? node->valueLength * 2u : node->valueLength;
  node->valueBytes = bytes < node->end - node->value ? bytes : node->end - node->value;
  node->children = Align4(node->value + node->valueBytes);
  return true;
}

WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

bool KeyIs(const uint8_t* block, const Node& node, const std::u16string& key) {
  if (node.keyUnits != key.size()) return false;
  for (uint32_t i = 0; i < node.keyUnits; ++i) {
    if (FoldAscii(Word(block, node.keyOffset + 2 * i)) != FoldAscii(key[i])) return false;
  }
  return true;
}

bool FindChild(const uint8_t* block, const Node& parent, const std::u16string& key, Node* found) {
  for (uint32_t at = parent.children; at < parent.end;) {
    Node child;
    if (!ReadNode(block, at, parent.end, &child)) return false;
    if (KeyIs(block, child, key)) {
      *found = child;
      return true;
    }
    at = Align4(child.end);
  }
  return false;
}

// The ANSI path as keys.
bool SplitPath(LPCSTR path, std::u16string* keys, size_t* count) {
  std::string component;
  *count = 0;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (!component.empty()) {
        int n = MultiByteToWideChar(CP_ACP, 0, component.data(), static_cast<int>(component.size()), nullptr, 0);
        if (n <= 0) return false;
        std::u16string key(static_cast<size_t>(n), u'\0');
        MultiByteToWideChar(CP_ACP, 0, component.data(), static_cast<int>(component.size()), &key[0], n);
        keys[(*count)++] = key;
        component.clear();
      }
      if (*p == '\0') return true;
    } else {
      component += *p;
    }
    if (*count == 8) return false;
  }
}

BOOL NotFound(UINT* length) {
  if (length != nullptr) *length = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

}  // namespace

QORWIN32_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  try {
    std::string data;
    Layout layout;
    if (!ReadVersionResource(name, &data, &layout)) return 0;
    return layout.total;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

QORWIN32_API BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD, DWORD size, LPVOID out) {
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::string data;
    Layout layout;
    if (!ReadVersionResource(name, &data, &layout)) return FALSE;
    // Without the size word the block could not say where it ends.
    if (size < layout.room) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const uint32_t filled = size < layout.total ? size : layout.total;
    uint8_t* block = static_cast<uint8_t*>(out);
    std::memset(block, 0, filled);
    std::memcpy(block, data.data(), layout.resource);
    std::memcpy(block + layout.sizeWord, &filled, sizeof filled);
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

QORWIN32_API BOOL WINAPI VerQueryValueA(LPCVOID data, LPCSTR path, LPVOID* value, UINT* length) {
  if (data == nullptr || path == nullptr || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint8_t* block = static_cast<const uint8_t*>(data);
  const Layout layout = LayoutFor(Word(block, 0));
  uint32_t filled = 0;
  std::memcpy(&filled, block + layout.sizeWord, sizeof filled);

  Node node;
  if (!ReadNode(block, 0, layout.resource, &node)) return NotFound(length);
  try {
    std::u16string keys[8];
    size_t count = 0;
    if (!SplitPath(path, keys, &count)) return NotFound(length);
    for (size_t i = 0; i < count; ++i) {
      Node child;
      if (!FindChild(block, node, keys[i], &child)) return NotFound(length);
      node = child;
    }
    if (node.type != 1) {
      if (count == 0 && node.valueBytes == 0) return NotFound(length);
      *value = const_cast<uint8_t*>(block) + node.value;
      if (length != nullptr) *length = node.valueBytes;
      return TRUE;
    }

    std::u16string text(node.valueBytes / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], block + node.value, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const uint64_t slot = layout.room + static_cast<uint64_t>(node.value) * 3 / 2;
    if (slot + 3 * text.size() + 1 > filled) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    char* form = reinterpret_cast<char*>(const_cast<uint8_t*>(block)) + slot;
    int n = text.empty() ? 0
                         : WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), form,
                                               static_cast<int>(3 * text.size()), nullptr, nullptr);
    if (n < 0) n = 0;
    form[n] = '\0';
    *value = form;
    // As Windows counts it: the terminator too, unless the value is empty.
    if (length != nullptr) *length = node.valueLength == 0 ? 0 : static_cast<UINT>(n) + 1;
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
