// A host's Write may answer success with any value that is not negative
// (the byte count, say). Every edit through such a table gives the results
// and the file that a table answering 0 gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/fake_io.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::DcxFile;
using qortest::Doc;
using qortest::FakeIO;
using qortest::PageShape;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::T;
using qortest::WritePage;

// Each edit of a document runs through a fake host whose Write first answers 0 and then several
// other non-negative values, and the results and final file must match. The edits are plain
// functions that append each result to a list, so a run can be compared step by step. The fake
// host is one shared object, so every run resets it before setting its answer and starting file.
PageShape Shape(int32_t bits, int32_t samples, int32_t photometric) {
  PageShape shape;
  shape.bits = bits;
  shape.samples = samples;
  shape.photometric = photometric;
  return shape;
}

// Coded data of an 8-pixel, 2-line page of that kind: literal bytes only.
Bytes Coded(const PageShape& shape) {
  // Each plane's line is rounded up to an even number of bytes. For 8 pixels, 1 bit gives 23 / 16
  // * 2 = 2 bytes and 8 bits give 79 / 16 * 2 = 8, or 24 with three samples.
  size_t lineBytes = static_cast<size_t>((8 * shape.bits + 15) / 16 * 2) * static_cast<size_t>(shape.samples);
  Bytes coded(lineBytes * 2);
  // In PCX coding a byte of 0xC0 or more starts a run. Staying below that makes each byte stand
  // for itself, so the coded and decoded lengths are equal.
  for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<uint8_t>((i * 29) % 0xC0);
  return coded;
}

// An edit: the document it starts from (none: created), and what it does.
struct Edit {
  const char* name;
  int32_t format;
  Bytes start;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they need
  // comes through the two arguments.
  void (*run)(PcxDoc* doc, std::vector<int32_t>* results);
};

void WriteKinds(PcxDoc* doc, std::vector<int32_t>* results, std::vector<PageShape> shapes) {
  int32_t number = 1;
  for (const PageShape& shape : shapes)
    results->push_back(WritePage(doc, number++, PAGE_OPEN_NEW, shape, Coded(shape)));
}

struct Outcome {
  std::vector<int32_t> results;  // every entry point's result, then QorPcxError
  Bytes file;
};

Outcome RunEdit(const Edit& edit, int32_t writeResult) {
  FakeIO& fake = FakeIO::Get();
  fake.Reset(IO_VERSION_WIDE);
  fake.writeResult = writeResult;
  // An edit with no starting bytes gets no file entry here, which leaves the creation to the
  // driver.
  if (!edit.start.empty()) fake.files["f"].data = edit.start;
  Outcome out;
  {
    Doc doc;
    // The table and the tags must be in place before DocOpen, which takes the name, format and
    // mode from them.
    T().SetIOFns(doc, &fake.table);
    qortest::SetName(doc.tags(), "f");
    qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, edit.format);
    qortest::SetLong(doc.tags(), TAG_OPEN_MODE, DOC_CREATE | IO_READWRITE);
    out.results.push_back(T().DocOpen(doc));
    edit.run(doc, &out.results);
    out.results.push_back(doc.Close());
    // Asked after Close, so an error left by closing is recorded as well.
    out.results.push_back(doc.Error());
  }
  // Read only after the block above has destroyed the Doc, so that the bytes are those left when
  // the document is gone.
  out.file = fake.files["f"].data;
  return out;
}

std::vector<Bytes> Pages(int count) {
  std::vector<Bytes> pages;
  for (int p = 0; p < count; ++p) {
    PcxLayout layout;
    layout.bits = 1;
    // Widths of 16, 24 and 32 for three pages make them differ, so a mix-up of pages shows in the
    // file comparison.
    layout.width = static_cast<int16_t>(16 + 8 * p);
    pages.push_back(PcxFile(layout));
  }
  return pages;
}

const Edit kEdits[] = {
    {"pcx_gray8", FORMAT_PCX, {}, [](PcxDoc* d, std::vector<int32_t>* r) { WriteKinds(d, r, {Shape(8, 1, 1)}); }},
    {"pcx_palette8", FORMAT_PCX, {}, [](PcxDoc* d, std::vector<int32_t>* r) { WriteKinds(d, r, {Shape(8, 1, 3)}); }},
    {"pcx_binary", FORMAT_PCX, {}, [](PcxDoc* d, std::vector<int32_t>* r) { WriteKinds(d, r, {Shape(1, 1, 1)}); }},
    {"pcx_rewritten_shorter", FORMAT_PCX, PcxFile(PcxLayout{}),
     [](PcxDoc* d, std::vector<int32_t>* r) {
       PageShape shape = Shape(1, 1, 1);
       r->push_back(WritePage(d, 1, PAGE_OPEN_REPLACE, shape, Coded(shape)));
     }},
    {"dcx_three_kinds",
     FORMAT_DCX,
     {},
     [](PcxDoc* d, std::vector<int32_t>* r) {
       WriteKinds(d, r, {Shape(1, 1, 1), Shape(8, 1, 3), Shape(8, 3, 2)});
     }},
    {"dcx_replace_then_delete", FORMAT_DCX, DcxFile(Pages(3)),
     [](PcxDoc* d, std::vector<int32_t>* r) {
       PageShape shape = Shape(8, 1, 1);
       // Page 2 is replaced before page 1 is deleted, while the page numbers are still those of
       // the starting file.
       r->push_back(WritePage(d, 2, PAGE_OPEN_REPLACE, shape, Coded(shape)));
       r->push_back(T().DocPageDelete(d, 1, 1));
     }},
    {"dcx_delete_and_compact", FORMAT_DCX, DcxFile(Pages(3)),
     [](PcxDoc* d, std::vector<int32_t>* r) {
       r->push_back(T().DocPageDelete(d, 1, 1));
       PcxPage* page = nullptr;
       r->push_back(T().PageOpen(d, &page, 1, PAGE_OPEN_COMPACT));
       // The close adds a result only if the page opened. A run where it did not has a shorter
       // list and fails the comparison.
       if (page != nullptr) r->push_back(T().PageClose(page));
     }},
};

class WriteResults : public ::testing::TestWithParam<Edit> {};

TEST_P(WriteResults, AnyNonNegativeWriteResultIsSuccess) {
  const Edit& edit = GetParam();
  const Outcome reference = RunEdit(edit, 0);
  // Without this check, an edit that failed the same way in every run would compare equal and
  // pass.
  for (int32_t v : reference.results) ASSERT_GE(v, 0) << "the edit itself fails";
  // The last value is the largest int32_t, which would overflow if the driver added anything to
  // it.
  for (int32_t writeResult : {FakeIO::kByteCount, 1, 769, 0x7FFFFFFF}) {
    const Outcome got = RunEdit(edit, writeResult);
    EXPECT_EQ(reference.results, got.results) << "Write answering " << writeResult;
    EXPECT_EQ(reference.file, got.file) << "Write answering " << writeResult;
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, WriteResults, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

}  // namespace
