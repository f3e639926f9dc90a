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

TEST(Ansi, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(Utf8ToAnsi("Ω漢😀"), "???");
  EXPECT_EQ(Utf8ToAnsi("a\xFF"
                       "b"),
            "a?b");  // invalid UTF-8 byte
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
