// String, GUID and type helpers of the framework. Each operation takes its subject string S as
// the first argument; the few that change S take it by reference and say so. Strings are UTF-8;
// positions count from 1 and positions and lengths count UTF-16 units. A text is blank when
// nothing is left after removing its leading and trailing characters of codes 0 to 32.
//
// The occurrence operations (Before, After and their Last forms) compare exactly, and an empty
// sub-string counts as not occurring. Equals and In ignore the case of the letters A to Z only;
// Replace (and Remove in Helpers.h) ignores the case of all letters.
//
// Thread-safety: every operation may run on any number of threads at once; RttiTypeNames is
// built once, on first use, and never changed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/Text.h"

namespace qzw {

using platform::TGUID;

using platform::RttiTypeNames;
using platform::TCommonRttiTypeEnum;

// GUIDs.
TGUID NewGuid();
// The 36-character form without braces, lower case: "1afe31e5-e18c-4fce-ae93-1d378a4d44c5".
std::string GuidToText(const TGUID& guid);

// S with its extension (from the last "." after the last "/") replaced by `extension`
// (".txt", dot included), or `extension` appended when S has none.
std::string ChangeExt(std::string_view s, std::string_view extension);
// Changes S to S + text (append) or text + S, and returns the new S.
std::string Add(std::string& s, std::string_view text, bool append = true);
// `count` UTF-16 units of S from position `index` on; a count of 0 means all to the end.
std::string Copy(std::string_view s, int index, int count = 0);

std::string Before(std::string_view s, std::string_view sub, bool include = false);
std::string BeforeLast(std::string_view s, std::string_view sub, bool include = false);
std::string After(std::string_view s, std::string_view sub, bool include = false);
std::string AfterLast(std::string_view s, std::string_view sub, bool include = false);
// Takes the first part of S up to the first separator: returns it (with the separator when
// `keep`) and removes it and the separator from S. Without a separator the whole of S is
// returned and S becomes empty.
std::string Cut(std::string& s, std::string_view separator, bool keep = false);

bool Equals(std::string_view s, std::string_view text, bool ignoreCase = false);
// `first` when the condition holds, else `second`, or S itself when `second` is blank.
std::string IfThen(std::string_view s, bool condition, std::string_view first, std::string_view second = "");
// `def` when S is blank, else S.
std::string IfEmpty(std::string_view s, std::string_view def);
// Whether one of the texts equals S with Equals' ignore-case rule.
bool In(std::string_view s, std::initializer_list<std::string_view> list);
bool In(std::string_view s, const std::vector<std::string>& list);
// The text without its leading and trailing characters of codes 0 to 32.
using platform::Trim;
inline bool IsEmpty(std::string_view s) { return platform::IsBlank(s); }
inline bool IsNotEmpty(std::string_view s) { return !IsEmpty(s); }
// The length of S in UTF-16 units.
int Length(std::string_view s);
// S with every occurrence of `oldText`, found regardless of the case of any letter, replaced.
std::string Replace(std::string_view s, std::string_view oldText, std::string_view newText);
// S with A to Z turned into a to z; other characters unchanged.
std::string LowerCase(std::string_view s);
// S read as a 32-bit integer; raises EConvertError "'S' is not a valid integer value".
std::int32_t ToInteger(std::string_view s);

}  // namespace qzw
