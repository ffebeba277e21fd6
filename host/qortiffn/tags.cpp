// Tags: typed value storage and the conversions between a caller's type and
// the tag's own.
#include <atomic>
#include <cstring>
#include <new>

#include "host/qortiffn/qortiffn_test.h"
#include "host/qortiffn/tag_store.h"

namespace {

// How one value is laid out, in a caller's buffer or in a tag's storage.
enum class Kind { Byte, Unit, Int32, Pointer, Rational };

// A value between two layouts: an integer, or a rational kept as such so that
// rational-to-rational copies lose nothing.
struct Number {
  // For a rational this is the unsigned 32-bit numerator widened to 64 bits; otherwise it is the
  // signed integer itself.
  int64_t value;
  uint32_t denominator;
  bool rational;
};

constexpr Number Integer(int64_t value) { return Number{value, 1, false}; }

// A rational is divided as unsigned 32-bit numbers and truncated, so 7/2 gives 3. A zero
// denominator, which a caller's buffer can hold, gives 0 instead of dividing by zero.
int64_t AsInteger(const Number& n) {
  if (!n.rational) return n.value;
  if (n.denominator == 0) return 0;
  return static_cast<uint32_t>(n.value) / n.denominator;
}

// Bytes per value. Pointer follows the build's TagValue, so the stored size of a LONG tag differs
// from the 4 bytes a caller passes wherever TagValue is wider.
size_t Width(Kind kind) {
  switch (kind) {
    case Kind::Byte: return 1;
    case Kind::Unit: return 2;
    case Kind::Int32: return 4;
    case Kind::Pointer: return sizeof(TagValue);
    case Kind::Rational: return 8;
  }
  return 1;
}

// The layout of a type in a caller's buffer; false for an unknown type.
bool CallerKind(int32_t type, Kind* kind) {
  switch (type) {
    case TAG_TYPE_ASCII: *kind = Kind::Byte; return true;
    case TAG_TYPE_SHORT: *kind = Kind::Unit; return true;
    case TAG_TYPE_LONG: *kind = Kind::Int32; return true;
    case TAG_TYPE_RATIONAL: *kind = Kind::Rational; return true;
    // UNDEFINED values are 16-bit in the caller's buffer too, so a buffer of n values needs 2n
    // bytes, not n.
    case TAG_TYPE_UNDEFINED: *kind = Kind::Unit; return true;
  }
  return false;
}

// LONG tags keep TagValue-wide integers so that a pointer survives a
// TagSetValue / TagGetValue round trip on 64-bit builds.
Kind StorageKind(int32_t type, int32_t flags) {
  // The flag outranks the type: a flagged LONG or RATIONAL tag is also stored as 16-bit units.
  if (flags & TAG_FLAG_WIDE) return Kind::Unit;
  switch (type) {
    case TAG_TYPE_ASCII: return Kind::Byte;
    case TAG_TYPE_LONG: return Kind::Pointer;
    case TAG_TYPE_RATIONAL: return Kind::Rational;
    default: return Kind::Unit;
  }
}

Kind StorageKind(const QortTag* tag) { return StorageKind(tag->type, tag->flags); }

// Copies through memcpy because a caller's buffer need not be aligned for the type. Byte and Unit
// are zero-extended, while Int32 is sign-extended: four FF bytes load as -1.
Number Load(Kind kind, const unsigned char* p) {
  switch (kind) {
    case Kind::Byte: return Integer(*p);
    case Kind::Unit: {
      uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return Integer(v);
    }
    case Kind::Int32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return Integer(v);
    }
    case Kind::Pointer: {
      TagValue v;
      std::memcpy(&v, p, sizeof v);
      return Integer(v);
    }
    case Kind::Rational: {
      uint32_t v[2];
      std::memcpy(v, p, sizeof v);
      return Number{v[0], v[1], true};
    }
  }
  return Integer(0);
}

