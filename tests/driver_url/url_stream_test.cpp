// URL streams through the driver's default I/O table, against loopback
// servers: opening by URL or relative to a base, reading, the library's
// seeks, the emulated "ftp:" seeks, the cache, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "tests/driver_url/url_site.h"

namespace {

using urltest::Bytes;
using urltest::Open;
using urltest::Pattern;
using urltest::Read;
using urltest::Slice;

class UrlStream : public ::testing::Test {
 protected:
  IOFns io = urltest::DefaultTable();
  urltest::Site site;
};

TEST_F(UrlStream, HttpReadsToTheEndAndRefusesWrites) {
  const Bytes data = Pattern(70000);
  site.Put("a.bin", data);
  int32_t h = Open(io, site.Url("http", "a.bin"), "", IO_READWRITE);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
  EXPECT_EQ(QOR_E_ACCESS, io.Write(h, "xyz", 3));
  Bytes rest;
  for (int32_t n = 1; n > 0;) {
    Bytes piece = Read(io, h, 32768, &n);
    ASSERT_GE(n, 0);
    rest.insert(rest.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(Slice(data, 100, data.size()), rest);
  EXPECT_EQ(0, io.Close(h));
}

TEST_F(UrlStream, HttpSeeksThroughTheLibrary) {
  URL_SKIP_WITHOUT_SET_POINTER();
  const Bytes data = Pattern(20000);
  site.Put("a.bin", data);
  int32_t h = Open(io, site.Url("http", "a.bin"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
  EXPECT_EQ(40, io.Seek(h, 40, IO_SEEK_SET));
  EXPECT_EQ(Slice(data, 40, 10), Read(io, h, 10));
  EXPECT_EQ(45, io.Seek(h, -5, IO_SEEK_CUR));
  EXPECT_EQ(Slice(data, 45, 5), Read(io, h, 5));
  EXPECT_EQ(20000, io.Seek(h, 0, IO_SEEK_END));
  EXPECT_TRUE(Read(io, h, 10).empty());
  EXPECT_EQ(19990, io.Seek(h, -10, IO_SEEK_END));
  EXPECT_EQ(Slice(data, 19990, 10), Read(io, h, 100));
  // Any origin but 1 and 2 is from the start; before the start fails.
  EXPECT_EQ(7, io.Seek(h, 7, 9));
  EXPECT_EQ(-1, io.Seek(h, -1, IO_SEEK_SET));
  EXPECT_EQ(0, io.Close(h));
}

// The scheme is recognised in any letter case, for each of the three.
TEST_F(UrlStream, SchemesInAnyLetterCase) {
  const Bytes data = Pattern(300);
  site.Put("c.bin", data);
  struct Case {
    const char* scheme;
    const char* written;
  };
  for (const Case& c : {Case{"http", "HTTP"}, Case{"http", "hTtP"}, Case{"ftp", "FTP"}, Case{"https", "HTTPS"}}) {
    std::string url = site.Url(c.scheme, "c.bin");
    if (url.empty()) {
      std::cout << "no " << c.scheme << " server in this build: " << c.written << " not tried\n";
      continue;
    }
    url.replace(0, std::string(c.scheme).size(), c.written);
    int32_t h = Open(io, url);
    ASSERT_GT(h, 0) << url;
    EXPECT_EQ(data, Read(io, h, 1000)) << url;
    io.Close(h);
  }
}

// A relative name is resolved against the base; with an "ftp:" base the
// stream restarts by the combined URL, which is what it keeps.
TEST_F(UrlStream, RelativeNamesResolveAgainstTheBase) {
  const Bytes data = Pattern(5000);
  site.Put("dir/sub/page.bin", data);
  struct Case {
    const char* scheme;
    const char* base;
    const char* name;
  };
  const Case cases[] = {
      {"http", "dir/sub/", "page.bin"},
      {"http", "dir/sub/index.html", "page.bin"},
      {"http", "dir/other/", "../sub/page.bin"},
      {"ftp", "dir/", "sub/page.bin"},
  };
  for (const Case& c : cases) {
    int32_t h = Open(io, c.name, site.Url(c.scheme, c.base));
    ASSERT_GT(h, 0) << c.base << " + " << c.name;
    EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
    if (std::string(c.scheme) == "ftp") {
      EXPECT_EQ(40, io.Seek(h, 40, IO_SEEK_SET));
      EXPECT_EQ(Slice(data, 40, 100), Read(io, h, 100));
    }
    io.Close(h);
  }
}

// A base that leads to nothing has no effect on a local name: it is opened
// as it was given.
TEST_F(UrlStream, LocalNameWithABase) {
  qortest::ScratchDir dir;
  const Bytes data = Pattern(64);
  const std::string path = qortest::Narrow(dir / "local.pcx");
  for (const std::string& base : {std::string("http://127.0.0.1:1/dir/"), site.Url("http", "nothing/")}) {
    qortest::WriteFileBytes(dir / "local.pcx", data);
    int32_t h = Open(io, path, base, IO_READWRITE);
    ASSERT_GT(h, 0) << base;
    EXPECT_EQ(data, Read(io, h, 100));
    // A local file, so it can be written.
    EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_SET));
    EXPECT_EQ(0, io.Write(h, "w", 1));
    io.Close(h);
    EXPECT_EQ('w', qortest::ReadFileBytes(dir / "local.pcx")[0]);
  }
}

TEST_F(UrlStream, UnobtainableUrlsAreLocalPathsThatDoNotOpen) {
  const std::string names[] = {
      site.Url("http", "missing.bin"),
      site.Url("ftp", "missing.bin"),
      "http://127.0.0.1:1/refused.bin",
  };
  for (const std::string& name : names) {
    if (RunningUnderWine() && name == names[0]) {
      std::cout << "Wine's internet library opens an http error status as the resource: " << name << " not tried\n";
      continue;
    }
    EXPECT_EQ(QOR_E_OPEN, Open(io, name)) << name;
  }
}

// A URL must fit the record's 260 characters whole: the record reopens by
// it, and a shortened one would name another resource.
TEST_F(UrlStream, UrlsLongerThanTheRecordAreRefused) {
  const std::string prefix = site.Url("http", "");
  const size_t room = 259 - prefix.size();
  const std::string fits(room, 'f');
  site.Put(fits, Pattern(10));
  int32_t h = Open(io, prefix + fits);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Pattern(10), Read(io, h, 100));
  io.Close(h);

  const std::string over(room + 1, 'o');
  EXPECT_EQ(QOR_E_RESOURCE, Open(io, prefix + over));
  EXPECT_EQ(QOR_E_RESOURCE, Open(io, over, prefix));
  // Longer than the library's combining buffer: no URL comes of it, and the
  // name is too long for a local path as well.
  EXPECT_EQ(QOR_E_RESOURCE, Open(io, prefix + std::string(1100, 'x')));
}

TEST_F(UrlStream, FtpRefusesWrites) {
  site.Put("w.bin", Pattern(50));
  int32_t h = Open(io, site.Url("ftp", "w.bin"), "", IO_READWRITE);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_ACCESS, io.Write(h, "abc", 3));
  EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_CUR));
  EXPECT_EQ(Pattern(50), Read(io, h, 100));
  EXPECT_EQ(0, io.Close(h));
}

