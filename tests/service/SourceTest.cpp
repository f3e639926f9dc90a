// The books-folder source run step by step in the test's own thread: the hand-over of one book,
// its job names, the clean-up of finished jobs, and what it does at start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "LocalLibraryThreadUnit.h"
#include "LockFile.h"
#include "SourceFixture.h"
#include "VarnorDataModuleUnit.h"
#include "platform/Encoding.h"

TEST_F(Source, StopBeforeTheLockFileLeavesTheBookUntouched) {
  auto source = Make();
  Place("Book", "C1");
  source->Terminate();
  source->doAddFileToProduction(Dir.File("books/Book.rmf"));
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"Book.iso", "Book.rmf"}));
}

TEST_F(Source, LongIdentifiersAreCutOnACharacterBoundary) {
  auto source = Make();
  // One to three bytes per character (Windows-1252 holds none of four), so the cut meets every
  // kind of boundary.
  const std::string letters[] = {"C", "\xC3\xA5", "\xE2\x82\xAC"};
  for (std::size_t length : {1u, 100u, 300u, 1000u}) {
    for (const auto& letter : letters) {
      std::string identifier;
      for (std::size_t i = 0; i < length; ++i) identifier += letter;
      const std::string part = TZIZAvuzeSourceThread::JobNamePart(identifier);
      EXPECT_LE(part.size(), 100u);
      EXPECT_EQ(identifier.rfind(part, 0), 0u);
      EXPECT_TRUE(platform::IsValidUtf8(part)) << length;
      if (identifier.size() <= 100) {
        EXPECT_EQ(part, identifier);
      }

      // The book takes its job names, and each job name leaves room for the longest names made
      // from it (a lock file's temporary name).
      const std::string rmf = Place("Book", identifier);
      source->doAddFileToProduction(rmf);
      std::vector<std::string> files = BookFiles();
      ASSERT_EQ(files.size(), 3u) << length;
      for (const auto& f : files) {
        EXPECT_EQ(f.rfind(part + "-", 0), 0u) << f;
        EXPECT_LT(f.size() + 17, 200u) << f;
        fs::remove(Dir.File("books/" + f));
      }
    }
  }
}

TEST(JobNamePart, KeepsOnlyWhatWindows1252Carries) {
  // The job name reaches publishers in Windows-1252: a letter it lacks becomes its nearest letter,
  // any other character "_", so the name in a job file is the name of the file.
  const std::pair<const char*, const char*> cases[] = {
      {"C\u0141" "7", "CL7"},                 {"br\u00E4nnare-\u03A9", "br\u00E4nnare-_"},
      {"Ra\u0308ven", "R\u00E4ven"},         {"C \U0001D11E \u6F22", "C _ _"},
      {"C\"\u03A9\"/x", "C____x"},           {"\u2024\u2024", "__"},
      {"..", "_"},                           {"\u20AC 1", "\u20AC 1"},
  };
  for (const auto& [identifier, part] : cases) EXPECT_EQ(TZIZAvuzeSourceThread::JobNamePart(identifier), part) << identifier;
}

// A writer that opens the image again for each part, after placing the RMF file first: the
// image is free between its parts, yet the book is taken only once the last part is written.
// The same for a per-disc image, which the source renames to the plain name: a rename between
// two parts would leave the rest to a new file under the old name.
TEST_F(Source, AnImageWrittenInPartsIsTakenOnlyWhole) {
  for (const char* imageName : {"Book.iso", "Book_1.iso"}) {
    SCOPED_TRACE(imageName);
    for (const auto& e : fs::directory_iterator(Books)) fs::remove(e.path());
    auto source = Make();
    Dir.Write("books/Book.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\nncc:setInfo = 1 of 2\r\n");
    const std::string image = Dir.File(std::string("books/") + imageName);
    std::string whole;
    auto writePart = [&] {
      const std::string part(65536, static_cast<char>('a' + whole.size() / 65536));
      std::ofstream(image, std::ios::app | std::ios::binary) << part;
      whole += part;
    };
    writePart();
    constexpr std::size_t kParts = 8;
    TCountingSleeper sleeper;  // one part at every pause of the source, until the last
    sleeper.Clock = &Clock;
    sleeper.OnSleep = [&](int) {
      if (whole.size() < kParts * 65536) writePart();
    };
    platform::SetSleeper(&sleeper);
    source->Check();
    platform::SetSleeper(&Sleeper);
    const auto files = BookFiles();
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    const std::string jobImage = Dir.File("books/" + files[0]);
    ASSERT_EQ(files[0].substr(files[0].size() - 4), ".iso");
    EXPECT_EQ(whole.size(), kParts * 65536);
    EXPECT_TRUE(testsupport::ReadFileBytes(jobImage) == whole);
  }
}