// The counterpart of Load. Narrowing keeps the low bits without reporting a loss, so 0x12345
// stored as a Unit becomes 0x2345.
void Store(Kind kind, unsigned char* p, const Number& n) {
  switch (kind) {
    case Kind::Byte: *p = static_cast<unsigned char>(AsInteger(n)); return;
    case Kind::Unit: {
      uint16_t v = static_cast<uint16_t>(AsInteger(n));
      std::memcpy(p, &v, sizeof v);
      return;
    }
    case Kind::Int32: {
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(AsInteger(n)));
      std::memcpy(p, &v, sizeof v);
      return;
    }
    case Kind::Pointer: {
      TagValue v = static_cast<TagValue>(AsInteger(n));
      std::memcpy(p, &v, sizeof v);
      return;
    }
    case Kind::Rational: {
      // A rational source keeps its numerator and denominator unreduced. An integer n becomes n/1
      // with n cut to 32 unsigned bits, so 5 is stored as 5/1 and -1 as 4294967295/1.
      uint32_t v[2] = {static_cast<uint32_t>(n.rational ? n.value : AsInteger(n)),
                       n.rational ? n.denominator : 1u};
      std::memcpy(p, v, sizeof v);
      return;
    }
  }
}

// Values moved by TagGetValues and TagSetValues since the library was
// loaded, for the hook that lets tests bound their callers' work.
std::atomic<int64_t> valuesMoved{0};

// `count` values from one layout to another. A run is converted in one
// loop, not a conversion through Number each, where the layouts are alike
// or are the two integer widths of LONG values (the page directory's).
void Copy(Kind from, const unsigned char* in, Kind to, unsigned char* out, int32_t count) {
  valuesMoved.fetch_add(count, std::memory_order_relaxed);
  const size_t n = static_cast<size_t>(count);
  if (from == to) {
    std::memcpy(out, in, n * Width(from));
    return;
  }
  if (from == Kind::Int32 && to == Kind::Pointer) {
    for (size_t i = 0; i < n; ++i) {
      int32_t v;
      std::memcpy(&v, in + 4 * i, sizeof v);
      const TagValue wide = v;
      std::memcpy(out + sizeof(TagValue) * i, &wide, sizeof wide);
    }
    return;
  }
  if (from == Kind::Pointer && to == Kind::Int32) {
    for (size_t i = 0; i < n; ++i) {
      TagValue wide;
      std::memcpy(&wide, in + sizeof(TagValue) * i, sizeof wide);
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(wide));
      std::memcpy(out + 4 * i, &v, sizeof v);
    }
    return;
  }
  const size_t fromWidth = Width(from), toWidth = Width(to);
  for (size_t i = 0; i < n; ++i) Store(to, out + i * toWidth, Load(from, in + i * fromWidth));
}

// The count is not stored but derived from the byte size and the current storage kind, so the
// flags and the data must change together.
int32_t CountOf(const QortTag* tag) {
  return static_cast<int32_t>(tag->data.size() / Width(StorageKind(tag)));
}

// Storage for `count` values of `kind`, new values 0 (0/1 for rationals).
// On failure `data` is left as it was.
int32_t Resize(TagBytes& data, Kind kind, int64_t count) {
  const size_t width = Width(kind);
  if (count < 0) return QORT_ERR_INVALID_ARGUMENT;
  if (count > QORT_TAG_MAX_BYTES / static_cast<int64_t>(width)) return QORT_ERR_NO_MEMORY;
  const size_t old = data.size() / width;
  if (!data.Resize(static_cast<size_t>(count) * width)) return QORT_ERR_NO_MEMORY;
  if (kind == Kind::Rational) {
    for (size_t i = old; i < static_cast<size_t>(count); ++i) Store(kind, &data[i * width], Integer(0));
  }
  return 0;
}

// Checks shared by TagGetValues and TagSetValues.
int32_t CheckArguments(const QortTag* tag, int32_t index, int32_t type, int32_t count, Kind* kind) {
  // A null tag is reported before a bad index, count or type. `kind` is set only when the result
  // is 0.
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  if (index < 0 || count < 0 || !CallerKind(type, kind)) return QORT_ERR_INVALID_ARGUMENT;
  return 0;
}

}  // namespace

// A new tag has no flags, no owning list and one value of 0. Unknown types and failed allocations
// both give null, without an error code.
QORTIFF_API Tag TagCreate(int32_t id, int32_t type, int32_t /*reserved*/) {
  Kind unused;
  // Only the check matters here: StorageKind would accept an unknown type and treat it as Unit.
  if (!CallerKind(type, &unused)) return nullptr;
  QortTag* tag = new (std::nothrow) QortTag;
  if (tag == nullptr) return nullptr;
  tag->id = id;
  tag->type = type;
  if (Resize(tag->data, StorageKind(tag), 1) != 0) {
    delete tag;
    return nullptr;
  }
  return tag;
}

