#include <gtest/gtest.h>

#include "platform/FileMask.h"
#include "platform/NoCase.h"
#include "platform/TextCase.h"

using namespace platform;

TEST(NoCase, SameTextIgnoresTheCaseOfAllLetters) {
  EXPECT_TRUE(SameTextNoCase("Book.RMF", "book.rmf"));
  EXPECT_TRUE(SameTextNoCase("ÅSA Öberg.iso", "åsa öberg.ISO"));
  EXPECT_FALSE(SameTextNoCase("ä", "a"));
  EXPECT_FALSE(SameTextNoCase("book.rmf", "book.rmf "));
  EXPECT_TRUE(SameTextNoCase("a.b*c", "A.B*C"));  // no wildcards in plain texts
  EXPECT_FALSE(SameTextNoCase("a.b*c", "a.bxc"));
  EXPECT_TRUE(SameTextNoCase("", ""));
  EXPECT_TRUE(SameTextNoCase("\xFF" "AB", "\xFF" "ab"));  // not UTF-8: ASCII letters still fold
}

TEST(NoCase, ReplaceFindsOccurrencesRegardlessOfCase) {
  struct Case {
    const char* s;
    const char* oldText;
    const char* newText;
    const char* result;
  } cases[] = {
      {"Hello hello HELLO", "hello", "bye", "bye bye bye"},
      {"Göteborg GÖTEBORG", "göteborg", "G", "G G"},
      {"aaa", "a", "aa", "aaaaaa"},  // replacements are not searched again
      {"abc", "", "x", "abc"},
      {"a.b.c", ".", "", "abc"},     // the old text is plain text
      {"x(1)x", "(1)", "[$0]", "x[$0]x"},  // and so is the new one
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceTextNoCase(c.s, c.oldText, c.newText), c.result) << c.s;
}

TEST(FileMask, MatchesNamesRegardlessOfCase) {
  struct Case {
    const char* mask;
    const char* name;
    bool sets;
    bool match;
  } cases[] = {
      {"*.rmf", "Book.RMF", false, true},
      {"*.RMF", "book.rmf", false, true},
      {"*.rmf", "book.rmf.bak", false, false},
      {"*.*", "noextension", false, true},
      {"*", ".hidden", false, true},
      {"book?.iso", "Book1.ISO", false, true},
      {"book?.iso", "book.iso", false, false},
      {"book?.iso", "bookÅ.iso", false, true},  // "?" is one character, not one byte
      {"ÅR*.txt", "år 2024.TXT", false, true},
      {"a+b(1).txt", "A+B(1).txt", false, true},
      {"[ab]*.txt", "[ab]x.txt", false, true},  // without sets "[" is plain
      {"[ab]*.txt", "bx.txt", true, true},
      {"[ab]*.txt", "Ax.txt", true, true},
      {"[ab]*.txt", "cx.txt", true, false},
      {"[!ab]*.txt", "cx.txt", true, true},
      {"[a-c]x", "Bx", true, true},
      {"[a-c]x", "dx", true, false},
      {"a;b", "a;b", true, true},  // ";" is an ordinary character
      {"[abc", "[abcd", true, false},
      {"[abc", "[ABC", true, true},
      {"J123.*", "j123.nwp", false, true},
      {"J123.*", "J1234.nwp", false, false},
      // "*" and plain ASCII text: the text ends the name in any letter case, also by folding
      {"*.rmf", "rmf", false, false},          {"*.rmk", "book.rm\u212A", false, true},
      {"*.iso", "book.i\u017Fo", false, true}, {"*.iso", "bok\xFF.iso", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TFileMask(c.mask, c.sets).Matches(c.name), c.match) << c.mask << " ~ " << c.name;
}

// A byte that is not UTF-8 is a character of its own: it never splits a name, equals only
// itself, and a look-up or mask covers the whole name.
TEST(NoCase, BytesThatAreNotUtf8CompareAsThemselves) {
  const std::string escapeChar = "\xF4\x8F\xBF\xBE";  // U+10FFFE, the unit form's own escape
  const std::string byteLookAlike = "\xF4\x8F\xBB\xBF";  // U+10FEFF
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"abc", "abc\xFF" "def", false},
      {"book.iso", "book.iso\xFF" "old", false},
      {"book.iso", "BOOK.ISO", true},
      {"abc\xFF", "ABC\xFF", true},
      {"\xFF" "AB", "\xFF" "ab", true},
      {"abc\xFF", "abc\xFE", false},
      {"\xFF", "\xC3\xBF", false},  // the byte FF is not the letter ÿ
      {"\xC3", "\xC3\xA5", false},  // a cut sequence is not the letter å
      {"a\xFF", "a", false},
      {"\xFF", byteLookAlike, false},
      {escapeChar, escapeChar, true},
      {escapeChar + "\xFF", escapeChar + "\xFF", true},
      {escapeChar, "\xFF", false},
      {"Å" + escapeChar, "å" + escapeChar, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameTextNoCase(c.a, c.b), c.same) << c.a << " ~ " << c.b;
    EXPECT_EQ(SameTextNoCase(c.b, c.a), c.same) << c.b << " ~ " << c.a;
  }

  struct Replace {
    std::string s, oldText, newText, result;
  } replaces[] = {
      {"1 of\xFF" "2 OF 3", "of", "av", "1 av\xFF" "2 av 3"},
      {"x\xFFy\xFF", "\xFF", "-", "x-y-"},
      {"\xFF", byteLookAlike, "-", "\xFF"},
      {byteLookAlike + "\xFF", "\xFF", "-", byteLookAlike + "-"},
      {"\xC3\xA5\xC3", "\xC3", "-", "\xC3\xA5-"},
  };
  for (const auto& r : replaces) EXPECT_EQ(ReplaceTextNoCase(r.s, r.oldText, r.newText), r.result) << r.s;
}