TEST_F(Source, CleanupFindsALockFilesNeighboursRegardlessOfCase) {
  auto source = Make();
  Dir.Write("books/C1-job.processing", "[Workers]\r\n[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  Dir.Write("books/C1-job.RMF", "rmf");
  Dir.Write("books/C1-job.Iso", "image");
  // An old lock file whose RMF file is there in other letters is no orphan.
  const std::string held = Dir.Write("books/C2-job.processing", "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  Dir.Write("books/C2-job.Rmf", "rmf");
  const auto twoHoursBack = std::chrono::system_clock::now() - std::chrono::hours(2);
  const timespec when{std::chrono::system_clock::to_time_t(twoHoursBack), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), times, 0), 0);
  // A FIFO in place of a lock file neither blocks the clean-up nor clears its book.
  ASSERT_EQ(::mkfifo(Dir.File("books/C3-job.processing").c_str(), 0644), 0);
  Dir.Write("books/C3-job.rmf", "rmf");
  Dir.Write("books/C3-job.iso", "image");
  source->Cleanup();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"C2-job.Rmf", "C2-job.processing", "C3-job.iso", "C3-job.processing",
                                                   "C3-job.rmf"}));
}

// A held book whose lock file is deleted by hand (to release it) while the clean-up looks at it
// stays in the books folder: a lock file that is gone is no finished job.
TEST_F(Source, LockFileDeletedDuringCleanupNeverClearsItsBook) {
  auto source = Make();
  Dir.Write("books/C1-job.rmf", "rmf");
  Dir.Write("books/C1-job.iso", "image");
  const std::string lock = Dir.File("books/C1-job.processing");
  const std::string next = Dir.File("books/C1-job.next");
  // The lock file comes and goes whole, as the service writes it, over and over.
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    while (!done) {
      testsupport::WriteFileBytes(next, "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
      std::error_code ec;
      fs::rename(next, lock, ec);
      fs::remove(lock, ec);
    }
  });
  for (int i = 0; i < 3000 && fs::exists(Dir.File("books/C1-job.rmf")); ++i) source->Cleanup();
  done = true;
  releaser.join();
  EXPECT_TRUE(fs::exists(Dir.File("books/C1-job.rmf")));
  EXPECT_TRUE(fs::exists(Dir.File("books/C1-job.iso")));
}

TEST_F(Source, SpecialFilesAndMetadataWithoutItsSectionAreSkippedOncePerChange) {
  auto source = Make();
  Place("Normal", "C1");
  ASSERT_EQ(::mkfifo(Dir.File("books/Fifo.iso").c_str(), 0644), 0);
  Dir.Write("books/Fifo.rmf", "[MergeMetaData]\r\ndc:identifier = C2\r\n");
  Dir.Write("secret", "not a book");
  fs::create_symlink(Dir.File("secret"), Dir.File("books/Link.iso"));
  Dir.Write("books/Link.rmf", "[MergeMetaData]\r\ndc:identifier = C3\r\n");
  fs::create_directories(Dir.File("books/Folder.iso"));
  Dir.Write("books/Folder.rmf", "[MergeMetaData]\r\ndc:identifier = C4\r\n");
  fs::create_symlink(Dir.File("secret"), Dir.File("books/LinkRmf.rmf"));
  Dir.Write("books/LinkRmf.iso", "image");
  Dir.Write("books/Garbage.iso", "image");
  Dir.Write("books/Garbage.rmf", std::string("\xFF\xFE\x00garbage\x01\x02", 12));
  Dir.Write("books/Empty.iso", "image");
  Dir.Write("books/Empty.rmf", "");
  Dir.Write("books/OtherSection.iso", "image");
  Dir.Write("books/OtherSection.rmf", "[DDP]\r\ncopies = 2\r\n");

  TScopedCapture cap;
  source->Check();
  source->Check();
  // Only the normal book was taken over (no producer: it is cleared by the next clean-up).
  const auto files = BookFiles();
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.rfind("C1-", 0) == 0; }), 3);
  for (const char* name : {"Fifo.iso", "Fifo.rmf", "Link.iso", "Link.rmf", "Folder.iso", "Folder.rmf", "LinkRmf.rmf",
                           "LinkRmf.iso", "Garbage.iso", "Garbage.rmf", "Empty.iso", "Empty.rmf", "OtherSection.iso",
                           "OtherSection.rmf"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(Dir.File(std::string("books/") + name)))) << name;
  for (const char* name : {"Fifo.iso", "Link.iso", "Folder.iso", "LinkRmf.rmf"})
    EXPECT_EQ(Count(cap, std::string("WARNING|Skipping ") + Dir.File(std::string("books/") + name) + ": "), 1) << name;
  for (const char* name : {"Garbage.rmf", "Empty.rmf", "OtherSection.rmf"})
    EXPECT_EQ(Count(cap, std::string("ERROR|RMF file ") + Dir.File(std::string("books/") + name) + " refused: "), 1)
        << name;

  // Once the RMF file changes it is looked at again.
  Dir.Write("books/Empty.rmf", "[MergeMetaData]\r\ndc:identifier = C5\r\n");
  source->Check();
  EXPECT_FALSE(fs::exists(Dir.File("books/Empty.rmf")));
  EXPECT_FALSE(fs::exists(Dir.File("books/Empty.iso")));
}

