/* The public records' layout as the C compiler lays them out, for the C++
 * side to compare with its own (headers_test.cpp). */
#include <stddef.h>

#include "qorpcx/qorpcx.h"

/* Compile-time checks C can make: the 32-bit build's exact sizes. */
typedef char IOFnsIs52BytesOn32Bits[sizeof(void*) != 4 || sizeof(IOFns) == 52 ? 1 : -1];
typedef char TableIsOnePointerPerSlot[sizeof(DriverTable) == DRIVER_TABLE_SLOTS * sizeof(DriverEntry) ? 1 : -1];
typedef char TypedTableMatchesTable[sizeof(QorPcxTable) == sizeof(DriverTable) ? 1 : -1];

const size_t kCLayout[] = {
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
const size_t kCLayoutCount = sizeof(kCLayout) / sizeof(kCLayout[0]);
