#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/JsonError.h"

// A text that is no JSON is said with the line and column where it stops being JSON (counted in
// characters from 1) and what was expected there, in plain words without the parser's codes.
TEST(JsonError, SaysWhereAndWhatWasExpectedInPlainWords) {
  const struct {
    std::string Text;
    std::string Said;
  } cases[] = {
      {"{\n  \"Paths\": {,\n}\n", "error at line 2, column 13: expected a member name in double quotes, found ','"},
      {"{\"Paths\": ", "error at line 1, column 11: expected a value, found the end of the text"},
      {"", "error at line 1, column 1: expected a value, found the end of the text"},
      {"{\"a\" 1}", "error at line 1, column 6: expected ':', found a number"},
      {"{\"a\":1,}", "error at line 1, column 8: expected a member name in double quotes, found '}'"},
      {"[1,2", "error at line 1, column 5: expected ']', found the end of the text"},
      {"<html>", "error at line 1, column 1: invalid literal"},
      {"{\"Bok\": \"Åsa\" tru}", "error at line 1, column 18: invalid literal; expected '}'"},
      {"[-x]", "error at line 1, column 3: invalid number; expected digit after '-'"},
      {"{\"a\": \"open", "error at line 1, column 12: invalid string: missing closing quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      const auto parsed = nlohmann::ordered_json::parse(c.Text);
      (void)parsed;
      ADD_FAILURE() << "parsed";
    } catch (const nlohmann::json::parse_error& e) {
      EXPECT_EQ(platform::JsonParseErrorText(e, c.Text), c.Said);
    }
  }
}
