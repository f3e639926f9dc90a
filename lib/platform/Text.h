// Blank texts and trimming as the whole system counts them: a text is blank when nothing is left
// after removing its leading and trailing characters of codes 0 to 32 (blanks and control
// characters). Also the table of type names that traced and typed values are described by.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {

std::string_view TrimView(std::string_view s);
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
inline bool IsBlank(std::string_view s) { return TrimView(s).empty(); }
// A value that goes into one line of a line-based file: CR, LF and the other control
// characters become blanks, so the value can neither split its line nor start a line of its own.
std::string OneLine(std::string_view s);
// The UTF-8 text cut to at most `maxBytes` bytes, before a character, never inside its bytes.
std::string CutAtCharacter(std::string_view utf8, std::size_t maxBytes);

enum class TCommonRttiTypeEnum : std::uint8_t {
  Unknown = 0,
  ctypGuid = 1,
  ctypString = 2,
  ctypDate = 3,
  ctypDateTime = 4,
  ctypTime = 5,
  ctypBoolean = 6,
  ctypInteger = 7,
  ctypFloat = 8,
};

// Type names to their kind: "TGUID", "TDate", "TDateTime", "TTime", "string", "Integer",
// "Double", "Boolean"; keys compare exactly.
const std::map<std::string, TCommonRttiTypeEnum>& RttiTypeNames();

}  // namespace platform
