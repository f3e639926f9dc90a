#include <gtest/gtest.h>

#include "platform/FileMask.h"
#include "platform/NoCase.h"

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
  };
  for (const auto& c : cases) EXPECT_EQ(TFileMask(c.mask, c.sets).Matches(c.name), c.match) << c.mask << " ~ " << c.name;
}
