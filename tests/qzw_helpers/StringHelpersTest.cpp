/*
 * Exercises the qzw string, GUID and type-name helpers, mostly through tables where each row feeds
 * one call and names its expected result. Failures report the offending row through SCOPED_TRACE
 * or streamed context. The cases fix the edge rules callers depend on: a missing or empty
 * separator yields the whole text, positions and lengths are 1-based counts of UTF-16 units,
 * Equals and In fold only A to Z, and a blank string holds only codes 0 to 32.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/Exception.h"
#include "qzw/Helpers.h"
#include "qzw/TypesHelpers.h"

using namespace qzw;

TEST(StringHelpers, OccurrenceOperations) {
  // One row gives the four expected results for a text, separator and include flag; with include
  // true the separator stays on the kept side. In the "aaa"/"aa" row, Before finds the match at
  // the start and gives "", while BeforeLast gives "a", so the last-occurrence search counts the
  // overlapping match that starts at the second "a".
  struct Case {
    const char* s;
    const char* sub;
    bool include;
    const char* before;
    const char* beforeLast;
    const char* after;
    const char* afterLast;
  } cases[] = {
      {"a/b/c", "/", false, "a", "a/b", "b/c", "c"},
      {"a/b/c", "/", true, "a/", "a/b/", "/b/c", "/c"},
      {"/x", "/", false, "", "", "x", "x"},
      {"x/", "/", false, "x", "x", "", ""},
      {"abc", "/", false, "abc", "abc", "abc", "abc"},
      {"abc", "/", true, "abc", "abc", "abc", "abc"},
      {"abc", "", true, "abc", "abc", "abc", "abc"},
      {"abcabc", "bc", false, "a", "abca", "abc", ""},
      {"abcabc", "bc", true, "abc", "abcabc", "bcabc", "bc"},
      {"aaa", "aa", false, "", "a", "a", ""},
      {"ABC", "b", false, "ABC", "ABC", "ABC", "ABC"},  // exact case
      {"Ärende.rmf", ".", false, "Ärende", "Ärende", "rmf", "rmf"},
  };
  for (const auto& c : cases) {
    // Labels every failure in this pass with the row's text, separator and flag, since the four
    // checks share one loop.
    SCOPED_TRACE(std::string(c.s) + " / " + c.sub + (c.include ? " incl" : ""));
    EXPECT_EQ(Before(c.s, c.sub, c.include), c.before);
    EXPECT_EQ(BeforeLast(c.s, c.sub, c.include), c.beforeLast);
    EXPECT_EQ(After(c.s, c.sub, c.include), c.after);
    EXPECT_EQ(AfterLast(c.s, c.sub, c.include), c.afterLast);
  }
}

// Cut returns the text before the first separator and leaves only what follows in its subject, so
// repeated calls walk a list until the subject is empty.
TEST(StringHelpers, CutTakesAListApartFromTheLeft) {
  std::string s = "*.rmf;*.iso;";
  EXPECT_EQ(Cut(s, ";"), "*.rmf");
  EXPECT_EQ(s, "*.iso;");
  // With include true the separator goes out with the returned piece, and taking the last piece
  // empties the subject.
  EXPECT_EQ(Cut(s, ";", true), "*.iso;");
  EXPECT_EQ(s, "");
  s = "single";
  // Without a separator the whole text is returned and the subject emptied, which ends a loop that
  // cuts until empty.
  EXPECT_EQ(Cut(s, ";"), "single");
  EXPECT_EQ(s, "");
  s = ";x";
  EXPECT_EQ(Cut(s, ";"), "");
  EXPECT_EQ(s, "x");
  s = "a;b";
  EXPECT_EQ(Cut(s, ""), "a;b");  // an empty separator never occurs
  EXPECT_EQ(s, "");
}

TEST(StringHelpers, PositionsAndLengthsCountUtf16Units) {
  struct CopyCase {
    const char* s;
    int index, count;
    const char* result;
  } copies[] = {
      {"abcdef", 1, 0, "abcdef"}, {"abcdef", 2, 3, "bcd"}, {"abcdef", 5, 10, "ef"}, {"abcdef", 7, 0, ""},
      {"abcdef", 0, 2, "ab"},     {"abcdef", 2, -1, ""},   {"åäö", 2, 1, "ä"},     {"a😀b", 4, 1, "b"},
      {"", 1, 0, ""},
  };
  // Count 0 means to the end, a negative count gives "", index 0 acts as 1, and counts run past
  // the end without error; in "a😀b" the emoji fills units 2 and 3, so "b" sits at 4.
  for (const auto& c : copies) EXPECT_EQ(Copy(c.s, c.index, c.count), c.result) << c.s << " " << c.index;

  struct PosCase {
    const char* s;
    const char* sub;
    int offset, result;
  } positions[] = {
      {"abcabc", "bc", 1, 2}, {"abcabc", "bc", 3, 5}, {"abcabc", "bc", 6, 0}, {"abcabc", "x", 1, 0},
      {"abcabc", "", 1, 0},   {"abc", "a", 0, 1},     {"åäöa", "a", 1, 4},   {"😀a", "a", 1, 3},
      {"abc", "c", 4, 0},     {"abc", "c", 99, 0},
  };
  // Results are 1-based, with 0 for no match, an empty search text or a start offset past the end;
  // offset 0 acts as 1, and in "😀a" the "a" is at 3 because the emoji takes two units.
  for (const auto& c : positions) EXPECT_EQ(Pos(c.s, c.sub, c.offset), c.result) << c.s << " " << c.sub;

  EXPECT_EQ(Length(""), 0);
  EXPECT_EQ(Length("abc"), 3);
  EXPECT_EQ(Length("åäö"), 3);
  EXPECT_EQ(Length("😀"), 2);
}

TEST(StringHelpers, PadRightPadsAndCuts) {
  struct Case {
    const char* s;
    char32_t c;
    int length;
    const char* result;
  } cases[] = {
      {"ERROR", U' ', 10, "ERROR     "},   {"LOGINTERNALERROR", U' ', 10, "LOGINTERNA"},
      {"EXCEPTION", U' ', 10, "EXCEPTION "}, {"", U'-', 3, "---"},
      {"abc", U' ', 0, ""},                 {"åäö", U'.', 5, "åäö.."},
      {"abcdefghij", U' ', 10, "abcdefghij"},
  };
  // The result is exactly length characters: shorter text is padded with c, longer text is cut,
  // and "åäö" reaching 5 shows that letters, not UTF-8 bytes, are counted.
  for (const auto& c : cases) EXPECT_EQ(PadRight(c.s, c.c, c.length), c.result) << c.s;
}

TEST(StringHelpers, CaseRules) {
  // Equals and In fold A to Z only; Replace folds every letter.
  EXPECT_TRUE(Equals("VORMovies", "vormovies", true));
  EXPECT_FALSE(Equals("VORMovies", "vormovies", false));
  // Letters outside A to Z never match across case, even when asked to ignore it.
  EXPECT_FALSE(Equals("å", "Å", true));
  EXPECT_FALSE(Equals("ab", "abc", true));
  EXPECT_TRUE(In("zizavuze", {"RAVirez", "ZIZavuze", "VORMovies"}));
  // A trailing space makes the text differ: In does not trim.
  EXPECT_FALSE(In("ZIZavuze ", {"RAVirez", "ZIZavuze", "VORMovies"}));
  EXPECT_FALSE(In("x", std::vector<std::string>{}));
  EXPECT_TRUE(In("B", std::vector<std::string>{"a", "b"}));
  // LowerCase follows the same A-to-Z rule, so "Å" is kept.
  EXPECT_EQ(LowerCase("ÅBC Def"), "Åbc def");
  EXPECT_EQ(Replace("Örebro ÖREBRO örebro", "örebro", "X"), "X X X");
  EXPECT_EQ(Replace("aXbxc", "x", ""), "abc");
  // Remove matches without case, taking out both "B" and "b".
  EXPECT_EQ(Remove("a.B.b", "b"), "a..");
  EXPECT_EQ(Replace("abc", "", "x"), "abc");
}

TEST(StringHelpers, BlankAndChoiceOperations) {
  EXPECT_TRUE(IsEmpty(""));
  // Control characters such as 0x01 count as blank, just like space, tab and line breaks.
  EXPECT_TRUE(IsEmpty(" \t\r\n\x01"));
  EXPECT_FALSE(IsEmpty(" a "));
  EXPECT_TRUE(IsNotEmpty("x"));
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // only codes 0 to 32 are trimmed

  EXPECT_EQ(IfThen("s", true, "first", "second"), "first");
  EXPECT_EQ(IfThen("s", false, "first", "second"), "second");
  // When the chosen value is blank the subject itself is returned.
  EXPECT_EQ(IfThen("s", false, "first", "  "), "s");
  EXPECT_EQ(IfEmpty(" ", "default"), "default");
  EXPECT_EQ(IfEmpty("value", "default"), "value");
  EXPECT_EQ(IfNotEmpty("x", "value"), "value");
  // IfNotEmpty gives the second value only when the first is not blank, otherwise the first
  // unchanged.
  EXPECT_EQ(IfNotEmpty(" ", "value"), " ");
  EXPECT_EQ(AppendIfNotEmpty("a", ", b"), "a, b");
  EXPECT_EQ(AppendIfNotEmpty("\t", ", b"), "\t");
  // Only exactly zero is replaced; negative values pass through.
  EXPECT_EQ(IfZero(0, 30000), 30000);
  EXPECT_EQ(IfZero(-1, 30000), -1);
  EXPECT_EQ(IfZero(5, 30000), 5);
}

TEST(StringHelpers, OperationsThatChangeTheirSubject) {
  std::string s = "b";
  // Add appends by default and prepends with false; both change the subject and return the new
  // text.
  EXPECT_EQ(Add(s, "c"), "bc");
  EXPECT_EQ(Add(s, "a", false), "abc");
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(Append(s, "d"), "abcd");
  AppendLine(s, "e");
  // AppendLine ends the subject with CR LF.
  EXPECT_EQ(s, "abcde\r\n");
}

TEST(StringHelpers, PathsAndExtensions) {
  struct Case {
    const char* s;
    const char* ext;
    const char* result;
  } cases[] = {
      {"/books/C123.rmf", ".processing", "/books/C123.processing"},
      {"/books/C123", ".iso", "/books/C123.iso"},
      {"/books.d/C123", ".iso", "/books.d/C123.iso"},
      {"/books/a.b.rmf", ".iso", "/books/a.b.iso"},
      {"/books/C123.rmf", "", "/books/C123"},
      {"name.", ".txt", "name.txt"},
  };
  // Only the dot inside the last path part counts, and only the last one, so "books.d" stays and
  // "a.b.rmf" becomes "a.b.iso"; an empty extension drops the old one.
  for (const auto& c : cases) EXPECT_EQ(ChangeExt(c.s, c.ext), c.result) << c.s;
  EXPECT_EQ(PathAppend("/work", "job"), "/work/job");
  // The joined path has exactly one slash whether or not the folder ends with one.
  EXPECT_EQ(PathAppend("/work/", "job"), "/work/job");
}

TEST(StringHelpers, ToIntegerRaisesTheConversionError) {
  EXPECT_EQ(ToInteger("5000"), 5000);
  EXPECT_EQ(ToInteger("-3"), -3);
  // Empty text, trailing words, letters and a value too large all raise, each with the text quoted
  // in the message.
  for (const char* text : {"", "5 s", "abc", "99999999999"}) {
    try {
      ToInteger(text);
      // Reached only if ToInteger returned instead of raising.
      ADD_FAILURE() << text;
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
    }
  }
}

TEST(GuidHelpers, TextIsLowerCaseWithoutBraces) {
  EXPECT_EQ(GuidToText(TGUID{}), "00000000-0000-0000-0000-000000000000");
  TGUID g;
  ASSERT_TRUE(platform::TryStringToGUID("{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", g));
  // The parser accepts braces and upper case, while GuidToText writes lower case without braces.
  EXPECT_EQ(GuidToText(g), "1afe31e5-e18c-4fce-ae93-1d378a4d44c5");
  std::string a = GuidToText(NewGuid()), b = GuidToText(NewGuid());
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << a;
  // Two new GUIDs must differ and both match the lower-case 8-4-4-4-12 hex form.
  EXPECT_NE(a, b);
}

TEST(TypeNames, EightNamesCompareExactly) {
  const auto& names = RttiTypeNames();
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(names.at("TGUID"), TCommonRttiTypeEnum::ctypGuid);
  EXPECT_EQ(names.at("string"), TCommonRttiTypeEnum::ctypString);
  EXPECT_EQ(names.at("Double"), TCommonRttiTypeEnum::ctypFloat);
  // Lookup is case sensitive: "string" is present but "String" is not.
  EXPECT_EQ(names.count("String"), 0u);
  // Pins the enumerator's numeric value, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(TCommonRttiTypeEnum::ctypFloat), 8);
}
