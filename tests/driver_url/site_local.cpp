// The site of a native test: servers of its own, started on first use, and
// an internet-library cache of its own, with no settings from outside.
#include <atomic>
#include <optional>

#include "tests/driver_url/url_site.h"
#include "tests/host_wininet/inet_support.h"

namespace urltest {

// Serves files from a scratch directory over loopback and hands out URLs for them. Put writes
// below root and folder, and Url starts the scheme's server if need be and names the same folder,
// so one relative path finds the file both ways. Member order matters: scratch comes first because
// root and the cache path are built from it, and is destroyed last, after the server objects.
struct Site::Impl {
  inet_test::ScratchDir scratch;
  std::string root = (scratch / "files").string();
  std::string folder = "s" + std::to_string(NextSerial());
  inet_test::ScopedEnv cache{"QORPCX_INET_CACHE", (scratch / "cache").string()};
  inet_test::ScopedEnv timeout{"QORPCX_INET_TIMEOUT", std::string("20")};
  inet_test::ScopedEnv deadline{"QORPCX_INET_DEADLINE", std::nullopt};
  inet_test::ScopedEnv maxBytes{"QORPCX_INET_MAX_BYTES", std::nullopt};
  inet_test::ScopedEnv noProxy{"no_proxy", std::string("127.0.0.1,localhost")};
  inet_test::ScopedEnv noProxyUpper{"NO_PROXY", std::string("127.0.0.1,localhost")};
  std::optional<inet_test::ScopedEnv> caFile;
  std::unique_ptr<inet_test::Server> http, https, ftp;

  // Counts from 1 across the process, so the first two sites get folders "s1" and "s2".
  static int NextSerial() {
    static std::atomic<int> serial{0};
    return ++serial;
  }

  inet_test::Server* Start(const std::string& scheme) {
    if (scheme == "http") {
      if (!http) http.reset(new inet_test::Server({"http", root}));
      return http.get();
    }
    if (scheme == "ftp") {
      if (!ftp) ftp.reset(new inet_test::Server({"ftp", root}));
      return ftp.get();
    }
    if (scheme == "https") {
      if (!https) {
        // A CA of the test's own, trusted by the library besides the system's.
        const std::string dir = scratch.path().string();
        // On failure https stays empty, so the next call tries again.
        if (!inet_test::RunServersScript({"mkcert", dir, "site", "IP:127.0.0.1"})) return nullptr;
        caFile.emplace("QORPCX_INET_CAFILE", dir + "/site-ca.pem");
        https.reset(new inet_test::Server({"https", root, dir + "/site.pem", dir + "/site.key"}));
      }
      return https.get();
    }
    return nullptr;
  }
};

Site::Site() : impl_(new Impl) { std::filesystem::create_directories(impl_->root + "/" + impl_->folder); }

// Defined here because unique_ptr needs the complete Impl to delete it.
Site::~Site() = default;

void Site::Put(const std::string& path, const Bytes& data) {
  // The path must be relative: an absolute one would replace root and folder in the join.
  std::filesystem::path file = std::filesystem::path(impl_->root) / impl_->folder / path;
  std::filesystem::create_directories(file.parent_path());
  qortest::WriteFileBytes(file, data);
}

void Site::SetModified(const std::string& path, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(std::filesystem::path(impl_->root) / impl_->folder / path, when);
}

std::string Site::Url(const std::string& scheme, const std::string& path) {
  inet_test::Server* server = impl_->Start(scheme);
  // An unknown scheme or a failed certificate gives null. The failure is non-fatal, so the test
  // goes on with "".
  if (server == nullptr || server->port() == 0) {
    ADD_FAILURE() << "the " << scheme << " server did not start";
    return "";
  }
  return server->Url(scheme, "/" + impl_->folder + "/" + path);
}

bool Site::Owned() const { return true; }

void Site::StopServers() {
  // Servers not started are skipped. Stopped ones keep their objects, so Url won't start new ones.
  for (auto* server : {&impl_->http, &impl_->https, &impl_->ftp}) {
    if (*server) (*server)->Stop();
  }
}

void Site::ClearCache() {
  // Empties the directory but keeps it, as QORPCX_INET_CACHE still names it.
  for (const std::string& name : inet_test::ListDir((impl_->scratch / "cache").string())) {
    inet_test::RemoveTree((impl_->scratch / "cache/").string() + name);
  }
}

}  // namespace urltest
