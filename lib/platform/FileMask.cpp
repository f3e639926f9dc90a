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
    : FAll(mask == "*" || mask == "*.*"), FRegex(ToPattern(mask, sets), false) {}

bool TFileMask::Matches(std::string_view name) const { return FAll || FRegex.FullMatch(name); }

}  // namespace platform
