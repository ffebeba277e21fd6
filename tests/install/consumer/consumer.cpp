// Sets up the installed driver's entry table, as a host does.
#include <cstdint>
#include <cstdio>

extern "C" {
typedef void (*DriverEntry)(void);
int32_t QorIFSetupEx(int32_t* version, DriverEntry* table, int32_t hostVersion);
}

int main() {
  DriverEntry table[26] = {};
  int32_t version = 0;
  QorIFSetupEx(&version, table, 26);
  for (DriverEntry slot : table) {
    if (slot == nullptr) {
      std::fprintf(stderr, "an empty slot\n");
      return 1;
    }
  }
  std::printf("driver table version %d\n", version);
  return version > 0 ? 0 : 1;
}
