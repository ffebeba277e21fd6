/* The driver's error codes: negative 32-bit values, and their words.
 *
 * Entry points return 0 (or a count) on success and one of these codes on
 * failure; most also store it in the instance, where QorPcxError reads it.
 * QorPcxPageRead and QorPcxPageWrite return QOR_E_FAILED and leave the code
 * in the instance only. Codes of the host core library's tag operations
 * pass through unchanged. */
#ifndef QORPCX_ERRORS_H
#define QORPCX_ERRORS_H

#include "qorpcx/api.h"

QORPCX_NAMED_ENUM(QorError, int32_t){
    QOR_OK = 0,
    QOR_E_FAILED = -1,          /* page read or write failed (code in the instance); URL read or seek failed */
    QOR_E_SHORT_READ = -4415,   /* fewer bytes read than a whole block needs */
    QOR_E_NOT_PCX = -4453,      /* not a valid PCX or DCX document or page, or declined */
    QOR_E_NO_MEMORY = -4500,    /* out of memory */
    QOR_E_LIMIT = -4501,        /* page beyond the limit, DCX full; OS invalid function or parameter */
    QOR_E_TAG_MISSING = -4502,  /* a tag the operation needs is missing */
    QOR_E_WRITE = -4505,        /* write failed */
    QOR_E_CLOSE = -4507,        /* close failed */
    QOR_E_CREATE = -4508,       /* file could not be created */
    QOR_E_DISK_FULL = -4509,    /* disk full, or fewer bytes written than asked */
    QOR_E_BAD_HANDLE = -4510,   /* invalid handle */
    QOR_E_ACCESS = -4513,       /* access denied; a write to a URL */
    QOR_E_NOT_FOUND = -4514,    /* file or path not found */
    QOR_E_OPEN = -4515,         /* could not be opened, or opening barred by the open mode */
    QOR_E_SEEK = -4517,         /* position could not be read or set, or a seek landed elsewhere */
    QOR_E_NO_FUNCTION = -4518,  /* an optional function is missing */
    QOR_E_PAST_END = -4522,     /* read past the end of the page's data */
    QOR_E_RESOURCE = -4523,     /* the OS ran out of a resource or refused the name */
    QOR_E_DELETE = -4524,       /* file could not be deleted */
    QOR_E_LOCK = -4542,         /* lock violation, or the file is in use without sharing */
    QOR_E_SHARE_BUFFER = -4543, /* sharing buffer exceeded */
    QOR_E_READ = -4546,         /* read failed */
    QOR_E_HOST_TOO_OLD = -4594, /* the host core library is too old (warning shown) */
    QOR_E_SINGLE_PAGE = -4607,  /* a PCX document has only one page */
    QOR_E_X_RANGE = -15004,     /* horizontal window coordinate out of the 16-bit range */
    QOR_E_Y_RANGE = -15005,     /* vertical window coordinate out of the 16-bit range */
};

/* The words for a code, for messages to people: a static English text,
 * "unknown error" for a value that is no code of the driver. Needs no
 * library; the qorpcx command says the same. */
static inline const char* QorPcxErrorWords(int32_t code) {
  switch (code) {
    case QOR_OK: return "no error";
    case QOR_E_FAILED: return "read or write failed";
    case QOR_E_SHORT_READ: return "the file ends before the data it announces";
    case QOR_E_NOT_PCX: return "not a valid PCX or DCX document";
    case QOR_E_NO_MEMORY: return "out of memory";
    case QOR_E_LIMIT: return "page number beyond the limit, DCX full, or an invalid parameter";
    case QOR_E_TAG_MISSING: return "a tag the operation needs is missing";
    case QOR_E_WRITE: return "write failed";
    case QOR_E_CLOSE: return "close failed";
    case QOR_E_CREATE: return "the file could not be created";
    case QOR_E_DISK_FULL: return "disk full";
    case QOR_E_BAD_HANDLE: return "invalid handle";
    case QOR_E_ACCESS: return "access denied";
    case QOR_E_NOT_FOUND: return "file or path not found";
    case QOR_E_OPEN: return "the file could not be opened";
    case QOR_E_SEEK: return "the file position could not be read or set";
    case QOR_E_NO_FUNCTION: return "an optional function is missing";
    case QOR_E_PAST_END: return "read past the end of the page's data";
    case QOR_E_RESOURCE: return "the system ran out of a resource or refused the name";
    case QOR_E_DELETE: return "the file could not be deleted";
    case QOR_E_LOCK: return "the file is locked or in use elsewhere";
    case QOR_E_SHARE_BUFFER: return "sharing buffer exceeded";
    case QOR_E_READ: return "read failed";
    case QOR_E_HOST_TOO_OLD: return "the host core library is too old";
    case QOR_E_SINGLE_PAGE: return "a PCX document has only one page";
    case QOR_E_X_RANGE: return "horizontal window coordinate out of the 16-bit range";
    case QOR_E_Y_RANGE: return "vertical window coordinate out of the 16-bit range";
    default: return "unknown error";
  }
}

#endif /* QORPCX_ERRORS_H */
