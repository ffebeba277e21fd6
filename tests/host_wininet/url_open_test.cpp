// Sessions, URL handles and the cache, against loopback HTTP and FTP servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"

namespace {

using namespace inet_test;

constexpr size_t kDocSize = 100000;

class UrlOpen : public InetTest {
 protected:
  // A server of `kind` ("http" or "ftp") for Files(), which holds doc.pcx.
  Server& Start(const std::string& kind) {
    WriteFile(Files() + "/doc.pcx", Pattern(kDocSize));
    server_.emplace_back(new Server({kind, Files()}));
    EXPECT_NE(server_.back()->port(), 0) << "server did not start";
    return *server_.back();
  }

  // The whole resource, or "ERROR <code>".
  static std::string Get(const std::string& url, bool offline, DWORD piece = 4096) {
    Opened o;
    OpenUrl(o, url, offline);
    if (!o.url) return "ERROR " + std::to_string(o.error);
    return ReadRest(o.url, piece);
  }

  static std::string Error(DWORD code) { return "ERROR " + std::to_string(code); }

  // The calling thread's last response: "<code>: <words>".
  static std::string LastResponse() {
    DWORD error = 0;
    WCHAR words[256];
    DWORD length = 256;
    if (!InternetGetLastResponseInfoW(&error, words, &length)) return "(no response info)";
    return std::to_string(error) + ": " + Narrow(WideString(words, length));
  }

