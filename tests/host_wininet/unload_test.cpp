// The internet library loaded and freed again and again, as the driver does
// for every URL document it opens: whatever a load of the library takes, it
// gives back when it is freed, handles left open included.
#include <gtest/gtest.h>

#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"
#include "tests/support/heap_use.h"

namespace {

using namespace inet_test;

constexpr size_t kDocSize = 5000;
constexpr int kWarmUpLoads = 5;
constexpr int kLoads = 200;

// One load of the library, its operations called as the types they are
// declared with. This program does not link the library, so freeing the
// last load unmaps it.
class Library {
 public:
  Library() {
    module_ = LoadLibraryW(QOR_WIDE("WININET"));
    if (module_ == nullptr) return;
    openSession = Find<decltype(&InternetOpenW)>("InternetOpenW");
    openUrl = Find<decltype(&InternetOpenUrlW)>("InternetOpenUrlW");
    read = Find<decltype(&InternetReadFile)>("InternetReadFile");
    close = Find<decltype(&InternetCloseHandle)>("InternetCloseHandle");
  }
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return openSession && openUrl && read && close; }

  decltype(&InternetOpenW) openSession = nullptr;
  decltype(&InternetOpenUrlW) openUrl = nullptr;
  decltype(&InternetReadFile) read = nullptr;
  decltype(&InternetCloseHandle) close = nullptr;

 private:
  template <typename F>
  F Find(const char* name) const {
    return ProcAs<F>(GetProcAddress(module_, name));
  }

  HMODULE module_ = nullptr;
};

size_t OpenFiles() { return ListDir("/proc/self/fd").size(); }

class LibraryUnload : public InetTest, public ::testing::WithParamInterface<bool> {
 protected:
  // One load: a session (online, or cache-only) reads `url`; its handles
  // are closed, or with `closeHandles` false left to the unload.
  static void Load(const std::string& url, bool online, bool closeHandles) {
    Library library;
    ASSERT_TRUE(library.ok());
    HINTERNET session = library.openSession(QOR_WIDE("QorFile"), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                            online ? 0 : INTERNET_FLAG_OFFLINE);
    ASSERT_NE(session, nullptr);
    const WideString wide = Wide(url);
    HINTERNET handle = library.openUrl(session, wide.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(handle, nullptr) << GetLastError();
    char buffer[100];
    DWORD n = 0;
    EXPECT_TRUE(library.read(handle, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, sizeof buffer);
    if (closeHandles) {
      EXPECT_TRUE(library.close(handle));
      EXPECT_TRUE(library.close(session));
    }
  }
};

TEST_P(LibraryUnload, RepeatedLoadsLeaveNothingBehind) {
  const bool closeHandles = GetParam();
  WriteFile(Files() + "/doc.pcx", Pattern(kDocSize));
  Server server({"http", Files()});
  ASSERT_NE(server.port(), 0) << "server did not start";
  const std::string url = server.Url("http", "/doc.pcx");
  Load(url, true, true);
  server.Stop();

  for (int i = 0; i < kWarmUpLoads; ++i) Load(url, false, closeHandles);
  ASSERT_EQ(GetModuleHandleA("WININET"), nullptr) << "the library stays loaded: its unload cannot be seen";
  const size_t files = OpenFiles();
  const size_t heap = qortest::HeapInUse();
  for (int i = 0; i < kLoads; ++i) Load(url, false, closeHandles);
  EXPECT_EQ(OpenFiles(), files) << "cache files of handles open at the unload stay open";
  // A registry left behind costs some 200 bytes per load.
  const long long grown = static_cast<long long>(qortest::HeapInUse()) - static_cast<long long>(heap);
  EXPECT_LT(grown, kLoads * 16) << "bytes the heap grew by over " << kLoads << " loads";
}

INSTANTIATE_TEST_SUITE_P(Handles, LibraryUnload, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Closed") : std::string("LeftOpen");
                         });

}  // namespace
