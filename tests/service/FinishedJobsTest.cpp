// The clearing of finished jobs: only a lock file that shows every worker finished lets a book go,
// and one job that cannot be cleared holds back no other.
#include <gtest/gtest.h>

#include "LockFile.h"
#include "SourceFixture.h"
#include "support/Immutable.h"

// A lock or retry file that cannot show that the producers finished (empty, cut short, no
// workers) holds its book with one Error naming it, however many cycles pass; one that shows it
// lets the book go.
TEST_F(Source, OnlyALockFileThatShowsItsWorkersFinishedClearsTheBook) {
  const std::string job = JobOf("C1", 1);
  const std::string pickup = "[Pickup]\r\nBook=Bok\r\nJob=" + job + "\r\n";
  const struct TCase {
    const char* Name;
    const char* Extension;
    std::string Content;
    enum { Cleared, ProvesNothing, Working } Ends;
  } cases[] = {
      {"empty lock file", ".processing", "", TCase::ProvesNothing},
      {"empty retry file", ".retry", "", TCase::ProvesNothing},
      {"section headers only", ".processing", "[Workers]\r\n[State]\r\n[Pickup]\r\n", TCase::ProvesNothing},
      {"retry of headers only", ".retry", "[Workers]\r\n[State]\r\n", TCase::ProvesNothing},
      {"cut short", ".processing", "[Workers]\r\nLibr", TCase::ProvesNothing},
      {"no worker, a record", ".processing", "[Workers]\r\n" + pickup, TCase::ProvesNothing},
      {"a failed worker", ".processing", "[Workers]\r\nLibrary1=x\r\n[State]\r\nLibrary1=failed: full\r\n",
       TCase::Working},
      {"finished", ".processing", "[Workers]\r\n" + pickup + "[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n",
       TCase::Cleared},
      {"finished, one still working", ".processing", "[Workers]\r\nLibrary2=x\r\n[Finished]\r\nLibrary1=x\r\n",
       TCase::Working},
  };
  auto source = Make(LibraryProducer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& f : BookFiles()) fs::remove(Dir.File("books/" + f));
    Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
    Dir.Write("books/" + job + ".iso", "image");
    Dir.Write("books/" + job + c.Extension, c.Content);
    TScopedCapture cap;
    for (int cycle = 0; cycle < 3; ++cycle) source->Cleanup();
    if (c.Ends == TCase::Cleared) {
      EXPECT_EQ(BookFiles(), std::vector<std::string>{});
      EXPECT_EQ(Count(cap, "INFO|Book C1 \"Ett\" is done (job " + job + ")"), 1);
      continue;
    }
    EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
    const int errors = c.Ends == TCase::ProvesNothing ? 1 : 0;
    EXPECT_EQ(Count(cap, "ERROR|"), errors);
    EXPECT_EQ(Count(cap, "ERROR|Book C1 \"Ett\" (job " + job + ") is held: its lock file "), errors);
  }
}

// A finished job whose files cannot be deleted is named when that starts and when it ends; the
// retries and the other finished jobs of the same pass go on.
TEST_F(Source, AJobThatCannotBeClearedHoldsBackNoOther) {
  const std::string stuck = JobOf("C1", 1), later = JobOf("C2", 2), retried = JobOf("C3", 3);
  const std::string finished = "[Workers]\r\n[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n";
  for (const auto& job : {stuck, later, retried}) {
    Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = " + job.substr(0, 2) + "\r\n");
    Dir.Write("books/" + job + ".iso", "image");
  }
  // An RMF file that cannot be deleted.
  if (!testsupport::SetImmutable(Dir.File("books/" + stuck + ".rmf"), true))
    GTEST_SKIP() << "files cannot be made immutable here";
  Dir.Write("books/" + stuck + ".processing", finished);
  Dir.Write("books/" + later + ".processing", finished);
  Dir.Write("books/" + retried + ".retry", "[Workers]\r\nLibrary1=x\r\n[State]\r\nLibrary1=failed: full\r\n");
  auto source = Make(LibraryProducer());
  TScopedCapture cap;
  source->Cleanup();
  source->Cleanup();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{stuck + ".iso", stuck + ".processing", stuck + ".rmf",
                                                   retried + ".iso", retried + ".processing", retried + ".rmf"}));
  EXPECT_EQ(Count(cap, "INFO|Book C3 \"\" (job " + retried + ") is retried with Library1"), 1);
  // Named with the file that stays and why.
  EXPECT_EQ(Count(cap, "ERROR|The finished job " + Dir.File("books/" + stuck + ".processing") + " cannot be cleared: " +
                           Dir.File("books/" + stuck + ".rmf") + ": Failed to delete file. (Operation not permitted)"),
            1);
  testsupport::SetImmutable(Dir.File("books/" + stuck + ".rmf"), false);
  source->Cleanup();
  EXPECT_EQ(Count(cap, "INFO|The finished job " + Dir.File("books/" + stuck + ".processing") + " is cleared now"), 1);
  EXPECT_FALSE(fs::exists(Dir.File("books/" + stuck + ".processing")));
}