// One step of an emulated seek on an "ftp:" stream: the result expected
// (plus the stream's size when `plusSize`), then a read of 50 bytes that
// must come from there.
struct SeekStep {
  const char* what;
  int32_t offset;
  int32_t origin;
  int32_t expected;
  bool plusSize = false;
};

// Runs the steps from where the stream stands; each step starts where the
// one before it landed.
void RunSteps(const IOFns& io, int32_t h, const Bytes& data, const std::vector<SeekStep>& steps) {
  const int32_t size = static_cast<int32_t>(data.size());
  for (const SeekStep& step : steps) {
    const int32_t expected = step.expected + (step.plusSize ? size : 0);
    const int32_t before = io.Seek(h, 0, IO_SEEK_CUR);
    const int32_t r = io.Seek(h, step.offset, step.origin);
    ASSERT_EQ(expected, r) << step.what;
    if (r < 0) {
      EXPECT_EQ(before, io.Seek(h, 0, IO_SEEK_CUR)) << step.what << ": a refused seek moves nothing";
      continue;
    }
    EXPECT_EQ(Slice(data, static_cast<size_t>(r), 50), Read(io, h, 50)) << step.what;
    ASSERT_EQ(r, io.Seek(h, -std::min(50, size - r), IO_SEEK_CUR)) << step.what;
  }
}