TEST_F(Source, StartRemovesOurLeftoversAndNamesHeldBooks) {
  const std::string held = JobOf("C3", 3), resumed = JobOf("C6", 6), gone = JobOf("C7", 7), goneFolder = JobOf("C8", 8);
  for (const std::string f : {"library", "drives/c/PTBurnJobs"}) fs::create_directories(Dir.File(f));
  fs::create_directories(Dir.File("work/" + goneFolder));
  const std::vector<std::string> ours = {Dir.Write("books/.C1-job.processing.k3j9x0a8qz.tmp", "[Workers]"),
                                         Dir.Write("library/.C1-job.iso.1A2B3C4D.tmp", "part"),
                                         Dir.Write("work/.C1-job.NWP.0123456789.tmp", "job"),
                                         Dir.Write("work/.C1-job.txt.abcdefghij.tmp", "merge"),
                                         Dir.Write("drives/c/PTBurnJobs/." + gone + ".JRQ.0123abcd.tmp", "job"),
                                         // the files of jobs that no lock file holds
                                         Dir.Write("work/" + gone + ".iso", "copy"),
                                         Dir.Write("work/" + gone + ".NWP", "job"),
                                         Dir.Write("work/" + goneFolder + "/labelfile.mrg", "merge")};
  const std::vector<std::string> others = {Dir.Write("books/.Book.rmf.k3j9x0a8qz.tmp", "someone else's"),
                                           Dir.Write("books/notes.tmp", "x"),
                                           Dir.Write("library/.C1-job.iso.XYZ.tmp", "x"),
                                           Dir.Write("library/C2-job.iso", "filed"),
                                           Dir.Write("work/.C1.NWP.ABCDEFGHIJ.tmp", "x"),
                                           Dir.Write("work/label.btw", "a label template"),
                                           Dir.Write("work/C9-notaguid.iso", "x"),
                                           Dir.Write("work/" + held + ".iso", "a held job's copy"),
                                           Dir.Write("drives/c/PTBurnJobs/" + gone + ".DON", "the publisher's")};
  Dir.Write("books/" + held + ".rmf", "[MergeMetaData]\r\ndc:identifier = C3\r\ndc:title = Tre\r\n");
  const std::string heldLock = Dir.Write("books/" + held + ".processing",
                                         "[Workers]\r\nlibrary1=2024-01-31 14:05:09\r\n[State]\r\nLibrary1=failed: "
                                         "the library is full\r\n");
  Dir.Write("books/" + resumed + ".rmf", "[MergeMetaData]\r\ndc:identifier = C6\r\ndc:title = Sex\r\n");
  Dir.Write("books/" + resumed + ".processing", "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  Dir.Write("books/C4-job.processing", "[Workers]\r\nSomeoneElse=2024-01-31 14:05:09\r\n");
  Dir.Write("books/C5-job.processing", "[Workers]\r\n[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  {
    // Only jobs this installation handed over are its own to remove.
    WriteConfig(Config());
    TVarnorDataModule records;
    for (const auto& job : {gone, goneFolder}) records.AddProduction("C7", 1, false, "", job, "Library1");
  }

  TScopedCapture cap;
  Make(R"("Producers": {"Library1": {"Active": true, "Work Folder": ")" + Dir.File("work") + R"("},
                        "P1": {"Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "Active": false}})");
  for (const auto& f : ours) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(Dir.File("work/" + goneFolder)));
  for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(Count(cap, "WARNING|Book C3 \"Tre\" (job " + held + ") is held by library1 (failed: the library is full): "
                       "rename " + heldLock + " to " + held + ".retry to retry it, or delete it to start the book anew "
                       "with every producer"),
            1);
  EXPECT_EQ(Count(cap, "WARNING|"), 1);
  EXPECT_EQ(Count(cap, "INFO|Book C6 \"Sex\" (job " + resumed + ") was cut short by an earlier stop and is resumed "
                       "with Library1"),
            1);
}

// A pickup cut at each of its renames is completed at start by the lock file's record, and the
// producers run in the first cycle: the record is written with the producers' entries, or, by an
// earlier version, with the source's entry (the hand-over then follows). A lock file of an earlier
// version without the record is left as it is, held.
TEST_F(Source, PickupCutBetweenItsRenamesIsRolledForward) {
  const std::string job = JobOf("C1", 1);
  const std::string pickup = "[Pickup]\r\nBook=Bok\r\nJob=" + job + "\r\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content ("" for the record)
  };
  const std::string rmf = "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n";
  const std::vector<Case> cases = {
      {"nothing renamed", {{"Bok.iso", "image"}, {"Bok.processing", ""}, {"Bok.rmf", rmf}}},
      {"image renamed", {{job + ".iso", "image"}, {"Bok.processing", ""}, {"Bok.rmf", rmf}}},
      {"image and lock renamed", {{job + ".iso", "image"}, {job + ".processing", ""}, {"Bok.rmf", rmf}}},
      {"all renamed", {{job + ".iso", "image"}, {job + ".processing", ""}, {job + ".rmf", rmf}}},
  };
  for (const char* worker : {"Library1", "Source1"})
    for (const auto& c : cases) {
      const std::string record = "[Workers]\r\n" + std::string(worker) + "=2024-01-31 14:05:09\r\n" + pickup;
      for (const auto& [name, content] : c.files) Dir.Write("books/" + name, content.empty() ? record : content);
      auto source = Make(LibraryProducer());
      EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}))
          << worker << ", " << c.name;
      source->Cleanup();  // the first cycle makes the producer (not run here)
      EXPECT_EQ(ReadLockFile(Dir.File("books/" + job + ".processing")).Workers, std::vector<std::string>{"Library1"})
          << worker << ", " << c.name;
      for (const auto& f : BookFiles()) fs::remove(Dir.File("books/" + f));
    }
  // A pickup that cannot be completed (its image is gone) is held by the source alone, failed:
  // the producers that never ran leave no entry to resume. The operator's retry completes it once
  // the image is back and hands the book to the producers.
  {
    Dir.Write("books/Bok.rmf", rmf);
    Dir.Write("books/Bok.processing", "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n" + pickup);
    TScopedCapture cap;
    auto source = Make(LibraryProducer());
    source->Cleanup();
    const TLockFileContent held = ReadLockFile(Dir.File("books/Bok.processing"));
    EXPECT_EQ(held.Workers, std::vector<std::string>{"Source1"});
    EXPECT_EQ(held.FailureCause("Source1").rfind("the pickup could not be completed: ", 0), 0u)
        << held.FailureCause("Source1");
    EXPECT_EQ(held.Pickup.Job, job);
    EXPECT_EQ(Count(cap, "ERROR|Job failed: book C1 \"Ett\" (job " + job + "), source Source1: the pickup could not be "),
              1);
    Dir.Write("books/Bok.iso", "image");
    fs::rename(Dir.File("books/Bok.processing"), Dir.File("books/Bok.retry"));
    source->Cleanup();
    EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
    EXPECT_EQ(ReadLockFile(Dir.File("books/" + job + ".processing")).Workers, std::vector<std::string>{"Library1"});
    for (const auto& f : BookFiles()) fs::remove(Dir.File("books/" + f));
  }
  // The record stays for the book's life: a finished book whose clean-up was cut after its RMF
  // file is no pickup; the first cycle clears the rest without a line.
  {
    Dir.Write("books/" + job + ".iso", "image");
    Dir.Write("books/" + job + ".processing", "[Workers]\r\n" + pickup + "[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n");
    TScopedCapture cap;
    auto source = Make(LibraryProducer());
    source->Cleanup();
    EXPECT_EQ(BookFiles(), std::vector<std::string>{});
    EXPECT_EQ(Count(cap, "ERROR|"), 0);
  }
  // Without the record nothing tells the job name: the book stays as it is.
  Dir.Write("books/Old.rmf", rmf);
  Dir.Write("books/Old.processing", "[Workers]\r\nSource1=2024-01-31 14:05:09\r\n");
  TScopedCapture cap;
  auto source = Make();
  source->Cleanup();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"Old.processing", "Old.rmf"}));
  EXPECT_EQ(Count(cap, "WARNING|Book C1 \"Ett\" (job Old) is held by Source1 (a pickup of an earlier version): "), 1);
}

