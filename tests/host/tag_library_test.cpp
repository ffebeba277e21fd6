// The host core library's tags and tag lists: conversions, growth, flags,
// wide strings, ownership, failure codes and the TagListAdd fault hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/qortiffn/qortiffn.h"
#include "host/qortiffn/qortiffn_test.h"

namespace {

// One value in a caller's buffer: an integer, or num/den for RATIONAL.
struct Val {
  // 64 bits hold both a negative LONG and an unsigned 32-bit numerator, so -1 and 0xFFFFFFFF stay
  // different values in a comparison.
  int64_t num;
  // Integers leave this at 1, which lets {5} and the rational 5/1 compare equal.
  uint32_t den = 1;
  // Compares the pair as stored, without reducing: 2/2 is not equal to 1/1. The tests need this to
  // see that rationals are kept as given.
  bool operator==(const Val& o) const { return num == o.num && den == o.den; }
};

// GoogleTest uses this to print values when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Val& v) { return os << v.num << "/" << v.den; }

// Bytes one value takes in a caller's buffer, which may differ from what the tag uses inside.
// SHORT and UNDEFINED both fall to the default of two bytes.
size_t CallerWidth(int32_t type) {
  switch (type) {
    case TAG_TYPE_ASCII: return 1;
    case TAG_TYPE_LONG: return 4;
    case TAG_TYPE_RATIONAL: return 8;
    default: return 2;
  }
}

// Lays values out as the caller's buffer of `type` holds them.
std::vector<unsigned char> Encode(int32_t type, const std::vector<Val>& values) {
  // No values give an empty vector, and the loop below then never takes an element's address.
  std::vector<unsigned char> out(values.size() * CallerWidth(type));
  for (size_t i = 0; i < values.size(); ++i) {
    unsigned char* p = &out[i * CallerWidth(type)];
    if (type == TAG_TYPE_ASCII) {
      *p = static_cast<unsigned char>(values[i].num);
    } else if (type == TAG_TYPE_LONG) {
      // The casts in these branches narrow before the library sees the value. A case about the
      // library's own truncation must therefore pass its value in a wider type, as 70000 goes into
      // a SHORT tag through a LONG buffer.
      int32_t v = static_cast<int32_t>(values[i].num);
      // Copied bytewise because the position in a byte buffer need not be aligned for the wider
      // type.
      std::memcpy(p, &v, 4);
    } else if (type == TAG_TYPE_RATIONAL) {
      uint32_t v[2] = {static_cast<uint32_t>(values[i].num), values[i].den};
      std::memcpy(p, v, 8);
    } else {
      uint16_t v = static_cast<uint16_t>(values[i].num);
      std::memcpy(p, &v, 2);
    }
  }
  return out;
}

// The reverse of Encode. Bytes at the end that don't fill a whole value are ignored.
std::vector<Val> Decode(int32_t type, const std::vector<unsigned char>& bytes) {
  std::vector<Val> out;
  for (size_t at = 0; at + CallerWidth(type) <= bytes.size(); at += CallerWidth(type)) {
    const unsigned char* p = &bytes[at];
    if (type == TAG_TYPE_ASCII) {
      out.push_back({*p});
    } else if (type == TAG_TYPE_LONG) {
      // Signed, so 0xFFFFFFFF comes back as -1. The other types are read unsigned: the same bits
      // as a numerator give 4294967295.
      int32_t v;
      std::memcpy(&v, p, 4);
      out.push_back({v});
    } else if (type == TAG_TYPE_RATIONAL) {
      uint32_t v[2];
      std::memcpy(v, p, 8);
      out.push_back({v[0], v[1]});
    } else {
      uint16_t v;
      std::memcpy(&v, p, 2);
      out.push_back({v});
    }
  }
  return out;
}

// Asks for the count first and then reads the whole range in the requested type. It uses EXPECT
// because ASSERT returns from a void function, and this one has a result.
std::vector<Val> GetAll(Tag tag, int32_t type) {
  int32_t count = -1;
  EXPECT_EQ(TagGetCount(tag, &count), 0);
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * CallerWidth(type));
  EXPECT_EQ(TagGetValues(tag, 0, type, count, bytes.data()), 0);
  return Decode(type, bytes);
}

// Returns the library's code unchecked, so that callers can decide whether a failure ends the
// test. The tag grows when index plus the number of values passes its count.
int32_t SetAt(Tag tag, int32_t index, int32_t type, const std::vector<Val>& values) {
  const std::vector<unsigned char> bytes = Encode(type, values);
  return TagSetValues(tag, index, type, static_cast<int32_t>(values.size()), bytes.data());
}

// Starts from -1 so that a call that reports success without writing the count doesn't look like
// an empty tag.
int32_t CountOf(Tag tag) {
  int32_t count = -1;
  EXPECT_EQ(TagGetCount(tag, &count), 0);
  return count;
}

// Frees a tag that no list took.
struct FreeTag {
  // Suits only tags that stay out of lists: TagFree refuses a tag that a list has taken, and the
  // list frees that one itself. The list tests hold plain Tag handles for this reason.
  void operator()(QortTag* tag) const { TagFree(tag); }
};
using TagPtr = std::unique_ptr<QortTag, FreeTag>;

// The result is null when TagCreate refuses the type. The default id serves tests where the id
// plays no part.
TagPtr NewTag(int32_t type, int32_t id = 1000) { return TagPtr(TagCreate(id, type, 0)); }

