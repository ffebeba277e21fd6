// Every download is bounded, in size, in stall and in total time, and the
// temporary files of downloads that never finished are removed by the next
// one; against loopback servers that send without end, drip or stall.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"

extern char** environ;

namespace {

using namespace inet_test;

constexpr size_t kDocSize = 100000;

// A generous bound on how long any bounded download may take here; the
// settings below end each of them within a few seconds.
constexpr auto kHangBound = std::chrono::seconds(30);

std::string Error(DWORD code) { return "ERROR " + std::to_string(code); }

// The calling thread's last response: "<code>: <words>".
std::string LastResponse() {
  DWORD error = 0;
  WCHAR words[256];
  DWORD length = 256;
  if (!InternetGetLastResponseInfoW(&error, words, &length)) return "(no response info)";
  return std::to_string(error) + ": " + Narrow(WideString(words, length));
}

// The temporary files in `dir`.
std::vector<std::string> Partials(const std::string& dir) {
  std::vector<std::string> parts;
  for (const std::string& name : ListDir(dir)) {
    if (name.find(".part.") != std::string::npos) parts.push_back(name);
  }
  return parts;
}

class Bounds : public InetTest {
 protected:
  void SetUp() override {
    WriteFile(Files() + "/doc.pcx", Pattern(kDocSize));
    server_.reset(new Server({"http", Files()}));
    ASSERT_NE(server_->port(), 0) << "server did not start";
  }

  std::string Url(const std::string& path) const { return server_->Url("http", path); }

  // The whole resource, or "ERROR <code>".
  static std::string Get(const std::string& url) {
    Opened o;
    OpenUrl(o, url, false);
    if (!o.url) return Error(o.error);
    return ReadRest(o.url);
  }

