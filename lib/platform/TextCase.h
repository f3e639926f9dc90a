// Case-insensitive comparison of names (INI sections and keys, key-store keys, value-list names),
// as the system's name lookups ignore letter case.
//
// Folding covers ASCII and the letters of Windows-1252 (Latin-1 letters, Š, Œ, Ž, Ÿ), which is
// every letter that the system's files can carry in the ANSI code page; other characters
// compare as they stand. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 text with every upper-case letter of the covered range made lower case.
std::string FoldCase(std::string_view utf8);
// Whether two UTF-8 texts are equal regardless of letter case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace platform
