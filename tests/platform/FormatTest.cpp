/*
 * Checks platform::Format, a printf-like formatter over a vector of Variant arguments, against a
 * table of patterns and expected texts. It then checks the errors Format raises, its output for
 * very wide or precise directives, and the Variant and exception-name helpers. Hex is written in
 * upper case, %g switches to E notation for very large and very small values, and %n groups
 * thousands, all as the table shows.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/Exception.h"
#include "platform/Format.h"

using platform::Format;
using platform::Variant;

struct FormatCase {
  const char* pattern;
  std::vector<Variant> args;
  const char* expected;
};

// gtest calls PrintTo to name a parameter, so a failing row shows its pattern.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, Formats) {
  const auto& c = GetParam();
  EXPECT_EQ(Format(c.pattern, c.args), c.expected) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatTable,
    ::testing::Values(
        FormatCase{"Count: %d", {5}, "Count: 5"},
        FormatCase{"%.2d-%.3d", {5, 42}, "05-042"},
        FormatCase{"%.4d-%.2d-%.2dT%.2d", {2024, 3, 5, 14}, "2024-03-05T14"},
        FormatCase{"%.3d", {-5}, "-005"},
        FormatCase{"%d", {std::int64_t(-9000000000)}, "-9000000000"},
        FormatCase{"%u", {42u}, "42"},
        FormatCase{"%x", {255}, "FF"},
        FormatCase{"[%5d|%-5d]", {42, 42}, "[   42|42   ]"},
        FormatCase{"%s=%s", {"a", "b"}, "a=b"},
        FormatCase{"%.2s", {"abcdef"}, "ab"},
        FormatCase{"%1:s %0:s", {"world", "hello"}, "hello world"},
        FormatCase{"%*d", {4, 7}, "   7"},
        FormatCase{"100%%", {}, "100%"},
        FormatCase{"(%d ms)", {15}, "(15 ms)"},
        FormatCase{"%g", {0.5}, "0.5"},
        FormatCase{"%g", {static_cast<double>(0.1f)}, "0.100000001490116"},
        FormatCase{"%g", {1e20}, "1E20"},
        FormatCase{"%g", {0.000001}, "1E-6"},
        FormatCase{"%g", {12.5}, "12.5"},
        FormatCase{"%g", {0.0}, "0"},
        FormatCase{"%f", {1.5}, "1.50"},
        FormatCase{"%.1f", {-0.04}, "0.0"},
        FormatCase{"%n", {1234567.891}, "1,234,567.89"},
        FormatCase{"%e", {1.5}, "1.50000000000000E+000"},
        FormatCase{"%s", {"%d in a value"}, "%d in a value"}));

TEST(Format, MismatchedArgumentRaisesConvertError) {
  struct Bad {
    const char* pattern;
    std::vector<Variant> args;
  };
  // A wrong argument kind, too few arguments, a trailing percent sign and an unknown directive
  // each throw EConvertError.
  for (const auto& c : {Bad{"Count: %d", {"text"}}, Bad{"%s", {5}}, Bad{"%f", {"x"}}, Bad{"%d %d", {1}},
                        Bad{"trailing %", {}}, Bad{"%q", {1}}}) {
    EXPECT_THROW(Format(c.pattern, c.args), platform::EConvertError) << c.pattern;
  }
}

TEST(Format, NoWidthOrPrecisionCutsTheText) {
  struct Case {
    const char* Pattern;
    std::vector<Variant> Args;
    std::size_t Length;
    std::string Start;  // the beginning of the text
    std::string End;    // and its end
  } cases[] = {
      // 309 integer digits, then the decimals asked for.
      {"%f", {1e308}, 312, "1000000000000000010979", ".00"},
      {"%.500f", {1.0}, 502, "1.000", "000"},
      {"%.500f", {-1e308}, 811, "-1000", "000"},
      {"%n", {1e308}, 309 + 102 + 3, "100,000,000", ".00"},
      {"%m", {-1e300}, 1 + 301 + 100 + 3 + 3, "-1,000", ".00 kr"},
      {"%600s", {"x"}, 600, "   ", "  x"},
      {"%-600d", {7}, 600, "7  ", "   "},
      {"%.600d", {-7}, 601, "-000", "007"},
      {"%.600x", {255}, 600, "000", "0FF"},
  };
  // Lengths are worked out. For %n of 1e308, 309 digits take 102 commas, and with ".00" that makes
  // 414. A width or precision of 600 is never cut.
  for (const auto& c : cases) {
    const std::string text = Format(c.Pattern, c.Args);
    EXPECT_EQ(text.size(), c.Length) << c.Pattern;
    EXPECT_EQ(text.substr(0, c.Start.size()), c.Start) << c.Pattern;
    // std::min keeps the end slice in range when the text is shorter than the expected end.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.End.size())), c.End) << c.Pattern;
  }
}

TEST(Format, ErrorMessagesNameThePattern) {
  try {
    Format("Count: %d", {"x"});
    FAIL();
  } catch (const platform::EConvertError& e) {
    // The message quotes the whole pattern.
    EXPECT_STREQ(e.what(), "Format 'Count: %d' invalid or incompatible with argument");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

TEST(Variant, ToStringByKind) {
  // Both an empty Variant and a null one print as an empty string.
  EXPECT_EQ(Variant().ToString(), "");
  EXPECT_EQ(Variant::Null().ToString(), "");
  EXPECT_EQ(Variant(3).ToString(), "3");
  EXPECT_EQ(Variant(true).ToString(), "True");
  EXPECT_EQ(Variant(2.5).ToString(), "2.5");
  EXPECT_EQ(Variant("x").ToString(), "x");
  EXPECT_EQ(Variant::FromDate(platform::EncodeDateTime(2024, 3, 5, 14, 7, 9)).ToString(), "2024-03-05 14:07:09");
  EXPECT_EQ(Variant(3).VarType(), platform::varInteger);
  EXPECT_EQ(Variant(std::int64_t(3)).VarType(), platform::varInt64);
  EXPECT_EQ(Variant(std::string("s")).VarType(), platform::varUString);
  EXPECT_EQ(Variant(std::uint16_t(7)).VarType(), platform::varWord);
  EXPECT_EQ(Variant(std::uint16_t(7)).ToString(), "7");
}

TEST(Exception, ClassNames) {
  EXPECT_EQ(platform::ExceptionClassName(platform::EOSError("x", 2)), "EOSError");
  // std::bad_alloc maps to EOutOfMemory and other standard exceptions to Exception. An
  // exception_ptr is accepted as well.
  EXPECT_EQ(platform::ExceptionClassName(std::bad_alloc()), "EOutOfMemory");
  EXPECT_EQ(platform::ExceptionClassName(std::runtime_error("x")), "Exception");
  EXPECT_EQ(platform::ExceptionClassName(std::make_exception_ptr(platform::EFOpenError("x"))), "EFOpenError");
}

TEST(Variant, AFloatAsAnIntegerFitsOrRaises) {
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(Variant(2.5).AsInt64(), 3);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -3);
  // Values outside the int64 range, NaN and infinity throw. -1e19 lies just below the int64
  // minimum of about -9.22e18.
  for (double far : {1e300, -1e19, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(Variant(far).AsInt64(), platform::EConvertError) << far;
  EXPECT_THROW(Variant::FromDate(1e300).AsInt64(), platform::EConvertError);
}
