// qorramn, the RAM I/O module: memory files for the "mem:" names of the
// driver's default I/O functions, loaded by the driver at run time.
//
// The module exports one function, RIOGetIOFuncsW, which returns its table
// of I/O functions (IOFns, version 4: names are 16-bit wide strings). The
// table is static and stays valid while the module is loaded.
//
// Names. A memory file is named by the full name it was created with, prefix
// included ("mem:scan1"). Names are compared exactly, code unit by code unit:
// "MEM:scan1" and "mem:scan1 " are other files. Nothing else about a name is
// interpreted; format, signature, base and Delete's reserved argument are
// ignored.
//
// Sharing and lifetime. Memory files are process-wide and shared by name:
// every Open of a name gives a new handle on the same bytes, each handle with
// its own position (0 after Create and Open). A file lives until it is
// deleted, not until its last handle is closed. Deleting a file that still has
// open handles removes the name at once (a later Open fails, a later Create
// makes a new, separate file), while the bytes stay readable and writable
// through those handles until the last of them is closed. Create on an
// existing name empties that same file, which every open handle on it sees.
//
// Handles are positive and unique among the open handles of the process;
// 0 and negative values are never handles.
//
// Access. Open takes the access from mode bits 0-1: a handle opened with
// IO_READ cannot write; IO_WRITE, IO_READWRITE and 3 give a handle that reads
// and writes. Create gives a read and write handle, or a read-only one with
// IO_ATTR_READONLY (the attribute is not kept with the file). IO_CREATE_NEW
// makes Create fail on an existing name. The share bits are ignored.
//
// Reading, writing and seeking. Positions and sizes are 32-bit signed, so a
// file holds at most INT32_MAX bytes. Read returns the bytes it copied, 0 at
// or past the end. Write returns 0 after writing all of count. Seek returns
// the new position from the start; it may go past the end, and a later write
// there fills the gap with zero bytes. A Write with a count of 0 (the buffer
// may then be null) sets the end of the file at the handle's position: it
// cuts the file there or extends it with zero bytes.
//
// The registry is guarded by one mutex: several threads may use the module at
// once, on different handles or on the same file. Calls on one handle from two
// threads at once are serialised, but their order is not defined.
//
// Results are 0 or a count on success and one of these codes on failure:
//   -4500 out of memory, or a write whose end would pass INT32_MAX
//   -4501 null name, null buffer with a non-zero count, negative count,
//         or a seek origin other than 0, 1 and 2
//   -4508 Create with IO_CREATE_NEW on an existing name
//   -4510 not an open handle (Close, Read, Write, Seek)
//   -4513 Write on a read-only handle
//   -4515 Open of a name that is not a memory file
//   -4517 Seek to a position before 0 or beyond INT32_MAX (position kept)
//   -4524 Delete of a name that is not a memory file
// A failed call changes nothing: no file, handle, byte or position.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "qorpcx/io.h"

#if defined(_WIN32)
#if defined(QORRAMN_BUILD)
#define QORRAMN_API extern "C" __declspec(dllexport)
#else
#define QORRAMN_API extern "C" __declspec(dllimport)
#endif
#else
#define QORRAMN_API extern "C" __attribute__((visibility("default")))
#endif

// The codes the module returns, by the driver's numbering.
enum RamError : int32_t {
  RAM_E_NO_MEMORY = -4500,
  RAM_E_PARAMETER = -4501,
  RAM_E_CREATE = -4508,
  RAM_E_BAD_HANDLE = -4510,
  RAM_E_ACCESS = -4513,
  RAM_E_OPEN = -4515,
  RAM_E_SEEK = -4517,
  RAM_E_DELETE = -4524,
};

// The module's version-4 table of I/O functions.
QORRAMN_API const IOFnsW* RIOGetIOFuncsW(void);
