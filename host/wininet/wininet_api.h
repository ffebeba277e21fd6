// The internet library of the Linux build: the module "WININET"
// (libwininet.so beside the driver), a stand-in for the few operations of the
// Windows internet library that the driver's URL backend calls, with their
// Win32 names, types and meanings. Built on libcurl.
//
// Every resource is read through a cache, a directory holding one file per
// URL:
//   - An online session (InternetOpenW without INTERNET_FLAG_OFFLINE)
//     downloads each URL it opens in full into the cache, then reads the
//     cached copy. The download goes to a temporary file that is renamed into
//     place only when it is complete, so a transfer that fails part-way
//     leaves no entry behind (and an older entry for the URL stays as it
//     was).
//   - An offline session (INTERNET_FLAG_OFFLINE) never touches the network:
//     it opens what the cache holds, else fails with ERROR_FILE_NOT_FOUND.
//
// Every download is bounded: in size (QORPCX_INET_MAX_BYTES), in the time
// the whole transfer takes (QORPCX_INET_DEADLINE) and in how long it may
// stall (QORPCX_INET_TIMEOUT). Each download first removes the temporary
// files that earlier downloads left behind: those whose writer is gone (the
// writer holds a lock on its file while it lives) and those not written to
// for QORPCX_INET_DEADLINE seconds.
//
// Settings, read from the environment when a session is opened. An unset or
// empty setting takes the default; a bound's setting that is not a number
// in its range fails every download of the session (the words name the
// setting and its value), while the cache serves an offline session as
// before:
//   QORPCX_INET_CACHE      the cache directory; default
//                          $XDG_CACHE_HOME/qorpcx/inet, else
//                          $HOME/.cache/qorpcx/inet.
//   QORPCX_INET_CAFILE     a PEM file of extra certificate authorities that
//                          https servers may chain to, trusted in addition
//                          to the system's store. Certificates are always
//                          verified, host names included.
//   QORPCX_INET_TIMEOUT    seconds (1 to 3600) allowed for connecting and
//                          for a stall, a stretch of that many seconds that
//                          brings less than 1 KiB; default 30 for
//                          connecting and 60 for a stall.
//   QORPCX_INET_DEADLINE   seconds (1 to 86400) for a whole download;
//                          default 3600.
//   QORPCX_INET_MAX_BYTES  the largest resource downloaded, in bytes, or
//                          with a suffix K, M or G (binary units); 1 byte to
//                          2 GiB, the default, beyond which no document's
//                          offsets fit the driver's 32-bit positions. A
//                          larger resource fails before more than that is
//                          written to the cache.
//
// Cache files: <hex> holds the resource's bytes, <hex>.url the URL it came
// from (user name and password replaced by a hash of them) and the
// validators the server sent with it (ETag, Last-Modified), where <hex> is
// a 64-bit hash of the URL. An entry whose .url does not match, does not
// read as a record the library writes, or is not a regular file of the user
// that no one else may write (or either file is a link) is a miss.
// Downloads in progress are <hex>.part.XXXXXX, with <hex>.part.XXXXXX.url
// while the entry is put in place.
// Nothing is logged, and credentials in URLs appear nowhere in plain text.
//
// All functions set the calling thread's last error (SetLastError of the
// Win32 layer) on failure; InternetSetFilePointer also clears it on success.
#pragma once

#include <cstdint>

#include "platform/win32.h"

#if defined(WININET_BUILD)
#define WININET_API extern "C" __attribute__((visibility("default")))
#else
#define WININET_API extern "C"
#endif

typedef void* HINTERNET;
typedef uintptr_t DWORD_PTR;

// InternetOpenW access types.
#define INTERNET_OPEN_TYPE_PRECONFIG 0  // proxies from the environment (http_proxy, no_proxy, ...)
#define INTERNET_OPEN_TYPE_DIRECT 1     // never a proxy
#define INTERNET_OPEN_TYPE_PROXY 3      // the proxy and bypass list given
#define INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY 4

// Flags.
#define INTERNET_FLAG_OFFLINE 0x01000000u  // InternetOpenW: serve from the cache only
#define INTERNET_FLAG_ASYNC 0x10000000u    // InternetOpenW: not supported, fails
// InternetOpenUrlW on an online session: revalidate a cached copy instead of
// downloading anew (see InternetOpenUrlW).
#define INTERNET_FLAG_RESYNCHRONIZE 0x00000800u

// Error codes of the internet library, beside the general Win32 ones
// (ERROR_FILE_NOT_FOUND, ERROR_INVALID_PARAMETER, ...).
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_INTERNAL_ERROR 12004
#define ERROR_INTERNET_INVALID_URL 12005
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_INVALID_OPERATION 12016
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_INTERNET_INVALID_CA 12045
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152
#define ERROR_HTTP_REDIRECT_FAILED 12156
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157

// A general Win32 code the layer does not name: a download beyond
// QORPCX_INET_MAX_BYTES.
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223
#endif

// Resolves `relative` against `base` as RFC 3986 section 5 does (strict:
// "http:g" stays "http:g"), dot segments removed. An empty base gives the
// relative unchanged; a relative with a scheme of its own is absolute and
// gives itself, with its dot segments removed. Strings are not
// percent-encoded or decoded; `flags` is accepted and has no effect.
// `*length` is the size of `out` in characters. On success it becomes the
// length written, without the terminator. When the result does not fit, the
// function fails with ERROR_INSUFFICIENT_BUFFER and sets `*length` to the size
// needed, terminator included (`out` may then be null).
WININET_API BOOL InternetCombineUrlW(LPCWSTR base, LPCWSTR relative, LPWSTR out, LPDWORD length, DWORD flags);

