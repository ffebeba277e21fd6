/* The I/O function table: every byte the driver reads or writes goes
 * through the table installed in its instance (QorPcxSetIOFns). The
 * defaults serve local paths and "file://" names, "http:", "https:" and
 * "ftp:" URLs and "mem:" memory files; a host may install a table of its
 * own, and loadable I/O modules hand one out. */
#ifndef QORPCX_IO_H
#define QORPCX_IO_H

#include "qorpcx/api.h"

/* Open mode bits: the document's TAG_OPEN_MODE without the DOC_* bits. */
QORPCX_ENUM(uint32_t){
    IO_READ = 0,
    IO_WRITE = 1,
    IO_READWRITE = 2,
    IO_ACCESS_MASK = 0x3,
    IO_SHARE_EXCLUSIVE = 0x10,
    IO_SHARE_DENY_WRITE = 0x20,
    IO_SHARE_DENY_READ = 0x30,
    IO_SHARE_DENY_NONE = 0x40,
    IO_SHARE_MASK = 0xF0,
};

/* Create mode bits. The driver creates a document's file with IO_CREATE_NEW
 * after an open that found none, and with 0 (an existing file is replaced)
 * only where DOC_SKIP_OPEN asks for a new file. */
QORPCX_ENUM(uint32_t){
    IO_ATTR_READONLY = 0x1,
    IO_ATTR_HIDDEN = 0x2,
    IO_ATTR_SYSTEM = 0x4,
    IO_CREATE_NEW = 0x8000,
};

/* Seek origins. */
QORPCX_ENUM(int32_t){
    IO_SEEK_SET = 0,
    IO_SEEK_CUR = 1,
    IO_SEEK_END = 2,
};

/* Table versions: 4 passes names as 16-bit (UTF-16) strings, anything else
 * as narrow strings in the ANSI code page. */
QORPCX_ENUM(uint16_t){
    IO_VERSION_NARROW = 3,
    IO_VERSION_WIDE = 4,
};

/* The slots. Create and Open return a handle (0 or more; the defaults' are
 * never 0) or a negative code; Close, Write, Read and Seek take that handle.
 * Read returns the bytes read (0 to count; fewer at the end of the file) or
 * a negative code. Write returns any value that is not negative on success
 * (the defaults return 0; a count will do) and a negative code on failure:
 * the driver tests only the sign and counts the bytes it asked for. Seek
 * returns the new position from the start or a negative code. The driver
 * ends a file (after a compaction, or where a page given up or a shorter
 * rewrite leaves bytes behind) with a Write of 0 bytes at the new end. A
 * failed Open is told apart by its code: QOR_E_OPEN, QOR_E_NOT_FOUND and
 * QOR_E_TAG_MISSING may mean there is no file (DOC_CREATE then creates
 * one); the default Open returns QOR_E_OPEN for a missing file and for a
 * refused access, QOR_E_LOCK for a file in use or locked elsewhere and
 * QOR_E_RESOURCE when the system runs out of handles or memory. */
typedef int32_t(QORPCX_CALL* IOCreateFn)(const void* name, int32_t format, int32_t signature, const void* base,
                                         uint32_t mode);
typedef int32_t(QORPCX_CALL* IODeleteFn)(const void* name, int32_t reserved);
typedef int32_t(QORPCX_CALL* IOOpenFn)(const void* name, int32_t format, int32_t signature, const void* base,
                                       uint32_t mode);
typedef int32_t(QORPCX_CALL* IOCloseFn)(int32_t handle);
typedef int32_t(QORPCX_CALL* IOWriteFn)(int32_t handle, const void* buffer, int32_t count);
typedef int32_t(QORPCX_CALL* IOReadFn)(int32_t handle, void* buffer, int32_t count);
typedef int32_t(QORPCX_CALL* IOSeekFn)(int32_t handle, int32_t offset, int32_t origin);

/* The table as the host, the driver and loadable I/O modules exchange it.
 * Names are `const char*` when Version is not IO_VERSION_WIDE and 16-bit
 * strings when it is; the slots are declared over `const void*` so that one
 * record serves both widths. Little-endian; 52 bytes on the 32-bit build. A
 * table handed to the driver fills all seven slots. */
typedef struct IOFns {
  uint16_t Version;
  uint16_t Reserved0;
  IOCreateFn Create;
  IODeleteFn Delete;
  IOOpenFn Open;
  IOCloseFn Close;
  IOWriteFn Write;
  IOReadFn Read;
  IOSeekFn Seek;
  uint32_t Reserved[5];
} IOFns;
typedef IOFns IOFnsW;

#endif /* QORPCX_IO_H */
