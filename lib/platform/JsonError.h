// What keeps a JSON text from being read, in plain words: where the parser stopped (line and
// column) and what it found there against what it expected, for the messages and log lines that
// report a file or an answer that is no JSON. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

struct TJsonParseFault {
  int Line = 1;    // from 1
  int Column = 1;  // from 1, in characters (UTF-16 units) of that line
  // What was found against what was expected, e.g. "expected a member name in double quotes,
  // found ','".
  std::string Detail;
};

// Where and why the parse of `text` failed with `e`.
TJsonParseFault JsonParseFault(const nlohmann::json::parse_error& e, std::string_view text);
// The same as one text: "error at line 2, column 13: expected a member name in double quotes,
// found ','".
std::string JsonParseErrorText(const nlohmann::json::parse_error& e, std::string_view text);

}  // namespace platform