// The pickup record names the book as its files are named, also with letters that Windows-1252
// lacks: a pickup cut before its renames is completed at the next start.
TEST_F(Source, PickupOfABookNamedOutsideWindows1252IsRolledForward) {
  const std::string job = JobOf("C1", 1);
  const std::string book = "\u0141\u00F3d\u017A \u03A9";  // Łódź Ω
  Dir.Write("books/" + book + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\n");
  Dir.Write("books/" + book + ".iso", "image");
  ChangeLockFile(Dir.File("books/" + book + ".processing"), true, [&](platform::TIniFile& ini) {
    WriteLockFileEntry(ini, "Source1", LockFileEntryTime(), {book, job});
    return true;
  });
  Make();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
  EXPECT_EQ(ReadLockFile(Dir.File("books/" + job + ".processing")).Pickup.Book, book);
}

// The operator's retry (the lock file renamed to ".retry") runs the failed producers only; a retry
// file beside its lock file waits, with one warning.
TEST_F(Source, RetryRunsOnlyTheFailedProducers) {
  const std::string job = JobOf("C1", 1);
  Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
  Dir.Write("books/" + job + ".iso", "image");
  const std::string retry = Dir.Write("books/" + job + ".retry",
                                      "[Workers]\r\nLibrary1=x\r\nLibrary2=x\r\n[State]\r\nLibrary1=failed: full\r\n"
                                      "Library2=handed over\r\n");
  auto source = Make(R"("Producers": {
      "Library1": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                     Dir.File("work") + R"("},
      "Library2": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                     Dir.File("work2") + R"("}})");
  Dir.Write("books/" + job + ".processing", "[Workers]\r\nElsewhere1=x\r\n");
  {
    TScopedCapture cap;
    source->Cleanup();
    source->Cleanup();
    EXPECT_EQ(Count(cap, "WARNING|Both " + retry + " and "), 1);
  }
  fs::remove(Dir.File("books/" + job + ".processing"));
  TScopedCapture cap;
  source->Cleanup();
  EXPECT_FALSE(fs::exists(retry));
  const TLockFileContent lock = ReadLockFile(Dir.File("books/" + job + ".processing"));
  EXPECT_EQ(lock.State("Library1"), "");             // made again: the failure is cleared
  EXPECT_EQ(lock.State("Library2"), "handed over");  // untouched
  EXPECT_EQ(Count(cap, "INFO|Add lock entry: TLocalLibraryThread"), 1);
  EXPECT_EQ(Count(cap, "INFO|Book C1 \"Ett\" (job " + job + ") is retried with Library1"), 1);
}

