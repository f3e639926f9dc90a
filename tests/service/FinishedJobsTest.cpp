// The clearing of finished jobs: only a lock file that shows every worker finished lets a book go,
// and one job that cannot be cleared holds back no other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <sstream>

#include "BookRoadFixture.h"
#include "LockFile.h"
#include "SourceFixture.h"
#include "qzw_helpers/CountingSleeper.h"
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

// A finished job whose files cannot be deleted is named once that has lasted several cycles, and
// when it ends; the retries and the other finished jobs of the same pass go on.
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
  for (int cycle = 0; cycle < TFinishedJobs::kFailedCyclesBeforeSaid + 1; ++cycle) source->Cleanup();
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

namespace {

// Files made immutable for a test, set free again at its end (a temporary folder that holds one
// could not be removed).
class TImmutableFiles {
public:
  ~TImmutableFiles() {
    for (const auto& f : FFiles) testsupport::SetImmutable(f, false);
  }
  bool Add(const std::string& file) {
    if (!testsupport::SetImmutable(file, true)) return false;
    FFiles.push_back(file);
    return true;
  }
  void Free(const std::string& file) { testsupport::SetImmutable(file, false); }

private:
  std::vector<std::string> FFiles;
};

const char* const kFinished = "[Workers]\r\n[Finished]\r\nLibrary1=2024-01-31 14:05:09\r\n";

}  // namespace

namespace {

// Calls `act` for every line logged while it lives, on the thread that logs it.
class TOnLine : public testsupport::TCaptureTarget {
public:
  explicit TOnLine(std::function<void(const std::string&)> act) : TCaptureTarget("ONLINE"), FAct(std::move(act)) {}
  void DoWrite(const qzw::TLogMessage& m) override { FAct(m.PayLoad); }

private:
  std::function<void(const std::string&)> FAct;
};

}  // namespace