// ---------------------------------------------------------------------------
// Conversions: values set in one type into a tag of some type, read back in
// another.

struct ConversionCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  int32_t tagType;
  // Set before the values, so the case covers storage under these flags and not a later conversion
  // of held values.
  int32_t flags;
  int32_t setType;
  std::vector<Val> set;
  int32_t getType;
  std::vector<Val> expect;
};

// Carries only the parameter; each case builds its own tag, so no state passes from one to the
// next.
class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, SetThenGet) {
  const ConversionCase& c = GetParam();
  TagPtr tag = NewTag(c.tagType);
  ASSERT_TRUE(tag);
  ASSERT_EQ(TagSetFlags(tag.get(), c.flags), 0);
  // A fresh tag already holds one zero. Emptying it first makes every value read below come from
  // the set that follows.
  ASSERT_EQ(TagSetCount(tag.get(), 0), 0);
  ASSERT_EQ(SetAt(tag.get(), 0, c.setType, c.set), 0);
  EXPECT_EQ(CountOf(tag.get()), static_cast<int32_t>(c.set.size()));
  EXPECT_EQ(GetAll(tag.get(), c.getType), c.expect);
}

// 70000 is 0x11170, so it reads as 0x1170 = 4464 in a SHORT and 0x70 in ASCII. Rationals turn into
// integers by unsigned division: 7/2 gives 3, and a zero denominator gives 0 instead of a fault.
// An integer becomes a rational over 1. Under the wide flag a value is kept as 16 bits whatever
// the tag's type, so 0x12345 in a LONG tag comes back as 0x2345, while the other flags leave it
// whole.
const ConversionCase kConversions[] = {
    {"LongToShortTruncates", TAG_TYPE_LONG, 0, TAG_TYPE_LONG, {{70000}, {-1}}, TAG_TYPE_SHORT, {{4464}, {0xFFFF}}},
    {"LongToAsciiTruncates", TAG_TYPE_LONG, 0, TAG_TYPE_LONG, {{70000}, {0x141}}, TAG_TYPE_ASCII, {{0x70}, {0x41}}},
    {"LongSignSurvivesLong", TAG_TYPE_LONG, 0, TAG_TYPE_LONG, {{-5}, {INT32_MIN}}, TAG_TYPE_LONG, {{-5}, {INT32_MIN}}},
    {"LongToRationalOverOne", TAG_TYPE_LONG, 0, TAG_TYPE_LONG, {{300}, {-5}}, TAG_TYPE_RATIONAL,
     {{300, 1}, {0xFFFFFFFB, 1}}},
    {"ShortStorageTruncatesOnSet", TAG_TYPE_SHORT, 0, TAG_TYPE_LONG, {{70000}}, TAG_TYPE_LONG, {{4464}}},
    {"ShortZeroExtendsToLong", TAG_TYPE_SHORT, 0, TAG_TYPE_SHORT, {{0xFFFE}}, TAG_TYPE_LONG, {{0xFFFE}}},
    {"AsciiStorageKeepsLowByte", TAG_TYPE_ASCII, 0, TAG_TYPE_SHORT, {{0x1234}, {0xFF}}, TAG_TYPE_LONG,
     {{0x34}, {0xFF}}},
    {"UndefinedHoldsUnits", TAG_TYPE_UNDEFINED, 0, TAG_TYPE_UNDEFINED, {{0xFFFE}, {0x263A}}, TAG_TYPE_UNDEFINED,
     {{0xFFFE}, {0x263A}}},
    {"RationalKeptAsPair", TAG_TYPE_RATIONAL, 0, TAG_TYPE_RATIONAL, {{7, 2}, {300, 1}}, TAG_TYPE_RATIONAL,
     {{7, 2}, {300, 1}}},
    {"RationalToLongIsQuotient", TAG_TYPE_RATIONAL, 0, TAG_TYPE_RATIONAL, {{7, 2}, {5, 0}, {0xFFFFFFFF, 1}},
     TAG_TYPE_LONG, {{3}, {0}, {-1}}},
    {"RationalToShortIsQuotient", TAG_TYPE_RATIONAL, 0, TAG_TYPE_RATIONAL, {{600, 2}, {0x12345, 1}}, TAG_TYPE_SHORT,
     {{300}, {0x2345}}},
    {"IntegerIntoRationalIsOverOne", TAG_TYPE_RATIONAL, 0, TAG_TYPE_SHORT, {{72}}, TAG_TYPE_RATIONAL, {{72, 1}}},
    {"RationalIntoLongStoresQuotient", TAG_TYPE_LONG, 0, TAG_TYPE_RATIONAL, {{10, 3}}, TAG_TYPE_RATIONAL, {{3, 1}}},
    {"WideAsciiTagHoldsUnits", TAG_TYPE_ASCII, TAG_FLAG_WIDE, TAG_TYPE_UNDEFINED, {{0x263A}, {'a'}},
     TAG_TYPE_UNDEFINED, {{0x263A}, {'a'}}},
    {"WideUnitsReadAsAsciiTruncate", TAG_TYPE_ASCII, TAG_FLAG_WIDE, TAG_TYPE_UNDEFINED, {{0x263A}},
     TAG_TYPE_ASCII, {{0x3A}}},
    {"WideLongTagHoldsUnits", TAG_TYPE_LONG, TAG_FLAG_WIDE, TAG_TYPE_LONG, {{0x12345}}, TAG_TYPE_LONG, {{0x2345}}},
    {"OtherFlagsKeepTypedStorage", TAG_TYPE_LONG, TAG_FLAG_FILE_OFFSET | TAG_FLAG_CLEARED_ON_READ, TAG_TYPE_LONG,
     {{0x12345}}, TAG_TYPE_LONG, {{0x12345}}},
};

