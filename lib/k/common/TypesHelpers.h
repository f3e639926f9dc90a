// GUID and string helpers of the k library, and its table of type names.
//
// These are not the framework's helpers of lib/qzw: a k GUID text is the braced registry form
// with upper-case digits (38 characters), and the string rules differ in places.
//
// Thread-safety: every function may be called from any thread; none keeps state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/Guid.h"
#include "platform/Text.h"

namespace k {

using platform::TGUID;

using platform::RttiTypeNames;
using platform::TCommonRttiTypeEnum;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", digits A to F in upper case.
std::string GuidToText(const TGUID& value);
std::string GuidAsText(const TGUID& value);

// The text without its leading and trailing characters of code 0 to 32. The flag asks for a
// second removal of leading ones, which the trim has already done: the result is the same.
std::string Trim(std::string_view text, bool stripControlChars = false);
// Whether nothing is left after Trim: blanks and control characters count as empty.
bool IsEmpty(std::string_view text);
// The number of UTF-16 code units of the text.
std::size_t Length(std::string_view text);
// The text in lower case, for all letters (not only A to Z).
std::string LowerCase(std::string_view text);
// True when `sub` is empty in the sense of IsEmpty; otherwise whether the lower-cased `sub`,
// untrimmed, occurs in the lower-cased text.
bool Contains(std::string_view text, std::string_view sub);
// The GUID the text stands for. A text that IsEmpty gives the null GUID; a text without "{" is
// put in braces first. Anything but the exact 38-character braced form (either letter case)
// raises platform::EConvertError naming the text; surrounding blanks make the text invalid.
TGUID ToGUID(std::string_view text);

}  // namespace k
