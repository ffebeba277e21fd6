// What the default I/O functions ask of each backend. Each backend lives in
// a file of its own; io/default_io.cpp picks one per name or record.
#pragma once

#include <cstdint>

#include "io/io_file.h"

// Local files. Create and open fill record->file and return 0 or a code.
int32_t LocalCreate(IOFile* record, const WCHAR* name, uint32_t mode);
int32_t LocalOpen(IOFile* record, const WCHAR* name, DWORD access);
int32_t LocalDelete(const WCHAR* name);
int32_t LocalRead(IOFile* record, void* buffer, int32_t count);
int32_t LocalWrite(IOFile* record, const void* buffer, int32_t count);
int32_t LocalSeek(IOFile* record, int32_t offset, int32_t origin);
int32_t LocalClose(IOFile* record);