// The lambda replaces the default numeric suffix with the row's name, so a failure shows which
// conversion broke.
INSTANTIATE_TEST_SUITE_P(Tags, Conversion, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Single values.

TEST(TagValue, FreshTagHoldsOneZero) {
  for (int32_t type : {TAG_TYPE_ASCII, TAG_TYPE_SHORT, TAG_TYPE_LONG, TAG_TYPE_RATIONAL, TAG_TYPE_UNDEFINED}) {
    SCOPED_TRACE(type);
    TagPtr tag = NewTag(type, 2306);
    ASSERT_TRUE(tag);
    EXPECT_EQ(CountOf(tag.get()), 1);
    EXPECT_EQ(TagGetFlags(tag.get()), 0);
    // Starts non-zero so that the 0 checked below proves the call wrote it.
    TagValue v = 99;
    EXPECT_EQ(TagGetValue(tag.get(), &v), 0);
    EXPECT_EQ(v, 0);
  }
  TagPtr rational = NewTag(TAG_TYPE_RATIONAL);
  // TagGetValue can't tell 0/1 from 0/0, as both give 0, so the pair itself is read to show that
  // the denominator starts at 1.
  EXPECT_EQ(GetAll(rational.get(), TAG_TYPE_RATIONAL), (std::vector<Val>{{0, 1}}));
}

TEST(TagValue, FirstValueConvertedAndSetInTagType) {
  struct Row {
    int32_t type;
    TagValue set;
    TagValue expect;
  };
  // Reading back gives the value as the tag's type holds it: -1 stays -1 in a LONG tag but becomes
  // 0xFFFF in an UNDEFINED one, since 16-bit units are extended with zeros.
  const Row rows[] = {
      {TAG_TYPE_LONG, 0x514F5256, 0x514F5256}, {TAG_TYPE_LONG, -1, -1},     {TAG_TYPE_SHORT, 0x12345, 0x2345},
      {TAG_TYPE_ASCII, 0x141, 0x41},           {TAG_TYPE_RATIONAL, 96, 96}, {TAG_TYPE_UNDEFINED, -1, 0xFFFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    TagPtr tag = NewTag(r.type);
    // Writing at index 1 grows the tag to two values, which gives the checks below a neighbour
    // that TagSetValue must leave alone.
    ASSERT_EQ(SetAt(tag.get(), 1, TAG_TYPE_LONG, {{7}}), 0);
    ASSERT_EQ(TagSetValue(tag.get(), r.set), 0);
    TagValue v = 0;
    ASSERT_EQ(TagGetValue(tag.get(), &v), 0);
    EXPECT_EQ(v, r.expect);
    EXPECT_EQ(CountOf(tag.get()), 2);  // only the first value changes
    EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_LONG)[1], Val{7});
  }
}

TEST(TagValue, RationalFirstValueIsQuotient) {
  TagPtr tag = NewTag(TAG_TYPE_RATIONAL);
  // 300/4 reads as 75, so a result of 300 would mean the denominator was ignored.
  ASSERT_EQ(SetAt(tag.get(), 0, TAG_TYPE_RATIONAL, {{300, 4}}), 0);
  TagValue v = 0;
  ASSERT_EQ(TagGetValue(tag.get(), &v), 0);
  EXPECT_EQ(v, 75);
}

TEST(TagValue, LongTagCarriesAPointer) {
  static const char kBase[] = "base";
  TagPtr tag = NewTag(TAG_TYPE_LONG, TAG_BASE_LOCATION);
  // Where pointers have 64 bits this needs a LONG tag to keep more than the 32 bits that
  // TagGetValues copies per value. Narrowed storage would return a different address.
  ASSERT_EQ(TagSetValue(tag.get(), reinterpret_cast<TagValue>(kBase)), 0);
  TagValue v = 0;
  ASSERT_EQ(TagGetValue(tag.get(), &v), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(v), kBase);
}

TEST(TagValue, EmptyTagFailsGetAndSetRegrows) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  ASSERT_EQ(TagSetCount(tag.get(), 0), 0);
  TagValue v = 5;
  EXPECT_NE(TagGetValue(tag.get(), &v), 0);
  // A failed get leaves the caller's variable as it was, so the 5 from above survives.
  EXPECT_EQ(v, 5);
  // TagSetValue writes at index 0 and grows an empty tag to one value, so no count has to be set
  // first.
  ASSERT_EQ(TagSetValue(tag.get(), 42), 0);
  EXPECT_EQ(CountOf(tag.get()), 1);
  ASSERT_EQ(TagGetValue(tag.get(), &v), 0);
  EXPECT_EQ(v, 42);
}

// ---------------------------------------------------------------------------
// Counts and growth.