  std::unique_ptr<Server> server_;
};

struct BoundCase {
  const char* what;
  const char* path;
  const char* timeout;   // QORPCX_INET_TIMEOUT, or null
  const char* deadline;  // QORPCX_INET_DEADLINE, or null
  const char* maxBytes;  // QORPCX_INET_MAX_BYTES, or null
  DWORD error;
  const char* words;  // the start of the last response's words
};

const BoundCase kBoundCases[] = {
    {"endless body", "/endless", nullptr, nullptr, "1M", ERROR_FILE_TOO_LARGE,
     "the resource is larger than 1048576 bytes (QORPCX_INET_MAX_BYTES)"},
    {"announced beyond the default cap", "/huge", nullptr, nullptr, nullptr, ERROR_FILE_TOO_LARGE,
     "the resource is larger than 2147483648 bytes"},
    {"a byte every 0.4 s", "/drip", "2", nullptr, nullptr, ERROR_INTERNET_TIMEOUT,
     "the transfer stalled: less than 1024 bytes in 2 s"},
    {"stall mid-body", "/stall", "1", nullptr, nullptr, ERROR_INTERNET_TIMEOUT,
     "the transfer stalled: less than 1024 bytes in 1 s"},
    {"no answer at all", "/silent", "1", nullptr, nullptr, ERROR_INTERNET_TIMEOUT, "the transfer stalled"},
    {"steady but without end", "/slow", "1", "3", nullptr, ERROR_INTERNET_TIMEOUT,
     "the download took longer than 3 s (QORPCX_INET_DEADLINE)"},
};

class BoundedDownloads : public Bounds, public ::testing::WithParamInterface<BoundCase> {};

// Each fails with its own code and words, in bounded time, and leaves
// nothing in the cache.
TEST_P(BoundedDownloads, FailSayingWhichBoundAndLeaveNothing) {
  const BoundCase& c = GetParam();
  auto setting = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  ScopedEnv timeout("QORPCX_INET_TIMEOUT", setting(c.timeout));
  ScopedEnv deadline("QORPCX_INET_DEADLINE", setting(c.deadline));
  ScopedEnv maxBytes("QORPCX_INET_MAX_BYTES", setting(c.maxBytes));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(Url(c.path)), Error(c.error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHangBound);
  EXPECT_EQ(LastResponse().find(std::to_string(c.error) + ": " + c.words), 0u) << LastResponse();
  EXPECT_TRUE(CacheContents().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, BoundedDownloads, ::testing::ValuesIn(kBoundCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
});

// The cap is the largest size allowed. A setting that is no count in range
// fails the download, saying which setting holds what; unset or empty it
// is the default.
TEST_F(Bounds, SizeCapSettings) {
  enum Outcome { kFits, kTooLarge, kInvalid };
  const struct {
    const char* setting;
    Outcome outcome;  // of the 100000-byte document
  } kCases[] = {
      {"100000", kFits},
      {"99999", kTooLarge},
      {"98K", kFits},
      {"97k", kTooLarge},
      {"1M", kFits},
      {"2G", kFits},
      {"", kFits},
      {"2147483648", kFits},
      {"0", kInvalid},
      {"0K", kInvalid},
      {"-5", kInvalid},
      {"+100000", kInvalid},
      {" 100000", kInvalid},
      {"100000 ", kInvalid},
      {"10x", kInvalid},
      {"3G", kInvalid},
      {"2147483649", kInvalid},
      {"1T", kInvalid},
      {"97K1", kInvalid},
      {"KB", kInvalid},
      {"1.5M", kInvalid},
      {"99999999999999999999", kInvalid},
      {"18446744073709551616K", kInvalid},
  };
  for (const auto& c : kCases) {
    ScopedEnv maxBytes("QORPCX_INET_MAX_BYTES", std::string(c.setting));
    const std::string got = Get(Url("/doc.pcx"));
    if (c.outcome == kFits) {
      EXPECT_EQ(got, Pattern(kDocSize)) << c.setting;
    } else if (c.outcome == kTooLarge) {
      EXPECT_EQ(got, Error(ERROR_FILE_TOO_LARGE)) << c.setting;
    } else {
      EXPECT_EQ(got, Error(ERROR_INVALID_PARAMETER)) << c.setting;
      EXPECT_EQ(LastResponse(), std::to_string(ERROR_INVALID_PARAMETER) + ": QORPCX_INET_MAX_BYTES: \"" + c.setting +
                                    "\" is not a valid size (1 to 2147483648 bytes, or a number with K, M or G)");
    }
  }
}

// A time bound that is no whole number of seconds in its range fails every
// download with words that name it, before anything reaches the cache; an
// offline session still reads what the cache holds.
TEST_F(Bounds, TimeSettings) {
  ASSERT_EQ(Get(Url("/doc.pcx")), Pattern(kDocSize));
  const std::vector<std::string> entry = CacheContents();
  const struct {
    const char* name;
    const char* value;
    const char* words;  // after the name and the value
  } kCases[] = {
      {"QORPCX_INET_TIMEOUT", "abc", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "0", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "-5", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "5s", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "3601", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "99999999999999999999999", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_DEADLINE", "1.5", "is not a valid number of seconds (1 to 86400)"},
      {"QORPCX_INET_DEADLINE", " 60", "is not a valid number of seconds (1 to 86400)"},
      {"QORPCX_INET_DEADLINE", "86401", "is not a valid number of seconds (1 to 86400)"},
      {"QORPCX_INET_DEADLINE", "0x10", "is not a valid number of seconds (1 to 86400)"},
  };
  for (const auto& c : kCases) {
    ScopedEnv setting(c.name, std::string(c.value));
    EXPECT_EQ(Get(Url("/missing.pcx")), Error(ERROR_INVALID_PARAMETER)) << c.name << "=" << c.value;
    EXPECT_EQ(LastResponse(),
              std::to_string(ERROR_INVALID_PARAMETER) + ": " + c.name + ": \"" + c.value + "\" " + c.words);
    EXPECT_EQ(CacheContents(), entry) << c.name << "=" << c.value;
    Opened cached;
    OpenUrl(cached, Url("/doc.pcx"), true);
    ASSERT_NE(cached.url, nullptr) << c.name << "=" << c.value;
    EXPECT_EQ(ReadRest(cached.url), Pattern(kDocSize));
  }
  // The value shown is printable and short, whatever the setting holds.
  ScopedEnv timeout("QORPCX_INET_TIMEOUT", "1\x1b[2J" + std::string(100, '9'));
  EXPECT_EQ(Get(Url("/missing.pcx")), Error(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LastResponse(), std::to_string(ERROR_INVALID_PARAMETER) + ": QORPCX_INET_TIMEOUT: \"1?[2J" +
                                std::string(35, '9') + "...\" is not a valid number of seconds (1 to 3600)");
}

// Temporary files as downloads leave them: "<entry>.part.XXXXXX" for the
// data and "<entry>.part.XXXXXX.url" for the record on its way into place.
// The next download removes those that no writer holds any more, and those
// not written to for the deadline, held or not.
TEST_F(Bounds, NextDownloadRemovesTemporariesOfGoneWriters) {
  ScopedEnv deadline("QORPCX_INET_DEADLINE", std::string("600"));
  ASSERT_EQ(Get(Url("/doc.pcx")), Pattern(kDocSize));
  const std::vector<std::string> entry = CacheContents();
  const struct {
    const char* name;
    bool held;   // a living writer holds its lock
    bool old;    // not written to for longer than the deadline
    bool stays;
  } kCases[] = {
      {"0123456789abcdef.part.Gone01", false, false, false},
      {"0123456789abcdef.part.Alive1", true, false, true},
      {"0123456789abcdef.part.Alive1.url", false, false, true},  // its data file is held
      {"0123456789abcdef.part.Gone01.url", false, false, false},
      {"0123456789abcdef.part.NoData.url", false, false, false},
      {"0123456789abcdef.part.Hung01", true, true, false},
  };
  std::vector<int> locks;
  for (const auto& c : kCases) {
    const std::string path = cache_ + "/" + c.name;
    WriteFile(path, "partial");
    if (c.held) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      locks.push_back(fd);
    }
    if (c.old) {
      utimbuf times{time(nullptr) - 700, time(nullptr) - 700};
      ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
  }
  // The entry is left alone: the sweep is about temporary files only.
  ASSERT_EQ(Get(Url("/doc.pcx?again")), Pattern(kDocSize));
  const std::vector<std::string> after = CacheContents();
  for (const std::string& name : entry) EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
  for (const auto& c : kCases) {
    EXPECT_EQ(std::find(after.begin(), after.end(), c.name) != after.end(), c.stays) << c.name;
  }
  for (int fd : locks) close(fd);
}

// A download killed part-way leaves its temporary file; the next download,
// of any URL, removes it.
TEST_F(Bounds, KilledDownloadIsCleanedUpByTheNext) {
  std::string url = Url("/stall");
  char* argv[] = {const_cast<char*>(FETCH_URL), &url[0], nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, FETCH_URL, nullptr, nullptr, argv, environ), 0);
  const auto start = std::chrono::steady_clock::now();
  while (Partials(cache_).empty() && std::chrono::steady_clock::now() - start < kHangBound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const std::vector<std::string> left = Partials(cache_);
  ASSERT_EQ(left.size(), 1u) << "the download did not start, or left more than its data file";

  ASSERT_EQ(Get(Url("/doc.pcx")), Pattern(kDocSize));
  EXPECT_TRUE(Partials(cache_).empty()) << left[0] << " stayed";
  EXPECT_EQ(CacheContents().size(), 2u);
}

}  // namespace
