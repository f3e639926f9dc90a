// String, GUID and type helpers of the framework.
#pragma once

#include <string>
#include <string_view>

namespace qzw {

// The text without its leading and trailing characters of codes 0 to 32.
std::string Trim(std::string_view s);
// Whether a text is blank: nothing left after trimming.
bool IsEmpty(std::string_view s);
inline bool IsNotEmpty(std::string_view s) { return !IsEmpty(s); }

}  // namespace qzw
