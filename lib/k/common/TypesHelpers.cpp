/*
 * Thin k-library wrappers over the platform string and GUID helpers, plus a lower-casing routine.
 * LowerCase decodes the text to UTF-16, rebuilds code points from surrogate pairs, lowers each one
 * through a C.UTF-8 locale and encodes it back as UTF-8. Contains and ToGUID build on IsEmpty and
 * LowerCase.
 */
#include "TypesHelpers.h"

#include <locale.h>
#include <wctype.h>

#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/Format.h"

namespace k {
namespace {


// A locale with the full Unicode case tables; (locale_t)0 when the system has none, in which
// case only A to Z are lowered.
locale_t CaseLocale() {
  // Created once, on the first call, and shared by every caller after that; it is never freed.
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return l;
}

char32_t Lower(char32_t c) {
  // ASCII is lowered by hand, so A to Z work even without the locale: 'Q' (81) becomes 113, which
  // is 'q'.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t l = CaseLocale();
  if (!l) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
}

// Standard UTF-8 encoding chosen by range: U+00E9 takes the two-byte branch and is written as 0xC3
// 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string GuidToText(const TGUID& value) { return platform::GUIDToString(value); }

std::string GuidAsText(const TGUID& value) { return GuidToText(value); }

std::string Trim(std::string_view text, bool /*stripControlChars: already done by the trim*/) {
  return platform::Trim(text);
}

bool IsEmpty(std::string_view text) { return platform::IsBlank(text); }

std::size_t Length(std::string_view text) { return platform::Utf16Length(text); }

std::string LowerCase(std::string_view text) {
  // Decode through UTF-16 so invalid bytes are handled the one way the platform does.
  const std::u16string units = platform::Utf8ToUtf16(text);
  std::string out;
  // This is only a size estimate, because a lowered character can need more or fewer bytes than
  // the original.
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate followed by a low one forms a single code point: D801 DC00 gives 0x10000 +
    // (1 << 10) = 0x10400. An unpaired surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, Lower(c));
  }
  return out;
}

bool Contains(std::string_view text, std::string_view sub) {
  // A sub made only of blanks or control characters counts as empty, so Contains("abc", " ") is
  // true.
  if (IsEmpty(sub)) return true;
  return LowerCase(text).find(LowerCase(sub)) != std::string::npos;
}

TGUID ToGUID(std::string_view text) {
  std::string s = IsEmpty(text) ? GuidToText(TGUID{}) : std::string(text);
  // Only a text with no brace at all is wrapped; "{abc" is passed on unchanged and fails.
  if (s.find('{') == std::string::npos) s = "{" + s + "}";
  TGUID result;
  if (!platform::TryStringToGUID(s, result))
    throw platform::EConvertError(platform::Format("'%s' is not a valid GUID value", {s}));
  return result;
}

}  // namespace k