TEST(TagCount, SetPastTheEndGrowsWithZeros) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  ASSERT_EQ(TagSetValue(tag.get(), 9), 0);
  // Two values from index 3 bring the count to 3 + 2 = 5. Indexes 1 and 2 were never written and
  // must read as zero.
  ASSERT_EQ(SetAt(tag.get(), 3, TAG_TYPE_LONG, {{4}, {5}}), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_LONG), (std::vector<Val>{{9}, {0}, {0}, {4}, {5}}));
  // Within the count nothing grows.
  ASSERT_EQ(SetAt(tag.get(), 1, TAG_TYPE_LONG, {{1}}), 0);
  EXPECT_EQ(CountOf(tag.get()), 5);
}

TEST(TagCount, RationalsGrowAsZeroOverOne) {
  TagPtr tag = NewTag(TAG_TYPE_RATIONAL);
  // Growth fills the gap with 0/1 and not with zero bytes, which would read as 0/0.
  ASSERT_EQ(SetAt(tag.get(), 2, TAG_TYPE_RATIONAL, {{3, 2}}), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_RATIONAL), (std::vector<Val>{{0, 1}, {0, 1}, {3, 2}}));
  // Growth through TagSetCount must fill in the same way as growth through TagSetValues.
  ASSERT_EQ(TagSetCount(tag.get(), 4), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_RATIONAL).back(), (Val{0, 1}));
}

TEST(TagCount, ShrinkDropsValuesAndRegrowthIsZero) {
  TagPtr tag = NewTag(TAG_TYPE_SHORT, TIFF_COLOR_MAP);
  ASSERT_EQ(SetAt(tag.get(), 0, TAG_TYPE_SHORT, {{1}, {2}, {3}}), 0);
  ASSERT_EQ(TagSetCount(tag.get(), 1), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_SHORT), (std::vector<Val>{{1}}));
  // The dropped 2 and 3 must not reappear: regrown places are cleared even if the tag still has
  // room from before.
  ASSERT_EQ(TagSetCount(tag.get(), 3), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_SHORT), (std::vector<Val>{{1}, {0}, {0}}));
  ASSERT_EQ(TagSetCount(tag.get(), 768), 0);
  EXPECT_EQ(CountOf(tag.get()), 768);
}

// Index 10 lies past the single value and the buffer is null, yet both calls succeed: with nothing
// to copy, neither is an error. The set must not grow the tag to reach the index either.
TEST(TagCount, ZeroCountIsANoOp) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  EXPECT_EQ(TagSetValues(tag.get(), 10, TAG_TYPE_LONG, 0, nullptr), 0);
  EXPECT_EQ(TagGetValues(tag.get(), 10, TAG_TYPE_LONG, 0, nullptr), 0);
  EXPECT_EQ(CountOf(tag.get()), 1);
}

TEST(TagCount, GetReadsASubrange) {
  TagPtr tag = NewTag(TAG_TYPE_LONG, TAG_PAGE_OFFSETS);
  ASSERT_EQ(SetAt(tag.get(), 0, TAG_TYPE_LONG, {{2}, {100}, {200}}), 0);
  // Eight bytes are exactly two LONG values, the number asked for below.
  std::vector<unsigned char> buf(8);
  ASSERT_EQ(TagGetValues(tag.get(), 1, TAG_TYPE_LONG, 2, buf.data()), 0);
  EXPECT_EQ(Decode(TAG_TYPE_LONG, buf), (std::vector<Val>{{100}, {200}}));
}

// A page directory stored a run at a time, as a driver reads it from a
// file, reads back whole and in parts: signs kept in the wide storage, and
// the same values whichever type asks.
TEST(TagCount, LongRunsStoredInPiecesReadBackWhole) {
  TagPtr tag = NewTag(TAG_TYPE_LONG, TAG_PAGE_OFFSETS);
  std::vector<Val> values;
  // Each value fits in 32 bits, so storing them as LONG loses nothing. Two different steps make a
  // misplaced or repeated run show up in the comparison.
  for (int64_t i = 0; i < 10000; ++i) values.push_back({i % 3 == 0 ? -i * 4099 : i * 65537 + INT32_MIN / 2});
  // The two extremes sit next to each other so that the three-value read from index 5 covers both.
  values[5] = {INT32_MIN};
  values[6] = {INT32_MAX};
  size_t at = 0;
  // Pieces of 1, 3, 7, 15 and so on start at 0, 1, 4, 11 and so on. Each set therefore begins
  // exactly at the current end and makes the tag grow again; min cuts the last piece to what is
  // left.
  for (size_t piece = 1; at < values.size(); piece = piece * 2 + 1) {
    const size_t n = std::min(piece, values.size() - at);
    ASSERT_EQ(SetAt(tag.get(), static_cast<int32_t>(at), TAG_TYPE_LONG,
                    std::vector<Val>(values.begin() + static_cast<long>(at), values.begin() + static_cast<long>(at + n))),
              0);
    at += n;
  }
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_LONG), values);
  std::vector<unsigned char> buf(3 * CallerWidth(TAG_TYPE_RATIONAL));
  // Reads from the middle in another type: INT32_MIN has to come out as the unsigned numerator
  // 0x80000000 over 1.
  ASSERT_EQ(TagGetValues(tag.get(), 5, TAG_TYPE_RATIONAL, 3, buf.data()), 0);
  EXPECT_EQ(Decode(TAG_TYPE_RATIONAL, buf),
            (std::vector<Val>{{0x80000000u, 1}, {INT32_MAX, 1}, {static_cast<uint32_t>(values[7].num), 1}}));
  buf.assign(2 * CallerWidth(TAG_TYPE_SHORT), 0);
  // The last two values, so the range ends exactly at the count. A SHORT read gives the low 16
  // bits, which the mask with 0xFFFF yields for negative numbers too.
  ASSERT_EQ(TagGetValues(tag.get(), 9998, TAG_TYPE_SHORT, 2, buf.data()), 0);
  EXPECT_EQ(Decode(TAG_TYPE_SHORT, buf), (std::vector<Val>{{values[9998].num & 0xFFFF}, {values[9999].num & 0xFFFF}}));
}

