// Documents opened by URL through the driver's entry points: a DCX served
// over http and ftp, named in full or relative to TAG_BASE_LOCATION, reads
// its directory and its pages' data as a local file would.
#include <gtest/gtest.h>

#include "tests/driver_url/url_site.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::Doc;
using qortest::T;

struct DocCase {
  const char* scheme;
  bool relative;  // name relative to TAG_BASE_LOCATION
};

class UrlDocument : public ::testing::TestWithParam<DocCase> {};

TEST_P(UrlDocument, DcxPagesReadBack) {
  const DocCase c = GetParam();
  if (std::string(c.scheme) == "http") URL_SKIP_WITHOUT_SET_POINTER();
  urltest::Site site;
  // Two fax pages; the second's lines are 38 bytes, coded as literals
  // (bytes below 0xC0 stand for themselves).
  qortest::PcxLayout small;
  small.bits = 1;
  qortest::PcxLayout wide = small;
  wide.width = 300;
  wide.height = 40;
  Bytes coded = urltest::Pattern(38 * 40);
  for (uint8_t& b : coded) b &= 0x3F;
  site.Put("docs/fax.dcx", qortest::DcxFile({qortest::PcxFile(small), qortest::PcxFile(wide, coded)}));

  Doc doc;
  const WideString base = urltest::Wide(site.Url(c.scheme, "docs/"));
  const WideString name = c.relative ? WideString(QOR_WIDE("fax.dcx")) : base + QOR_WIDE("fax.dcx");
  qortest::SetWideName(doc.tags(), name);
  if (c.relative) qortest::SetLong(doc.tags(), TAG_BASE_LOCATION, reinterpret_cast<TagValue>(base.c_str()));
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
  ASSERT_EQ(0, T().DocOpen(doc)) << doc.Error();
  EXPECT_EQ(2, doc.PageCount());
  Bytes out;
  ASSERT_EQ(0, qortest::ReadPageData(doc, 2, &out, 1000));
  EXPECT_EQ(coded, out);
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &out));
  EXPECT_EQ(Bytes(4, 0x01), out);
  EXPECT_EQ(0, doc.Close());
}

INSTANTIATE_TEST_SUITE_P(Names, UrlDocument,
                         ::testing::Values(DocCase{"http", false}, DocCase{"http", true}, DocCase{"ftp", false},
                                           DocCase{"ftp", true}),
                         [](const ::testing::TestParamInfo<DocCase>& info) {
                           return std::string(info.param.scheme) + (info.param.relative ? "Relative" : "Full");
                         });

}  // namespace
