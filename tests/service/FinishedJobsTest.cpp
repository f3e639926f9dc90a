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

// Finished jobs whose files cannot be deleted cost a cycle their pauses only when they are first
// met: one reported before is tried once a cycle without a pause, and so is an orphan lock file
// that cannot be deleted. A stop during a pass ends it after the job in hand.
TEST_F(Source, JobsThatCannotBeClearedCostLaterCyclesNoPauseAndAStopEndsThePass) {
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
  source->Cleanup();
  EXPECT_EQ(Count(cap, "ERROR|The finished job "), 3);
  EXPECT_EQ(Count(cap, "EXCEPTION|"), 1);
  EXPECT_TRUE(cap->Contains("Cleanup " + orphan)) << ::testing::PrintToString(cap.Lines());
  EXPECT_FALSE(sleeper.Pauses.empty());
  sleeper.Pauses.clear();
  const auto said = [&] {
    return cap.Lines().size() - Count(cap, "ENTER|") - Count(cap, "EXIT|");
  };
  const std::size_t before = said();
  source->Cleanup();
  source->Cleanup();
  EXPECT_EQ(sleeper.Pauses, std::vector<std::uint32_t>{});
  EXPECT_EQ(said(), before) << ::testing::PrintToString(cap.Lines());

  // Two more such jobs; the stop comes in the first one's pauses.
  ASSERT_TRUE(stuckJob(JobOf("C4", 4)));
  ASSERT_TRUE(stuckJob(JobOf("C5", 5)));
  sleeper.OnSleep = [&](int) { source->Terminate(); };
  source->Cleanup();
  EXPECT_EQ(Count(cap, "ERROR|The finished job "), 4);
}

// What the last line of a cleared job names, and what holds a finished job: its book by
// identifier and title even when the RMF file went in an earlier try; a folder in place of one of
// its files holds the job, named, until it is moved away, and nothing of the job goes before.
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
    source->Cleanup();
    source->Cleanup();
    EXPECT_EQ(BookFiles(), c.Held);
    EXPECT_EQ(Count(cap, "ERROR|The finished job " + lock + " cannot be cleared: " + c.Fault + "; its files stay"), 1)
        << ::testing::PrintToString(cap.Lines());
    c.Release();
    source->Cleanup();
    EXPECT_EQ(BookFiles(), std::vector<std::string>{});
    EXPECT_EQ(Count(cap, "INFO|The finished job " + lock + " is cleared now"), 1);
    const std::string book = std::string(c.Name).starts_with("a folder in place of the RMF") ? rmf : "C1 \"Ett\"";
    EXPECT_EQ(Count(cap, "INFO|Book " + book + " is done (job " + job + ")"), 1) << ::testing::PrintToString(cap.Lines());
  }
}

namespace {

// The time of day of a log line, in milliseconds ("[sender|yyyy-mm-ddThh:nn:ss.zzzZ>...").
int LineMilliseconds(const std::string& line) {
  const auto at = line.find('|') + 12;
  return ((std::stoi(line.substr(at, 2)) * 60 + std::stoi(line.substr(at + 3, 2))) * 60 + std::stoi(line.substr(at + 6, 2))) *
             1000 +
         std::stoi(line.substr(at + 9, 3));
}

}  // namespace

using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

class FinishedJobsRoad : public testsupport::TBookRoadFixture {};

// Eight finished jobs whose RMF files cannot be deleted, beside the running service. A stop while
// they are first met ends the pass after the job in hand, not after all eight. Once each is named,
// a cycle's pass over them takes no pause: a book placed later is taken, filed and cleared in the
// cycles' usual time, and the stop after it is prompt.
TEST_F(FinishedJobsRoad, JobsThatCannotBeClearedHoldUpNeitherALaterBookNorTheStop) {
  TImmutableFiles immutable;
  std::vector<std::string> stuck;
  for (int n = 0; n < 8; ++n) {
    const std::string id = "C1" + std::to_string(n), job = JobOf(id, n);
    WriteFileBytes(Dir.Path() / "books" / (job + ".iso"), "ISO image bytes");
    WriteFileBytes(Dir.Path() / "books" / (job + ".processing"), kFinished);
    WriteFileBytes(Dir.Path() / "books" / (job + ".rmf"), testsupport::RmfText(id));
    if (!immutable.Add(Dir.File("books/" + job + ".rmf"))) GTEST_SKIP() << "files cannot be made immutable here";
    stuck.push_back(Dir.File("books/" + job + ".processing"));
  }
  const auto faultsSince = [&](std::size_t from) {
    const std::string log = Log();
    int n = 0;
    for (auto at = log.find("cannot be cleared: ", from); at != std::string::npos; at = log.find("cannot be cleared: ", at + 1)) ++n;
    return n;
  };

  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return faultsSince(0) >= 1; }, std::chrono::seconds(60))) << Log();
  auto stopStarted = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(60));
  EXPECT_LT(faultsSince(0), 8) << Log();
  EXPECT_TRUE(LogHas("Varnor har stoppats")) << Log();

  const std::size_t secondRun = Log().size();
  Service.Start();
  ASSERT_TRUE(WaitUntil([&] { return faultsSince(secondRun) == 8; }, std::chrono::seconds(60))) << Log();
  Place("C31", testsupport::RmfText("C31"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("is done (job C31-", secondRun) != std::string::npos; })) << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C31'"), 1);
  stopStarted = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(60));

  // Each pass over the eight after the one that named them: tried without a pause between.
  const std::string log = Log().substr(secondRun);
  std::vector<std::vector<int>> tries(stuck.size());
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (std::size_t i = 0; i < stuck.size(); ++i)
      if (line.find("+Enter method Clearing complete job " + stuck[i] + " of") != std::string::npos)
        tries[i].push_back(LineMilliseconds(line));
  std::size_t passes = tries[0].size();
  for (const auto& t : tries) passes = std::min(passes, t.size());
  // At least the pass of the cycle that took the book, after the one that named the eight (that
  // those passes take no pause is shown with a counting sleeper in the source's own tests).
  EXPECT_GE(passes, 2u) << log;
}
