#include "FileMask.h"

#include <vector>

namespace platform {
namespace {

bool Is(const TTextUnit& unit, char c) { return unit.Valid && unit.Code == static_cast<unsigned char>(c); }

// The mask as a pattern over the unit form of a name: every character of the mask, a byte that
// is not UTF-8 included, stands for one character of the name.
std::string ToPattern(std::string_view mask, bool sets) {
  const std::vector<TTextUnit> units = TextUnits(mask);
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const TTextUnit& u = units[i];
    if (Is(u, '*')) {
      out += NoCasePattern::AnyUnit() + "*";
    } else if (Is(u, '?')) {
      out += NoCasePattern::AnyUnit();  // one character, not one byte
    } else if (Is(u, '[') && sets) {
      std::size_t close = i + 1;
      while (close < units.size() && !Is(units[close], ']')) ++close;
      const bool negated = i + 1 < units.size() && Is(units[i + 1], '!');
      const std::size_t first = i + 1 + (negated ? 1 : 0);
      if (close >= units.size() || close <= first) {
        out += NoCasePattern::Literal(u);  // no closing bracket, or an empty set: an ordinary "["
        continue;
      }
      std::vector<std::pair<TTextUnit, TTextUnit>> items;
      for (std::size_t j = first; j < close; ++j) {
        if (Is(units[j], '-') && j > first && j + 1 < close && !items.empty() &&
            items.back().first.Code == items.back().second.Code && items.back().first.Valid && units[j + 1].Valid) {
          items.back().second = units[++j];  // "a-z": the item before becomes a range
          continue;
        }
        items.emplace_back(units[j], units[j]);
      }
      out += NoCasePattern::Set(items, negated);
      i = close;
    } else {
      out += NoCasePattern::Literal(u);
    }
  }
  return out;
}

}  // namespace

TFileMask::TFileMask(std::string_view mask, bool sets)
    : FAll(mask == "*" || mask == "*.*"), FRegex(ToPattern(mask, sets), false) {
  if (mask.size() < 2 || mask[0] != '*') return;
  for (char c : mask.substr(1)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == ' ';
    if (!plain) return;
    FAsciiSuffix += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  FSuffixOnly = true;
}

bool TFileMask::Matches(std::string_view name) const {
  if (FAll) return true;
  if (FSuffixOnly) {
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (name.size() >= FAsciiSuffix.size()) {
      const std::string_view tail = name.substr(name.size() - FAsciiSuffix.size());
      bool same = true;
      for (std::size_t i = 0; same && i < tail.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
        same = c == FAsciiSuffix[i];
      }
      if (same) return true;
    }
    // A name with other letters may still match by their case folding (the Kelvin sign is a "k").
    if (ascii) return false;
  }
  return FRegex.FullMatch(name);
}

}  // namespace platform
