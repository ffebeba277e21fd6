// A download in a process of its own, for tests that kill it part-way:
//   fetch_url URL
// opens URL through an online session of the internet library (settings
// from the environment) and reads it to the end. Exits 0 when it could, else
// 1 with the error code on standard error.
#include <cstdio>
#include <string>

#include "host/wininet/wininet_api.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fetch_url URL\n", stderr);
    return 2;
  }
  std::string url = argv[1];
  WideString wide(url.begin(), url.end());
  HINTERNET session = InternetOpenW(QOR_WIDE("QorFile"), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET handle = session ? InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0, 0) : nullptr;
  if (handle == nullptr) {
    std::fprintf(stderr, "fetch_url: error %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  char buffer[65536];
  DWORD n = 0;
  while (InternetReadFile(handle, buffer, sizeof buffer, &n) && n != 0) {
  }
  InternetCloseHandle(session);
  return 0;
}
