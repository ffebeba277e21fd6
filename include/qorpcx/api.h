/* Linkage, calling convention and enum typing shared by the QORPCX headers.
 *
 * Every function of the driver, of the host core library and of an I/O
 * table uses the C calling convention: __cdecl on 32-bit Windows, the
 * platform's C convention elsewhere. Every argument and result that is not
 * a pointer is 32 bits wide. */
#ifndef QORPCX_API_H
#define QORPCX_API_H

#include <stdint.h>

#ifdef __cplusplus
#define QORPCX_EXTERN_C extern "C"
#else
#define QORPCX_EXTERN_C extern
#endif

/* The calling convention of every function and function pointer below,
 * spelled out wherever a compiler's default can be switched: a host built
 * with another default (MSVC's /Gz or /Gr, GCC's and clang's -mrtd) still
 * calls the driver, and is called back, with the C convention. On 32-bit
 * x86 that is cdecl for every compiler; elsewhere there is one C
 * convention, and nothing is added (Windows compilers other than GCC and
 * clang take __cdecl there and ignore it). */
#if defined(_WIN32) && !defined(__GNUC__)
#define QORPCX_CALL __cdecl
#elif defined(__GNUC__) && defined(__i386__)
#define QORPCX_CALL __attribute__((__cdecl__))
#else
#define QORPCX_CALL
#endif

/* The driver's exports. The Windows module takes its export list from its
 * module definition, so nothing is marked there. */
#if defined(_WIN32)
#define QORPCX_API QORPCX_EXTERN_C
#else
#define QORPCX_API QORPCX_EXTERN_C __attribute__((visibility("default")))
#endif

/* The host core library's exports: imported by hosts and the driver,
 * exported by the library when it is built (QORTIFF_BUILD). */
#if defined(_WIN32)
#define QORTIFF_IMPORT QORPCX_EXTERN_C __declspec(dllimport)
#define QORTIFF_EXPORT QORPCX_EXTERN_C __declspec(dllexport)
#else
#define QORTIFF_IMPORT QORPCX_EXTERN_C
#define QORTIFF_EXPORT QORPCX_EXTERN_C __attribute__((visibility("default")))
#endif
#if defined(QORTIFF_BUILD)
#define QORTIFF_API QORTIFF_EXPORT
#else
#define QORTIFF_API QORTIFF_IMPORT
#endif

/* An enumeration of constants of `type`: C++ fixes the type, C has int
 * constants (every value below fits an int). */
#ifdef __cplusplus
#define QORPCX_ENUM(type) enum : type
#define QORPCX_NAMED_ENUM(name, type) enum name : type
#else
#define QORPCX_ENUM(type) enum
#define QORPCX_NAMED_ENUM(name, type) enum name
#endif

#endif /* QORPCX_API_H */