// Finished jobs whose files cannot be deleted, and an orphan lock file that cannot be, cost no
// cycle a pause, the first one neither: each gets one try a cycle, and its fault is said once it
// has failed in several cycles, then never again while it stays. A stop during a pass ends it
// with the job in hand.
TEST_F(Source, JobsThatCannotBeClearedCostNoCycleAPauseAndAStopEndsThePass) {
  TImmutableFiles immutable;
  const auto stuckJob = [&](const std::string& job) {
    Dir.Write("books/" + job + ".iso", "image");
    Dir.Write("books/" + job + ".processing", kFinished);
    return immutable.Add(Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = " + job.substr(0, 2) + "\r\n"));
  };
  for (int n = 1; n <= 3; ++n)
    if (!stuckJob(JobOf("C" + std::to_string(n), n))) GTEST_SKIP() << "files cannot be made immutable here";
  // An orphan: no RMF file, no worker of ours, untouched for two hours.
  const std::string orphan = Dir.Write("books/" + JobOf("C9", 9) + ".processing", "[Workers]\r\nSomeoneElse=x\r\n");
  const auto twoHoursAgo = std::chrono::duration_cast<std::chrono::seconds>(
      (Clock.SystemNow() - std::chrono::hours(2)).time_since_epoch());
  const timespec times[2] = {{twoHoursAgo.count(), 0}, {twoHoursAgo.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, orphan.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(immutable.Add(orphan));

  auto source = Make(LibraryProducer());
  TScopedCapture cap;
  TScopedCountingSleeper sleeper;
  const auto tries = [&] { return Count(cap, "ENTER|+Enter method Clearing complete job "); };
  for (int cycle = 1; cycle < TFinishedJobs::kFailedCyclesBeforeSaid; ++cycle) source->Cleanup();
  EXPECT_EQ(tries(), 3 * (TFinishedJobs::kFailedCyclesBeforeSaid - 1));
  EXPECT_EQ(Count(cap, "ERROR|"), 0);
  EXPECT_EQ(Count(cap, "EXCEPTION|"), 0);
  source->Cleanup();
  EXPECT_EQ(Count(cap, "ERROR|The finished job "), 3);
  EXPECT_EQ(Count(cap, "EXCEPTION|"), 1);
  EXPECT_TRUE(cap->Contains("Cleanup " + orphan)) << ::testing::PrintToString(cap.Lines());
  const auto said = [&] {
    return cap.Lines().size() - Count(cap, "ENTER|") - Count(cap, "EXIT|");
  };
  const std::size_t before = said();
  source->Cleanup();
  source->Cleanup();
  EXPECT_EQ(said(), before) << ::testing::PrintToString(cap.Lines());
  EXPECT_EQ(tries(), 3 * (TFinishedJobs::kFailedCyclesBeforeSaid + 2));
  EXPECT_EQ(sleeper.Pauses, std::vector<std::uint32_t>{});

  // Two more such jobs; the stop comes while the pass tries the first job.
  ASSERT_TRUE(stuckJob(JobOf("C4", 4)));
  ASSERT_TRUE(stuckJob(JobOf("C5", 5)));
  const int triesBefore = tries();
  auto stopper = std::make_shared<TOnLine>([&](const std::string& line) {
    if (line.starts_with("+Enter method Clearing complete job ")) source->Terminate();
  });
  qzw::Log().AddLogTarget(stopper);
  source->Cleanup();
  qzw::Log().RemoveLogTarget("ONLINE");
  EXPECT_EQ(tries(), triesBefore + 1);
  EXPECT_EQ(sleeper.Pauses, std::vector<std::uint32_t>{});
}

// What the last line of a cleared job names, and what holds a finished job: its book by
// identifier and title even when the RMF file went in an earlier try, by the identifier of its job
// name when no RMF file told them; a folder in place of one of its files holds the job, named,
// until it is moved away, and nothing of the job goes before.
TEST_F(Source, AFinishedJobIsNamedByItsBookAndAFolderInPlaceOfItsFilesHoldsIt) {
  const std::string job = JobOf("C1", 1);
  const std::string rmf = Dir.File("books/" + job + ".rmf"), image = Dir.File("books/" + job + ".iso");
  TImmutableFiles immutable;
  struct TCase {
    const char* Name;
    std::function<bool()> Hold;  // false: the case cannot be arranged here
    std::function<void()> Release;
    std::string Fault;
    std::vector<std::string> Held;  // the books folder while it holds
  } cases[] = {
      {"image undeletable, the RMF file goes first", [&] { return immutable.Add(image); },
       [&] { immutable.Free(image); }, image + ": Failed to delete file. (Operation not permitted)",
       {job + ".iso", job + ".processing"}},
      {"a folder in place of the RMF file", [&] { return fs::remove(rmf) && fs::create_directory(rmf); },
       [&] { fs::remove(rmf); }, rmf + " is a folder, not a file of the job",
       {job + ".iso", job + ".processing", job + ".rmf"}},
      {"a folder in place of the image", [&] { return fs::remove(image) && fs::create_directory(image); },
       [&] { fs::remove(image); }, image + " is a folder, not a file of the job",
       {job + ".iso", job + ".processing", job + ".rmf"}},
  };
  auto source = Make(LibraryProducer());
  const std::string lock = Dir.File("books/" + job + ".processing");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
    Dir.Write("books/" + job + ".iso", "image");
    Dir.Write("books/" + job + ".processing", kFinished);
    if (!c.Hold()) {
      ADD_FAILURE() << "cannot be arranged";
      continue;
    }
    TScopedCapture cap;
    for (int cycle = 0; cycle < TFinishedJobs::kFailedCyclesBeforeSaid + 1; ++cycle) source->Cleanup();
    EXPECT_EQ(BookFiles(), c.Held);
    EXPECT_EQ(Count(cap, "ERROR|The finished job " + lock + " cannot be cleared: " + c.Fault + "; its files stay"), 1)
        << ::testing::PrintToString(cap.Lines());
    c.Release();
    source->Cleanup();
    EXPECT_EQ(BookFiles(), std::vector<std::string>{});
    EXPECT_EQ(Count(cap, "INFO|The finished job " + lock + " is cleared now"), 1);
    // With a folder in place of its RMF file, the book is known by the identifier of its job name.
    const std::string book = std::string(c.Name).starts_with("a folder in place of the RMF") ? "C1 \"\"" : "C1 \"Ett\"";
    EXPECT_EQ(Count(cap, "INFO|Book " + book + " is done (job " + job + ")"), 1) << ::testing::PrintToString(cap.Lines());
  }
}

using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

class FinishedJobsRoad : public testsupport::TBookRoadFixture {};

// A book placed at a start beside 25 finished jobs whose RMF files cannot be deleted, with the
// running service: the first pass tries each of them once and goes on, so the book is taken in
// the first cycle, filed, recorded and cleared; each job's fault is said once, only after it
// failed in several passes.
TEST_F(FinishedJobsRoad, ABookPlacedBesideJobsThatCannotBeClearedIsFiledWithoutWaitingForThem) {
  constexpr int kStuck = 25;
  TImmutableFiles immutable;
  std::vector<std::string> stuck;
  for (int n = 0; n < kStuck; ++n) {
    const std::string id = "C" + std::to_string(10 + n), job = JobOf(id, n % 10);
    WriteFileBytes(Dir.Path() / "books" / (job + ".iso"), "ISO image bytes");
    WriteFileBytes(Dir.Path() / "books" / (job + ".processing"), kFinished);
    WriteFileBytes(Dir.Path() / "books" / (job + ".rmf"), testsupport::RmfText(id));
    if (!immutable.Add(Dir.File("books/" + job + ".rmf"))) GTEST_SKIP() << "files cannot be made immutable here";
    stuck.push_back(Dir.File("books/" + job + ".processing"));
  }
  Place("C99", testsupport::RmfText("C99"));
  const auto count = [&](const std::string& text) {
    const std::string log = Log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };

  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return LogHas("is done (job C99-") && count("cannot be cleared: ") == kStuck; }))
      << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C99'"), 1);
  Stop();

  // Line by line: each job's tries and when its fault was said; the tries before the pickup.
  std::vector<int> tries(stuck.size()), triesWhenSaid(stuck.size(), -1);
  int triesBeforePickup = -1, allTries = 0;
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    if (triesBeforePickup < 0 && line.find("+Enter method doAddFileToProduction ") != std::string::npos)
      triesBeforePickup = allTries;
    for (std::size_t i = 0; i < stuck.size(); ++i) {
      if (line.find("+Enter method Clearing complete job " + stuck[i] + " of") != std::string::npos) {
        ++tries[i];
        ++allTries;
      } else if (line.find("The finished job " + stuck[i] + " cannot be cleared: ") != std::string::npos) {
        EXPECT_EQ(triesWhenSaid[i], -1) << "said twice: " << stuck[i];
        triesWhenSaid[i] = tries[i];
      }
    }
  }
  // The book was taken in the cycle of the first pass, which tried each job once.
  EXPECT_EQ(triesBeforePickup, kStuck) << Log();
  for (std::size_t i = 0; i < stuck.size(); ++i)
    EXPECT_GE(triesWhenSaid[i], TFinishedJobs::kFailedCyclesBeforeSaid) << stuck[i];
}
