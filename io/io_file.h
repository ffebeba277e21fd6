// The record behind every handle of the default I/O functions, and what the
// backends share: handles, error mapping, record release.
#pragma once

#include <cstdint>

#include "io/io_funcs.h"

struct IOModule;

// Longest name a record holds, terminator included.
constexpr int kIOFileNameChars = 260;

struct IOFile {
  IOModule* module;          // owning module entry; null unless a module serves the name
  int32_t moduleHandle;      // the module's own handle (> 0) when module is set
  HANDLE file;               // the open local file
  void* session;             // internet session of a URL stream
  void* url;                 // the open URL; non-null marks a URL stream
  HMODULE wininet;           // the internet library, one reference per record
  void* readFunction;        // cached InternetReadFile
  void* setPointerFunction;  // cached InternetSetFilePointer
  int32_t sequential;        // 1 for an "ftp:" stream, whose seeks are emulated
  int32_t position;          // bytes consumed since a sequential stream was (re)opened
  int32_t size;              // length of a sequential stream once learned; 0 while unknown
  int32_t reopenPending;     // 1: open for reading only, reopen with `access` before the next write
  WCHAR name[kIOFileNameChars];
  DWORD access;              // the desired access the open mode asked for
  DWORD share;               // the share mode the open mode asked for
  void (*release)(IOFile*);  // frees what a backend attached to the record; null for none
};

// A zero-filled record from the local heap, or null.
IOFile* AllocIOFile();

// Lets the backend that attached resources to the record release them, then
// frees it. The local file is not closed here.
void FreeIOFile(IOFile* record);

// Handles are positive and never 0. On the 32-bit build a handle is the
// record's address divided by two; wider address spaces keep a table of the
// open records instead.
int32_t HandleForIOFile(IOFile* record);
IOFile* IOFileForHandle(int32_t handle);
void ReleaseHandle(int32_t handle);

// The driver's code for the thread's last OS error, or `fallback` when the
// error is not one the driver distinguishes.
int32_t MapLastError(int32_t fallback);

// Whether a name fits a record's name field; longer names are refused rather
// than truncated, which would open another file.
bool NameFitsRecord(const WCHAR* name);