// Opens a session. `agent` (may be null) is sent as the User-Agent.
// `flags`: INTERNET_FLAG_OFFLINE for a cache-only session; others are
// ignored, except INTERNET_FLAG_ASYNC, which fails with ERROR_NOT_SUPPORTED.
// With INTERNET_OPEN_TYPE_PROXY, `proxy` names the proxy ("host:port", or
// entries "http=host:port https=host:port" separated by spaces or ';'), and
// `proxyBypass` (may be null) lists hosts reached directly, separated by
// spaces, ';' or ','.
WININET_API HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);

// Opens an "http:", "https:" or "ftp:" URL (scheme in any letter case; a
// fragment is ignored) on a session, as described at the top: downloaded
// into the cache by an online session, looked up there by an offline one.
// `headers` (may be null; `headersLength` characters, or (DWORD)-1 up to the
// terminator) are extra request lines separated by CR LF, sent over http and
// https. `context` has no effect.
// `flags`: INTERNET_FLAG_RESYNCHRONIZE makes an online session ask the
// server whether a copy the cache holds is still current instead of
// downloading it anew: with the validators the server gave with the copy
// (If-None-Match with its ETag, If-Modified-Since with its Last-Modified),
// a 304 answer keeps the cached copy and nothing is transferred, and a new
// version replaces the copy as a download does. A copy that came without a
// validator (or over ftp) is kept as it is, without a request; so is one
// whose Last-Modified was not at least a second before the answer's Date,
// since a change within that second would go unseen. Without a cached copy
// the URL is downloaded. Other flags have no effect.
// Fails with ERROR_INTERNET_UNRECOGNIZED_SCHEME for any other scheme,
// ERROR_INTERNET_INVALID_URL for a string that is no such URL,
// ERROR_FILE_NOT_FOUND for HTTP 404 and 410, a missing FTP file and an
// offline miss, ERROR_ACCESS_DENIED for HTTP 401, 403 and 407 and a refused
// FTP login, ERROR_HTTP_INVALID_SERVER_RESPONSE for other HTTP statuses of
// 400 and more, ERROR_INTERNET_NAME_NOT_RESOLVED, _CANNOT_CONNECT, _TIMEOUT
// (no connection in time, a stall, or past the deadline),
// _CONNECTION_ABORTED (the transfer broke off), _INVALID_CA (the server's
// certificate was not verified) and _SECURITY_CHANNEL_ERROR (TLS failed, or
// QORPCX_INET_CAFILE cannot be read), ERROR_FILE_TOO_LARGE for a resource
// beyond QORPCX_INET_MAX_BYTES, ERROR_DISK_FULL or ERROR_WRITE_FAULT when
// the cache cannot be written, and ERROR_INVALID_PARAMETER online while
// QORPCX_INET_TIMEOUT, _DEADLINE or _MAX_BYTES holds no valid value.
// InternetGetLastResponseInfoW then tells the cause in words.
WININET_API HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength,
                                       DWORD flags, DWORD_PTR context);

// Reads up to `count` bytes of the resource from the current position;
// fewer only at its end, so `*read` is 0 exactly at the end.
WININET_API BOOL InternetReadFile(HINTERNET url, LPVOID buffer, DWORD count, LPDWORD read);

// Moves the read position of a URL handle as SetFilePointer does: FILE_BEGIN,
// FILE_CURRENT or FILE_END; with `high` non-null the distance is 64-bit and
// `*high` receives the high half of the new position. Returns the (low half
// of the) new position, or INVALID_SET_FILE_POINTER on failure:
// ERROR_NEGATIVE_SEEK before the start, ERROR_INVALID_PARAMETER for another
// method or a position beyond 32 bits without `high`, and
// ERROR_INTERNET_INVALID_OPERATION for an "ftp:" handle, which can only be
// read forward. A position past the end is allowed; reads there give 0
// bytes. `context` has no effect.
WININET_API DWORD InternetSetFilePointer(HINTERNET url, LONG distance, PLONG high, DWORD method, DWORD_PTR context);

// Closes a URL or session handle; closing a session also closes the URL
// handles opened on it. ERROR_INVALID_HANDLE for anything else.
WININET_API BOOL InternetCloseHandle(HINTERNET handle);

// Why the calling thread's last InternetOpenUrlW failed: its error code in
// `*error` and, in `buffer`, words such as "the server answered 404 Not
// Found", "cannot connect: Connection refused" or "the transfer stalled:
// less than 1024 bytes in 3 s" (never the URL). After a successful open, or
// before any, the code is 0 and the words are empty. `*length` is the size
// of `buffer` in characters; on success it becomes the length written,
// without the terminator. When the words do not fit, the function fails with
// ERROR_INSUFFICIENT_BUFFER and sets `*length` to the size needed,
// terminator included (`buffer` may then be null); `*error` is set either
// way.
WININET_API BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD length);

// Removes the cached copy of `url` (spelt as for InternetOpenUrlW), so that
// the next online open fetches it again; a reader that has it open keeps
// reading the old bytes. Fails with ERROR_FILE_NOT_FOUND when the cache holds
// no copy, ERROR_INTERNET_UNRECOGNIZED_SCHEME or _INVALID_URL as
// InternetOpenUrlW does, or the error of the file system.
WININET_API BOOL DeleteUrlCacheEntryW(LPCWSTR url);
