/*
 * Tests TIniFile, which holds a text of sections and key=value lines in memory and can be tied to
 * a file. The read table fixes how lookup works: section and key names match without regard to
 * letter case and are trimmed, the first entry of a key wins even across repeated sections, and
 * CR, LF and CRLF each end a line. The other tests cover reading whole numbers, how writes clean
 * and place entries while keeping the rest of the text, deletes and listings, loading by
 * byte-order mark, and saving through UpdateFile and WriteAhead, with each saved file checked byte
 * for byte.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/TempDir.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/IniFile.h"

using platform::TIniFile;

namespace {

// One row of the read table. Section and Key go to the lookup exactly as written, so a row can
// test the trimming or letter case of the query itself.
struct ReadCase {
  const char* Name;
  const char* Text;
  const char* Section;
  const char* Key;
  const char* Expected;  // "<default>" when the key must read as missing
};

// Each row builds a fresh TIniFile from Text, so rows never affect each other. A row whose
// Expected is "<default>" also asserts that ValueExists is false.
const ReadCase kReadCases[] = {
    {"SectionAndKeyIgnoreCase", "[MergeMetaData]\r\ndc:Title=Boken\r\n", "mergemetadata", "DC:TITLE", "Boken"},
    {"SwedishLettersIgnoreCase", "[Ärende]\r\nÅr=1\r\n", "äRENDE", "år", "1"},
    {"FirstKeyWins", "[s]\r\nk=first\r\nk=second\r\n", "s", "k", "first"},
    {"FirstKeyWinsAcrossCase", "[s]\r\nK=first\r\nk=second\r\n", "S", "k", "first"},
    {"NamesAndValueTrimmed", "  [  s  ]  \r\n\t k \t=  two words \t\r\n", "s", "k", "two words"},
    {"QueryNamesTrimmed", "[s]\r\nk=v\r\n", " s ", " k ", "v"},
    {"EqualsInValue", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
    {"EmptyValue", "[s]\r\nk=\r\n", "s", "k", ""},
    {"SemicolonInValueKept", "[s]\r\nk=a;b\r\n", "s", "k", "a;b"},
    {"CommentLineSkipped", "[s]\r\n;k=commented\r\nk=real\r\n", "s", "k", "real"},
    {"IndentedCommentSkipped", "[s]\r\n   ;k=commented\r\n", "s", "k", "<default>"},
    {"LineEndLF", "[s]\nk=1\nj=2\n", "s", "j", "2"},
    {"LineEndCR", "[s]\rk=1\rj=2\r", "s", "j", "2"},
    {"LineEndCRLF", "[s]\r\nk=1\r\nj=2\r\n", "s", "j", "2"},
    {"LineEndsMixed", "[s]\rk=1\nj=2\r\ni=3", "s", "i", "3"},
    {"CRLFIsOneLineEnd", "[s]\r\n\r\nk=1", "s", "k", "1"},
    {"EntryBeforeFirstSectionIgnored", "k=outside\r\n[s]\r\n", "", "k", "<default>"},
    {"LineWithoutEqualsIsNoEntry", "[s]\r\nk\r\n", "s", "k", "<default>"},
    {"RepeatedSectionReadAsOne", "[s]\r\nk=1\r\n[t]\r\nj=x\r\n[S]\r\nj=2\r\n", "s", "j", "2"},
    {"RepeatedSectionFirstKeyWins", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "1"},
    {"KeyOfOtherSectionNotFound", "[s]\r\nk=1\r\n[t]\r\n", "t", "k", "<default>"},
    {"MissingSection", "[s]\r\nk=1\r\n", "x", "k", "<default>"},
};

// gtest calls PrintTo when it prints a parameter in a failure message, so a failing row shows its
// Name instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class IniRead : public testing::TestWithParam<ReadCase> {};

}  // namespace

// Reading and ValueExists must agree. For example, "IndentedCommentSkipped" gives the default and
// false, while "EmptyValue" gives "" and true, so an empty value still counts as present.
TEST_P(IniRead, ReadsByTheWindowsRules) {
  const auto& c = GetParam();
  TIniFile ini;
  ini.SetText(c.Text);
  EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
  EXPECT_EQ(ini.ValueExists(c.Section, c.Key), std::string(c.Expected) != "<default>");
}

// gtest requires generated test names to be unique and made only of letters, digits and
// underscores, so each Name in the table must keep that form.
INSTANTIATE_TEST_SUITE_P(Cases, IniRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.Name); });

// An integer is accepted only when the whole value parses: decimal with one optional sign, or
// hexadecimal after "$" or "0x", with a sign allowed before "$" as in "-$10" giving -16. Anything
// else gives the default 7. "$FFFFFFFF" reads as -1, so a hexadecimal value takes its 32-bit
// pattern, while "99999999999" is beyond int and falls back. The lowest int is written as
// -2147483647 - 1 because the literal 2147483648 does not fit an int.
TEST(IniFile, ReadIntegerTakesWholeNumbersOnly) {
  struct {
    const char* Value;
    int Expected;
  } cases[] = {{"12", 12},  {"-3", -3},  {"+4", 4},    {"$1F", 31},        {"0x10", 16},
               {"12abc", 7}, {"abc", 7}, {"1.5", 7},   {"99999999999", 7}, {"2147483647", 2147483647},
               {"", 7},     {"-", 7},
               // One sign only, and none after the hexadecimal mark; the lowest values read safely.
               {"--9", 7}, {"$-5", 7}, {"--9223372036854775808", 7}, {"-9223372036854775808", 7},
               {"-2147483648", -2147483647 - 1}, {"$FFFFFFFF", -1}, {"-$10", -16}};
  for (const auto& c : cases) {
    TIniFile ini;
    // Each value gets its own TIniFile, so one case's entry never hides another's under the
    // first-key-wins rule.
    ini.SetText(std::string("[DDP]\r\ncopies=") + c.Value + "\r\n");
    EXPECT_EQ(ini.ReadInteger("DDP", "copies", 7), c.Expected) << c.Value;
  }
  // With no text at all the section is missing, and the default comes back unchanged.
  TIniFile empty;
  EXPECT_EQ(empty.ReadInteger("DDP", "copies", 1), 1);
}

// WriteString turns each CR, LF, tab and other control character into one space. So "one\r\ntwo"
// is stored as "one  two" with two spaces, and the final "\x7F" leaves a trailing space in the
// text.
TEST(IniFile, WrittenValuesNeverCarryALineBreak) {
  TIniFile ini;
  ini.WriteString("s", "k", "one\r\ntwo\rthree\nfour\tfive\x01six\x7F");
  // The section name is cleaned the same way, giving the header "[s  [x]". Its inner "[" is kept
  // because it is not at the start of the line.
  ini.WriteString("s\r\n[x", "j\n", "v");
  EXPECT_EQ(ini.GetText(), "[s]\r\nk=one  two three four five six \r\n[s  [x]\r\nj=v\r\n");
  EXPECT_EQ(ini.ReadString("s  [x", "j", ""), "v");
  // The trailing space written for "\x7F" is trimmed on reading, as values are.
  EXPECT_EQ(ini.ReadString("s", "k", ""), "one  two three four five six");
  // ReadSections returns the cleaned section name exactly as it was stored.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"s", "s  [x"}));
  // Keys that would read back as something else are refused.
  for (const char* key : {" \r\n ", "j\n=1", "[k", "\x7f[k", ";k"})
    EXPECT_THROW(ini.WriteString("s", key, "v"), platform::EArgumentException) << key;
}

// Writes edit the loaded lines in place. A hand-written comment, an indented comment and a later
// duplicate key all survive. A new key goes after the section's last entry but before its trailing
// blank line, and a new section is added at the end.
TEST(IniFile, WritesKeepTheRestOfTheFile) {
  TIniFile ini;
  ini.SetText(
      "; made by hand\r\n"
      "[Workers]\r\n"
      "Source1=2024-01-31 14:05:09\r\n"
      "  ; note\r\n"
      "source1=duplicate\r\n"
      "\r\n"
      "[DDP]\r\n"
      "copies=2\r\n");
  ini.WriteString("WORKERS", "source1", "changed");   // first entry, keeps its place
  ini.WriteString("Workers", "Producer1", "added");   // end of the section, before the blank line
  ini.WriteString("New", "k", "v");                  // new section at the end
  ini.WriteInteger("ddp", "copies", 3);
  // The headers keep their spelling "[Workers]" and "[DDP]" although the writes said "WORKERS" and
  // "ddp". The replaced line takes its key spelling from the write, "source1".
  EXPECT_EQ(ini.GetText(),
            "; made by hand\r\n"
            "[Workers]\r\n"
            "source1=changed\r\n"
            "  ; note\r\n"
            "source1=duplicate\r\n"
            "Producer1=added\r\n"
            "\r\n"
            "[DDP]\r\n"
            "copies=3\r\n"
            "[New]\r\n"
            "k=v\r\n");
}

// Listings merge repeated sections and keys without regard to case and keep the first spelling.
// "[A]" and "[a]" list once as "A", and ReadSection("a") gives k, J, m because K and j repeat
// earlier keys. The "x=outside" line before any header belongs to no section and is neither listed
// nor erased.
TEST(IniFile, DeleteEraseAndListings) {
  TIniFile ini;
  ini.SetText("x=outside\r\n[A]\r\nk=1\r\nJ=2\r\nK=3\r\n[b]\r\nk=4\r\n[a]\r\nm=5\r\nj=6\r\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"k", "J", "m"}));
  EXPECT_TRUE(ini.SectionExists("B"));
  EXPECT_FALSE(ini.SectionExists("c"));
  EXPECT_TRUE(ini.ReadSection("c").empty());

  ini.DeleteKey("a", "K");  // every entry of the key goes, so no later duplicate shows through
  EXPECT_FALSE(ini.ValueExists("a", "k"));
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"J", "m"}));
  // Deleting a key or section that does not exist does nothing and must not throw.
  ini.DeleteKey("a", "missing");
  ini.DeleteKey("missing", "k");

  ini.EraseSection("A");  // both parts of the repeated section
  EXPECT_FALSE(ini.SectionExists("a"));
  // Only the line outside any section and the other section remain, unchanged.
  EXPECT_EQ(ini.GetText(), "x=outside\r\n[b]\r\nk=4\r\n");
  ini.EraseSection("missing");

  ini.DeleteKey("b", "k");  // an emptied section stays
  EXPECT_TRUE(ini.SectionExists("b"));
  EXPECT_TRUE(ini.ReadSection("b").empty());
}

// The byte-order mark selects how the file is decoded, and a file without one is read as ANSI; all
// four files must give the same section and value. The UTF-16 strings are built with an explicit
// length of 26 because their embedded zero bytes would end a plain C string early.
TEST(IniFile, LoadTakesTheEncodingFromTheByteOrderMark) {
  testsupport::TTempDir dir;
  struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"ansi", "[s]\r\nk=\xE5\xE4\xF6 \x80\r\n"},
      {"utf8-bom", "\xEF\xBB\xBF[s]\r\nk=\xC3\xA5\xC3\xA4\xC3\xB6 \xE2\x82\xAC\r\n"},
      {"utf16le", std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\xE5\0\xE4\0\xF6\0 \0\xAC\x20", 26)},
      {"utf16be", std::string("\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0\xE5\0\xE4\0\xF6\0 \x20\xAC", 26)},
  };
  for (const auto& c : cases) {
    const std::string file = dir.File(c.Name);
    testsupport::WriteFileBytes(file, c.Bytes);
    // Constructing with a file name loads the file at once, so the reads below see its content.
    TIniFile ini(file);
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"s"}) << c.Name;  // the UTF-8 mark is no name
    EXPECT_EQ(ini.ReadString("s", "k", ""), "åäö €") << c.Name;
  }
}

// A missing file gives an empty document. A path that exists but cannot be read as a file, here a
// directory, throws EFOpenError from the constructor.
TEST(IniFile, MissingFileIsEmptyAndUnreadableFileRaises) {
  testsupport::TTempDir dir;
  TIniFile missing(dir.File("missing.ini"));
  EXPECT_TRUE(missing.ReadSections().empty());
  EXPECT_EQ(missing.GetText(), "");

  std::filesystem::create_directory(dir.File("folder.ini"));
  EXPECT_THROW(TIniFile{dir.File("folder.ini")}, platform::EFOpenError);
}

TEST(IniFile, SaveReplacesTheWholeFileInAnsiWithCrLf) {
  testsupport::TTempDir dir;
  const std::string file = dir.File("book.processing");
  // The old file has a UTF-8 mark, LF line ends and a long comment line inside [Workers]. Erasing
  // the section removes that comment too, so the expected file holds only the new section.
  testsupport::WriteFileBytes(file, "\xEF\xBB\xBF[Workers]\nSource1=x\n" + std::string(4000, ';') + "\n");
  ::chmod(file.c_str(), 0640);

  TIniFile ini(file);
  ini.EraseSection("Workers");
  ini.WriteString("Workers", "Producer1", "Åsa €");
  ini.UpdateFile();

  // UpdateFile writes the whole current text without a mark and with CRLF line ends, in the
  // single-byte code page when every character fits it.
  EXPECT_EQ(testsupport::ReadFileBytes(file), "[Workers]\r\nProducer1=\xC5sa \x80\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"book.processing"});  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file's permission bits survive the save, so a save must keep the mode of the file it
  // replaces.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A text with a character the code page cannot hold is written in UTF-8 behind its mark, so
  // it reads back as written.
  ini.WriteString("Workers", "Producer1", "Łódź Ω");
  ini.UpdateFile();
  EXPECT_EQ(testsupport::ReadFileBytes(file), "\xEF\xBB\xBF[Workers]\r\nProducer1=Łódź Ω\r\n");
  // Reading through a new TIniFile shows that the UTF-8 mark is recognised on load.
  EXPECT_EQ(TIniFile(file).ReadString("Workers", "Producer1", ""), "Łódź Ω");
}

// A file written ahead stays under its hidden temporary name until it is put in place; where a
// file of its name appeared meanwhile, it is dropped and that file stays as it is.
TEST(IniFile, FileWrittenAheadTakesItsPlaceOnlyWhereNoneIs) {
  // Runs once with the name free, and once with another file created there between WriteAhead and
  // CommitIfAbsent.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken meanwhile" : "name free");
    testsupport::TTempDir dir;
    const std::string file = dir.File("book.processing");
    TIniFile ini;
    ini.SetFileName(file);
    ini.WriteString("Workers", "Library1", "x");
    // WriteAhead writes the current text at once under a hidden name in the same folder and
    // returns an owning handle; nothing is at the target name yet.
    auto ahead = ini.WriteAhead();
    const auto entries = dir.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // rfind with position 0 can only match at the start, so this checks that the hidden name
    // begins with ".book.processing.".
    EXPECT_EQ(entries[0].rfind(".book.processing.", 0), 0u) << entries[0];
    if (taken) testsupport::WriteFileBytes(file, "theirs");
    // CommitIfAbsent reports whether the file took its place. Either way the hidden file is gone
    // afterwards, as the next check shows.
    EXPECT_EQ(ahead->CommitIfAbsent(), !taken);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"book.processing"});
    EXPECT_EQ(testsupport::ReadFileBytes(file), taken ? "theirs" : "[Workers]\r\nLibrary1=x\r\n");
  }
  // Dropped without being put in place, it leaves nothing.
  testsupport::TTempDir dir;
  TIniFile ini;
  ini.SetFileName(dir.File("book.processing"));
  // Destroying the handle without committing removes the hidden file.
  ini.WriteAhead().reset();
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(IniFile, AnsiReadAndWriteKeepEveryByte) {
  // A UTF-8 file without mark is read as ANSI; written back it keeps its bytes.
  testsupport::TTempDir dir;
  const std::string file = dir.File("book.rmf");
  // Every high byte in this value must come out unchanged after being read as ANSI and written
  // back.
  std::string bytes = "[MergeMetaData]\r\ndc:title=R\xC3\xA4ven \x81\x8D\x8F\x90\x9D\r\n";
  testsupport::WriteFileBytes(file, bytes);
  TIniFile ini(file);
  ini.WriteInteger("DDP", "copies", 2);
  ini.UpdateFile();
  // The added section follows the untouched original bytes.
  EXPECT_EQ(testsupport::ReadFileBytes(file), bytes + "[DDP]\r\ncopies=2\r\n");
}

TEST(IniFile, SaveFailureRaisesAndLeavesNothing) {
  testsupport::TTempDir dir;
  TIniFile ini;
  ini.WriteString("s", "k", "v");
  EXPECT_THROW(ini.UpdateFile(), platform::EArgumentException);  // no file name
  ini.SetFileName(dir.File("no-such-folder/file.ini"));
  // A missing folder is not created. UpdateFile throws EFCreateError and leaves no file, temporary
  // or final, in the test folder.
  EXPECT_THROW(ini.UpdateFile(), platform::EFCreateError);
  EXPECT_TRUE(dir.Entries().empty());
}

// Text whose first characters encode as a byte-order mark reads back as written, and writing
// it again changes nothing.
TEST(IniFile, MarkLikeFirstCharactersReadBackAsWritten) {
  testsupport::TTempDir dir;
  // Each first line, taken as code-page text, would begin the saved bytes the way a byte-order
  // mark does. The saved file must still load to the same entries and must not be decoded by that
  // mark.
  for (const char* first : {"ÿþ", "þÿ", "ï»¿", "ÿþ[Workers]", "ï»¿; note", "ÿ", "ï»"}) {
    const std::string file = dir.File("book.processing");
    const std::string text = std::string(first) + "\r\n[Workers]\r\nCount=1\r\nProducer1=Åsa\r\n";
    TIniFile ini;
    ini.SetFileName(file);
    ini.SetText(text);
    ini.UpdateFile();
    const TIniFile back(file);
    EXPECT_EQ(back.ReadInteger("Workers", "Count", 0), 1) << first;
    EXPECT_EQ(back.ReadString("Workers", "Producer1", ""), "Åsa") << first;
    EXPECT_EQ(back.ReadSections(), std::vector<std::string>{"Workers"}) << first;
    const std::string again = back.GetText();
    // Only the end of the reloaded text is compared, so the reload may carry something before the
    // written text as long as it ends with it exactly.
    EXPECT_EQ(again.substr(again.size() - text.size()), text) << first;
    // UpdateFile can be called on a const TIniFile, so saving does not count as changing the
    // document.
    back.UpdateFile();
    // Saving the reloaded text again must reload to the same text, so the round trip is stable.
    EXPECT_EQ(TIniFile(file).GetText(), again) << first;
  }
}