TEST(FileMask, WholeNamesWithBytesThatAreNotUtf8) {
  struct Case {
    std::string mask, name;
    bool sets, match;
  } cases[] = {
      {"*.NWP", "a.NWP\xFF.DON", false, false},
      {"*.NWP", "a.nwp", false, true},
      {"*.processing", "B2.processing\xFF", false, false},
      {"*.processing", "B2\xFF.PROCESSING", false, true},
      {"*.rmf", "X.rmf\xFF", false, false},
      {"*.iso", "X.iso\xFF.tmp", false, false},
      {"*.rmf", "book.rmf.", false, false},
      {"*.rmf", "book.rmfx", false, false},
      {"?.iso", "\xFF.iso", false, true},
      {"?.iso", "\xC3.iso", false, true},
      {"?.iso", "\xC3\xA5.iso", false, true},
      {"?.iso", "\xC3\xFF.iso", false, false},
      {"\xFF*.rmf", "\xFF" "book.RMF", false, true},
      {"\xFF*.rmf", "\xFE" "book.rmf", false, false},
      {"J1.*", "J1.NWP\xFF", false, true},
      {"[ab]\xFF", "B\xFF", true, true},
      {"[!a]x", "\xFFx", true, true},
      {"[\xFF]x", "\xFFx", true, true},
      {"[\xFF]x", "\xFEx", true, false},
      {"[!\xFF]x", "\xFFx", true, false},
      {"[!\xFF]x", "\xFEx", true, true},
      {"[a-c]x", "\xFFx", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TFileMask(c.mask, c.sets).Matches(c.name), c.match) << c.mask << " ~ " << c.name;
}

// Names of sections, keys and values: the same whole-text rule with bytes that are not UTF-8.
TEST(TextCase, BytesThatAreNotUtf8CompareAsThemselves) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"abc", "abc\xFF", false},   {"ÅR\xFF", "år\xFF", true}, {"\xFF", "\xC3\xBF", false},
      {"A\xC3", "a\xC3", true},   {"\xC3", "\xE3", false},     {"\xE0\xC3\x80", "\xE0\xC3\xA0", true},
      {"Ÿ", "ÿ", true},            {"\xC5", "\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}
