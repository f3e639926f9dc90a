/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, and escapes bytes for single-line output.
 * Every reader of UTF-8 decodes through NextCodePoint, so the converters, the validity checks and
 * the escaping all agree on what counts as malformed. Windows-1252 input maps byte by byte through
 * AnsiCodePoint. UTF-8 going to Windows-1252 tries an exact byte (AnsiByte), then a near letter
 * (BestFit), then "?", and folds combining marks into the letter before them with Composed.
 * DecodeText picks a decoder from the byte-order mark and from validity, and EncodeAnsiOrUtf8
 * reads its own output back through DecodeText to choose between the code page and marked UTF-8.
 */
#include "Encoding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {
namespace {

// Unicode code points of bytes 0x80..0x9F in Windows-1252 (the undefined ones map to themselves).
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up have the same number as their code point (0xE4 gives U+00E4);
// only 0x80..0x9F are looked up in kHigh.
char32_t AnsiCodePoint(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

// The byte of a code point that Windows-1252 holds, or -1.
int AnsiByte(char32_t cp) {
  // The inverse of AnsiCodePoint. A code point in 0x80..0x9F reaches the 32-entry scan and maps
  // back only where kHigh holds that same value, which is the case for the five bytes that map to
  // themselves.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == cp) return 0x80 + k;
  return -1;
}

// One kBestFit entry: a code point the code page lacks and the byte that stands in for it.
struct TBestFit {
  char32_t CodePoint;
  unsigned char Byte;
};
// An inclusive range of code points in kMarks.
struct TCodeRange {
  char32_t First, Last;
};
// A kCompositions entry: a code-page letter byte followed by Mark gives the code-page byte Byte.
struct TComposition {
  unsigned char Letter;
  char32_t Mark;
  unsigned char Byte;
};

#include "AnsiBestFit.inc"

// The byte of the nearest letter of a character outside the code page, or -1 when it has none.
int BestFit(char32_t cp) {
  const auto* end = std::end(kBestFit);
  // lower_bound requires kBestFit to be sorted by CodePoint. It returns the first entry that is
  // not less than cp, so equality must still be checked before Byte is used.
  const auto* it = std::lower_bound(std::begin(kBestFit), end, cp,
                                    [](const TBestFit& f, char32_t c) { return f.CodePoint < c; });
  return it != end && it->CodePoint == cp ? it->Byte : -1;
}

bool IsMark(char32_t cp) {
  const auto* end = std::end(kMarks);
  // With kMarks sorted and not overlapping, this finds the first range whose Last is not below cp.
  // The First check then rejects a gap: for ranges 10..20 and 30..40, cp 25 lands on 30..40 and
  // fails.
  const auto* it =
      std::lower_bound(std::begin(kMarks), end, cp, [](const TCodeRange& r, char32_t c) { return r.Last < c; });
  return it != end && it->First <= cp;
}

// The letter of the code page that the letter and the mark make together, or -1.
int Composed(unsigned char letter, char32_t mark) {
  for (const auto& c : kCompositions)
    if (c.Letter == letter && c.Mark == mark) return c.Byte;
  return -1;
}

// kAnsiLetters is read as a 256-bit set with 64 bits per element. Byte 0xC4 (196) tests element 3,
// bit 4.
bool IsAnsiLetter(unsigned char b) { return (kAnsiLetters[b / 64] >> (b % 64)) & 1U; }

// Standard UTF-8 encoding by length class. For example, U+00E4 gives 0xC0|3 = C3 and 0x80|0x24 =
// A4.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// All bits set, which lies above U+10FFFF, so the sentinel cannot collide with a decoded code
// point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at s[i], advancing i; kInvalid for a malformed sequence (one byte skipped).
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  // The caller must keep i < s.size(); every loop here checks that before calling.
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  char32_t cp;
  // The lead byte fixes the length and its payload bits. A stray continuation byte (0x80..0xBF) or
  // a byte 0xF8..0xFF falls through to the invalid branch.
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    ++i;
    return kInvalid;
  }
  // A sequence cut off by the end of the text is invalid, and only its lead byte is consumed.
  if (i + len > s.size()) {
    ++i;
    return kInvalid;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Skipping only the lead byte means the byte that broke the sequence is read again as the
      // start of the next character.
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, which is below kMin[2] = 0x80 and so rejected as overlong. ED A0 80
  // decodes to 0xD800, a surrogate, and is also rejected.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalid;
  }
  i += len;
  return cp;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // Every byte from 0x80 up takes two or three UTF-8 bytes, so the extra eighth only reduces
  // reallocations; the string still grows when more is needed.
  out.reserve(ansi.size() + ansi.size() / 8);
  for (unsigned char b : ansi) AppendUtf8(out, AnsiCodePoint(b));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool afterLetter = false;  // the last byte written stands for a letter a mark may belong to
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp != kInvalid && IsMark(cp)) {
      // A mark belongs to the letter before it: the two become one letter of the code page where
      // there is one (a, U+0308 -> ä), else the letter stands for both. A mark without a letter
      // has no near letter.
      if (afterLetter) {
        // out.back() exists here because afterLetter is set only after a byte is written. When
        // Composed finds nothing, the mark is dropped and the letter stays.
        if (const int composed = Composed(static_cast<unsigned char>(out.back()), cp); composed >= 0)
          out.back() = static_cast<char>(composed);
      } else {
        out += '?';
      }
      continue;
    }
    // Order of attempts: an exact byte, then a best-fit byte, then "?". A malformed byte never
    // reaches BestFit.
    int byte = cp == kInvalid ? -1 : AnsiByte(cp);
    if (byte < 0 && cp != kInvalid) byte = BestFit(cp);
    out += byte < 0 ? '?' : static_cast<char>(byte);
    // After a "?" or any non-letter, a following mark takes the "?" branch above.
    afterLetter = byte >= 0 && IsAnsiLetter(static_cast<unsigned char>(byte));
  }
  return out;
}