// A retry asked for while the service was stopped: the start resumes the producers the stop cut
// short as for any held book, and the first cycle retries the failed ones; every one registers in
// the book's one lock file.
TEST_F(Source, RetryAskedForWhileStoppedAlsoResumesTheInterruptedProducers) {
  const std::string job = JobOf("C1", 1);
  Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
  Dir.Write("books/" + job + ".iso", "image");
  Dir.Write("books/" + job + ".retry",
            "[Workers]\r\nLibrary1=x\r\nLibrary2=x\r\n[State]\r\nLibrary1=failed: full\r\n");
  TScopedCapture cap;
  auto source = Make(R"("Producers": {
      "Library1": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                     Dir.File("work") + R"("},
      "Library2": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                     Dir.File("work2") + R"("}})");
  source->Cleanup();
  EXPECT_EQ(Count(cap, "INFO|Add lock entry: TLocalLibraryThread"), 2);
  EXPECT_EQ(Count(cap, "INFO|Book C1 \"Ett\" (job " + job + ") is retried with Library1"), 1);
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
  EXPECT_EQ(ReadLockFile(Dir.File("books/" + job + ".processing")).Workers,
            (std::vector<std::string>{"Library1", "Library2"}));
  EXPECT_EQ(Count(cap, "WARNING|"), 0);
}