  std::vector<std::unique_ptr<Server>> server_;
};

TEST_F(UrlOpen, OnlineDownloadIsServedOfflineOnceTheServerHasStopped) {
  for (const char* kind : {"http", "ftp"}) {
    SCOPED_TRACE(kind);
    Server& server = Start(kind);
    std::string url = server.Url(kind, "/doc.pcx");
    EXPECT_EQ(Get(url, true), Error(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Get(url, false), Pattern(kDocSize));
    server.Stop();
    EXPECT_EQ(Get(url, true), Pattern(kDocSize));
    EXPECT_EQ(Get(url, false), Error(ERROR_INTERNET_CANNOT_CONNECT));
  }
  // One data file and one record per URL, nothing else.
  EXPECT_EQ(CacheContents().size(), 4u);
}

TEST_F(UrlOpen, OfflineMissFailsWithoutCreatingTheCache) {
  EXPECT_EQ(Get("http://127.0.0.1:9/doc.pcx", true), Error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get("ftp://127.0.0.1:9/doc.pcx", true), Error(ERROR_FILE_NOT_FOUND));
  struct stat st;
  EXPECT_NE(stat(cache_.c_str(), &st), 0);
}

TEST_F(UrlOpen, ReadsInPiecesOfAnySize) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  for (DWORD piece : {1u, 2u, 63u, 64u, 129u, 8192u, 32000u, 200000u})
    EXPECT_EQ(Get(url, true, piece), Pattern(kDocSize)) << "pieces of " << piece;
}

TEST_F(UrlOpen, ReadEdgeCases) {
  Server& server = Start("http");
  Opened o;
  OpenUrl(o, server.Url("http", "/doc.pcx"), false);
  ASSERT_NE(o.url, nullptr);
  DWORD n = 99;
  EXPECT_TRUE(InternetReadFile(o.url, nullptr, 0, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(InternetReadFile(o.url, nullptr, 10, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char c;
  EXPECT_FALSE(InternetReadFile(o.url, &c, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadRest(o.url), Pattern(kDocSize));
  // At the end every read gives 0 bytes.
  EXPECT_TRUE(InternetReadFile(o.url, &c, 1, &n));
  EXPECT_EQ(n, 0u);

  // An empty resource is an entry like any other.
  WriteFile(Files() + "/empty.pcx", "");
  EXPECT_EQ(Get(server.Url("http", "/empty.pcx"), false), "");
  EXPECT_EQ(Get(server.Url("http", "/empty.pcx"), true), "");
}

struct SeekCase {
  const char* what;
  LONG distance;
  DWORD method;
  DWORD expected;  // position, or INVALID_SET_FILE_POINTER
  DWORD error;     // last error after the call
};

TEST_F(UrlOpen, SetFilePointerMovesTheReadPosition) {
  Server& server = Start("http");
  Opened o;
  OpenUrl(o, server.Url("http", "/doc.pcx"), false);
  ASSERT_NE(o.url, nullptr);
  const std::string doc = Pattern(kDocSize);
  const DWORD size = kDocSize;
  // Each row starts where the previous one left the position.
  const SeekCase cases[] = {
      {"begin", 1000, FILE_BEGIN, 1000, NO_ERROR},
      {"current forward", 500, FILE_CURRENT, 1500, NO_ERROR},
      {"current back", -1200, FILE_CURRENT, 300, NO_ERROR},
      {"current zero", 0, FILE_CURRENT, 300, NO_ERROR},
      {"end", 0, FILE_END, size, NO_ERROR},
      {"end back", -10, FILE_END, size - 10, NO_ERROR},
      {"past the end", 5000, FILE_END, size + 5000, NO_ERROR},
      {"before the start", -1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {"before the start from the end", -static_cast<LONG>(size) - 1, FILE_END, INVALID_SET_FILE_POINTER,
       ERROR_NEGATIVE_SEEK},
      {"unknown method", 0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
      {"back to the start", 0, FILE_BEGIN, 0, NO_ERROR},
  };
  DWORD position = 0;
  for (const SeekCase& c : cases) {
    SetLastError(12345);
    DWORD result = InternetSetFilePointer(o.url, c.distance, nullptr, c.method, 0);
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    if (result != INVALID_SET_FILE_POINTER) position = result;
    // A failed move leaves the position alone; reading shows where it is.
    char buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(InternetReadFile(o.url, buffer, sizeof buffer, &n));
    EXPECT_EQ(std::string(buffer, n), position < size ? doc.substr(position, 16) : std::string()) << c.what;
    position = InternetSetFilePointer(o.url, -static_cast<LONG>(n), nullptr, FILE_CURRENT, 0);
  }
}

TEST_F(UrlOpen, SetFilePointerWithHighHalf) {
  Server& server = Start("http");
  Opened o;
  OpenUrl(o, server.Url("http", "/doc.pcx"), false);
  ASSERT_NE(o.url, nullptr);
  LONG high = -1;
  EXPECT_EQ(InternetSetFilePointer(o.url, -100, &high, FILE_END, 0), kDocSize - 100);
  EXPECT_EQ(high, 0);
  // Beyond 32 bits only with a high half to receive it.
  high = 1;
  EXPECT_EQ(InternetSetFilePointer(o.url, 7, &high, FILE_BEGIN, 0), 7u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(InternetSetFilePointer(o.url, 0x7FFFFFFF, nullptr, FILE_CURRENT, 0), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  high = -1;
  EXPECT_EQ(InternetSetFilePointer(o.url, -1, &high, FILE_BEGIN, 0), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  high = 0;
  EXPECT_EQ(InternetSetFilePointer(o.url, 3, &high, FILE_BEGIN, 0), 3u);
  char buffer[4];
  DWORD n = 0;
  ASSERT_TRUE(InternetReadFile(o.url, buffer, 4, &n));
  EXPECT_EQ(std::string(buffer, n), Pattern(kDocSize).substr(3, 4));
}

TEST_F(UrlOpen, FtpHandlesCannotBePositioned) {
  Server& server = Start("ftp");
  for (bool offline : {false, true}) {
    Opened o;
    OpenUrl(o, server.Url("ftp", "/doc.pcx"), offline);
    ASSERT_NE(o.url, nullptr) << o.error;
    char buffer[10];
    DWORD n = 0;
    ASSERT_TRUE(InternetReadFile(o.url, buffer, 10, &n));
    for (DWORD method : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
      EXPECT_EQ(InternetSetFilePointer(o.url, 0, nullptr, method, 0), INVALID_SET_FILE_POINTER);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_OPERATION));
    }
    // Reading goes on where it was.
    EXPECT_EQ(ReadRest(o.url), Pattern(kDocSize).substr(10));
  }
}

TEST_F(UrlOpen, DownloadBrokenOffLeavesNoEntry) {
  Server& server = Start("http");
  EXPECT_EQ(Get(server.Url("http", "/short"), false), Error(ERROR_INTERNET_CONNECTION_ABORTED));
  EXPECT_TRUE(CacheContents().empty());
  EXPECT_EQ(Get(server.Url("http", "/short"), true), Error(ERROR_FILE_NOT_FOUND));
}

TEST_F(UrlOpen, FailedDownloadKeepsTheEarlierEntry) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  ASSERT_EQ(unlink((Files() + "/doc.pcx").c_str()), 0);
  EXPECT_EQ(Get(url, false), Error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));
  EXPECT_EQ(CacheContents().size(), 2u);
}

// The open's error code, and the words of InternetGetLastResponseInfoW.
TEST_F(UrlOpen, ErrorStatusesAndMissingFilesFailSayingWhy) {
  Server& http = Start("http");
  Server& ftp = Start("ftp");
  Server& stopped = Start("http");
  const std::string refused = stopped.Url("http", "/doc.pcx");
  stopped.Stop();
  const struct {
    std::string url;
    DWORD error;
    const char* words;
  } cases[] = {
      {http.Url("http", "/missing.pcx"), ERROR_FILE_NOT_FOUND, "the server answered 404 File not found"},
      {http.Url("http", "/status/404"), ERROR_FILE_NOT_FOUND, "the server answered 404 Not Found"},
      {http.Url("http", "/status/410"), ERROR_FILE_NOT_FOUND, "the server answered 410 Gone"},
      {http.Url("http", "/status/401"), ERROR_ACCESS_DENIED, "the server answered 401 Unauthorized"},
      {http.Url("http", "/status/403"), ERROR_ACCESS_DENIED, "the server answered 403 Forbidden"},
      {http.Url("http", "/status/400"), ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server answered 400 Bad Request"},
      {http.Url("http", "/status/500"), ERROR_HTTP_INVALID_SERVER_RESPONSE,
       "the server answered 500 Internal Server Error"},
      {http.Url("http", "/status/503"), ERROR_HTTP_INVALID_SERVER_RESPONSE,
       "the server answered 503 Service Unavailable"},
      {refused, ERROR_INTERNET_CANNOT_CONNECT, "cannot connect: Connection refused"},
      {http.Url("http", "/short"), ERROR_INTERNET_CONNECTION_ABORTED,
       "the transfer broke off after 1000 of 100000 bytes"},
      {ftp.Url("ftp", "/missing.pcx"), ERROR_FILE_NOT_FOUND, "the server has no such file (it answered 550)"},
      {"ftp://alice:wrong@127.0.0.1:" + std::to_string(ftp.port()) + "/doc.pcx", ERROR_ACCESS_DENIED,
       "the server refused access (it answered 530)"},
      {"http://name.invalid/doc.pcx", ERROR_INTERNET_NAME_NOT_RESOLVED, "the host name could not be resolved"},
      {"gopher://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME, "not an http:, https: or ftp: URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.url, false), Error(c.error)) << c.url;
    EXPECT_EQ(LastResponse(), std::to_string(c.error) + ": " + c.words) << c.url;
  }
  EXPECT_EQ(Get(http.Url("http", "/missing.pcx"), true), Error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(LastResponse(), std::to_string(ERROR_FILE_NOT_FOUND) + ": not in the cache");
  // A successful open clears it.
  EXPECT_EQ(Get(http.Url("http", "/doc.pcx"), false), Pattern(kDocSize));
  EXPECT_EQ(LastResponse(), "0: ");
  EXPECT_EQ(CacheContents().size(), 2u);
}

// The words are the calling thread's, and come in a buffer of the caller's
// as InternetCombineUrlW's result does.
TEST_F(UrlOpen, LastResponseInfoIsPerThreadAndSized) {
  EXPECT_EQ(Get("http://127.0.0.1:9/a.pcx", true), Error(ERROR_FILE_NOT_FOUND));
  std::thread([] {
    EXPECT_EQ(LastResponse(), "0: ");
    EXPECT_EQ(Get("gopher://x/", false), Error(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
  }).join();
  DWORD error = 99, length = 0;
  EXPECT_FALSE(InternetGetLastResponseInfoW(&error, nullptr, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(length, sizeof("not in the cache"));
  std::vector<WCHAR> words(length);
  length -= 1;
  EXPECT_FALSE(InternetGetLastResponseInfoW(&error, words.data(), &length));
  EXPECT_EQ(length, sizeof("not in the cache"));
  EXPECT_TRUE(InternetGetLastResponseInfoW(&error, words.data(), &length));
  EXPECT_EQ(length, sizeof("not in the cache") - 1);
  EXPECT_EQ(Narrow(words.data()), "not in the cache");
  EXPECT_FALSE(InternetGetLastResponseInfoW(nullptr, words.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(InternetGetLastResponseInfoW(&error, words.data(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A dropped entry is fetched again by the next online open; a handle open on
// it reads on.
TEST_F(UrlOpen, DeletedCacheEntryIsFetchedAgain) {
  Server& server = Start("http");
  const std::string url = server.Url("http", "/doc.pcx");
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  Opened reader;
  OpenUrl(reader, url, true);
  ASSERT_NE(reader.url, nullptr);
  WriteFile(Files() + "/doc.pcx", "changed");
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));

  const WideString spelt = Wide("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/doc.pcx#p2");
  EXPECT_TRUE(DeleteUrlCacheEntryW(spelt.c_str()));
  EXPECT_TRUE(CacheContents().empty());
  EXPECT_EQ(Get(url, true), Error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadRest(reader.url), Pattern(kDocSize));
  EXPECT_EQ(Get(url, false), "changed");

  // Another URL's entry under the name stays; what is no URL is refused.
  const WideString other = Wide(server.Url("http", "/other.pcx"));
  EXPECT_FALSE(DeleteUrlCacheEntryW(other.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteUrlCacheEntryW(QOR_WIDE("file:///etc/hostname")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
  EXPECT_FALSE(DeleteUrlCacheEntryW(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Get(url, true), "changed");
}

// A resynchronizing open asks the server with the cached copy's validators:
// "not modified" keeps the copy (the server's file changed under the same
// ETag, and the old bytes are still read), a new ETag brings the new
// version, whose validator is kept in turn. A copy that came without a
// validator is kept without a request: the server may be gone. A copy with
// one cannot be checked without the server, and the open fails.
TEST_F(UrlOpen, ResynchronizingOpensAskTheServerWithTheCopysValidators) {
  Server& server = Start("http");
  WriteFile(Files() + "/doc.pcx.etag", "\"v1\"");
  const std::string tagged = server.Url("http", "/etag/doc.pcx");
  const std::string plain = server.Url("http", "/plain/doc.pcx");
  auto resync = [](const std::string& url) {
    HINTERNET session = OpenSession(false);
    const WideString wide = Wide(url);
    HINTERNET h = InternetOpenUrlW(session, wide.c_str(), nullptr, 0, INTERNET_FLAG_RESYNCHRONIZE, 0);
    const std::string got = h ? ReadRest(h) : "ERROR " + std::to_string(GetLastError());
    InternetCloseHandle(session);
    return got;
  };
  EXPECT_EQ(resync(tagged), Pattern(kDocSize));  // not cached yet: downloaded
  EXPECT_EQ(resync(plain), Pattern(kDocSize));
  WriteFile(Files() + "/doc.pcx", "changed");
  EXPECT_EQ(resync(tagged), Pattern(kDocSize));
  EXPECT_EQ(resync(plain), Pattern(kDocSize));
  WriteFile(Files() + "/doc.pcx.etag", "\"v2\"");
  EXPECT_EQ(resync(tagged), "changed");
  WriteFile(Files() + "/doc.pcx", "changed again");
  EXPECT_EQ(resync(tagged), "changed");
  // An open without the flag downloads as ever.
  EXPECT_EQ(Get(plain, false), "changed again");
  server.Stop();
  EXPECT_EQ(resync(plain), "changed again");
  EXPECT_EQ(resync(tagged), Error(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(Get(tagged, true), "changed");
  // No temporary file of the 304 answers is left.
  for (const std::string& name : CacheContents()) EXPECT_EQ(name.find(".part."), std::string::npos) << name;
}

TEST_F(UrlOpen, OtherSchemesAndMalformedUrlsFail) {
  const struct {
    const char* url;
    DWORD error;
  } cases[] = {
      {"file:///etc/hostname", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"mem:page.pcx", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"gopher://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"httpx://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"ftps://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"C:\\scans\\a.pcx", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"a.pcx", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http:g", ERROR_INTERNET_INVALID_URL},
      {"http://", ERROR_INTERNET_INVALID_URL},
      {"http:///a.pcx", ERROR_INTERNET_INVALID_URL},
      {"ftp://user@:21/a.pcx", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.url, false), Error(c.error)) << c.url;
    EXPECT_EQ(Get(c.url, true), Error(c.error)) << c.url;
  }
  // An unpaired surrogate is no URL either.
  HINTERNET session = OpenSession(false);
  const WCHAR bad[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'h', u'/', 0xD800, 0};
  EXPECT_EQ(InternetOpenUrlW(session, bad, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
  EXPECT_EQ(InternetOpenUrlW(session, nullptr, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  InternetCloseHandle(session);
  struct stat st;
  EXPECT_NE(stat(cache_.c_str(), &st), 0);
}

TEST_F(UrlOpen, SpellingsOfOneUrlShareAnEntry) {
  Server& http = Start("http");
  Server& ftp = Start("ftp");
  std::string port = std::to_string(http.port());
  ASSERT_EQ(Get("HTTP://127.0.0.1:" + port + "/doc.pcx", false), Pattern(kDocSize));
  for (std::string url : {"http://127.0.0.1:" + port + "/doc.pcx", "hTTp://127.0.0.1:" + port + "/doc.pcx#page2"})
    EXPECT_EQ(Get(url, true), Pattern(kDocSize)) << url;
  ASSERT_EQ(Get("FTP://127.0.0.1:" + std::to_string(ftp.port()) + "/doc.pcx", false), Pattern(kDocSize));
  EXPECT_EQ(Get(ftp.Url("ftp", "/doc.pcx"), true), Pattern(kDocSize));
  EXPECT_EQ(CacheContents().size(), 4u);
}

TEST_F(UrlOpen, SpacesAndNonAsciiCharactersAreEncoded) {
  Server& server = Start("http");
  WriteFile(Files() + "/a b \xC3\xA9.pcx", "accented");
  WideString url = Wide(server.Url("http", "/a b ")) + WCHAR(0x00E9) + QOR_WIDE(".pcx");
  HINTERNET session = OpenSession(false);
  HINTERNET h = InternetOpenUrlW(session, url.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(ReadRest(h), "accented");
  InternetCloseHandle(session);
}

TEST_F(UrlOpen, AgentAndHeadersAreSent) {
  Server& server = Start("http");
  WideString url = Wide(server.Url("http", "/request"));
  HINTERNET session = OpenSession(false);
  const WideString headers = QOR_WIDE("X-Qor-One: 1\r\nX-Qor-Two: two\r\n");
  HINTERNET h = InternetOpenUrlW(session, url.c_str(), headers.c_str(), static_cast<DWORD>(-1), 0, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  std::string request = ReadRest(h);
  EXPECT_NE(request.find("User-Agent: QorFile\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Qor-One: 1\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Qor-Two: two\r\n"), std::string::npos) << request;
  // A length shorter than the string cuts the headers there.
  h = InternetOpenUrlW(session, url.c_str(), headers.c_str(), 12, 0, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  request = ReadRest(h);
  EXPECT_NE(request.find("X-Qor-One: 1\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("X-Qor-Two"), std::string::npos) << request;
  InternetCloseHandle(session);

  // Without an agent there is no User-Agent line; one with a line break is
  // refused.
  session = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  h = InternetOpenUrlW(session, url.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(ReadRest(h).find("User-Agent"), std::string::npos);
  InternetCloseHandle(session);
  EXPECT_EQ(InternetOpenW(QOR_WIDE("a\r\nX-Evil: 1"), 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(UrlOpen, RedirectsAreFollowedAndCachedUnderTheFirstUrl) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/redirect/doc.pcx");
  EXPECT_EQ(Get(url, false), Pattern(kDocSize));
  server.Stop();
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));
}

TEST_F(UrlOpen, ProxySettingsOfTheSession) {
  Server& proxy = Start("http");
  const WideString url = QOR_WIDE("http://name.invalid/doc.pcx");
  const std::string proxied = "PROXIED GET http://name.invalid/doc.pcx HTTP/1.1";
  const WideString proxyName = Wide("127.0.0.1:" + std::to_string(proxy.port()));
  auto fetch = [&](HINTERNET session) {
    HINTERNET h = InternetOpenUrlW(session, url.c_str(), nullptr, 0, 0, 0);
    std::string result = h ? ReadRest(h) : Error(GetLastError());
    InternetCloseHandle(session);
    return result;
  };
  EXPECT_EQ(fetch(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PROXY, proxyName.c_str(), nullptr, 0)), proxied);
  const WideString perScheme = QOR_WIDE("ftp=127.0.0.1:9 http=") + proxyName;
  EXPECT_EQ(fetch(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PROXY, perScheme.c_str(), nullptr, 0)), proxied);
  EXPECT_EQ(
      fetch(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PROXY, proxyName.c_str(), QOR_WIDE("<local>; *.invalid"), 0)),
      Error(ERROR_INTERNET_NAME_NOT_RESOLVED));
  // The environment's proxy serves preconfigured sessions, never direct ones.
  ScopedEnv env("http_proxy", "http://" + Narrow(proxyName));
  ScopedEnv noProxy("no_proxy", std::nullopt);
  ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  EXPECT_EQ(fetch(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)), proxied);
  EXPECT_EQ(fetch(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)),
            Error(ERROR_INTERNET_NAME_NOT_RESOLVED));
}

TEST_F(UrlOpen, SessionArgumentsAreChecked) {
  EXPECT_EQ(InternetOpenW(nullptr, 2, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(InternetOpenW(nullptr, 0, nullptr, nullptr, INTERNET_FLAG_ASYNC), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(UrlOpen, HandlesAreCheckedAndSessionsCloseTheirUrls) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  HINTERNET session = OpenSession(true);
  WideString wide = Wide(url);
  HINTERNET first = InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0, 0);
  HINTERNET second = InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  char buffer[8];
  DWORD n = 0;
  EXPECT_FALSE(InternetReadFile(session, buffer, 8, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetSetFilePointer(session, 0, nullptr, FILE_BEGIN, 0), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetOpenUrlW(first, wide.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));

  ASSERT_TRUE(InternetCloseHandle(first));
  EXPECT_FALSE(InternetReadFile(first, buffer, 8, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ASSERT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetReadFile(second, buffer, 8, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  for (HINTERNET h : {first, second, session, static_cast<HINTERNET>(nullptr), static_cast<HINTERNET>(buffer)}) {
    EXPECT_FALSE(InternetCloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(UrlOpen, ConcurrentDownloadsOfOneUrl) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::string& result : results) threads.emplace_back([&url, &result] { result = Get(url, false, 1000); });
  for (std::thread& t : threads) t.join();
  for (const std::string& result : results) EXPECT_EQ(result, Pattern(kDocSize));
  // The last one to finish holds the entry; no temporary file stays.
  EXPECT_EQ(CacheContents().size(), 2u);
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));
}

TEST_F(UrlOpen, CacheDirectoryFollowsTheSettings) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  const std::string home = (scratch_ / "home").string(), xdg = (scratch_ / "xdg").string();
  const struct {
    const char* what;
    std::optional<std::string> setting, xdg, home;
    std::string dir;
  } cases[] = {
      {"setting", (scratch_ / "own").string(), xdg, home, (scratch_ / "own").string()},
      {"XDG", std::nullopt, xdg, home, xdg + "/qorpcx/inet"},
      {"relative XDG", std::string(""), std::string("relative"), home, home + "/.cache/qorpcx/inet"},
      {"home", std::nullopt, std::nullopt, home, home + "/.cache/qorpcx/inet"},
  };
  for (const auto& c : cases) {
    ScopedEnv setting("QORPCX_INET_CACHE", c.setting), x("XDG_CACHE_HOME", c.xdg), h("HOME", c.home);
    ASSERT_EQ(Get(url, false), Pattern(kDocSize)) << c.what;
    EXPECT_EQ(ListDir(c.dir).size(), 2u) << c.what;
    struct stat st;
    ASSERT_EQ(stat(c.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    RemoveTree(c.dir);
  }
}

TEST_F(UrlOpen, RecordOfAnotherUrlIsAMiss) {
  Server& server = Start("http");
  std::string url = server.Url("http", "/doc.pcx");
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  std::string record;
  for (const std::string& name : CacheContents()) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".url") == 0) record = cache_ + "/" + name;
  }
  ASSERT_FALSE(record.empty());
  EXPECT_NE(ReadFile(record).find(url), std::string::npos);
  WriteFile(record, "http://127.0.0.1/another.pcx\n");
  EXPECT_EQ(Get(url, true), Error(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));
}

TEST_F(UrlOpen, CredentialsNeverReachTheCacheInPlainText) {
  Server& server = Start("ftp");
  std::string port = std::to_string(server.port());
  std::string url = "ftp://alice:secret@127.0.0.1:" + port + "/doc.pcx";
  ASSERT_EQ(Get(url, false), Pattern(kDocSize));
  EXPECT_EQ(Get(url, true), Pattern(kDocSize));
  // Another user's view of the same path is another entry.
  EXPECT_EQ(Get("ftp://127.0.0.1:" + port + "/doc.pcx", true), Error(ERROR_FILE_NOT_FOUND));
  for (const std::string& name : CacheContents()) {
    std::string text = ReadFile(cache_ + "/" + name);
    EXPECT_EQ(text.find("alice"), std::string::npos) << name;
    EXPECT_EQ(text.find("secret"), std::string::npos) << name;
  }
}

TEST(WininetModule, LoadsByItsWin32NameAndExportsOnlyItsOperations) {
  HMODULE module = LoadLibraryW(QOR_WIDE("WININET"));
  ASSERT_NE(module, nullptr) << GetLastError();
  const char* names[] = {"InternetCombineUrlW",    "InternetOpenW",
                         "InternetOpenUrlW",       "InternetReadFile",
                         "InternetSetFilePointer", "InternetCloseHandle",
                         "InternetGetLastResponseInfoW", "DeleteUrlCacheEntryW"};
  for (const char* name : names) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  // The module the layer loads is the one this program links.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "InternetOpenW")), reinterpret_cast<void*>(&InternetOpenW));
  FreeLibrary(module);

  std::string command = "nm -D --defined-only '" WININET_FILE "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) exported.push_back(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  std::sort(exported.begin(), exported.end());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(exported, expected);
}

}  // namespace
