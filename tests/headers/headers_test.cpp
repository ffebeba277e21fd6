// The public headers against what they describe: the entry table's typed
// record slot by slot, the host's use of it, the records as the C compiler
// lays them out, and the words of every code.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <type_traits>

#include "host/core/driver_module.h"
#include "qorpcx/qorpcx.h"

// Compares the public records with three other views of them: the entry functions, the host's own
// table type and the C compiler's layout. The first two comparisons are static assertions, so a
// moved slot or changed signature stops the build. The C layout can't be seen by this compiler, so
// layout.c exports its sizes and offsets as an array, and a test compares them row by row with the
// same list built here. A last test walks the error codes and requires distinct text for each one
// listed.
extern "C" const size_t kCLayout[];
// The array above is declared without a bound, so sizeof can't be applied to it here; its length
// has to come from the C side.
extern "C" const size_t kCLayoutCount;

namespace {

// Each member of the typed record sits at its slot and has the type of the
// function the driver puts there.
template <typename Public, typename Function>
constexpr bool SameType(Public, Function*) {
  // The answer comes from the deduced types alone. The argument values are never read, so the null
  // member of a value-initialized table serves as well as a real entry.
  return std::is_same<Public, Function*>::value;
}

// The offset check catches a member that moved, the type check a signature that changed. Neither
// covers the other: two entries with the same signature could swap places and still pass the type
// check.
#define QOR_CHECK_SLOT(member, slot, function)                                                        \
  static_assert(offsetof(QorPcxTable, member) == (slot) * sizeof(DriverEntry), #member " at its slot"); \
  static_assert(SameType(QorPcxTable{}.member, &function), #function " type")

QOR_CHECK_SLOT(New, SLOT_NEW, QorPcxNew);
QOR_CHECK_SLOT(New2, SLOT_NEW2, QorPcxNew2);
QOR_CHECK_SLOT(Free, SLOT_FREE, QorPcxFree);
QOR_CHECK_SLOT(Error, SLOT_ERROR, QorPcxError);
QOR_CHECK_SLOT(DocOpen, SLOT_DOC_OPEN, QorPcxDocOpen);
QOR_CHECK_SLOT(DocClose, SLOT_DOC_CLOSE, QorPcxDocClose);
QOR_CHECK_SLOT(DocTags, SLOT_DOC_TAGS, QorPcxDocTags);
QOR_CHECK_SLOT(DocPageCount, SLOT_DOC_PAGE_COUNT, QorPcxDocPageCount);
QOR_CHECK_SLOT(DocPageCheck, SLOT_DOC_PAGE_CHECK, QorPcxDocPageCheck);
QOR_CHECK_SLOT(DocPageMove, SLOT_DOC_PAGE_MOVE, QorPcxDocPageMove);
QOR_CHECK_SLOT(DocPageDelete, SLOT_DOC_PAGE_DELETE, QorPcxDocPageDelete);
QOR_CHECK_SLOT(PageOpen, SLOT_PAGE_OPEN, QorPcxPageOpen);
QOR_CHECK_SLOT(PageReset, SLOT_PAGE_RESET, QorPcxPageReset);
QOR_CHECK_SLOT(PageClose, SLOT_PAGE_CLOSE, QorPcxPageClose);
QOR_CHECK_SLOT(PageTags, SLOT_PAGE_TAGS, QorPcxPageTags);
QOR_CHECK_SLOT(PageRead, SLOT_PAGE_READ, QorPcxPageRead);
QOR_CHECK_SLOT(PageWrite, SLOT_PAGE_WRITE, QorPcxPageWrite);
QOR_CHECK_SLOT(PageGetData, SLOT_PAGE_GET_DATA, QorPcxPageGetData);
QOR_CHECK_SLOT(GetName, SLOT_GET_NAME, QorPcxGetName);
QOR_CHECK_SLOT(SetIOFns, SLOT_SET_IO_FNS, QorPcxSetIOFns);
QOR_CHECK_SLOT(GetIOFns, SLOT_GET_IO_FNS, QorPcxGetIOFns);
QOR_CHECK_SLOT(GetFormatCount, SLOT_GET_FORMAT_COUNT, QorPcxGetFormatCount);
QOR_CHECK_SLOT(GetFormatName, SLOT_GET_FORMAT_NAME, QorPcxGetFormatName);
QOR_CHECK_SLOT(GetIOFnsW, SLOT_GET_IO_FNS_W, QorPcxGetIOFnsW);
QOR_CHECK_SLOT(GetFormatNameW, SLOT_GET_FORMAT_NAME_W, QorPcxGetFormatNameW);
QOR_CHECK_SLOT(SetIOFnsW, SLOT_SET_IO_FNS_W, QorPcxSetIOFnsW);
// The slot checks above would still pass if an extra member were added at the end; comparing whole
// sizes rules that out.
static_assert(sizeof(QorPcxTable) == sizeof(DriverTable), "the typed record has every slot and no more");
static_assert(std::is_same<DriverModule::Table, QorPcxTable>::value, "the host calls through the public record");
static_assert(kHostVersion == DRIVER_TABLE_SLOTS, "and takes every slot");
static_assert(std::is_same<QorIFSetupExFn, decltype(&QorIFSetupEx)>::value, "QorIFSetupEx's type");
static_assert(std::is_same<QorIFSetupFn, decltype(&QorIFSetup)>::value, "QorIFSetup's type");

// The I/O table: the 32-bit build's layout, and one pointer per slot on any.
static_assert(offsetof(IOFns, Create) == sizeof(void*) && offsetof(IOFns, Seek) == 7 * sizeof(void*) &&
                  offsetof(IOFns, Reserved) == 8 * sizeof(void*),
              "IOFns: the version word, then seven slots, then the reserved words");
// With 4-byte pointers Reserved starts at 8 * 4 = 32 and the remaining 20 bytes make 52. With
// other pointer sizes the first operand is true and the assertion passes.
static_assert(sizeof(void*) != 4 || (sizeof(IOFns) == 52 && offsetof(IOFns, Reserved) == 32),
              "IOFns on the 32-bit build");
static_assert(std::is_same<IOOpenFn, int32_t (*)(const void*, int32_t, int32_t, const void*, uint32_t)>::value,
              "the slots are plain C functions");

#if defined(_WIN32)
// The module definition exports undecorated names: __cdecl throughout.
static_assert(std::is_same<QorPcxNewFn, int32_t(__cdecl*)(PcxDoc**)>::value, "entry points are __cdecl");
static_assert(std::is_same<IOReadFn, int32_t(__cdecl*)(int32_t, void*, int32_t)>::value, "I/O slots are __cdecl");
#endif

TEST(PublicHeaders, CLaysOutTheRecordsAsCxxDoes) {
  // The rows must stay in the same order as kCLayout in layout.c, because they are matched by
  // index. A record or member added to one list has to be added at the same place in the other.
  const size_t cxx[] = {
      sizeof(IOFns),
      offsetof(IOFns, Version),
      offsetof(IOFns, Reserved0),
      offsetof(IOFns, Create),
      offsetof(IOFns, Delete),
      offsetof(IOFns, Open),
      offsetof(IOFns, Close),
      offsetof(IOFns, Write),
      offsetof(IOFns, Read),
      offsetof(IOFns, Seek),
      offsetof(IOFns, Reserved),
      sizeof(DriverTable),
      sizeof(QorPcxTable),
      offsetof(QorPcxTable, DocOpen),
      offsetof(QorPcxTable, PageOpen),
      offsetof(QorPcxTable, GetFormatName),
      offsetof(QorPcxTable, SetIOFnsW),
      sizeof(TagValue),
      sizeof(Tag),
  };
  // ASSERT rather than EXPECT: the loop below indexes both arrays up to the C count, so it may run
  // only when the lengths agree.
  ASSERT_EQ(sizeof(cxx) / sizeof(cxx[0]), kCLayoutCount);
  for (size_t i = 0; i < kCLayoutCount; ++i) EXPECT_EQ(cxx[i], kCLayout[i]) << "row " << i;
}

// Every code has words of its own, the same for C and C++ callers, and a
// value that is no code says so.
TEST(PublicHeaders, EveryCodeHasWordsOfItsOwn) {
  // The list is kept by hand, so a new code is covered only once it is added here.
  const int32_t codes[] = {
      QOR_E_FAILED,      QOR_E_SHORT_READ, QOR_E_NOT_PCX,   QOR_E_NO_MEMORY,    QOR_E_LIMIT,
      QOR_E_TAG_MISSING, QOR_E_WRITE,      QOR_E_CLOSE,     QOR_E_CREATE,       QOR_E_DISK_FULL,
      QOR_E_BAD_HANDLE,  QOR_E_ACCESS,     QOR_E_NOT_FOUND, QOR_E_OPEN,         QOR_E_SEEK,
      QOR_E_NO_FUNCTION, QOR_E_PAST_END,   QOR_E_RESOURCE,  QOR_E_DELETE,       QOR_E_LOCK,
      QOR_E_SHARE_BUFFER, QOR_E_READ,      QOR_E_HOST_TOO_OLD, QOR_E_SINGLE_PAGE, QOR_E_X_RANGE,
      QOR_E_Y_RANGE,
  };
  std::set<std::string> words;
  for (int32_t code : codes) {
    // Held as a std::string so that the set compares the text and not the pointers.
    const std::string text = QorPcxErrorWords(code);
    EXPECT_NE("unknown error", text) << code;
    // insert reports false when the text is already present, so the message names the later of two
    // codes that share it.
    EXPECT_TRUE(words.insert(text).second) << code << " shares its words: " << text;
  }
  EXPECT_STREQ("unknown error", QorPcxErrorWords(-4416));
  EXPECT_STREQ("unknown error", QorPcxErrorWords(1));
  // Distinct texts alone would still pass if two codes had swapped theirs; this pins one code to
  // its exact words.
  EXPECT_STREQ("disk full", QorPcxErrorWords(QOR_E_DISK_FULL));
}

}  // namespace
