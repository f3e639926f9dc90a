#include <gtest/gtest.h>

#include "platform/Convert.h"
#include "platform/Exception.h"

using namespace platform;

TEST(Convert, StrToIntReadsTheRuntimeForms) {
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
  for (const char* text : {"", " ", "12 ", "1.5", "abc", "2147483648", "-2147483649", "$", "0x", "$100000000", "- 1",
                           "1e3", "١٢"}) {
    std::int32_t v = 99;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    EXPECT_EQ(v, 99) << text;
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
      EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
  }
}