bool FitsAnsi(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    // Stricter than a lossless-looking Utf8ToAnsi: a best-fit character or a mark fails here even
    // where it would compose to a code-page letter.
    if (cp == kInvalid || AnsiByte(cp) < 0) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // Each malformed byte becomes one U+FFFD, which matches the count Utf16Length gives.
    if (cp == kInvalid) cp = 0xFFFD;
    // Surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives
    // D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate joins with a following low surrogate. A lone surrogate of either kind
    // becomes U+FFFD, so AppendUtf8 never receives one.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 41 00 read little-endian give 0x0041; read big-endian they give 0x4100.
    units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  return Utf16ToUtf8(units);
}

char32_t NextUtf8CodePoint(std::string_view utf8, std::size_t& i) {
  // Keeps the public constant and the private sentinel equal, so callers can compare against
  // kInvalidUtf8.
  static_assert(kInvalid == kInvalidUtf8);
  return NextCodePoint(utf8, i);
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (NextCodePoint(bytes, i) == kInvalid) return false;
  return true;
}

namespace {

bool ControlToEscape(unsigned char b, TEscapeStyle style) {
  // DEL (0x7F) and control bytes are always escaped, except tab in Readable style. Bytes from 0x80
  // up never reach this function.
  return (b < 0x20 && !(b == '\t' && style == TEscapeStyle::Readable)) || b == 0x7F;
}

}  // namespace

bool NeedsEscape(std::string_view text, TEscapeStyle style) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII is tested byte by byte; any other lead byte is handed to the decoder, which also
      // advances i.
      if (ControlToEscape(b, style)) return true;
      ++i;
    } else if (NextCodePoint(text, i) == kInvalid) {
      return true;
    }
  }
  return false;
}

std::string EscapeBytes(std::string_view text, TEscapeStyle style) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto b = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above go through NextCodePoint, which moves i. For an invalid sequence, i is
    // reset to one past the start so only the lead byte is escaped, for example 0xFF as "\xFF" or
    // a newline as "\x0A".
    if (b < 0x80 ? ControlToEscape(b, style) : NextCodePoint(text, i) == kInvalid) {
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      i = start + 1;
    } else if (b < 0x80) {
      // In Reversible style a literal "\x41" in the text is written "\\x41", so it cannot be read
      // back as an escape.
      if (b == '\\' && style == TEscapeStyle::Reversible) out += '\\';
      out += static_cast<char>(b);
      ++i;
    } else {
      out.append(text.substr(start, i - start));  // the whole character NextCodePoint passed
    }
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // A malformed byte counts as one unit, and anything above U+FFFF counts as two.
    n += (cp != kInvalid && cp >= 0x10000) ? 2 : 1;
  }
  return n;
}

TBom DetectBom(std::string_view b, std::size_t* length) {
  auto set = [&](std::size_t n, TBom r) {
    if (length) *length = n;
    return r;
  };
  // substr on a shorter input just yields a shorter view that compares unequal, so no size check
  // is needed. The UTF-8 mark is tested first.
  if (b.substr(0, 3) == kUtf8Bom) return set(3, TBom::Utf8);
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
    return set(2, TBom::Utf16LE);
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)
    return set(2, TBom::Utf16BE);
  return set(0, TBom::None);
}

std::string ToValidUtf8(std::string_view bytes) {
  // Valid input is copied unchanged without the per-character pass.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // A stray byte becomes its Windows-1252 character alone; a lone 0xE9 becomes U+00E9, written
    // C3 A9.
    if (NextCodePoint(bytes, i) == kInvalid)
      out += AnsiToUtf8(bytes.substr(start, 1));
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

std::string DecodeText(std::string_view bytes, bool utf8WithoutMark) {
  std::size_t bomLength = 0;
  // bomLength stays 0 for None. After a UTF-8 mark, the rest is still checked for validity and
  // falls back to Windows-1252.
  switch (DetectBom(bytes, &bomLength)) {
    case TBom::Utf16LE:
      return Utf16BytesToUtf8(bytes.substr(bomLength), false);
    case TBom::Utf16BE:
      return Utf16BytesToUtf8(bytes.substr(bomLength), true);
    case TBom::Utf8:
      break;
    case TBom::None:
      if (!utf8WithoutMark) return AnsiToUtf8(bytes);
      break;
  }
  const std::string_view text = bytes.substr(bomLength);
  return IsValidUtf8(text) ? std::string(text) : AnsiToUtf8(text);
}

std::string EncodeAnsiOrUtf8(std::string_view utf8) {
  std::string ansi = Utf8ToAnsi(utf8);
  // Plain ASCII comes back identical and is written without a mark. "Ω" becomes "?", which reads
  // back as "?" rather than "Ω", so that text goes out as marked UTF-8.
  if (DecodeText(ansi) == utf8) return ansi;
  return std::string(kUtf8Bom).append(utf8);
}

}  // namespace platform
