/* A formats module of another version, for the program to refuse: its
   entry refuses the version asked (STALE_REFUSES), or answers with a table
   of another build or of another table version and size. */
#include <stddef.h>
#include <stdint.h>

struct StaleTable {
  uint32_t version;
  uint32_t size;
  const char* build;
  void* slots[9]; /* as many as the program's table has */
};

static const struct StaleTable table = {STALE_VERSION, sizeof table, STALE_BUILD, {NULL}};

const struct StaleTable* QorFormatsModule(uint32_t version) {
  (void)version;
  return STALE_REFUSES ? NULL : &table;
}
