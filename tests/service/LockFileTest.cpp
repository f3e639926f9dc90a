// Lock-file records read back as they were written, whatever their values hold.
#include <gtest/gtest.h>

#include "LockFile.h"
#include "support/TempDir.h"

using namespace varnor;

TEST(LockFile, EveryRecordReadsBackAsWritten) {
  testsupport::TTempDir dir;
  const struct {
    const char* Name;
    std::string Book, Cause;
  } cases[] = {
      {"plain", "Bok", "the library is full"},
      {"letters Windows-1252 lacks", "\u0141\u00F3d\u017A \u03A9", "kan inte \u0141\u00F3d\u017A"},
      {"blanks at the ends", "  Bok  ", " a cause with blanks "},
      {"quotes at both ends", "\"Boken\"", "\"quoted\""},
      {"one quote", "\"", "\""},
      {"two quotes", "\"\"", "\"\""},
      {"a quote at one end", "\"Bok", "cause\""},
      {"blank cause", "Bok", ""},
      {"legal here, not on Windows", "Vad? \"X\" <y>", "a|b"},
      {"a Windows-1252 byte, not UTF-8", "Bok\xE4", "x"},
      {"a tab and a DEL", "Bok\tA\x7F", "x"},
      {"backslashes as an escape would be", "Bok\\x41\\\\ \xE4", "x"},
      {"a control character at an end", "\x01Bok\n", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string lock = dir.File("C1-job.processing");
    ChangeLockFile(lock, true, [&](platform::TIniFile& ini) {
      WriteLockFileEntry(ini, "Library1", "2024-01-31 14:05:09", {c.Book, "C1-job"});
      return true;
    });
    ASSERT_TRUE(SetLockFileState(lock, "Library1", kStateFailedPrefix + c.Cause));
    const TLockFileContent read = ReadLockFile(lock);
    EXPECT_EQ(read.Pickup.Book, c.Book);
    EXPECT_EQ(read.Pickup.Job, "C1-job");
    // A failure always reads as one; a blank cause as the cause that none was given.
    EXPECT_TRUE(read.Failed("Library1"));
    EXPECT_EQ(read.FailureCause("Library1"), c.Cause.empty() ? "no cause was given" : c.Cause);
    std::filesystem::remove(lock);
  }
}

// A record's names read back byte for byte, whatever they hold; a record of names a line holds as
// they are is written as earlier versions wrote it, and a record they wrote reads as it did.
TEST(LockFile, PickupRecordsKeepTheirNamesAndReadAsEarlierVersionsWroteThem) {
  testsupport::TTempDir dir;
  const std::string lock = dir.File("C1-job.processing");
  struct Case {
    const char* Name;
    std::string Text;  // the [Pickup] section's lines
    std::string Book;  // as read
    bool Garbled;
    std::string Kept = "";  // the lines after a hold, when they are not Text
  };
  const std::vector<Case> cases = {
      {"plain, of an earlier version", "Book=Bok\\x41\r\nJob=C1-job\r\n", "Bok\\x41", false},
      {"escaped", "Book=Bok\\xE4\\\\x\r\nJob=C1-job\r\nEscaped=1\r\n", "Bok\xE4\\x", false},
      {"an escape cut short", "Book=Bok\\xE\r\nJob=C1-job\r\nEscaped=1\r\n", "", true},
      {"an unknown escape", "Book=Bok\\q\r\nJob=C1-job\r\nEscaped=1\r\n", "", true},
      {"said not to be escaped", "Book=Bok\\x41\r\nJob=C1-job\r\nEscaped=0\r\n", "Bok\\x41", false,
       "Book=Bok\\x41\r\nJob=C1-job\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteFileBytes(lock, "[Workers]\r\nLibrary1=x\r\n[Pickup]\r\n" + c.Text);
    const TPickupRecord read = ReadLockFile(lock).Pickup;
    EXPECT_EQ(read.Garbled, c.Garbled);
    if (!c.Garbled) {
      EXPECT_EQ(read.Book, c.Book);
    }
    // Held with the record as read, the file keeps the record's lines as they were.
    HoldPickupInLockFile(lock, false, "Source1", "the pickup record cannot be read", read);
    EXPECT_NE(testsupport::ReadFileBytes(lock).find("[Pickup]\r\n" + (c.Kept.empty() ? c.Text : c.Kept)),
              std::string::npos);
  }
  for (const std::string book : {"Bok", "Bok\\x41", "\u0141\u00F3d\u017A"}) {
    SCOPED_TRACE(book);
    std::filesystem::remove(lock);
    ChangeLockFile(lock, true, [&](platform::TIniFile& ini) {
      WritePickupRecord(ini, {book, "C1-job"});
      return true;
    });
    EXPECT_EQ(platform::TIniFile(lock).ReadSection("Pickup"), (std::vector<std::string>{"Book", "Job"}));
    EXPECT_EQ(platform::TIniFile(lock).ReadString("Pickup", "Book", ""), book);
  }
}

// A value that is not UTF-8 (a file name from another system) costs only its own characters:
// every other value of the file keeps its letters.
TEST(LockFile, AValueThatIsNotUtf8LeavesTheOthersAsTheyAre) {
  testsupport::TTempDir dir;
  const std::string lock = dir.File("C1-job.processing");
  ChangeLockFile(lock, true, [&](platform::TIniFile& ini) {
    WriteLockFileEntry(ini, "Library1", "2024-01-31 14:05:09", {"\u0141\u00F3d\u017A", "C1-job"});
    return true;
  });
  ASSERT_TRUE(SetLockFileState(lock, "Library1", std::string(kStateFailedPrefix) + "cannot read /mnt/\xF6vrigt"));
  const TLockFileContent read = ReadLockFile(lock);
  EXPECT_EQ(read.Pickup.Book, "\u0141\u00F3d\u017A");
  EXPECT_EQ(read.FailureCause("Library1"), "cannot read /mnt/\u00F6vrigt");
}

// A book goes only when its lock file shows that every worker that took it finished.
TEST(LockFile, ShowsFinishedOnlyWithNoWorkerAndOneThatFinished) {
  testsupport::TTempDir dir;
  const std::string lock = dir.File("C1-job.processing");
  EXPECT_FALSE(ReadLockFile(lock).ShowsFinished());  // missing
  for (const char* text : {"", "[Workers]\r\n", "[Workers]\r\n[Pickup]\r\nBook=B\r\nJob=J\r\n",
                           "[Workers]\r\nP1=x\r\n[Finished]\r\nP2=x\r\n"}) {
    testsupport::WriteFileBytes(lock, text);
    EXPECT_FALSE(ReadLockFile(lock).ShowsFinished()) << text;
  }
  std::filesystem::remove(lock);
  ChangeLockFile(lock, true, [&](platform::TIniFile& ini) {
    WriteLockFileEntry(ini, "P1", "x");
    return true;
  });
  ChangeLockFile(lock, false, [&](platform::TIniFile& ini) { return RemoveLockFileEntry(ini, "P1", false); });
  EXPECT_FALSE(ReadLockFile(lock).ShowsFinished()) << "a worker removed without finishing shows nothing";
  ChangeLockFile(lock, false, [&](platform::TIniFile& ini) {
    WriteLockFileEntry(ini, "P1", "x");
    return RemoveLockFileEntry(ini, "P1", true);
  });
  EXPECT_TRUE(ReadLockFile(lock).ShowsFinished());
}
