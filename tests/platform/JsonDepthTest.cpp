#include <gtest/gtest.h>

#include "platform/JsonDepth.h"

using platform::JsonDepthWithin;

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInTexts) {
  struct Case {
    std::string Text;
    std::size_t Limit;
    bool Within;
  } cases[] = {
      {"", 0, true},
      {"42", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {R"({"a":[1,{"b":[]}]})", 4, true},
      {R"({"a":[1,{"b":[]}]})", 3, false},
      {"[[]][[]]", 2, true},  // siblings do not add up
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},       // an escaped quote does not end the text
      {R"(["\\", [[]]])", 2, false},    // an escaped backslash does
      {"]]]][[", 2, true},              // stray closers never go below zero
      {std::string(100000, '['), 256, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonDepthWithin(c.Text, c.Limit), c.Within) << c.Text.substr(0, 40) << " / " << c.Limit;
  EXPECT_TRUE(JsonDepthWithin(std::string(platform::kMaxJsonDepth, '[')));
  EXPECT_FALSE(JsonDepthWithin(std::string(platform::kMaxJsonDepth + 1, '{')));
}
