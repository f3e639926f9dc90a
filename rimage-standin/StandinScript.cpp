#include "StandinScript.h"

#include <charconv>

namespace rimagestandin {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next word of the line from `pos`, and the position after it.
std::string_view NextWord(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

bool ToInt(std::string_view word, int& value) {
  // The whole word must be a number: "12x" fails because from_chars stops before the "x", and a
  // leading "-" is accepted, so "submit -3" sets -3.
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

}  // namespace

TScript ParseScript(std::string_view text) {
  TScript script;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Steps past the newline; for a last line without one, `end` is the text's size, so `start`
    // passes it and the loop ends.
    start = end + 1;
    std::size_t pos = 0;
    const std::string_view word = NextWord(line, pos);
    // Only a first word beginning with "#" makes a comment line; a "#" later in a status line
    // stays part of its text.
    if (word.empty() || word[0] == '#') continue;
    const std::string_view arg = NextWord(line, pos);
    int number = 0;
    if (word == "connect" && arg == "fail") {
      script.ConnectFails = true;
    } else if (word == "job" && arg == "none") {
      script.NoJob = true;
    } else if (word == "submit" && ToInt(arg, number)) {
      script.SubmitCode = number;
    } else if (word == "status" && ToInt(arg, number) && number >= 0 && number <= 255) {
      // The text is the rest of the line, blanks inside kept.
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      std::string_view rest = line.substr(pos);
      while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
      script.Steps.push_back({static_cast<std::uint8_t>(number), std::string(rest)});
    } else if (word == "final" && arg == "hold") {
      script.Final = kHold;
    } else if (word == "final" && ToInt(arg, number)) {
      script.Final = number;
    } else if (word == "throw" && !arg.empty()) {
      script.Throws.emplace_back(arg);
    }
  }
  return script;
}

TScript DefaultScript() {
  TScript script;
  script.Steps.push_back({50, "Recording"});
  return script;
}

}  // namespace rimagestandin
