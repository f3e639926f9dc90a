// Matching text without regard to letter case, for all letters (Unicode simple case folding, as
// the file system and the system's case-insensitive text rules treat names): file names,
// masks and case-insensitive replacement. Texts are UTF-8; a byte that is not part of valid UTF-8
// is one character of its own that equals only the same byte, so a match always covers the
// whole text it is asked about (a name such as "a.NWP\xFF.DON" is never split at that byte).
//
// Inside, a text is matched in its "unit" form: valid UTF-8 as it stands, and each byte that is
// not UTF-8 (and each U+10FFFE) as a pair of private code points, so PCRE2 sees valid UTF-8 only.
// Patterns for TNoCaseRegex are written for that form with the NoCasePattern pieces below.
//
// Thread-safety: a compiled TNoCaseRegex is immutable and may be shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One character of a text: a code point of valid UTF-8, or a byte that is not UTF-8.
struct TTextUnit {
  bool Valid = true;
  char32_t Code = 0;  // the code point, or the byte
};
std::vector<TTextUnit> TextUnits(std::string_view text);

namespace NoCasePattern {
// Exactly one character, of any kind.
std::string AnyUnit();
// The character itself (letters regardless of case).
std::string Literal(const TTextUnit& unit);
// One character of the set, or with `negated` one not in it. Each item is a range from its first
// to its last character (the same one for a single character); a range of more than one
// character takes two valid characters.
std::string Set(const std::vector<std::pair<TTextUnit, TTextUnit>>& items, bool negated);
}  // namespace NoCasePattern

class TNoCaseRegex {
public:
  // `pattern` is a PCRE2 pattern over the unit form (built from NoCasePattern pieces), or, with
  // `literal`, plain text (any bytes) to look for.
  TNoCaseRegex(std::string_view pattern, bool literal);
  // False when the pattern could not be compiled (it then matches nothing).
  bool Valid() const { return FCode != nullptr; }
  // Whether the whole of `text` matches.
  bool FullMatch(std::string_view text) const;
  // The first match that starts at byte `start` or later, on a character of its own: its byte
  // position and length in `text`.
  bool Find(std::string_view text, std::size_t start, std::size_t& pos, std::size_t& length) const;

private:
  std::shared_ptr<void> FCode;
};

// Whether two texts are equal regardless of letter case.
bool SameTextNoCase(std::string_view a, std::string_view b);
// A key that is the same for any two texts SameTextNoCase calls equal (and for some it does not),
// cheap to make: for indexes that confirm a match with SameTextNoCase. ASCII characters stand
// lower-cased; every other character, and the two ASCII letters with a partner outside ASCII
// (k: the Kelvin sign, s: the long s), stands as "?".
std::string NoCaseKey(std::string_view text);
void AppendNoCaseKey(std::string_view text, std::string& key);
// `s` with every occurrence of `oldText`, found regardless of letter case, replaced by
// `newText` (taken as it stands). An empty `oldText` changes nothing.
std::string ReplaceTextNoCase(std::string_view s, std::string_view oldText, std::string_view newText);

}  // namespace platform
