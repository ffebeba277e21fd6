// A host library older than 51.180, or with version information that holds
// no usable FileVersion: every format query shows the warning again and
// fails. This program runs beside the variant QOR_HOST_VARIANT names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/driver_formats/format_expect.h"

namespace {

using qortest::Arg;
using qortest::T;

// Checks how the driver refuses a host library it finds too old or without a usable version. The
// build sets QOR_HOST_VARIANT, ExpectedText picks the matching warning from kVariants, and the
// single test sends every kind of format query twice while a recorder collects the boxes. Each
// query must fail, leave the caller's name and tag buffers alone and add one box, so the refusal
// is neither remembered silently nor shown just once.
struct Variant {
  const char* name;
  const char* text;
};

const Variant kVariants[] = {
    {"v51_179",
     "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
     "It requires a QORTIFF library of version 51.180 or newer.\n"
     "The loaded version of QORTIFF is version 51.179.\n"
     "You may receive this warning for other file drivers also."},
    {"v50_999",
     "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
     "It requires a QORTIFF library of version 51.180 or newer.\n"
     "The loaded version of QORTIFF is version 50.999.\n"
     "You may receive this warning for other file drivers also."},
    {"v0_5",
     "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
     "It requires a QORTIFF library of version 51.180 or newer.\n"
     "The loaded version of QORTIFF is version 0.5.\n"
     "You may receive this warning for other file drivers also."},
    // An empty translation list, or an empty FileVersion.
    {"notranslation",
     "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
     "It requires a QORTIFF library of version 51.180 or newer.\n"
     "The loaded version of QORTIFF has no version information.\n"
     "You may receive this warning for other file drivers also."},
    {"emptyversion",
     "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
     "It requires a QORTIFF library of version 51.180 or newer.\n"
     "The loaded version of QORTIFF has no version information.\n"
     "You may receive this warning for other file drivers also."},
};

const char* ExpectedText() {
  for (const Variant& v : kVariants) {
    if (std::strcmp(v.name, QOR_HOST_VARIANT) == 0) return v.text;
  }
  // A variant missing from the table ends the test at the ASSERT_NE in the caller, before a query
  // is made.
  return nullptr;
}

TEST(TooOldHost, EveryQueryWarnsAgainAndFails) {
  const char* expected = ExpectedText();
  ASSERT_NE(nullptr, expected) << QOR_HOST_VARIANT;
  qortest::MessageBoxRecorder recorder(qortest::DriverHandle());

  char name[64] = "untouched";
  WCHAR wide[64] = {};
  const int32_t words0 = -7;
  int32_t words[kKindWords] = {words0};
  size_t shown = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint16_t out = 77;
    EXPECT_EQ(0, T().GetFormatCount(QORT_COUNT_ALL_KINDS, 0, &out));
    EXPECT_EQ(0, out);
    EXPECT_EQ(0, T().GetFormatCount(0, 0, nullptr));
    EXPECT_EQ(QOR_E_HOST_TOO_OLD, T().GetFormatName(0, 0, Arg(name), sizeof name, Arg(words)));
    EXPECT_EQ(QOR_E_HOST_TOO_OLD, T().GetFormatNameW(0, 0, Arg(wide), 64, Arg(words)));
    shown += 4;
    ASSERT_EQ(shown, recorder.boxes().size());
  }
  EXPECT_STREQ("untouched", name);
  EXPECT_EQ(0, wide[0]);
  EXPECT_EQ(words0, words[0]);
  for (const qortest::ShownBox& box : recorder.boxes()) {
    EXPECT_EQ(expected, box.text);
    EXPECT_EQ(qortest::kWarningCaption, box.caption);
    EXPECT_EQ(0x30u, box.type) << "MB_OK | MB_ICONEXCLAMATION";
    EXPECT_TRUE(box.ownerless);
  }

  // The filter list does not depend on the host library.
  char filters[64] = {};
  EXPECT_EQ(0, T().GetName(filters));
  EXPECT_EQ(0, std::memcmp(filters, qortest::kFilterList, 44));
  EXPECT_EQ(shown, recorder.boxes().size());
}

}  // namespace
