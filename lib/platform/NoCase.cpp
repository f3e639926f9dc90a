#define PCRE2_CODE_UNIT_WIDTH 8
#include "NoCase.h"

#include <pcre2.h>

#include <cstdio>

namespace platform {
namespace {

// The unit form: a byte that is not UTF-8 becomes kEscape followed by kByteBase + byte, and a
// real kEscape is doubled. Neither code point has a letter case.
constexpr char32_t kEscape = 0x10FFFE;
constexpr char32_t kByteBase = 0x10FE00;

pcre2_code* Code(const std::shared_ptr<void>& p) { return static_cast<pcre2_code*>(p.get()); }

struct TMatchData {
  explicit TMatchData(pcre2_code* code) : FData(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~TMatchData() { pcre2_match_data_free(FData); }
  TMatchData(const TMatchData&) = delete;
  TMatchData& operator=(const TMatchData&) = delete;
  pcre2_match_data* FData;
};

// Decodes the character at s[i] and advances i past it; false for a byte that is not UTF-8 (one
// byte is taken).
bool NextUnit(std::string_view s, std::size_t& i, char32_t& code) {
  const auto b = static_cast<unsigned char>(s[i]);
  code = b;
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if (b < 0x80) {
    ++i;
    return true;
  }
  if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return false;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  code = cp;
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text in unit form. `starts`, when given, receives for every byte of the unit form that
// begins a character of the text the position of that character in the text, and the text's
// size at the end; other entries are npos.
std::string UnitForm(std::string_view text, std::vector<std::size_t>* starts = nullptr) {
  std::string out;
  out.reserve(text.size() + 8);
  if (starts) starts->clear();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    char32_t code;
    const bool valid = NextUnit(text, i, code);
    const std::size_t at = out.size();
    if (!valid) {
      AppendUtf8(out, kEscape);
      AppendUtf8(out, kByteBase + code);
    } else if (code == kEscape) {
      AppendUtf8(out, kEscape);
      AppendUtf8(out, kEscape);
    } else {
      out.append(text.substr(from, i - from));
    }
    if (starts) {
      starts->resize(out.size(), std::string::npos);
      (*starts)[at] = from;
    }
  }
  if (starts) starts->push_back(text.size());
  return out;
}

// One code point as a pattern escape, which also serves inside a character class.
std::string Escaped(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

// The second code point of an escaped unit (a byte that is not UTF-8, or a doubled kEscape).
char32_t EscapedSecond(const TTextUnit& unit) { return unit.Valid ? kEscape : kByteBase + unit.Code; }
bool NeedsEscape(const TTextUnit& unit) { return !unit.Valid || unit.Code == kEscape; }

}  // namespace

std::vector<TTextUnit> TextUnits(std::string_view text) {
  std::vector<TTextUnit> units;
  for (std::size_t i = 0; i < text.size();) {
    TTextUnit u;
    u.Valid = NextUnit(text, i, u.Code);
    units.push_back(u);
  }
  return units;
}

namespace NoCasePattern {

std::string AnyUnit() { return "(?:" + Escaped(kEscape) + ".|[^" + Escaped(kEscape) + "])"; }

std::string Literal(const TTextUnit& unit) {
  if (NeedsEscape(unit)) return Escaped(kEscape) + Escaped(EscapedSecond(unit));
  return Escaped(unit.Code);
}

std::string Set(const std::vector<std::pair<TTextUnit, TTextUnit>>& items, bool negated) {
  std::string plain, escaped;  // class contents for plain characters and for escaped units
  for (const auto& [first, last] : items) {
    const bool range = first.Valid != last.Valid || first.Code != last.Code;
    if (range && first.Valid && last.Valid && !NeedsEscape(first) && !NeedsEscape(last)) {
      plain += Escaped(first.Code) + "-" + Escaped(last.Code);
      continue;
    }
    for (const TTextUnit* u : {&first, &last}) {
      if (NeedsEscape(*u)) escaped += Escaped(EscapedSecond(*u));
      else plain += Escaped(u->Code);
      if (!range) break;
    }
  }
  const std::string esc = Escaped(kEscape);
  if (negated) {
    std::string out = "(?:[^" + plain + esc + "]|" + esc;
    if (!escaped.empty()) out += "(?![" + escaped + "])";
    return out + ".)";
  }
  std::string out;
  if (!plain.empty()) out += "[" + plain + "]";
  if (!escaped.empty()) out += (out.empty() ? "" : "|") + esc + "[" + escaped + "]";
  return out.empty() ? "(*FAIL)" : "(?:" + out + ")";
}

}  // namespace NoCasePattern

TNoCaseRegex::TNoCaseRegex(std::string_view pattern, bool literal) {
  std::uint32_t options = PCRE2_UTF | PCRE2_CASELESS;
  options |= literal ? PCRE2_LITERAL : PCRE2_DOTALL;  // PCRE2 allows no DOTALL with LITERAL
  const std::string text = literal ? UnitForm(pattern) : std::string(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error, &offset, nullptr);
  if (code) FCode = std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

bool TNoCaseRegex::FullMatch(std::string_view text) const {
  if (!FCode) return false;
  TMatchData md(Code(FCode));
  if (!md.FData) return false;
  const std::string units = UnitForm(text);
  int rc = pcre2_match(Code(FCode), reinterpret_cast<PCRE2_SPTR>(units.data()), units.size(), 0,
                       PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.FData, nullptr);
  return rc >= 0;
}

bool TNoCaseRegex::Find(std::string_view text, std::size_t start, std::size_t& pos, std::size_t& length) const {
  if (!FCode || start > text.size()) return false;
  TMatchData md(Code(FCode));
  if (!md.FData) return false;
  std::vector<std::size_t> starts;
  const std::string units = UnitForm(text, &starts);
  std::size_t from = 0;  // the first character at or after `start`
  while (from < starts.size() && (starts[from] == std::string::npos || starts[from] < start)) ++from;
  while (from < starts.size()) {
    int rc = pcre2_match(Code(FCode), reinterpret_cast<PCRE2_SPTR>(units.data()), units.size(), from, 0, md.FData,
                         nullptr);
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.FData);
    if (starts[ov[0]] != std::string::npos && starts[ov[1]] != std::string::npos) {
      pos = starts[ov[0]];
      length = starts[ov[1]] - pos;
      return true;
    }
    // The match began inside an escaped unit: search on from the next character.
    from = ov[0] + 1;
    while (from < starts.size() && starts[from] == std::string::npos) ++from;
  }
  return false;
}

bool SameTextNoCase(std::string_view a, std::string_view b) { return TNoCaseRegex(a, true).FullMatch(b); }

void AppendNoCaseKey(std::string_view text, std::string& key) {
  // Byte by byte: a character outside ASCII (a lead byte and its continuation bytes) gives one
  // "?", so it meets an ASCII letter it equals, whatever its length. A byte that is not UTF-8
  // equals only itself, and the same byte gives the same piece in both texts.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      if (b >= 0xC0) key += '?';
      continue;
    }
    char lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : c;
    key += lower == 'k' || lower == 's' ? '?' : lower;
  }
}

std::string NoCaseKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  AppendNoCaseKey(text, key);
  return key;
}

std::string ReplaceTextNoCase(std::string_view s, std::string_view oldText, std::string_view newText) {
  if (oldText.empty()) return std::string(s);
  TNoCaseRegex re(oldText, true);
  std::string out;
  std::size_t from = 0, pos, len;
  while (re.Find(s, from, pos, len) && len > 0) {
    out.append(s.substr(from, pos - from)).append(newText);
    from = pos + len;
  }
  return out.append(s.substr(from));
}

}  // namespace platform