class FtpSeek : public UrlStream, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FtpSeek, EmulatedByReading) {
  const int32_t size = GetParam();
  const Bytes data = Pattern(static_cast<size_t>(size));
  site.Put("f.bin", data);
  int32_t h = Open(io, site.Url("ftp", "f.bin"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
  EXPECT_EQ(std::min(size, 100), io.Seek(h, 0, IO_SEEK_CUR));
  const int32_t at40 = std::min(40, size);
  const int32_t at30 = std::min(30, size);
  const int32_t back = std::min(10, at30);
  const int32_t tail = std::min(20, size);
  RunSteps(io, h, data,
           {
               {"forward by restarting", at40, IO_SEEK_SET, at40},
               {"back to the start", 0, IO_SEEK_SET, 0},
               {"ahead by an offset", 30, IO_SEEK_CUR, at30},
               {"back by an offset", -back, IO_SEEK_CUR, at30 - back},
               {"end, learning the size", 0, IO_SEEK_END, 0, true},
               {"past the end from the end", 10, IO_SEEK_END, 0, true},
               {"back from the known end", -tail, IO_SEEK_END, -tail, true},
               {"absolute beyond the end", size + 5000, IO_SEEK_SET, 0, true},
               {"any other origin is absolute", std::min(size, 3), 7, std::min(size, 3)},
               {"before the start", -1, IO_SEEK_SET, -1},
               {"back past the start", -(size + 1), IO_SEEK_END, -1},
               {"back past the start by an offset", -(std::min(size, 3) + 1), IO_SEEK_CUR, -1},
           });
  EXPECT_EQ(0, io.Close(h));
}

// The first seek from the end learns the size however it is asked.
TEST_P(FtpSeek, FirstSeekFromTheEnd) {
  const int32_t size = GetParam();
  const Bytes data = Pattern(static_cast<size_t>(size));
  site.Put("e.bin", data);
  const int32_t tail = std::min(size, 5);
  const std::vector<SeekStep> firsts = {
      {"end", 0, IO_SEEK_END, 0, true},
      {"past the end", 100, IO_SEEK_END, 0, true},
      {"back from the end", -tail, IO_SEEK_END, -tail, true},
      {"absolute beyond the end", size + 1, IO_SEEK_SET, 0, true},
  };
  for (const SeekStep& first : firsts) {
    int32_t h = Open(io, site.Url("ftp", "e.bin"));
    ASSERT_GT(h, 0);
    RunSteps(io, h, data, {first, {"then back to the start", 0, IO_SEEK_SET, 0}});
    io.Close(h);
  }
  // Before the start: refused once the size is learned, which it then stays.
  int32_t h = Open(io, site.Url("ftp", "e.bin"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(-1, io.Seek(h, -(size + 1), IO_SEEK_END));
  EXPECT_EQ(size - tail, io.Seek(h, -tail, IO_SEEK_END));
  EXPECT_EQ(Slice(data, static_cast<size_t>(size - tail), 50), Read(io, h, 50));
  io.Close(h);
}

// Around the 8192-byte chunks of the emulation.
INSTANTIATE_TEST_SUITE_P(Sizes, FtpSeek, ::testing::Values(1, 100, 8191, 8192, 16384, 20000));

TEST_F(UrlStream, FtpStreamWhoseRestartFailsStopsReading) {
  URL_SKIP_UNLESS_OWNED(site);
  const Bytes data = Pattern(1000);
  site.Put("r.bin", data);
  int32_t h = Open(io, site.Url("ftp", "r.bin"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
  // A restart is served from the cache, which no longer has the resource.
  site.StopServers();
  site.ClearCache();
  EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_SET));
  int32_t r = 0;
  Read(io, h, 10, &r);
  EXPECT_EQ(-1, r);
  EXPECT_EQ(0, io.Seek(h, 50, IO_SEEK_SET));
  EXPECT_EQ(QOR_E_ACCESS, io.Write(h, "x", 1));
  EXPECT_EQ(0, io.Close(h));
}

// A resource is fetched once; later opens and restarts come from the cache.
TEST_F(UrlStream, LaterOpensAreServedFromTheCache) {
  URL_SKIP_WITHOUT_OFFLINE();
  URL_SKIP_UNLESS_OWNED(site);
  const Bytes data = Pattern(40000);
  site.Put("k.bin", data);
  const std::string urls[] = {site.Url("http", "k.bin"), site.Url("ftp", "k.bin")};
  for (const std::string& url : urls) {
    int32_t h = Open(io, url);
    ASSERT_GT(h, 0);
    io.Close(h);
  }
  const std::string neverFetched = site.Url("http", "other.bin");
  site.Put("other.bin", data);
  site.StopServers();
  for (const std::string& url : urls) {
    int32_t h = Open(io, url);
    ASSERT_GT(h, 0) << url;
    EXPECT_EQ(Slice(data, 0, 100), Read(io, h, 100));
    EXPECT_EQ(30000, io.Seek(h, 30000, IO_SEEK_SET));
    EXPECT_EQ(Slice(data, 30000, 100), Read(io, h, 100));
    EXPECT_EQ(10, io.Seek(h, 10, IO_SEEK_SET));
    EXPECT_EQ(Slice(data, 10, 100), Read(io, h, 100));
    io.Close(h);
  }
  EXPECT_EQ(QOR_E_OPEN, Open(io, neverFetched));
}

}  // namespace
