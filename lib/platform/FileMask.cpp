#include "FileMask.h"

namespace platform {
namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One character of the mask as a literal in a pattern (an ASCII symbol escaped).
void AppendLiteral(std::string& out, char c) {
  if (static_cast<unsigned char>(c) < 0x80 && !IsAsciiAlnum(c)) {
    if (c == '\0') {
      out += "\\x00";
      return;
    }
    out += '\\';
  }
  out += c;
}

std::string ToPattern(std::string_view mask, bool sets) {
  std::string out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      // one character: a whole UTF-8 sequence in UTF mode
      out += '.';
    } else if (c == '[' && sets) {
      std::size_t close = mask.find(']', i + 1);
      bool negated = close != std::string_view::npos && i + 1 < mask.size() && mask[i + 1] == '!';
      std::size_t first = i + 1 + (negated ? 1 : 0);
      if (close == std::string_view::npos || close == first) {
        AppendLiteral(out, c);  // no closing bracket, or an empty set: an ordinary "["
        continue;
      }
      out += negated ? "[^" : "[";
      for (std::size_t j = first; j < close; ++j) {
        if (mask[j] == '-' && j > first && j + 1 < close) {
          out += '-';
          continue;
        }
        AppendLiteral(out, mask[j]);
      }
      out += ']';
      i = close;
    } else {
      AppendLiteral(out, c);
    }
  }
  return out;
}

}  // namespace

TFileMask::TFileMask(std::string_view mask, bool sets)
    : FAll(mask == "*" || mask == "*.*"), FRegex(ToPattern(mask, sets), false) {}

bool TFileMask::Matches(std::string_view name) const { return FAll || FRegex.FullMatch(name); }

}  // namespace platform
