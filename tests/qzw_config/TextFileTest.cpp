/*
 * Tests the text file object from OpenTextFile, which loads any existing content and appends to
 * it, and from RewriteTextFile, which starts empty. Writes stay in memory and mark the object
 * dirty. They reach disk on Flush, or when the last shared reference goes if it is still dirty.
 * Each write and Flush returns the same object, so calls chain. Further tests cover Reset, the
 * byte output of each encoding, and the errors from opening, flushing and releasing.
 */
#include <gtest/gtest.h>

#include "support/CaptureTarget.h"
#include "support/TempDir.h"
#include "platform/Exception.h"
#include "qzw/TextFile.h"

using qzw::OpenTextFile;

TEST(TextFile, MissingFileWithNothingWrittenCreatesNoFile) {
  testsupport::TTempDir dir;
  {
    // For a missing file the object starts clean with ANSI encoding; released clean, it creates
    // nothing.
    auto file = OpenTextFile(dir.File("job.NWP"));
    EXPECT_FALSE(file->GetDirty());
    EXPECT_EQ(file->GetEncoding(), qzw::TTextEncoding::ANSI);
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TextFile, ChainWrittenWhenTheLastReferenceGoes) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("job.NWP");
  // The temporary object lives until the end of the full expression, and its release writes the
  // file. Arguments fill printf-style fields. "Räven 100%" is passed without arguments and keeps
  // its %. ANSI stores ä as the single byte E4.
  OpenTextFile(name)->WriteLn("[Job]")->WriteLn("copies = %d", {2})->Write("%s=", {"Titel"})->WriteLn("Räven 100%");
  EXPECT_EQ(testsupport::ReadFileBytes(name), "[Job]\r\ncopies = 2\r\nTitel=R\xE4ven 100%\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"job.NWP"});  // no temporary file left
}

TEST(TextFile, ExistingContentIsKeptAndAppendedTo) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("merge.txt");
  // The mark is kept as ordinary content rather than taken as an encoding.
  testsupport::WriteFileBytes(name, "\xEF\xBB\xBFold line\r\n");  // loaded as it is, mark included
  auto file = OpenTextFile(name);
  EXPECT_FALSE(file->GetDirty());
  file->WriteLn("new line");
  EXPECT_TRUE(file->GetDirty());
  EXPECT_EQ(testsupport::ReadFileBytes(name), "\xEF\xBB\xBFold line\r\n");  // nothing on disk before Flush
  file->Flush();
  EXPECT_FALSE(file->GetDirty());
  EXPECT_EQ(testsupport::ReadFileBytes(name), "\xEF\xBB\xBFold line\r\nnew line\r\n");
}

TEST(TextFile, FlushOfACleanFileWritesNothingAndChainsOn) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("job.NWP");
  auto file = OpenTextFile(name);
  // Flush on a clean file returns the very same pointer and creates no file.
  auto same = file->Flush();
  EXPECT_EQ(same, file);
  EXPECT_TRUE(dir.Entries().empty());
  // Only "a" is on disk after the second Flush; "b" is still pending.
  file->Flush()->WriteLn("a")->Flush()->WriteLn("b");
  EXPECT_EQ(testsupport::ReadFileBytes(name), "a\r\n");
  file->SetDirty(false);  // a caller may drop what is pending
  file.reset();
  // Because the dirty flag was cleared, the release does not write "b".
  EXPECT_EQ(testsupport::ReadFileBytes(name), "a\r\n");
}

TEST(TextFile, ResetEmptiesTheFileOnDisk) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("job.NWP");
  testsupport::WriteFileBytes(name, "old\r\n");
  auto file = OpenTextFile(name);
  // Reset empties the file on disk at once, not at the next Flush, and leaves the object clean.
  file->Reset();
  EXPECT_FALSE(file->GetDirty());
  EXPECT_EQ(testsupport::ReadFileBytes(name), "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"job.NWP"});
}

TEST(TextFile, RewriteLeavesTheOldFileUntilTheWholeNewOneReplacesIt) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("job.NWP");
  testsupport::WriteFileBytes(name, "old\r\n");
  // The old content is not loaded. The old file stays as it is until Flush replaces it whole.
  auto file = qzw::RewriteTextFile(name);
  EXPECT_FALSE(file->GetDirty());
  file->WriteLn("Media = CDR")->WriteLn("copies = %d", {2});
  EXPECT_EQ(testsupport::ReadFileBytes(name), "old\r\n");
  file->Flush();
  EXPECT_EQ(testsupport::ReadFileBytes(name), "Media = CDR\r\ncopies = 2\r\n");

  // A missing file appears only with its content.
  const std::string fresh = dir.File("fresh.NWP");
  auto other = qzw::RewriteTextFile(fresh);
  other->WriteLn("Media = CDR");
  // Writing alone does not create the file; the release below does.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  other.reset();
  EXPECT_EQ(testsupport::ReadFileBytes(fresh), "Media = CDR\r\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fresh.NWP", "job.NWP"}));
}

TEST(TextFile, EncodingsOfTheContent) {
  testsupport::TTempDir dir;
  qzw::TQZWTextFile::Create(dir.File("utf8"), qzw::TTextEncoding::UTF8)->Write("å€");
  qzw::TQZWTextFile::Create(dir.File("utf16"), qzw::TTextEncoding::Unicode)->Write("å€");
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("utf8")), "\xC3\xA5\xE2\x82\xAC");
  // Neither file gets a mark. Unicode means UTF-16 little-endian: å is E5 00 and € (U+20AC) is AC
  // 20.
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("utf16")), std::string("\xE5\0\xAC\x20", 4));
}

TEST(TextFile, FileErrors) {
  testsupport::TTempDir dir;
  std::filesystem::create_directory(dir.File("folder.NWP"));
  // A folder at the path fails at open time.
  EXPECT_THROW(OpenTextFile(dir.File("folder.NWP")), platform::EFOpenError);

  const std::string unwritable = dir.File("missing-folder/job.NWP");
  // A missing parent folder is not noticed on open. The failure comes at Flush, and the data stays
  // dirty.
  auto file = OpenTextFile(unwritable);
  file->WriteLn("x");
  EXPECT_THROW(file->Flush(), platform::EFCreateError);
  EXPECT_TRUE(file->GetDirty());

  // Release never throws; the failure is logged.
  testsupport::TScopedCapture log;
  // The destructor catches the error and logs exactly one EXCEPTION line. rfind with start 0 tests
  // for a prefix of that line.
  EXPECT_NO_THROW(file.reset());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("EXCEPTION|Exception Class: EFCreateError - TQZWTextFile.Destroy (Cannot create file \"" +
                                     unwritable + "\".",
                                 0),
            0u)
      << log.Lines()[0];
}
