#include <gtest/gtest.h>

#include "platform/Encoding.h"

using namespace platform;

TEST(Ansi, EveryByteDecodesAndEncodesBack) {
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    std::string utf8 = AnsiToUtf8(one);
    EXPECT_TRUE(IsValidUtf8(utf8)) << b;
    EXPECT_EQ(Utf8ToAnsi(utf8), one) << b;
  }
}

TEST(Ansi, KnownCharacters) {
  EXPECT_EQ(AnsiToUtf8("\xE5\xE4\xF6\xC5\xC4\xD6"), "åäöÅÄÖ");
  EXPECT_EQ(AnsiToUtf8("\x80"), "€");
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");  // undefined byte maps to U+0081
  EXPECT_EQ(Utf8ToAnsi("å"), "\xE5");
  EXPECT_EQ(Utf8ToAnsi("€ – ’"), "\x80 \x96 \x92");
}

TEST(Ansi, LettersOutsideTheCodePageBecomeTheirNearestLetter) {
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"Łukasz Ławicki", "Lukasz Lawicki"},     // no decomposition: the letter in the name
      {"č ő ĳ ı ħ Đđ Ŧ", "c o ? i h Dd T"},      // ĳ is two letters: no single near letter
      {"ǻ Ǿ Ấ ǖ", "\xE5 \xD8 \xC2 \xFC"},         // the nearest letter the code page holds
      {"\u212B \u212A", "\xC5 K"},                  // angstrom and kelvin signs
      {"ＡＢ１ ſ ⓐ", "AB1 s a"},                  // compatibility forms of one letter or digit
      {"a‐b—c\u2003d", "a-b\x97" "c d"},       // other dashes and blanks
      {"Ω漢😀ẞ", "????"},                         // no near letter
      {"≠ ≮", "? ?"},                            // never "=" or "<" with the stroke dropped
      {"＂／＼", "???"},                          // fullwidth quote and slashes stay apart
      {"a\xFF" "b", "a?b"},                     // an invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(Ansi, MarksJoinTheLetterBeforeThem) {
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"Ra\u0308ven", "R\xE4ven"},            // decomposed ä
      {"C\u0327a\u0300", "\xC7\xE0"},
      {"a\u0308\u0301", "\xE4"},                // a second mark is left out
      {"Ł\u0301 e\u0323", "L e"},              // no letter of the code page for the two
      {"\u0308a", "?a"},                         // a mark without a letter
      {"=\u0338 1\u20E3", "=? 1?"},             // a mark after anything but a letter
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(Ansi, NoCharacterBecomesAQuoteASeparatorOrAControl) {
  // Walks every code point outside the code page: what the conversion makes of it is a letter, a
  // digit, a blank, "-", "?" or one of the few signs that are the same character.
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string units;
    if (cp >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
    const std::string utf8 = Utf16ToUtf8(units);
    if (FitsAnsi(utf8)) continue;
    const std::string ansi = Utf8ToAnsi(utf8);
    ASSERT_EQ(ansi.size(), 1u) << std::hex << static_cast<unsigned>(cp);
    const auto b = static_cast<unsigned char>(ansi[0]);
    EXPECT_TRUE(b >= 0x20 && b != 0x7F && std::string_view("\x81\x8D\x8F\x90\x9D").find(ansi[0]) == std::string_view::npos)
        << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(std::string_view("\"/\\:*<>|").find(ansi[0]), std::string_view::npos) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Ansi, FitsOnlyWhatComesBackAsWritten) {
  EXPECT_TRUE(FitsAnsi("R\xC3\xA4ven \xE2\x82\xAC \xC2\x81"));  // Räven € and an undefined byte's character
  EXPECT_TRUE(FitsAnsi(""));
  for (const char* text : {"C\xC5\x81" "7", "\xCE\xA9", "a\xCC\x88", "a\xFF"})
    EXPECT_FALSE(FitsAnsi(text)) << text;
}

TEST(Utf16, RoundTripAndLength) {
  const std::string text = "Smörgås 😀";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf16Length(text), 10u);  // the emoji takes two units
  std::string le("S\0\xF6\0", 4);
  EXPECT_EQ(Utf16BytesToUtf8(le, false), "Sö");
  std::string be("\0S\0\xF6", 4);
  EXPECT_EQ(Utf16BytesToUtf8(be, true), "Sö");
}

TEST(Bom, Detects) {
  std::size_t n = 99;
  EXPECT_EQ(DetectBom("\xEF\xBB\xBFx", &n), TBom::Utf8);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(DetectBom("\xFF\xFEx", &n), TBom::Utf16LE);
  EXPECT_EQ(DetectBom("\xFE\xFFx", &n), TBom::Utf16BE);
  EXPECT_EQ(DetectBom("plain", &n), TBom::None);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(IsValidUtf8("\xC3\x28"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong
}
