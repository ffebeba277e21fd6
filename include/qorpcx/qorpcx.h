/* QORPCX, the PCX/DCX file-format driver: everything a host needs. */
#ifndef QORPCX_QORPCX_H
#define QORPCX_QORPCX_H

#include "qorpcx/api.h"
#include "qorpcx/driver.h"
#include "qorpcx/errors.h"
#include "qorpcx/io.h"
#include "qorpcx/tags.h"

#endif /* QORPCX_QORPCX_H */
