// https: the server's certificate is always verified, against the system's
// store plus the CA file of QORPCX_INET_CAFILE.
#include <gtest/gtest.h>

#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"

namespace {

using namespace inet_test;

class Https : public InetTest {
 protected:
  void SetUp() override {
    certs_ = (scratch_ / "certs").string();
    mkdir(certs_.c_str(), 0700);
    // "good" names 127.0.0.1; "elsewhere" comes from another CA and names
    // another address.
    ASSERT_TRUE(RunServersScript({"mkcert", certs_, "good", "IP:127.0.0.1"}));
    ASSERT_TRUE(RunServersScript({"mkcert", certs_, "elsewhere", "IP:127.0.0.2"}));
    WriteFile(Files() + "/doc.pcx", Pattern(5000));
  }

  std::unique_ptr<Server> StartTls(const std::string& name) {
    auto server =
        std::make_unique<Server>(std::vector<std::string>{"https", Files(), Cert(name + ".pem"), Cert(name + ".key")});
    EXPECT_NE(server->port(), 0);
    return server;
  }

  std::string Cert(const std::string& file) { return certs_ + "/" + file; }

  static std::string Get(const std::string& url, bool offline) {
    Opened o;
    OpenUrl(o, url, offline);
    return o.url ? ReadRest(o.url) : "ERROR " + std::to_string(o.error);
  }

  static std::string Error(DWORD code) { return "ERROR " + std::to_string(code); }

  std::string certs_;
};

TEST_F(Https, ServerOfTheExtraCaIsTrusted) {
  ScopedEnv ca("QORPCX_INET_CAFILE", Cert("good-ca.pem"));
  auto server = StartTls("good");
  std::string url = server->Url("https", "/doc.pcx");
  EXPECT_EQ(Get(url, false), Pattern(5000));
  server->Stop();
  EXPECT_EQ(Get(url, true), Pattern(5000));
}

TEST_F(Https, VerificationFailuresFailTheOpen) {
  auto good = StartTls("good");
  auto elsewhere = StartTls("elsewhere");
  const struct {
    const char* what;
    std::optional<std::string> caFile;
    Server* server;
    DWORD error;
  } cases[] = {
      {"no extra CA", std::nullopt, good.get(), ERROR_INTERNET_INVALID_CA},
      {"empty setting", std::string(""), good.get(), ERROR_INTERNET_INVALID_CA},
      {"another CA", Cert("elsewhere-ca.pem"), good.get(), ERROR_INTERNET_INVALID_CA},
      {"certificate for another host", Cert("elsewhere-ca.pem"), elsewhere.get(), ERROR_INTERNET_INVALID_CA},
      {"unreadable CA file", Cert("missing.pem"), good.get(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
  };
  for (const auto& c : cases) {
    ScopedEnv ca("QORPCX_INET_CAFILE", c.caFile);
    EXPECT_EQ(Get(c.server->Url("https", "/doc.pcx"), false), Error(c.error)) << c.what;
  }
  EXPECT_TRUE(CacheContents().empty());
}

TEST_F(Https, UnreadableCaFileLeavesPlainHttpAlone) {
  ScopedEnv ca("QORPCX_INET_CAFILE", Cert("missing.pem"));
  Server server({"http", Files()});
  EXPECT_EQ(Get(server.Url("http", "/doc.pcx"), false), Pattern(5000));
}

}  // namespace
