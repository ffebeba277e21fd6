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

// Loadable I/O modules ("mem:" names). FindIOModule binds the record to the
// module that serves `name` (when a record is given) and returns its entry,
// or null when no usable module serves the name.
IOModule* FindIOModule(IOFile* record, const WCHAR* name);
// Create and open through the record's module: 0 with the module's handle in
// the record, or the driver's code (the record is then the caller's to free).
int32_t ModuleCreate(IOFile* record, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                     uint32_t mode);
int32_t ModuleOpen(IOFile* record, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                   uint32_t mode);
int32_t ModuleDelete(IOModule* module, const WCHAR* name, int32_t reserved);
int32_t ModuleRead(IOFile* record, void* buffer, int32_t count);
int32_t ModuleWrite(IOFile* record, const void* buffer, int32_t count);
int32_t ModuleSeek(IOFile* record, int32_t offset, int32_t origin);
// The module's result; false in *released when the module cannot close, in
// which case the record stays valid.
int32_t ModuleClose(IOFile* record, bool* released);

// URL streams. UrlOpen returns 1 when it made the record a URL stream (the
// name, combined with the base, is an "http:", "https:" or "ftp:" URL that
// can be had), 0 when the caller goes on with the name as a local path, or a
// negative code that fails the open (a URL too long for the record, no
// memory to fetch it with).
int32_t UrlOpen(IOFile* record, const WCHAR* name, const WCHAR* base);
int32_t UrlRead(IOFile* record, void* buffer, int32_t count);
int32_t UrlSeek(IOFile* record, int32_t offset, int32_t origin);
// Closes the record's internet handles and releases its library reference.
void UrlRelease(IOFile* record);
