// The replaceable table of I/O functions (qorpcx/io.h) through which the
// driver does all of its file I/O: the dispatch functions that call a table
// with names in the width it asks for, and the default functions that serve
// local files, URLs and "mem:" names.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "qorpcx/io.h"

static_assert(sizeof(void*) != 4 || sizeof(IOFns) == 52, "IOFns is 52 bytes on the 32-bit build");

// Dispatch: call a table's slot with the name in the width the table asks
// for. Results pass back unchanged. The slots are never checked for null: a
// table installed by the host fills all seven.
int32_t CallCreate(const IOFns* io, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                   uint32_t mode);
int32_t CallOpen(const IOFns* io, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                 uint32_t mode);
int32_t CallDelete(const IOFns* io, const WCHAR* name, int32_t reserved);
int32_t CallClose(const IOFns* io, int32_t handle);
int32_t CallWrite(const IOFns* io, int32_t handle, const void* buffer, int32_t count);
int32_t CallRead(const IOFns* io, int32_t handle, void* buffer, int32_t count);
int32_t CallSeek(const IOFns* io, int32_t handle, int32_t offset, int32_t origin);

// Conversions with the ANSI code page. WideToAnsi and AnsiToWide return a
// locked pointer into moveable global memory (null when out of memory), to
// be released with FreeConverted.
char* WideToAnsi(const WCHAR* wide);
WCHAR* AnsiToWide(const char* narrow);
int32_t FreeConverted(const void* pointer);

// String-object forms; they throw QorException(QOR_E_NO_MEMORY) when the
// conversion cannot get its memory.
std::string ToNarrowString(const WideString& wide);
WideString ToWideString(const std::string& narrow);

// The default I/O functions: local files, URLs and "mem:" names.
int32_t DefCreateW(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode);
int32_t DefCreate(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode);
int32_t DefDeleteW(const void* name, int32_t reserved);
int32_t DefDelete(const void* name, int32_t reserved);
int32_t DefOpenW(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode);
int32_t DefOpen(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode);
int32_t DefClose(int32_t handle);
int32_t DefWrite(int32_t handle, const void* buffer, int32_t count);
int32_t DefRead(int32_t handle, void* buffer, int32_t count);
int32_t DefSeek(int32_t handle, int32_t offset, int32_t origin);

// The two default tables: wide (installed in every new instance) and narrow
// (only handed out by QorPcxGetIOFns).
extern const IOFns kDefaultIOFnsW;
extern const IOFns kDefaultIOFns;
