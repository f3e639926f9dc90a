// Matching text without regard to letter case, for all letters (Unicode simple case folding, as
// the file system and the system's case-insensitive text rules treat names): file names,
// masks and case-insensitive replacement. Texts are UTF-8; invalid bytes never match a letter
// of another case but are otherwise compared as they stand.
//
// Thread-safety: a compiled TNoCaseRegex is immutable and may be shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class TNoCaseRegex {
public:
  // `pattern` is a PCRE2 pattern, or, with `literal`, plain text to look for.
  TNoCaseRegex(std::string_view pattern, bool literal);
  // False when the pattern could not be compiled (it then matches nothing).
  bool Valid() const { return FCode != nullptr; }
  // Whether the whole of `text` matches.
  bool FullMatch(std::string_view text) const;
  // The first match that starts at byte `start` or later: its byte position and length.
  bool Find(std::string_view text, std::size_t start, std::size_t& pos, std::size_t& length) const;

private:
  std::shared_ptr<void> FCode;
};

// Whether two texts are equal regardless of letter case.
bool SameTextNoCase(std::string_view a, std::string_view b);
// `s` with every occurrence of `oldText`, found regardless of letter case, replaced by
// `newText` (taken as it stands). An empty `oldText` changes nothing.
std::string ReplaceTextNoCase(std::string_view s, std::string_view oldText, std::string_view newText);

}  // namespace platform
