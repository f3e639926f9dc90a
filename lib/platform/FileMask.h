// File-name masks, matched regardless of letter case as on a case-insensitive file system.
// "*" stands for any run of characters, "?" for exactly one; "*.*" and "*" match every name,
// also names without a dot. With sets, "[abc]", "[a-z]" and "[!a-z]" stand for one character
// of (or not of) the set; without sets "[" is an ordinary character. Nothing else is special.
// A mask matches the whole name: a byte that is not UTF-8 is one character that equals only
// itself, so "*.NWP" matches neither "a.NWP\xFF" nor "a.NWP\xFF.DON".
//
// Thread-safety: a TFileMask is immutable after construction and may be shared between threads.
#pragma once

#include <string>
#include <string_view>

#include "NoCase.h"

namespace platform {

class TFileMask {
public:
  explicit TFileMask(std::string_view mask, bool sets = false);
  bool Matches(std::string_view name) const;

private:
  bool FAll = false;
  // For a mask "*" + plain ASCII text (as "*.rmf"): that text, in lower case. A name ending in it
  // matches without the pattern; one that does not and is all ASCII does not.
  std::string FAsciiSuffix;
  bool FSuffixOnly = false;
  TNoCaseRegex FRegex;
};

}  // namespace platform