QORTIFF_API int32_t TagFree(Tag tag) {
  if (tag == nullptr) return 0;
  // Freeing a listed tag would leave the list pointing at freed memory.
  if (tag->list != nullptr) return QORT_ERR_INVALID_ARGUMENT;
  delete tag;
  return 0;
}

QORTIFF_API int32_t TagGetFlags(Tag tag) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  return tag->flags;
}

QORTIFF_API int32_t TagSetFlags(Tag tag, int32_t flags) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  // TagGetFlags returns the flags, so they must not look like an error.
  if (flags < 0) return QORT_ERR_INVALID_ARGUMENT;
  const Kind from = StorageKind(tag);
  const Kind to = StorageKind(tag->type, flags);
  if (from != to) {
    const int32_t count = CountOf(tag);
    TagBytes data;
    const int32_t rc = Resize(data, to, count);
    if (rc != 0) return rc;
    for (int32_t i = 0; i < count; ++i) {
      Store(to, &data[i * Width(to)], Load(from, &tag->data[i * Width(from)]));
    }
    tag->data.Swap(data);
  }
  tag->flags = flags;
  return 0;
}

QORTIFF_API int32_t TagGetCount(Tag tag, int32_t* count) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  if (count == nullptr) return QORT_ERR_INVALID_ARGUMENT;
  *count = CountOf(tag);
  return 0;
}

// Growing appends zero values and shrinking drops the last ones. A count of 0 is allowed;
// TagGetValue then fails until a value is set again.
QORTIFF_API int32_t TagSetCount(Tag tag, int32_t count) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  return Resize(tag->data, StorageKind(tag), count);
}

QORTIFF_API int32_t TagGetValues(Tag tag, int32_t index, int32_t type, int32_t count, void* buffer) {
  Kind kind;
  int32_t rc = CheckArguments(tag, index, type, count, &kind);
  if (rc != 0) return rc;
  if (count == 0) return 0;
  if (buffer == nullptr) return QORT_ERR_INVALID_ARGUMENT;
  if (static_cast<int64_t>(index) + count > CountOf(tag)) return QORT_ERR_INVALID_ARGUMENT;
  const Kind storage = StorageKind(tag);
  Copy(storage, &tag->data[static_cast<size_t>(index) * Width(storage)], kind, static_cast<unsigned char*>(buffer),
       count);
  return 0;
}

QORTIFF_API int32_t TagSetValues(Tag tag, int32_t index, int32_t type, int32_t count, const void* buffer) {
  Kind kind;
  int32_t rc = CheckArguments(tag, index, type, count, &kind);
  if (rc != 0) return rc;
  if (count == 0) return 0;
  if (buffer == nullptr) return QORT_ERR_INVALID_ARGUMENT;
  const Kind storage = StorageKind(tag);
  const int64_t end = static_cast<int64_t>(index) + count;
  if (end > CountOf(tag)) {
    rc = Resize(tag->data, storage, end);
    if (rc != 0) return rc;
  }
  Copy(kind, static_cast<const unsigned char*>(buffer), storage, &tag->data[static_cast<size_t>(index) * Width(storage)],
       count);
  return 0;
}

// Reads the first value only, a rational as its truncated quotient. An empty tag is an error, not
// 0.
QORTIFF_API int32_t TagGetValue(Tag tag, TagValue* value) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  if (value == nullptr || tag->data.empty()) return QORT_ERR_INVALID_ARGUMENT;
  *value = static_cast<TagValue>(AsInteger(Load(StorageKind(tag), tag->data.data())));
  return 0;
}

QORTIFF_API int32_t TagSetValue(Tag tag, TagValue value) {
  if (tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  const Kind storage = StorageKind(tag);
  if (tag->data.empty()) {
    const int32_t rc = Resize(tag->data, storage, 1);
    if (rc != 0) return rc;
  }
  Store(storage, tag->data.data(), Integer(value));
  return 0;
}

#if !defined(QORTIFF_NO_TEST_HOOKS)
QORTIFF_API int64_t QortTestValuesMoved() { return valuesMoved.load(); }
#endif

#if !defined(QORTIFF_NO_UNICODE_COUNT)
QORTIFF_API int32_t QortTagUnicodeGetCount(Tag tag, int32_t* count) {
  return TagGetCount(tag, count);
}
#endif
