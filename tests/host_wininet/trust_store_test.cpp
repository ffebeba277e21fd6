// The trust of a transfer: with an extra CA file, the system's store still
// counts. The system bundle is swapped for a test CA here, so that a server
// it signed stands for any server the system trusts.
#include <gtest/gtest.h>
#include <stdio.h>

#include "host/wininet/url_fetch.h"
#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"

namespace {

using namespace inet_test;

class TrustStore : public InetTest {
 protected:
  void SetUp() override {
    certs_ = (scratch_ / "certs").string();
    mkdir(certs_.c_str(), 0700);
    ASSERT_TRUE(RunServersScript({"mkcert", certs_, "system", "IP:127.0.0.1"}));
    ASSERT_TRUE(RunServersScript({"mkcert", certs_, "extra", "IP:127.0.0.1"}));
    WriteFile(Files() + "/doc.pcx", "trusted");
  }

  std::string Cert(const std::string& file) { return certs_ + "/" + file; }

  DWORD Fetch(const Server& server, const qorinet::TransferSettings& settings) {
    qorinet::FetchRequest request;
    request.url = server.Url("https", "/doc.pcx");
    FILE* out = tmpfile();
    DWORD error = qorinet::Fetch(request, settings, fileno(out));
    fclose(out);
    return error;
  }

  std::string certs_;
};

TEST_F(TrustStore, ExtraCaAddsToTheSystemStore) {
  Server bySystem({"https", Files(), Cert("system.pem"), Cert("system.key")});
  Server byExtra({"https", Files(), Cert("extra.pem"), Cert("extra.key")});
  ASSERT_NE(bySystem.port(), 0);
  ASSERT_NE(byExtra.port(), 0);
  const struct {
    const char* what;
    std::string system, extra;
    DWORD bySystemError, byExtraError;
  } cases[] = {
      {"both", Cert("system-ca.pem"), Cert("extra-ca.pem"), 0, 0},
      {"system only", Cert("system-ca.pem"), "", 0, ERROR_INTERNET_INVALID_CA},
      {"extra only", "", Cert("extra-ca.pem"), ERROR_INTERNET_INVALID_CA, 0},
      {"system bundle missing", Cert("none.pem"), Cert("extra-ca.pem"), ERROR_INTERNET_INVALID_CA, 0},
  };
  for (const auto& c : cases) {
    qorinet::TransferSettings settings;
    settings.systemCaBundle = c.system;
    settings.extraCaFile = c.extra;
    EXPECT_EQ(Fetch(bySystem, settings), c.bySystemError) << c.what;
    EXPECT_EQ(Fetch(byExtra, settings), c.byExtraError) << c.what;
  }
}

TEST_F(TrustStore, DefaultsComeFromTheLibraryAndTheEnvironment) {
  ScopedEnv ca("QORPCX_INET_CAFILE", Cert("extra-ca.pem"));
  qorinet::TransferSettings settings = qorinet::DefaultTransferSettings();
  EXPECT_EQ(settings.extraCaFile, Cert("extra-ca.pem"));
  EXPECT_EQ(settings.connectSeconds, 30);
  EXPECT_EQ(settings.stallSeconds, 60);
  // The bundle holds the whole system bundle, then the extra CA.
  std::string bundle;
  ASSERT_TRUE(qorinet::BuildCaBundle(settings, bundle));
  std::string system = settings.systemCaBundle.empty() ? std::string() : ReadFile(settings.systemCaBundle);
  EXPECT_EQ(bundle.compare(0, system.size(), system), 0);
  std::string extra = ReadFile(Cert("extra-ca.pem"));
  ASSERT_GE(bundle.size(), extra.size());
  EXPECT_EQ(bundle.substr(bundle.size() - extra.size()), extra);

  EXPECT_EQ(settings.invalid, "");
  // A value that cannot be used keeps the default and says so.
  for (const char* value : {"0", "x", "5s", "3601"}) {
    ScopedEnv timeout("QORPCX_INET_TIMEOUT", std::string(value));
    settings = qorinet::DefaultTransferSettings();
    EXPECT_EQ(settings.connectSeconds, 30) << value;
    EXPECT_EQ(settings.invalid,
              "QORPCX_INET_TIMEOUT: \"" + std::string(value) + "\" is not a valid number of seconds (1 to 3600)");
  }
  ScopedEnv timeout("QORPCX_INET_TIMEOUT", std::string("7"));
  settings = qorinet::DefaultTransferSettings();
  EXPECT_EQ(settings.connectSeconds, 7);
  EXPECT_EQ(settings.stallSeconds, 7);
  EXPECT_EQ(settings.invalid, "");
}

}  // namespace
