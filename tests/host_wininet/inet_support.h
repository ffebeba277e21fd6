// Shared helpers of the internet library's tests: scratch directories,
// environment settings, the loopback servers of servers.py, and short ways
// to open and read URLs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/wininet/wininet_api.h"
#include "tests/support/scratch_dir.h"

namespace inet_test {

inline WideString Wide(const std::string& s) { return WideString(s.begin(), s.end()); }

inline std::string Narrow(const WideString& s) { return std::string(s.begin(), s.end()); }

inline std::string ServersScript() { return std::string(QOR_SOURCE_DIR) + "/tests/host_wininet/servers.py"; }

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in a directory, without "." and "..".
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

inline void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

using qortest::ScratchDir;

// Sets (or with nullopt unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs /usr/bin/python3 servers.py with `args`; true when it exits with 0.
// The command line of servers.py, made before forking: a child of a
// threaded process may only exec.
class ScriptArgs {
 public:
  explicit ScriptArgs(const std::vector<std::string>& args) : all_{"/usr/bin/python3", ServersScript()} {
    all_.insert(all_.end(), args.begin(), args.end());
    for (std::string& a : all_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
  }
  [[noreturn]] void Exec() {
    execv(argv_[0], argv_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> all_;
  std::vector<char*> argv_;
};

inline bool RunServersScript(const std::vector<std::string>& args) {
  ScriptArgs command(args);
  pid_t pid = fork();
  if (pid == 0) command.Exec();
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One server of servers.py, stopped (by its process id) when destroyed.
class Server {
 public:
  explicit Server(const std::vector<std::string>& args) {
    ScriptArgs command(args);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      command.Exec();
    }
    close(out[1]);
    // Waits for "PORT <n>" at most 20 seconds.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char c[64];
      ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.compare(0, 5, "PORT ") == 0) port_ = atoi(line.c_str() + 5);
  }
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Every test has its own cache directory and no settings from outside; the
// loopback servers are never reached through a proxy of the environment.
class InetTest : public ::testing::Test {
 protected:
  InetTest()
      : cache_((scratch_ / "cache").string()),
        cacheEnv_("QORPCX_INET_CACHE", cache_),
        caEnv_("QORPCX_INET_CAFILE", std::nullopt),
        timeoutEnv_("QORPCX_INET_TIMEOUT", std::nullopt),
        deadlineEnv_("QORPCX_INET_DEADLINE", std::nullopt),
        maxBytesEnv_("QORPCX_INET_MAX_BYTES", std::nullopt),
        noProxy_("no_proxy", std::string("127.0.0.1,localhost")),
        noProxyUpper_("NO_PROXY", std::string("127.0.0.1,localhost")) {}

  // A directory of files for the servers to serve.
  std::string Files() {
    std::string dir = (scratch_ / "files").string();
    mkdir(dir.c_str(), 0700);
    return dir;
  }

  // Names of the cache's entries and any temporary files.
  std::vector<std::string> CacheContents() { return ListDir(cache_); }

  ScratchDir scratch_;
  std::string cache_;

 private:
  ScopedEnv cacheEnv_, caEnv_, timeoutEnv_, deadlineEnv_, maxBytesEnv_, noProxy_, noProxyUpper_;
};

inline HINTERNET OpenSession(bool offline) {
  return InternetOpenW(QOR_WIDE("QorFile"), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                       offline ? INTERNET_FLAG_OFFLINE : 0);
}

// Opens `url` through a new session; the session is closed again when the
// open fails, else with the URL handle (Close).
struct Opened {
  HINTERNET session = nullptr;
  HINTERNET url = nullptr;
  DWORD error = 0;
  ~Opened() { Close(); }
  void Close() {
    if (url) InternetCloseHandle(url);
    if (session) InternetCloseHandle(session);
    url = session = nullptr;
  }
};

inline void OpenUrl(Opened& o, const std::string& url, bool offline) {
  o.session = OpenSession(offline);
  ASSERT_NE(o.session, nullptr);
  WideString wide = Wide(url);
  o.url = InternetOpenUrlW(o.session, wide.c_str(), nullptr, 0, 0, 0);
  o.error = o.url ? 0 : GetLastError();
}

// Everything from the current position to the end, in reads of `piece`.
inline std::string ReadRest(HINTERNET url, DWORD piece = 4096) {
  std::string all;
  std::vector<char> buffer(piece);
  for (;;) {
    DWORD n = 0;
    EXPECT_TRUE(InternetReadFile(url, buffer.data(), piece, &n));
    EXPECT_LE(n, piece);
    if (n == 0) break;
    all.append(buffer.data(), n);
  }
  return all;
}

// Bytes that show a misplaced or repeated piece.
inline std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace inet_test
