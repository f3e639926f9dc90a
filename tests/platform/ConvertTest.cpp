/*
 * Pins down integer parsing: the Try forms accept leading blanks, a single sign, decimal digits or
 * a hexadecimal mark ($, 0x or x in either case), and leave the output untouched on failure, while
 * StrToInt raises EConvertError naming the text. Float conversions to 64 bits succeed only for
 * values in range, truncating or rounding, with 2.5 rounding to 3 and -2.5 to -3.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/Convert.h"
#include "platform/Exception.h"

using namespace platform;

TEST(Convert, StrToIntReadsTheRuntimeForms) {
  // Each text must give the same value through both the Try form and the raising form; "$FFFFFFFF"
  // shows that hexadecimal reads the 32-bit pattern, so it gives -1.
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"0", 0},         {"42", 42},           {"-17", -17},        {"+5", 5},
      {"  12", 12},     {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"$1F", 31},      {"0x10", 16},         {"x0A", 10},         {"$FFFFFFFF", -1},
      {"-$10", -16},    {"007", 7},
  };
  for (const auto& c : cases) {
    std::int32_t v = 0;
    EXPECT_TRUE(TryStrToInt(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
}

TEST(Convert, StrToIntRaisesTheConversionErrorNamingTheText) {
  // Trailing blanks, decimal points, exponents, non-ASCII digits, a mark without digits, and
  // values one past either end of the 32-bit range must all fail.
  for (const char* text : {"", " ", "12 ", "1.5", "abc", "2147483648", "-2147483649", "$", "0x", "$100000000", "- 1",
                           "1e3", "١٢"}) {
    // Starting from 99 shows that a failed parse writes nothing to the output.
    std::int32_t v = 99;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    EXPECT_EQ(v, 99) << text;
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      // The message quotes the text as given, the empty text included.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
      EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
  }
}

TEST(Convert, NoSecondSignAndNoSignAfterTheHexadecimalMark) {
  // A second sign anywhere, or any sign after the hexadecimal mark, fails in both widths.
  for (const char* text : {"--9", "+-9", "-+9", "$-5", "$+5", "0x-5", "x-5", "-$-5", "--2147483648", "- 9"}) {
    std::int32_t v = 99;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    EXPECT_EQ(v, 99) << text;
    std::int64_t v64 = 99;
    EXPECT_FALSE(TryStrToInt64(text, v64)) << text;
    EXPECT_EQ(v64, 99) << text;
  }
  // The lowest value's bit pattern cannot be negated.
  std::int32_t v = 99;
  EXPECT_FALSE(TryStrToInt("-$80000000", v));
}

TEST(Convert, StrToInt64ReadsTheWholeRangeWithoutOverflow) {
  // Decimal limits are exact: INT64_MIN and INT64_MAX parse while one beyond either end fails.
  // Hexadecimal reads the 64-bit pattern and a leading minus negates it, so "-$FFFFFFFFFFFFFFFF"
  // gives 1, while "-$8000000000000000", whose negation cannot be held, fails.
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {" +42", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"--9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"99999999999999999999999", false, 0},
      {"$7FFFFFFFFFFFFFFF", true, INT64_MAX},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"0x8000000000000000", true, INT64_MIN},
      {"-$8000000000000000", false, 0},
      {"-$7FFFFFFFFFFFFFFF", true, -INT64_MAX},
      {"-$FFFFFFFFFFFFFFFF", true, 1},
      {"$10000000000000000", false, 0},
      {"X1f", true, 31},
      {"12 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 99;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    // On failure v must still hold its starting 99.
    EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
  }
}

TEST(Convert, FloatsBecomeIntegersOnlyWhenTheyFit) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The accepted range is half-open: -2^63 fits but 2^63 does not, and NaN and both infinities
  // never fit; on failure both outputs keep their starting 7.
  struct Case {
    double value;
    bool fits;
    std::int64_t trunc, round;
  } cases[] = {
      {2.5, true, 2, 3},
      {-2.5, true, -2, -3},
      {-9223372036854775808.0, true, INT64_MIN, INT64_MIN},
      {9223372036854774784.0, true, 9223372036854774784LL, 9223372036854774784LL},  // the largest double below 2^63
      {9223372036854775808.0, false, 0, 0},  // 2^63
      {-9223372036854777856.0, false, 0, 0},  // the next double below -2^63
      {1e300, false, 0, 0},
      {-1e300, false, 0, 0},
      {nan, false, 0, 0},
      {inf, false, 0, 0},
      {-inf, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::int64_t t = 7, r = 7;
    EXPECT_EQ(TryTruncToInt64(c.value, t), c.fits) << c.value;
    EXPECT_EQ(TryRoundToInt64(c.value, r), c.fits) << c.value;
    EXPECT_EQ(t, c.fits ? c.trunc : 7) << c.value;
    EXPECT_EQ(r, c.fits ? c.round : 7) << c.value;
  }
}