// The hook counts the values each call copies, and nothing for a call that
// copies none or fails.
TEST(TagCount, ValuesMovedCountsWhatIsCopied) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  // The hook's total keeps running, so the checks use differences from this starting point and
  // don't depend on tests that ran earlier.
  int64_t before = QortTestValuesMoved();
  ASSERT_EQ(SetAt(tag.get(), 0, TAG_TYPE_LONG, std::vector<Val>(40, Val{7})), 0);
  EXPECT_EQ(QortTestValuesMoved() - before, 40);
  std::vector<unsigned char> buf(40 * 4);
  ASSERT_EQ(TagGetValues(tag.get(), 10, TAG_TYPE_LONG, 25, buf.data()), 0);
  // The 40 values set and the 25 read make 65; sets and gets share one total.
  EXPECT_EQ(QortTestValuesMoved() - before, 65);
  // 30 + 25 = 55 is past the 40 values held. The call must fail as a whole, not copy the ten that
  // exist, or the total below would move.
  EXPECT_NE(TagGetValues(tag.get(), 30, TAG_TYPE_LONG, 25, buf.data()), 0);  // past the count
  EXPECT_EQ(TagGetValues(tag.get(), 0, TAG_TYPE_LONG, 0, buf.data()), 0);
  EXPECT_NE(TagSetValues(tag.get(), 0, 99, 4, buf.data()), 0);  // unknown type
  EXPECT_EQ(QortTestValuesMoved() - before, 65);
}

// ---------------------------------------------------------------------------
// Flags and wide strings.

TEST(TagFlags, SetAndGet) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  ASSERT_EQ(TagSetFlags(tag.get(), TAG_FLAG_FILE_OFFSET | TAG_FLAG_CLEARED_ON_READ), 0);
  EXPECT_EQ(TagGetFlags(tag.get()), TAG_FLAG_FILE_OFFSET | TAG_FLAG_CLEARED_ON_READ);
  // Setting flags replaces the whole word and doesn't add to it, so 0 clears both bits.
  ASSERT_EQ(TagSetFlags(tag.get(), 0), 0);
  EXPECT_EQ(TagGetFlags(tag.get()), 0);
}

TEST(TagFlags, WideFlagConvertsHeldValues) {
  TagPtr tag = NewTag(TAG_TYPE_ASCII, TAG_FILE_NAME);
  ASSERT_EQ(QortTagSetChars(tag.get(), std::string("AB")), 0);
  // The flag changes how values are stored, so those already held are converted: the bytes 'A' and
  // 'B' become 16-bit units with the same numbers.
  ASSERT_EQ(TagSetFlags(tag.get(), TAG_FLAG_WIDE), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_UNDEFINED), (std::vector<Val>{{'A'}, {'B'}}));
  ASSERT_EQ(SetAt(tag.get(), 1, TAG_TYPE_UNDEFINED, {{0x263A}}), 0);
  // Clearing the flag converts back and keeps the low byte, so 0x263A becomes 0x3A. The count
  // doesn't change in either direction.
  ASSERT_EQ(TagSetFlags(tag.get(), 0), 0);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_ASCII), (std::vector<Val>{{'A'}, {0x3A}}));
}

// Values beyond what a tag holds in its own record: converted with the
// wide flag, then shrunk and grown again, where the regrown values are 0
// and not what the room held before.
TEST(TagFlags, LongValuesConvertShrinkAndRegrowAsZeros) {
  TagPtr tag = NewTag(TAG_TYPE_ASCII, TAG_FILE_NAME);
  std::string name;
  for (int i = 0; i < 300; ++i) name.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(QortTagSetChars(tag.get(), name), 0);
  ASSERT_EQ(TagSetFlags(tag.get(), TAG_FLAG_WIDE), 0);
  std::vector<Val> wide;
  // Goes through unsigned char so that the expected number would not turn negative where plain
  // char is signed.
  for (char c : name) wide.push_back({static_cast<unsigned char>(c)});
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_UNDEFINED), wide);
  // Shrinking to 5 and growing back to 300 leaves five letters and 295 zeros.
  ASSERT_EQ(TagSetCount(tag.get(), 5), 0);
  ASSERT_EQ(TagSetCount(tag.get(), 300), 0);
  std::vector<Val> regrown(wide.begin(), wide.begin() + 5);
  // Val{0} means 0 over 1, the form in which Decode returns an integer zero.
  regrown.resize(300, Val{0});
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_UNDEFINED), regrown);
  ASSERT_EQ(TagSetFlags(tag.get(), 0), 0);
  EXPECT_EQ(CountOf(tag.get()), 300);
  // The same expected values serve for ASCII, because the letters and zeros all fit in one byte
  // and lose nothing when narrowed.
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_ASCII), regrown);
}

