/*
 * Implements the string helpers on UTF-8 text, converting to UTF-16 only where positions and
 * lengths count UTF-16 units. The occurrence helpers share a search step, FindFirst or FindLast,
 * which reports npos for an empty or absent sub-string. They also share a cutting step, BeforeAt
 * or AfterAt, which returns the whole text on npos.
 */
#include "TypesHelpers.h"

#include <cstdio>

#include "platform/Convert.h"
#include "platform/Encoding.h"
#include "platform/NoCase.h"

namespace qzw {
namespace {


// Only A to Z are lowered; bytes of multi-byte UTF-8 sequences are 0x80 or above and pass
// unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The last occurrence, trying each start from the end of S towards its beginning.
std::size_t FindLast(std::string_view s, std::string_view sub) {
  // An empty sub-string counts as absent, where rfind would match it at the end.
  if (sub.empty() || sub.size() > s.size()) return std::string_view::npos;
  return s.rfind(sub);
}

std::size_t FindFirst(std::string_view s, std::string_view sub) {
  if (sub.empty()) return std::string_view::npos;
  return s.find(sub);
}

std::string BeforeAt(std::string_view s, std::size_t pos, std::size_t subLength, bool include) {
  if (pos == std::string_view::npos) return std::string(s);
  // With include the sub-string is kept: Before("a=b", "=", true) gives "a=".
  return std::string(s.substr(0, include ? pos + subLength : pos));
}

std::string AfterAt(std::string_view s, std::size_t pos, std::size_t subLength, bool include) {
  if (pos == std::string_view::npos) return std::string(s);
  return std::string(s.substr(include ? pos : pos + subLength));
}

}  // namespace

TGUID NewGuid() { return platform::NewGuid(); }

std::string GuidToText(const TGUID& g) {
  char buf[40];
  // D1 to D3 are printed as numbers and the eight D4 bytes as hex pairs, giving 36 characters plus
  // the terminator inside the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.D1, g.D2, g.D3, g.D4[0],
                g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

std::string ChangeExt(std::string_view s, std::string_view extension) {
  // Searching for "." or "/" finds an extension only after the last separator: in "a.b/c" the last
  // hit is "/", so ".txt" is appended, giving "a.b/c.txt".
  std::size_t p = s.find_last_of("./");
  if (p == std::string_view::npos || s[p] != '.') return std::string(s).append(extension);
  return std::string(s.substr(0, p)).append(extension);
}

std::string Add(std::string& s, std::string_view text, bool append) {
  if (append)
    s.append(text);
  else
    s.insert(0, text);
  return s;
}

std::string Copy(std::string_view s, int index, int count) {
  if (count < 0) return "";
  std::u16string u = platform::Utf8ToUtf16(s);
  // Positions below 1 start at the first unit; Copy("abc", 2, 5) starts at "b", and substr clips
  // the count at the end, giving "bc".
  std::size_t start = index < 1 ? 0 : static_cast<std::size_t>(index - 1);
  if (start >= u.size()) return "";
  std::size_t n = count == 0 ? u.size() - start : static_cast<std::size_t>(count);
  return platform::Utf16ToUtf8(std::u16string_view(u).substr(start, n));
}

std::string Before(std::string_view s, std::string_view sub, bool include) {
  return BeforeAt(s, FindFirst(s, sub), sub.size(), include);
}

std::string BeforeLast(std::string_view s, std::string_view sub, bool include) {
  return BeforeAt(s, FindLast(s, sub), sub.size(), include);
}

std::string After(std::string_view s, std::string_view sub, bool include) {
  return AfterAt(s, FindFirst(s, sub), sub.size(), include);
}

std::string AfterLast(std::string_view s, std::string_view sub, bool include) {
  return AfterAt(s, FindLast(s, sub), sub.size(), include);
}

std::string Cut(std::string& s, std::string_view separator, bool keep) {
  std::size_t p = FindFirst(s, separator);
  std::string result;
  if (p == std::string::npos) {
    // A moved-from string need not be empty, so S is cleared explicitly.
    result = std::move(s);
    s.clear();
    return result;
  }
  result = s.substr(0, keep ? p + separator.size() : p);
  // The separator always leaves S, even when keep also puts it in the result.
  s.erase(0, p + separator.size());
  return result;
}

bool Equals(std::string_view s, std::string_view text, bool ignoreCase) {
  if (!ignoreCase) return s == text;
  if (s.size() != text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (AsciiLower(s[i]) != AsciiLower(text[i])) return false;
  return true;
}

std::string IfThen(std::string_view s, bool condition, std::string_view first, std::string_view second) {
  if (condition) return std::string(first);
  // A blank second falls back to S; IfEmpty relies on this by passing its default as first and no
  // second.
  return std::string(IsEmpty(second) ? s : second);
}

std::string IfEmpty(std::string_view s, std::string_view def) { return IfThen(s, IsEmpty(s), def); }

bool In(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view t : list)
    if (Equals(s, t, true)) return true;
  return false;
}

bool In(std::string_view s, const std::vector<std::string>& list) {
  for (const std::string& t : list)
    if (Equals(s, t, true)) return true;
  return false;
}


int Length(std::string_view s) { return static_cast<int>(platform::Utf16Length(s)); }

std::string Replace(std::string_view s, std::string_view oldText, std::string_view newText) {
  return platform::ReplaceTextNoCase(s, oldText, newText);
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

std::int32_t ToInteger(std::string_view s) { return platform::StrToInt(s); }

}  // namespace qzw
