#include "JsonError.h"

#include <algorithm>
#include <iterator>

#include "Encoding.h"
#include "Format.h"

namespace platform {
namespace {

// A token as the parser names it ("string literal", "'[', '{', or a literal"), in plain words.
std::string TokenWords(std::string_view token, std::string_view context) {
  if (token == "string literal") return context == "object key" ? "a member name in double quotes" : "a text in double quotes";
  if (token == "number literal") return "a number";
  if (token == "'true' literal") return "true";
  if (token == "'false' literal") return "false";
  if (token == "'null' literal") return "null";
  if (token == "'[', '{', or a literal") return "a value";
  if (token == "end of input") return "the end of the text";
  return std::string(token);  // a sign in quotes: "','", "':'", "']'"
}

// Whether the text is the name the parser gives one of its tokens.
bool TokenName(std::string_view text) {
  static constexpr std::string_view kNames[] = {
      "'true' literal", "'false' literal", "'null' literal", "string literal", "number literal", "'['", "'{'",
      "']'",            "'}'",             "':'",            "','",            "end of input",   "'[', '{', or a literal"};
  return std::find(std::begin(kNames), std::end(kNames), text) != std::end(kNames);
}

// The parser's explanation without its prefixes, worded plainly. The parser says either
// "unexpected <token>[; expected <token>]" or "<what is wrong>; last read: '<text>'[; expected
// <token>]"; anything else is passed on as it stands.
std::string Detail(std::string_view message) {
  // "[json.exception.parse_error.101] parse error at line 2, column 13: syntax error while
  // parsing object key - unexpected ','; expected string literal"
  if (message.starts_with("[json.exception.")) {
    const auto close = message.find("] ");
    if (close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  if (message.starts_with("parse error")) {
    const auto colon = message.find(": ");
    if (colon != std::string_view::npos) message.remove_prefix(colon + 2);
  }
  std::string_view context;
  if (message.starts_with("syntax error ")) {
    const auto dash = message.find("- ");
    if (dash != std::string_view::npos) {
      std::string_view head = message.substr(0, dash);
      if (const auto at = head.find("while parsing "); at != std::string_view::npos) {
        context = head.substr(at + 14);
        while (!context.empty() && context.back() == ' ') context.remove_suffix(1);
      }
      message.remove_prefix(dash + 2);
    }
  }
  constexpr std::string_view kUnexpected = "unexpected ", kExpected = "; expected ", kLastRead = "; last read: '";
  if (message.starts_with(kUnexpected)) {
    message.remove_prefix(kUnexpected.size());
    const auto at = message.find(kExpected);
    const std::string found = TokenWords(message.substr(0, at), context);
    if (at == std::string_view::npos) return "unexpected " + found;
    return "expected " + TokenWords(message.substr(at + kExpected.size()), context) + ", found " + found;
  }
  if (const auto at = message.find(kLastRead); at != std::string_view::npos) {
    // What the text read is; the text it read is left out, as the line and column show where.
    std::string text(message.substr(0, at));
    const std::string_view read = message.substr(at + kLastRead.size());
    // The text read may hold anything; only a token's name at the end is the parser's.
    if (const auto end = read.rfind("'" + std::string(kExpected)); end != std::string_view::npos) {
      const std::string_view expected = read.substr(end + 1 + kExpected.size());
      if (TokenName(expected)) text += "; expected " + TokenWords(expected, context);
    }
    return text;
  }
  return std::string(message);
}

}  // namespace

TJsonParseFault JsonParseFault(const nlohmann::json::parse_error& e, std::string_view text) {
  // The parser counts the byte it stopped at from 1; the end of the text is one past it.
  const std::size_t stop = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
  const std::size_t lineStart = stop == 0 ? 0 : text.rfind('\n', stop - 1) + 1;  // npos + 1 is 0
  TJsonParseFault fault;
  fault.Line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
  fault.Column = 1 + static_cast<int>(Utf16Length(text.substr(lineStart, stop - lineStart)));
  fault.Detail = Detail(e.what());
  return fault;
}

std::string JsonParseErrorText(const nlohmann::json::parse_error& e, std::string_view text) {
  const TJsonParseFault fault = JsonParseFault(e, text);
  return Format("error at line %d, column %d: %s", {fault.Line, fault.Column, fault.Detail});
}

}  // namespace platform
