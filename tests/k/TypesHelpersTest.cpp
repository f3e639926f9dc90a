/*
 * Tests GUID text conversion, trimming, length and case helpers, substring search, the RTTI
 * type-name table and ISO 8601 parsing into UTC. The table-driven tests use an empty Expected to
 * mean the text must be refused with EConvertError.
 */
#include <gtest/gtest.h>

#include "k/common/Iso8601.h"
#include "k/common/TypesHelpers.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

using k::TGUID;

namespace {
const std::string kNullText = "{00000000-0000-0000-0000-000000000000}";
const std::string kSourceGuid = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
}  // namespace

// The text is always 38 characters: two braces, 32 hex digits and four hyphens, each field
// zero-padded (0x00ff prints as 00FF).
TEST(KTypesHelpers, GuidTextsAreBracedAndUpperCase) {
  EXPECT_EQ(k::GuidToText(TGUID{}), kNullText);
  EXPECT_EQ(k::GuidToText(TGUID{}).size(), 38u);
  TGUID g{0xabcdef01, 0xc0fe, 0x00ff, {0xca, 0xfe, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0f}};
  EXPECT_EQ(k::GuidToText(g), "{ABCDEF01-C0FE-00FF-CAFE-01020304050F}");
  EXPECT_EQ(k::GuidAsText(g), k::GuidToText(g));
}

// Text that is empty or only whitespace gives the null GUID. Lower case is accepted, and braces
// are optional but must come in pairs. Surrounding spaces, missing hyphens and a non-hex digit are
// refused.
TEST(KTypesHelpers, ToGUID) {
  struct TCase {
    std::string Text;
    std::string Expected;  // "" when the text must be refused
  } cases[] = {
      {"", kNullText},
      {"   ", kNullText},
      {"\t\r\n", kNullText},
      {"1afe31e5-e18c-4fce-ae93-1d378a4d44c5", kSourceGuid},
      {"{1afe31e5-e18c-4fce-ae93-1d378a4d44c5}", kSourceGuid},
      {kSourceGuid, kSourceGuid},
      {" 1afe31e5-e18c-4fce-ae93-1d378a4d44c5", ""},
      {"1afe31e5-e18c-4fce-ae93-1d378a4d44c5 ", ""},
      {"{1afe31e5-e18c-4fce-ae93-1d378a4d44c5", ""},
      {"1afe31e5e18c4fceae931d378a4d44c5", ""},
      {"1afe31e5-e18c-4fce-ae93-1d378a4d44cg", ""},
      {"not a guid", ""},
  };
  for (auto& c : cases) {
    if (c.Expected.empty()) {
      try {
        k::ToGUID(c.Text);
        ADD_FAILURE() << "accepted: " << c.Text;
      } catch (const platform::EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a valid GUID value"), std::string::npos);
      }
    } else {
      EXPECT_EQ(k::GuidToText(k::ToGUID(c.Text)), c.Expected) << c.Text;
    }
  }
  // The conversion error names the text.
  try {
    k::ToGUID("xyz");
  } catch (const platform::EConvertError& e) {
    // The message wraps the text in braces before quoting it, so "xyz" appears as '{xyz}'.
    EXPECT_STREQ(e.what(), "'{xyz}' is not a valid GUID value");
  }
}

// Trim strips control characters such as \x01 and \x1f as well as whitespace. Length counts UTF-16
// units, so a four-byte UTF-8 character counts as 2. LowerCase lowers Latin, Greek and Cyrillic
// letters and leaves that character unchanged.
TEST(KTypesHelpers, TrimIsEmptyLengthLowerCase) {
  EXPECT_EQ(k::Trim("\tbook\r\n"), "book");
  EXPECT_EQ(k::Trim("\tbook\r\n", true), "book");
  EXPECT_EQ(k::Trim(" \x01 a b \x1f"), "a b");
  EXPECT_EQ(k::Trim("   "), "");
  EXPECT_TRUE(k::IsEmpty("\t\n"));
  EXPECT_TRUE(k::IsEmpty(""));
  EXPECT_FALSE(k::IsEmpty(" x "));
  EXPECT_EQ(k::Length("abc"), 3u);
  EXPECT_EQ(k::Length("åäö"), 3u);
  EXPECT_EQ(k::Length("\xF0\x9F\x93\x80"), 2u);  // one character outside the basic plane
  EXPECT_EQ(k::LowerCase("ÅÄÖ ABC Σ Д"), "åäö abc σ д");
  EXPECT_EQ(k::LowerCase("\xF0\x9F\x93\x80x"), "\xF0\x9F\x93\x80x");
}

// Matching ignores case ("öLAND" is found). A whitespace-only Sub matches like an empty one, but a
// Sub with other characters is matched as given, so " y" is not found in "xyz".
TEST(KTypesHelpers, Contains) {
  struct TCase {
    std::string Text, Sub;
    bool Expected;
  } cases[] = {
      {"", "", true},        {"", "   ", true},       {"abc", "\t", true},   {"XYZ", "y", true},
      {"xyz", " y", false},  {"Hestra Öland", "öLAND", true},              {"abc", "abcd", false},
      {"", "a", false},      {"a b", " b", true},
  };
  for (auto& c : cases) EXPECT_EQ(k::Contains(c.Text, c.Sub), c.Expected) << "'" << c.Text << "' '" << c.Sub << "'";
}

// Keys are case-sensitive: "string" is present but "String" is not.
TEST(KTypesHelpers, TypeNames) {
  const auto& names = k::RttiTypeNames();
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(names.at("TGUID"), k::TCommonRttiTypeEnum::ctypGuid);
  EXPECT_EQ(names.at("Double"), k::TCommonRttiTypeEnum::ctypFloat);
  EXPECT_EQ(names.at("string"), k::TCommonRttiTypeEnum::ctypString);
  EXPECT_EQ(names.count("String"), 0u);
}

// An offset is removed to give UTC: 16:07 at +02:00 becomes 14:07, and +0100 or -01 can move the
// result into the previous or next day. Text without a zone is read as UTC, a date alone means
// midnight, and the compact form without separators is accepted. An impossible day or hour, a
// leading space and an empty text are refused.
TEST(KIso8601, TextsReadAsUtc) {
  struct TCase {
    std::string Text;
    std::string Expected;  // "" when the text must be refused
  } cases[] = {
      {"2024-03-05T14:07:09Z", "2024-03-05 14:07:09.000"},
      {"2024-03-05T14:07:09.123Z", "2024-03-05 14:07:09.123"},
      {"2024-03-05T14:07:09.5", "2024-03-05 14:07:09.500"},
      {"2024-03-05T16:07:09+02:00", "2024-03-05 14:07:09.000"},
      {"2024-03-05T00:30:00+0100", "2024-03-04 23:30:00.000"},
      {"2024-03-05T23:30:00-01", "2024-03-06 00:30:00.000"},
      {"2024-03-05 14:07", "2024-03-05 14:07:00.000"},
      {"2024-03-05", "2024-03-05 00:00:00.000"},
      {"20240305T140709Z", "2024-03-05 14:07:09.000"},
      {"2024-02-30T00:00:00Z", ""},
      {"2024-03-05T25:00:00Z", ""},
      {"yesterday", ""},
      {" 2024-03-05", ""},
      {"", ""},
  };
  for (auto& c : cases) {
    if (c.Expected.empty()) {
      EXPECT_THROW(k::ISO8601ToUTC(c.Text), platform::EConvertError) << c.Text;
    } else {
      EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", k::ISO8601ToUTC(c.Text)), c.Expected) << c.Text;
    }
  }
}
