// What the fuzz targets share: a property check that ends the run with a message, and the
// input split into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// A property that does not hold is a finding: the run ends here.
inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "Property failed: %s\n", property);
  std::abort();
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input taken apart at each NUL byte, so one input can carry several texts.
inline std::vector<std::string> Parts(std::string_view input, std::size_t count) {
  std::vector<std::string> parts(count);
  std::size_t i = 0;
  for (char c : input) {
    if (c == '\0' && i + 1 < count) ++i;
    else parts[i] += c;
  }
  return parts;
}

// The lines of a text in which every line ends in CR LF; a finding when the text does not end so
// or a line holds another CR or LF.
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  Check(start == text.size(), "the text ends with CR LF");
  for (const auto& line : lines) Check(line.find_first_of("\r\n") == std::string::npos, "no line holds a line break");
  return lines;
}

}  // namespace fuzz