TEST(TagWide, HostStoresUtf16NameDriverReadsItBack) {
  // Holds a unit above 0xFF, so storage that kept one byte per value would fail the comparison at
  // the end.
  const std::u16string name = u"C:\\fax\\\u00e9t\u00e9 \u263a.dcx";
  const int32_t n = static_cast<int32_t>(name.size());
  TagPtr tag = NewTag(TAG_TYPE_ASCII, TAG_FILE_NAME);
  // As a host does it: flag, then the units from index 0.
  ASSERT_EQ(TagSetFlags(tag.get(), TagGetFlags(tag.get()) | TAG_FLAG_WIDE), 0);
  // UNDEFINED takes two bytes per value in the caller's buffer, so UTF-16 units can be passed as
  // they are. The count is in units, and the terminator is not stored.
  ASSERT_EQ(TagSetValues(tag.get(), 0, TAG_TYPE_UNDEFINED, n, name.data()), 0);
  // As the driver reads it.
  ASSERT_EQ(TagGetFlags(tag.get()) & TAG_FLAG_WIDE, TAG_FLAG_WIDE);
  int32_t units = -1;
  ASSERT_EQ(QortTagUnicodeGetCount(tag.get(), &units), 0);
  ASSERT_EQ(units, n);
  // Sized from the count the tag reports, since TagGetValues writes that many units and adds no
  // terminator.
  std::u16string back(static_cast<size_t>(units), u'\0');
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAG_TYPE_UNDEFINED, units, &back[0]), 0);
  EXPECT_EQ(back, name);
}

TEST(TagWide, HelpersReplaceNamesOfEitherWidth) {
  TagPtr tag = NewTag(TAG_TYPE_ASCII, TAG_FILE_NAME);
  ASSERT_EQ(QortTagSetChars(tag.get(), std::u16string(u"long-name-\u263a.pcx")), 0);
  // The second name is shorter than the first, so this also shows that the old tail is dropped:
  // two units remain.
  ASSERT_EQ(QortTagSetChars(tag.get(), std::u16string(u"a\u263a")), 0);
  std::u16string wide;
  ASSERT_EQ(QortTagGetChars(tag.get(), &wide), 0);
  EXPECT_EQ(wide, u"a\u263a");
  int32_t units = -1;
  ASSERT_EQ(QortTagUnicodeGetCount(tag.get(), &units), 0);
  EXPECT_EQ(units, 2);

  // Storing a narrow string clears the wide flag, so a reader that checks the flag picks the right
  // width.
  ASSERT_EQ(QortTagSetChars(tag.get(), std::string("x.pcx")), 0);
  EXPECT_EQ(TagGetFlags(tag.get()) & TAG_FLAG_WIDE, 0);
  std::string narrow;
  ASSERT_EQ(QortTagGetChars(tag.get(), &narrow), 0);
  EXPECT_EQ(narrow, "x.pcx");
  // Without the flag the count is that of the values.
  ASSERT_EQ(QortTagUnicodeGetCount(tag.get(), &units), 0);
  EXPECT_EQ(units, 5);

  // An empty string leaves the tag with no values at all, not with a single zero.
  ASSERT_EQ(QortTagSetChars(tag.get(), std::string()), 0);
  EXPECT_EQ(CountOf(tag.get()), 0);
}

// ---------------------------------------------------------------------------
// Lists.

TEST(TagListTest, AddAppendsFindGivesFirstAtIndexes) {
  TagList list = nullptr;
  ASSERT_EQ(TagListCreate(&list), 0);
  EXPECT_EQ(TagListCount(list), 0);
  // An empty list gives null, the same answer as an id that isn't there.
  EXPECT_EQ(TagListFind(list, TAG_FILE_NAME), nullptr);
  Tag a = TagCreate(TAG_FILE_NAME, TAG_TYPE_ASCII, 0);
  Tag b = TagCreate(TAG_FILE_FORMAT, TAG_TYPE_LONG, 0);
  // Has the same id as the first tag. The list accepts duplicates, and the find below must return
  // the one added first.
  Tag c = TagCreate(TAG_FILE_NAME, TAG_TYPE_ASCII, 0);
  ASSERT_EQ(TagListAdd(list, a), 0);
  ASSERT_EQ(TagListAdd(list, b), 0);
  ASSERT_EQ(TagListAdd(list, c), 0);
  EXPECT_EQ(TagListCount(list), 3);
  EXPECT_EQ(TagListAt(list, 0), a);
  EXPECT_EQ(TagListAt(list, 1), b);
  EXPECT_EQ(TagListAt(list, 2), c);
  // One past the last index and a negative index both give null, so a caller can walk the list
  // until null.
  EXPECT_EQ(TagListAt(list, 3), nullptr);
  EXPECT_EQ(TagListAt(list, -1), nullptr);
  EXPECT_EQ(TagListFind(list, TAG_FILE_NAME), a);
  EXPECT_EQ(TagListFind(list, TAG_FILE_FORMAT), b);
  EXPECT_EQ(TagListFind(list, TAG_MAX_PAGES), nullptr);
  EXPECT_EQ(TagListFree(list), 0);  // frees a, b and c
}