// A book whose lock file cannot be written is reported when that starts and when it ends, not on
// every pass.
TEST_F(Source, BookThatCannotBeTakenIsReportedOnceUntilItIsTaken) {
  auto source = Make(LibraryProducer());
  const std::string rmf = Place("Book", "C1");
  fs::create_directories(Dir.File("books/Book.processing"));  // no lock file can take its name
  TScopedCapture cap;
  for (int pass = 0; pass < 3; ++pass) source->doAddFileToProduction(rmf);
  EXPECT_EQ(Count(cap, "EXCEPTION|"), 1);
  // No producer is made before its book is taken.
  EXPECT_EQ(Count(cap, "INFO|Producter Id"), 0);
  bool named = false;
  for (const auto& l : cap.Lines())
    named |= l.rfind("EXCEPTION|", 0) == 0 && l.find(" - doAddFileToProduction " + rmf + " (") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_TRUE(fs::exists(Dir.File("books/Book.iso")));
  fs::remove(Dir.File("books/Book.processing"));
  source->doAddFileToProduction(rmf);
  EXPECT_EQ(Count(cap, "INFO|The book " + rmf + " is taken over now, after the failure reported before"), 1);
  EXPECT_FALSE(fs::exists(rmf));
}

// A book that a cycle cannot read (a disc number that is no number, its plain image missing) is
// reported once, not in every cycle, and taken once its plain image comes.
TEST_F(Source, BookThatACycleCannotReadIsReportedOnce) {
  auto source = Make();
  const std::string rmf = Dir.Write("books/Bad.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\nncc:setInfo = två av två\r\n");
  TScopedCapture cap;
  for (int pass = 0; pass < 3; ++pass) source->Check();
  EXPECT_EQ(Count(cap, "EXCEPTION|"), 1);
  Dir.Write("books/Bad.iso", "image");
  source->Check();
  EXPECT_FALSE(fs::exists(rmf));
  EXPECT_EQ(Count(cap, "INFO|The book " + rmf + " is taken over now, after the failure reported before"), 1);
}

// A book taken while no producer is active any more (switched off in a running service) is held,
// not cleared unproduced.
TEST_F(Source, BookTakenWhileNoProducerIsActiveIsHeld) {
  const std::string library = R"("Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" + Dir.File("work") + R"(")";
  auto source = Make(R"("Producers": {"Library1": {"Active": true, )" + library + "}}");
  WriteConfig(Config(R"("Sources": {"Source1": {"Active": true}}, "Producers": {"Library1": {"Active": false, )" + library + "}}"));
  Place("Book", "C1");
  TScopedCapture cap;
  source->Check();
  source->Cleanup();
  const auto files = BookFiles();
  ASSERT_EQ(files.size(), 3u);
  const std::string lock = Dir.File("books/" + files[1]);
  EXPECT_TRUE(ReadLockFile(lock).Failed("Source1")) << files[1];
  EXPECT_EQ(Count(cap, "ERROR|Job failed: book C1 "), 1);
}

// A held book costs a cycle no look at its files, yet the cycle still sees every change: a lock
// file rewritten in place or replaced by another (its old times kept) is read again, and a lock
// file that appears after the cycle's listing still keeps the book from being taken.
TEST_F(Source, HeldBookIsLookedAtAgainOnlyOnceItsLockFileChanged) {
  auto source = Make();
  const std::string withWorker = "[Workers]\r\nQueuedAtPublisher=2024-01-31 14:05:09\r\n";
  // The job finished: no worker, one that finished, the same size.
  std::string noWorker = "[Workers]\r\n[Finished]\r\nQueuedAtPublisher=1\r\n;";
  noWorker += std::string(withWorker.size() - noWorker.size() - 2, ' ') + "\r\n";
  ASSERT_EQ(withWorker.size(), noWorker.size());
  const auto setBack = [](const std::string& file) {
    const timespec when{std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::minutes(10)), 0};
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
  };
  // The lock files' last changes lie well back on the clock: their looks are kept between cycles.
  Clock.SetSystemTime(std::chrono::system_clock::now() + std::chrono::minutes(1));
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "rewritten in place");
    Place("C1-job", "C1");
    const std::string lock = Dir.Write("books/C1-job.processing", withWorker);
    ASSERT_TRUE(setBack(lock));
    for (int cycle = 0; cycle < 3; ++cycle) {
      source->Cleanup();
      source->Check();
    }
    EXPECT_EQ(BookFiles(), (std::vector<std::string>{"C1-job.iso", "C1-job.processing", "C1-job.rmf"}));
    if (replaced) {
      const std::string next = Dir.Write("books/C1-job.next", noWorker);
      ASSERT_TRUE(setBack(next));
      fs::rename(next, lock);
    } else {
      std::ofstream(lock, std::ios::binary | std::ios::in | std::ios::out) << noWorker;
    }
    source->Cleanup();
    EXPECT_EQ(BookFiles(), std::vector<std::string>{}) << "the finished book is cleared";
  }

  // The lock file comes after the listing: the book is not taken a second time.
  Place("C2-job", "C2");
  source->Cleanup();
  Dir.Write("books/C2-job.processing", withWorker);
  source->Check();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"C2-job.iso", "C2-job.processing", "C2-job.rmf"}));
}

