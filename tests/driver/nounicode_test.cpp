// A host library without QortTagUnicodeGetCount: 16-bit file names cannot
// be read, now and at every later attempt in the process; narrow names
// still work. This program runs against that library.
#include <gtest/gtest.h>

#include "tests/support/driver_host.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Doc;
using qortest::T;

TEST(NoUnicodeCount, WideNamesFailNowAndLater) {
  ASSERT_TRUE(qortest::Driver().ok());
  HMODULE host = GetModuleHandleA("qortiffn.dll");
  ASSERT_NE(nullptr, host);
  ASSERT_EQ(nullptr, GetProcAddress(host, "QortTagUnicodeGetCount")) << "not the library without it";

  qortest::ScratchDir dir;
  qortest::WriteFileBytes(dir / "p.pcx", qortest::PcxFile(qortest::PcxLayout{}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Doc doc;
    qortest::SetWideName(doc.tags(), qortest::Wide(dir / "p.pcx"));
    EXPECT_EQ(QOR_E_NO_FUNCTION, T().DocOpen(doc)) << attempt;
    EXPECT_EQ(QOR_E_NO_FUNCTION, doc.Error());
  }
  Doc narrow;
  EXPECT_EQ(0, narrow.Open(dir / "p.pcx", FORMAT_PCX, IO_READ));
  EXPECT_EQ(1, narrow.PageCount());
}

}  // namespace