TEST(TagListTest, ListOwnsItsTags) {
  TagList first = nullptr, second = nullptr;
  ASSERT_EQ(TagListCreate(&first), 0);
  ASSERT_EQ(TagListCreate(&second), 0);
  Tag tag = TagCreate(TAG_SIGNATURE, TAG_TYPE_LONG, 0);
  ASSERT_EQ(TagListAdd(first, tag), 0);
  // Neither a second owner nor a free behind the owner's back.
  EXPECT_NE(TagListAdd(second, tag), 0);
  EXPECT_NE(TagListAdd(first, tag), 0);
  // TagFree refuses a tag that a list holds. If it went through, freeing the list below would free
  // the tag a second time.
  EXPECT_LT(TagFree(tag), 0);
  EXPECT_EQ(TagListCount(first), 1);
  EXPECT_EQ(TagListCount(second), 0);
  // Frees the tag along with its list, which is why the test never frees it by itself afterwards.
  EXPECT_EQ(TagListFree(first), 0);
  EXPECT_EQ(TagListFree(second), 0);
}

// ---------------------------------------------------------------------------
// Failure codes.

struct FailureCase {
  const char* name;
  // Receives the fixture's tag and list. Cases about a null handle ignore them and pass nullptr,
  // and the checks after the call still run on the untouched objects.
  std::function<int32_t(Tag tag, TagList list)> call;
  int32_t expect;
};

class Failure : public testing::TestWithParam<FailureCase> {};

// Each call gets a fresh LONG tag holding {1, 2} and an empty list; a failed
// call must leave the tag as it was.
TEST_P(Failure, ReturnsCodeAndChangesNothing) {
  TagPtr tag = NewTag(TAG_TYPE_LONG);
  // Index 1 is the last valid one after this, which the out-of-range rows in the table rely on.
  ASSERT_EQ(SetAt(tag.get(), 0, TAG_TYPE_LONG, {{1}, {2}}), 0);
  TagList list = nullptr;
  ASSERT_EQ(TagListCreate(&list), 0);
  // The code is compared exactly, so a bad handle and a bad argument can't stand in for each
  // other.
  EXPECT_EQ(GetParam().call(tag.get(), list), GetParam().expect);
  EXPECT_EQ(GetAll(tag.get(), TAG_TYPE_LONG), (std::vector<Val>{{1}, {2}}));
  EXPECT_EQ(TagGetFlags(tag.get()), 0);
  EXPECT_EQ(TagListCount(list), 0);
  TagListFree(list);
}

// Shared by the table's lambdas, which capture nothing and so need storage outside the test body.
int32_t scratch[4] = {0, 0, 0, 0};
TagValue scratchValue = 0;
int32_t scratchCount = 0;