// A new book's job is made, and its lock file written, while its image is left alone for the
// pause; nothing is in place before the pause ends. A job whose RMF file changed during the pause
// is made again from it, and a stop during the pause leaves the book as it was.
TEST_F(Source, TheJobIsMadeDuringThePauseAndPutInPlaceAfterIt) {
  auto source = Make(LibraryProducer());
  enum class TDuring { Nothing, RmfChanged, Stop };
  for (const TDuring during : {TDuring::Nothing, TDuring::RmfChanged, TDuring::Stop}) {
    SCOPED_TRACE(static_cast<int>(during));
    for (const auto& e : fs::directory_iterator(Books)) fs::remove(e.path());
    const std::string rmf = Place("Book", "C1");
    std::vector<std::string> inPause;
    TCountingSleeper sleeper;
    sleeper.Clock = &Clock;
    sleeper.OnSleep = [&](int pause) {
      if (pause != 1) return;
      inPause = BookFiles();
      if (during == TDuring::RmfChanged) Dir.Write("books/Book.rmf", "[MergeMetaData]\r\ndc:identifier = C22\r\n");
      if (during == TDuring::Stop) source->Terminate();
    };
    TScopedCapture cap;
    int producersInPause = -1;
    sleeper.OnSleep = [&, onSleep = sleeper.OnSleep](int pause) {
      if (pause == 1) producersInPause = Count(cap, "INFO|Producter Id");
      onSleep(pause);
    };
    // Every look at the clock moves it on a millisecond, so the making of the job takes time.
    TSteppingClock stepping;
    sleeper.Clock = &stepping;
    platform::SetClock(&stepping);
    platform::SetSleeper(&sleeper);
    source->doAddFileToProduction(rmf);
    source->MakeProducers();  // as the cycle's look at the books does when it ends
    platform::SetSleeper(&Sleeper);
    platform::SetClock(&Clock);

    // The first pause is what is left of the half second once the job is made.
    ASSERT_FALSE(sleeper.Pauses.empty());
    EXPECT_LT(sleeper.Pauses[0], 500u);
    EXPECT_GT(sleeper.Pauses[0], 400u);
    // In the pause: the book's files and the lock file under its temporary name only.
    ASSERT_EQ(inPause.size(), 3u) << ::testing::PrintToString(inPause);
    EXPECT_EQ(inPause[0].rfind(".Book.processing.", 0), 0u) << inPause[0];
    EXPECT_EQ(std::vector<std::string>(inPause.begin() + 1, inPause.end()),
              (std::vector<std::string>{"Book.iso", "Book.rmf"}));

    // Nothing is made before the book is taken, and a stop in the pause says nothing.
    EXPECT_EQ(producersInPause, 0);
    const auto files = BookFiles();
    if (during == TDuring::Stop) {
      EXPECT_EQ(files, (std::vector<std::string>{"Book.iso", "Book.rmf"}));
      EXPECT_EQ(Count(cap, "WARNING|"), 0);
      EXPECT_EQ(Count(cap, "INFO|Producter Id"), 0);
      continue;
    }
    EXPECT_EQ(Count(cap, "INFO|Producter Id"), 1);
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    const std::string prefix = during == TDuring::RmfChanged ? "C22-" : "C1-";
    for (const auto& f : files) EXPECT_EQ(f.rfind(prefix, 0), 0u) << f;
    const TLockFileContent lock = ReadLockFile(Dir.File("books/" + files[1]));
    EXPECT_EQ(lock.Workers, std::vector<std::string>{"Library1"});
    EXPECT_EQ(lock.Pickup.Book, "Book");
    EXPECT_EQ(lock.Pickup.Job + ".processing", files[1]);
  }
}

