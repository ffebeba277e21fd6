// The site of a test program that cannot start servers itself: with_servers.py
// runs an HTTP and an FTP server around it and names their ports and the
// directory they serve in the environment. Each Site takes a folder of its
// own there, as the library's cache is shared by the whole run.
#include <atomic>
#include <cstdlib>

#include "tests/driver_url/url_site.h"

namespace urltest {

namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

struct Site::Impl {
  std::string root = Setting("QORPCX_TEST_SITE");
  std::string folder = "s" + std::to_string(NextSerial());

  static int NextSerial() {
    static std::atomic<int> serial{0};
    return ++serial;
  }
};

Site::Site() : impl_(new Impl) {
  if (impl_->root.empty()) {
    ADD_FAILURE() << "no servers: run this program through tests/driver_url/with_servers.py";
    return;
  }
  std::filesystem::create_directories(std::filesystem::path(impl_->root) / impl_->folder);
}

Site::~Site() = default;

void Site::Put(const std::string& path, const Bytes& data) {
  std::filesystem::path file = std::filesystem::path(impl_->root) / impl_->folder / path;
  std::filesystem::create_directories(file.parent_path());
  qortest::WriteFileBytes(file, data);
}

void Site::SetModified(const std::string& path, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(std::filesystem::path(impl_->root) / impl_->folder / path, when);
}

std::string Site::Url(const std::string& scheme, const std::string& path) {
  std::string port;
  if (scheme == "http") port = Setting("QORPCX_TEST_HTTP_PORT");
  if (scheme == "ftp") port = Setting("QORPCX_TEST_FTP_PORT");
  if (port.empty()) return "";
  return scheme + "://127.0.0.1:" + port + "/" + impl_->folder + "/" + path;
}

bool Site::Owned() const { return false; }

void Site::StopServers() {}

void Site::ClearCache() {}

}  // namespace urltest
