// Formats() where the formats code is linked in (the pixel library, the
// tests): the table of this very build.
#include "host/core/formats_module.h"

extern "C" const FormatsTable* QorFormatsModule(uint32_t version);

Status Formats(const FormatsTable** table) {
  *table = QorFormatsModule(kFormatsTableVersion);
  return Status::Ok();
}