// A job that finishes while the cycle takes further books leaves in a later book's pause, not
// only in the next cycle's clean-up.
TEST_F(Source, AJobFinishedDuringTheCycleIsClearedInALaterPause) {
  auto source = Make(LibraryProducer());
  for (const char* name : {"Book1", "Book2", "Book3"}) Place(name, std::string("C") + name);
  std::string finished;
  TCountingSleeper sleeper;
  sleeper.Clock = &Clock;
  sleeper.OnSleep = [&](int) {
    if (!finished.empty()) return;
    // The first job taken finishes during the second book's pause.
    for (const auto& f : BookFiles())
      if (f.size() > 11 && f.compare(f.size() - 11, 11, ".processing") == 0 && f[0] != '.') finished = f;
    if (!finished.empty()) source->RemoveFromLockFile(Dir.File("books/" + finished), "Library1", true);
  };
  platform::SetSleeper(&sleeper);
  TScopedCapture cap;
  source->Cleanup();
  source->Check();
  platform::SetSleeper(&Sleeper);
  ASSERT_FALSE(finished.empty());
  const std::string job = finished.substr(0, finished.size() - 11);
  const auto files = BookFiles();
  EXPECT_EQ(files.size(), 6u) << ::testing::PrintToString(files);
  for (const auto& f : files) EXPECT_NE(f.rfind(job, 0), 0u) << f;
  EXPECT_EQ(Count(cap, "INFO|Book "), 1);
}

// An image removed while its book is left alone for the pause ends that pickup with one line; the
// book stays as it is and the cycle goes on with the next book.
TEST_F(Source, AnImageGoneDuringThePauseEndsOnlyThatPickup) {
  auto source = Make(LibraryProducer());
  Place("Book1", "C1");
  Place("Book2", "C2");
  TCountingSleeper sleeper;
  sleeper.Clock = &Clock;
  bool removed = false;
  sleeper.OnSleep = [&](int) {
    // The first pause of a pickup is the image's half second.
    if (removed || sleeper.Pauses.back() < 100) return;
    removed = true;
    fs::remove(Dir.File("books/Book1.iso"));
  };
  platform::SetSleeper(&sleeper);
  TScopedCapture cap;
  source->Cleanup();
  source->Check();
  platform::SetSleeper(&Sleeper);
  ASSERT_TRUE(removed);
  const auto files = BookFiles();
  ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
  EXPECT_EQ(files[0], "Book1.rmf");
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[i].rfind("C2-", 0), 0u) << files[i];
  EXPECT_EQ(Count(cap, "WARNING|The image " + Dir.File("books/Book1.iso") + " went away before its book was taken"), 1);
  EXPECT_EQ(Count(cap, "WARNING|"), 1);
}

// The job parameter "Copies": the count by the copies rule, or a count over what a job may have
// as written, so that the producer's refusal names it (the whole road: the NetPublisher tests).
TEST(JobParams, CopiesAreTheCountOrTooManyAsWritten) {
  const struct {
    const char* Text;
    const char* Param;
  } cases[] = {{"5", "5"},         {" 12 ", "12"},       {"", "1"},
               {"many", "1"},      {"-3", "1"},          {"1001", "1001"},
               {"2147483648", "2147483648"}, {"99999999999999999999", "99999999999999999999"}, {"-2147483649", "1"},
               // hexadecimal by its value, never as a 32-bit pattern
               {"$A", "10"},       {"0x3E8", "1000"},    {"0xFFFFFFFF", "0xFFFFFFFF"},
               {"$80000000", "$80000000"}, {"-0xFFFFFC18", "1"}, {"-$1", "1"}};
  for (const auto& c : cases) {
    platform::TIniFile rmf;
    rmf.SetText(std::string("[MergeMetaData]\r\ndc:identifier = C1\r\n[DDP]\r\ncopies = ") + c.Text + "\r\n");
    qzw::TValueListClass params;
    TTestSource::SetJobParams(params, rmf, "/books/C1-job", "/books/C1-job.processing");
    EXPECT_EQ(params.GetValueAsString("Copies"), c.Param) << c.Text;
  }
}

// The producers of a book taken are made in the next book's pause, hidden by its wait, or when
// the cycle's look at the books ends.
TEST_F(Source, ProducersOfATakenBookAreMadeInTheNextPauseOrWhenTheLookEnds) {
  auto source = Make(LibraryProducer());
  Place("Book1", "C1");
  Place("Book2", "C2");
  TCountingSleeper sleeper;
  sleeper.Clock = &Clock;
  TScopedCapture cap;
  std::vector<int> madeInPauses;
  sleeper.OnSleep = [&](int) {
    if (sleeper.Pauses.back() >= 100) madeInPauses.push_back(Count(cap, "INFO|Producter Id"));
  };
  platform::SetSleeper(&sleeper);
  source->Cleanup();
  source->Check();
  platform::SetSleeper(&Sleeper);
  EXPECT_EQ(madeInPauses, (std::vector<int>{0, 1}));
  EXPECT_EQ(Count(cap, "INFO|Producter Id"), 2);
}
