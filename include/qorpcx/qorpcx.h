/* QORPCX, the PCX/DCX file-format driver: everything a host needs.
 *
 *   qorpcx/driver.h  entry points, entry table, open modes; how a host
 *                    drives a document, and the threading contract
 *   qorpcx/tags.h    tag ids and values, the host core library's tag lists
 *   qorpcx/io.h      the replaceable I/O function table
 *   qorpcx/errors.h  error codes and their words
 *   qorpcx/format.h  the numbers of the PCX and DCX formats: the DCX magic
 *                    and directory, the PCX header and palette trailer
 *
 * The headers are C99 and C++ alike. */
#ifndef QORPCX_QORPCX_H
#define QORPCX_QORPCX_H

#include "qorpcx/api.h"
#include "qorpcx/driver.h"
#include "qorpcx/errors.h"
#include "qorpcx/format.h"
#include "qorpcx/io.h"
#include "qorpcx/tags.h"

#endif /* QORPCX_QORPCX_H */