// The tag holds two values, so index 1 with count 2 already ends past them. INT32_MAX + INT32_MAX
// would wrap to -2 in 32 bits and pass a plain end check, so that row needs a check that can't
// overflow. INT32_MAX - 1 with one value is a valid range for a set and fails later, when the tag
// can't grow. SetFlagsNegative includes the wide bit, and the test then checks that the bit was
// not applied.
const FailureCase kFailures[] = {
    {"GetValuesNullTag", [](Tag, TagList) { return TagGetValues(nullptr, 0, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_INVALID_HANDLE},
    {"GetValuesNegativeIndex", [](Tag t, TagList) { return TagGetValues(t, -1, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesNegativeCount", [](Tag t, TagList) { return TagGetValues(t, 0, TAG_TYPE_LONG, -1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesUnknownType", [](Tag t, TagList) { return TagGetValues(t, 0, 6, 1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesPastEnd", [](Tag t, TagList) { return TagGetValues(t, 1, TAG_TYPE_LONG, 2, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesIndexPastEnd", [](Tag t, TagList) { return TagGetValues(t, 2, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesSumOverflows",
     [](Tag t, TagList) { return TagGetValues(t, INT32_MAX, TAG_TYPE_LONG, INT32_MAX, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"GetValuesNullBuffer", [](Tag t, TagList) { return TagGetValues(t, 0, TAG_TYPE_LONG, 1, nullptr); },
     QORT_ERR_INVALID_ARGUMENT},
    {"SetValuesNullTag", [](Tag, TagList) { return TagSetValues(nullptr, 0, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_INVALID_HANDLE},
    {"SetValuesNegativeIndex", [](Tag t, TagList) { return TagSetValues(t, -1, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"SetValuesNegativeCount", [](Tag t, TagList) { return TagSetValues(t, 0, TAG_TYPE_LONG, -1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"SetValuesUnknownType", [](Tag t, TagList) { return TagSetValues(t, 0, 1, 1, scratch); },
     QORT_ERR_INVALID_ARGUMENT},
    {"SetValuesNullBuffer", [](Tag t, TagList) { return TagSetValues(t, 0, TAG_TYPE_LONG, 1, nullptr); },
     QORT_ERR_INVALID_ARGUMENT},
    {"SetValuesHugeGrowth", [](Tag t, TagList) { return TagSetValues(t, INT32_MAX - 1, TAG_TYPE_LONG, 1, scratch); },
     QORT_ERR_NO_MEMORY},
    {"SetCountNegative", [](Tag t, TagList) { return TagSetCount(t, -1); }, QORT_ERR_INVALID_ARGUMENT},
    {"SetCountHuge", [](Tag t, TagList) { return TagSetCount(t, INT32_MAX); }, QORT_ERR_NO_MEMORY},
    {"SetCountNullTag", [](Tag, TagList) { return TagSetCount(nullptr, 1); }, QORT_ERR_INVALID_HANDLE},
    {"GetCountNullTag", [](Tag, TagList) { return TagGetCount(nullptr, &scratchCount); }, QORT_ERR_INVALID_HANDLE},
    {"GetCountNullOut", [](Tag t, TagList) { return TagGetCount(t, nullptr); }, QORT_ERR_INVALID_ARGUMENT},
    {"GetValueNullTag", [](Tag, TagList) { return TagGetValue(nullptr, &scratchValue); }, QORT_ERR_INVALID_HANDLE},
    {"GetValueNullOut", [](Tag t, TagList) { return TagGetValue(t, nullptr); }, QORT_ERR_INVALID_ARGUMENT},
    {"SetValueNullTag", [](Tag, TagList) { return TagSetValue(nullptr, 5); }, QORT_ERR_INVALID_HANDLE},
    {"GetFlagsNullTag", [](Tag, TagList) { return TagGetFlags(nullptr); }, QORT_ERR_INVALID_HANDLE},
    {"SetFlagsNullTag", [](Tag, TagList) { return TagSetFlags(nullptr, 0); }, QORT_ERR_INVALID_HANDLE},
    {"SetFlagsNegative", [](Tag t, TagList) { return TagSetFlags(t, INT32_MIN | TAG_FLAG_WIDE); },
     QORT_ERR_INVALID_ARGUMENT},
    {"UnicodeCountNullTag", [](Tag, TagList) { return QortTagUnicodeGetCount(nullptr, &scratchCount); },
     QORT_ERR_INVALID_HANDLE},
    {"ListCreateNullOut", [](Tag, TagList) { return TagListCreate(nullptr); }, QORT_ERR_INVALID_ARGUMENT},
    {"ListAddNullList", [](Tag t, TagList) { return TagListAdd(nullptr, t); }, QORT_ERR_INVALID_HANDLE},
    {"ListAddNullTag", [](Tag, TagList l) { return TagListAdd(l, nullptr); }, QORT_ERR_INVALID_HANDLE},
    {"ListCountNull", [](Tag, TagList) { return TagListCount(nullptr); }, QORT_ERR_INVALID_HANDLE},
};

INSTANTIATE_TEST_SUITE_P(Tags, Failure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(TagNulls, HarmlessWithoutObjects) {
  // A type the library doesn't know gives no tag, so the caller sees null and not an error code.
  EXPECT_EQ(TagCreate(1, 6, 0), nullptr);
  // Freeing null counts as success, for tags and lists alike, so clean-up code needn't test for
  // it. The lookups answer null, where the calls in the failure table return a code.
  EXPECT_EQ(TagFree(nullptr), 0);
  EXPECT_EQ(TagListFree(nullptr), 0);
  EXPECT_EQ(TagListFind(nullptr, TAG_FILE_NAME), nullptr);
  EXPECT_EQ(TagListAt(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------
// The TagListAdd fault hook.

class FailAddHook : public testing::Test {
 protected:
  // A fatal failure here skips the test body, so the tests can use the list without checking it.
  void SetUp() override { ASSERT_EQ(TagListCreate(&list_), 0); }
  void TearDown() override {
    // The hook's state lives in the library, not in the fixture. An armed count left behind would
    // make an add fail in some later test.
    QortTestFailTagListAdd(0, 0);
    TagListFree(list_);
  }
  // Adds a fresh tag; a refused one is freed here.
  int32_t AddOne() {
    Tag tag = TagCreate(TAG_MAX_PAGES, TAG_TYPE_LONG, 0);
    // A tag the list accepts belongs to the list from here on, and TearDown frees it with the
    // list.
    const int32_t rc = TagListAdd(list_, tag);
    if (rc != 0) {
      EXPECT_EQ(TagFree(tag), 0);  // not taken: still free
    }
    return rc;
  }
  TagList list_ = nullptr;
};

TEST_F(FailAddHook, NthAddFailsOnceWithItsCode) {
  // Counts calls from the moment it is armed, so the third add fails and the two before it go
  // through.
  QortTestFailTagListAdd(3, -4599);
  EXPECT_EQ(AddOne(), 0);
  EXPECT_EQ(AddOne(), 0);
  EXPECT_EQ(AddOne(), -4599);
  EXPECT_EQ(TagListCount(list_), 2);
  // The hook disarms after firing once, so the next add succeeds. The refused tag never entered
  // the list, which makes the count 3 after four calls.
  EXPECT_EQ(AddOne(), 0);
  EXPECT_EQ(TagListCount(list_), 3);
}

TEST_F(FailAddHook, ZeroCodeMeansOutOfMemory) {
  // A zero code would otherwise look like success, so the hook returns the out-of-memory code in
  // its place.
  QortTestFailTagListAdd(1, 0);
  EXPECT_EQ(AddOne(), QORT_ERR_NO_MEMORY);
}

TEST_F(FailAddHook, CallsWithNullArgumentsCount) {
  QortTestFailTagListAdd(2, -7);
  // This call uses up the first of the two counts and still returns its own error, so the hook
  // fires on the valid add that follows.
  EXPECT_EQ(TagListAdd(list_, nullptr), QORT_ERR_INVALID_HANDLE);
  EXPECT_EQ(AddOne(), -7);
}

TEST_F(FailAddHook, ZeroDisarms) {
  QortTestFailTagListAdd(1, -7);
  // The count of 0 is what disarms; the code passed with it has no effect. Two adds are tried, so
  // neither the next call nor the one after it may fail.
  QortTestFailTagListAdd(0, -7);
  EXPECT_EQ(AddOne(), 0);
  EXPECT_EQ(AddOne(), 0);
}

}  // namespace
