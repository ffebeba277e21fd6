// The driver's error codes (qorpcx/errors.h) and the exception that carries
// one inside the driver.
#pragma once

#include <cstdint>

#include "qorpcx/errors.h"

// Carries an error code out of the name and tag gathering of a document
// operation to the operation that catches it. Never crosses an entry point.
struct QorException {
  int32_t code;
};
