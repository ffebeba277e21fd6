/* Sets up the installed driver's entry table, as a host does. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*DriverEntry)(void);
int32_t QorIFSetupEx(int32_t* version, DriverEntry* table, int32_t hostVersion);

int main(void) {
  DriverEntry table[26] = {NULL};
  int32_t version = 0;
  size_t i;
  QorIFSetupEx(&version, table, 26);
  for (i = 0; i < 26; ++i) {
    if (table[i] == NULL) {
      fprintf(stderr, "slot %u is empty\n", (unsigned)i);
      return 1;
    }
  }
  printf("driver table version %d\n", (int)version);
  return version > 0 ? 0 : 1;
}
