#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "CleanupThreadUnit.h"
#include "LocalLibraryThreadUnit.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "Registration.h"
#include "ServiceFixture.h"
#include "platform/DrivePath.h"
#include "platform/FileTimes.h"
#include "platform/MainThreadQueue.h"
#include "support/CaptureTarget.h"
#include "support/Program.h"

using namespace varnor;
using namespace std::chrono_literals;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

// The clean-up process with its cycle steps in reach of the tests.
class TTestCleanup : public TCleanupThread {
public:
  using TCleanupThread::TCleanupThread;
  using TCleanupThread::Check;
  using TCleanupThread::CleanHouse;
};

// A log target that runs an action on the first line holding a fragment.
class TTriggerTarget : public testsupport::TCaptureTarget {
public:
  TTriggerTarget(std::string fragment, std::function<void()> action)
      : TCaptureTarget("TRIGGER"), FFragment(std::move(fragment)), FAction(std::move(action)) {}
  void DoWrite(const qzw::TLogMessage& m) override {
    TCaptureTarget::DoWrite(m);
    if (FAction && m.PayLoad.find(FFragment) != std::string::npos) std::exchange(FAction, nullptr)();
  }

private:
  std::string FFragment;
  std::function<void()> FAction;
};

std::string Json(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

class Cleanup : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    fs::create_directories(Dir.File("books"));  // as the source makes it at start
  }
  // A configuration with one producer entry per work folder value, "P1", "P2", ...
  void WriteProducers(const std::vector<std::string>& workFolders, const std::string& more = "") {
    std::string producers;
    for (std::size_t i = 0; i < workFolders.size(); ++i)
      producers += (i ? ", " : "") + std::string("\"P") + std::to_string(i + 1) + "\": {\"Active\": true, \"Work Folder\": \"" +
                   Json(workFolders[i]) + "\"}";
    WriteConfig(Config("\"Producers\": {" + producers + "}" + (more.empty() ? "" : ", " + more)));
  }
  std::shared_ptr<TTestCleanup> Make() { return TVarnorThread::Create<TTestCleanup>(nullptr, "Cleanup1"); }

  // A job folder with files and a folder inside.
  std::string MakeJob(const std::string& folder, const std::string& name) {
    const std::string job = folder + "/" + name;
    fs::create_directories(job + "/inner");
    testsupport::WriteFileBytes(job + "/image.iso", "iso");
    testsupport::WriteFileBytes(job + "/inner/labelfile.mrg", "label");
    return job;
  }
  static platform::SystemTime Created(const std::string& path) {
    platform::TFileTimes t;
    EXPECT_TRUE(platform::GetFileTimesUtc(path, t)) << path;
    return t.Created;
  }
  // Sets the clock so that the entry is `age` old.
  void Age(const std::string& path, std::chrono::milliseconds age) { Clock.SetSystemTime(Created(path) + age); }
  static int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 100};
  // Sleeps in real time: a stop's wait for the threads to end is not cut to a fraction.
  platform::TFastSleeper RealTimeSleeper{&Clock, 1};
  platform::TScopedClock Scoped{&Clock, &Sleeper};
};

}  // namespace

TEST_F(Cleanup, ReadsItsFoldersAndEveryProducersWorkFolder) {
  const std::string w1 = Dir.File("w1");
  WriteConfig(Config(R"("Producers": {
      "P1": {"Active": true, "Work Folder": ")" + Json(w1) + R"("},
      "P2": {"Active": false, "Work Folder": "C:\\Varnor 4\\Work"},
      "P3": {"Active": true, "Work Folder": ""},
      "P4": {"Active": true, "Work Folder": "  "},
      "P5": {"Active": true, "Work Folder": null},
      "P6": {"Active": true},
      "P7": {"Active": true, "Work Folder": ")" + Json(w1) + R"("}})"));
  TScopedCapture cap;
  auto t = Make();
  EXPECT_EQ(t->WorkFolders(),
            (std::vector<std::string>{w1, platform::DrivesRoot() + "/c/Varnor 4/Work", w1}));
  EXPECT_EQ(t->BooksFolder(), Dir.File("books"));
  EXPECT_EQ(t->ImageFileFolder(), Dir.File("library"));
  const auto lines = cap.Lines();
  for (const std::string& l : std::vector<std::string>{"ENTER|+Enter method DoCreateThread of class TCleanupThread",
                              "INFO|Image File Folder=" + Dir.File("library"), "INFO|Books Folder=" + Dir.File("books"),
                              "EXIT|-Exit method DoCreateThread of class TCleanupThread", "INFO|Check Interval = 30000"})
    EXPECT_EQ(Count(lines, l), 1) << l;
}

TEST_F(Cleanup, UnreadableConfigurationFailsTheCreation) {
  WriteConfig("{ \"Producers\": ");
  EXPECT_THROW(Make(), std::exception);
}

// A job folder goes with its content a whole day after it was made, named in one line.
TEST_F(Cleanup, OldJobFoldersGoWithTheirContentYoungerOnesStay) {
  const std::string work = Dir.File("work");
  WriteProducers({work});
  struct Case {
    std::chrono::milliseconds age;
    bool deleted;
  };
  for (const auto& c : {Case{23h, false}, Case{24h - 1s, false}, Case{24h, true}, Case{25h, true}}) {
    const std::string job = MakeJob(work, "Job" + std::to_string(c.age.count()));
    Age(job, c.age);
    TScopedCapture cap;
    Make()->Check();  // the first cycle cleans at once
    EXPECT_EQ(!fs::exists(job), c.deleted) << c.age.count();
    EXPECT_FALSE(cap->Contains("Error deleting file"));
    // What goes is named: a work folder shared by mistake shows whose jobs went.
    EXPECT_EQ(Count(cap.Lines(), "INFO|Removed the work folder of a job created more than a day ago=" + job),
              c.deleted ? 1 : 0);
    fs::remove_all(job);
  }
}

// A job that a lock file of the books folder holds is never deleted, however old: a job queued at
// a publisher for days is still followed, and a failed one waits for the operator's retry.
TEST_F(Cleanup, JobFoldersThatALockFileHoldsStayWhateverTheirAge) {
  const std::string work = Dir.File("work");
  WriteProducers({work}, R"("Sources": {"Source1": {"Active": true, "Sub Folders": true}})");
  struct Case {
    const char* job;
    const char* lockFile;  // in the books folder; "" for none
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"Processing", "Processing.processing", false},
      {"Retried", "Retried.retry", false},
      {"InBranch", "Branch/InBranch.processing", false},  // below the books folder, with "Sub Folders"
      {"Spelt", "SPELT.Processing", false},                // letter case aside
      {"Free", "", true},
      {"NoLock", "NoLock.rmf", true},                      // a book's RMF file holds nothing
      {"Other", "OtherJob.processing", true},
  };
  std::vector<std::string> jobs;
  for (const auto& c : cases) {
    jobs.push_back(MakeJob(work, c.job));
    if (!*c.lockFile) continue;
    const fs::path lock = Dir.File(std::string("books/") + c.lockFile);
    fs::create_directories(lock.parent_path());
    testsupport::WriteFileBytes(lock, "[Workers]\r\nP1=2024-01-31 14:05:09\r\n");
  }
  Age(jobs.back(), 25h);  // the others were made before it
  auto t = Make();
  EXPECT_EQ(t->LockFileFolder(), Dir.File("books"));
  EXPECT_TRUE(t->LockFileSubFolders());
  TScopedCapture cap;
  t->Check();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(!fs::exists(jobs[i]), cases[i].deleted) << cases[i].job;
  for (const auto& line : cap.Lines()) EXPECT_NE(line.rfind("WARNING|", 0), 0u) << line;

  // The lock files are read again at each clean-up: a job whose lock file went is deleted at the next.
  fs::remove(Dir.File("books/Processing.processing"));
  Dir.Write("books/Free2.processing", "[Workers]\r\n");
  const std::string taken = MakeJob(work, "Free2");
  Age(taken, 25h);
  Clock.Advance(1h);
  t->Check();
  EXPECT_FALSE(fs::exists(jobs[0]));
  EXPECT_TRUE(fs::exists(taken));
  for (std::size_t i = 1; i < cases.size(); ++i) EXPECT_EQ(!fs::exists(jobs[i]), cases[i].deleted) << cases[i].job;
}

// Without the books folder's lock files the clean-up cannot tell which jobs are held: it deletes
// nothing and says so, and cleans again once the folder can be read.
TEST_F(Cleanup, BooksFolderThatCannotBeListedCleansNothing) {
  const std::string work = Dir.File("work");
  WriteProducers({work});
  const std::string job = MakeJob(work, "Job");
  Age(job, 25h);
  fs::remove(Dir.File("books"));
  auto t = Make();
  TScopedCapture cap;
  t->Check();
  EXPECT_TRUE(fs::exists(job));
  EXPECT_EQ(Count(cap.Lines(), "WARNING|The lock files of the books folder " + Dir.File("books") +
                                   " cannot be read; no work folder is cleaned this time"),
            1);
  fs::create_directories(Dir.File("books"));
  Clock.Advance(1h);
  t->Check();
  EXPECT_FALSE(fs::exists(job));
}

TEST_F(Cleanup, CleansOnTheFirstCycleThenOnlyAfterAWholeHour) {
  const std::string work = Dir.File("work");
  WriteProducers({work});
  fs::create_directories(work);
  auto t = Make();
  TScopedCapture cap;
  const std::string enter = "ENTER|+Enter method CleanHouse of class TCleanupThread";
  struct Step {
    std::chrono::milliseconds advance;
    int cleanups;
  };
  for (const auto& s : {Step{0ms, 1}, Step{30s, 1}, Step{59min, 1}, Step{29s, 1}, Step{1s, 2}, Step{30min, 2},
                        Step{30min, 3}, Step{5h, 4}}) {
    Clock.Advance(s.advance);
    t->Check();
    EXPECT_EQ(Count(cap.Lines(), enter), s.cleanups) << s.advance.count();
  }
  EXPECT_EQ(Count(cap.Lines(), "EXIT|-Exit method CleanHouse of class TCleanupThread"), 4);
  // A clock set back by more than an hour counts as an hour passed.
  Clock.Advance(-2h);
  t->Check();
  EXPECT_EQ(Count(cap.Lines(), enter), 5);
}

TEST_F(Cleanup, OnlyFoldersWithoutExtensionAreDeletedAFileGivesTheWarning) {
  const std::string work = Dir.File("work");
  WriteProducers({work});
  const std::string job = MakeJob(work, "JobNo42");
  for (const char* name : {"Job.1", ".hidden"}) MakeJob(work, name);
  testsupport::WriteFileBytes(work + "/README", "x");
  testsupport::WriteFileBytes(work + "/Book-1.iso", "x");
  testsupport::WriteFileBytes(work + "/Book-1.job", "x");
  Age(job, 25h);
  auto t = Make();
  TScopedCapture cap;
  t->Check();
  EXPECT_FALSE(fs::exists(job));
  for (const char* name : {"Job.1", ".hidden", "README", "Book-1.iso", "Book-1.job"})
    EXPECT_TRUE(fs::exists(work + "/" + name)) << name;
  const std::string warning = "WARNING|Error deleting file " + work + "/README, message The entry is not a folder";
  EXPECT_EQ(Count(cap.Lines(), warning), 1);
  int warnings = 0;
  for (const auto& l : cap.Lines()) warnings += l.rfind("WARNING|", 0) == 0;
  EXPECT_EQ(warnings, 1);
  // Every clean-up warns again; the file stays.
  Clock.Advance(1h);
  t->Check();
  EXPECT_EQ(Count(cap.Lines(), warning), 2);
  EXPECT_TRUE(fs::exists(work + "/README"));
}

TEST_F(Cleanup, TwoEntriesWithOneFolderCleanItTwiceInARow) {
  const std::string work = Dir.File("work");
  WriteProducers({work, work, Dir.File("missing")});
  const std::string job = MakeJob(work, "Job");
  testsupport::WriteFileBytes(work + "/README", "x");
  Age(job, 25h);
  auto t = Make();
  TScopedCapture cap;
  t->Check();
  EXPECT_FALSE(fs::exists(job));
  // The second pass finds only the file again; the missing folder gives no line at all.
  const auto lines = cap.Lines();
  EXPECT_EQ(Count(lines, "WARNING|Error deleting file " + work + "/README, message The entry is not a folder"), 2);
  int warnings = 0;
  for (const auto& l : lines) warnings += l.rfind("WARNING|", 0) == 0;
  EXPECT_EQ(warnings, 2);
}

TEST_F(Cleanup, EmptyWorkFolderAddsNothingAndNothingElseIsTouched) {
  WriteProducers({"", "   "});
  const std::string old = MakeJob(Dir.Path().string(), "OldJob");
  const std::string appJob = MakeJob(App, "AppJob");
  Age(old, 25h);
  const fs::path cwd = fs::current_path();
  fs::current_path(Dir.Path());  // a blank folder must not turn into the current folder
  auto t = Make();
  EXPECT_TRUE(t->WorkFolders().empty());
  t->Check();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(old + "/inner/labelfile.mrg"));
  EXPECT_TRUE(fs::exists(appJob));
}

TEST_F(Cleanup, StopDuringACleanupEndsItAfterTheEntryInHand) {
  const std::string work = Dir.File("work"), work2 = Dir.File("work2");
  WriteProducers({work, work2});
  const std::string b = MakeJob(work, "B"), c = MakeJob(work, "C"), d = MakeJob(work2, "D");
  testsupport::WriteFileBytes(work + "/A", "x");  // first in the listing: its warning stops the process
  Age(d, 25h);
  auto t = Make();
  auto trigger = std::make_shared<TTriggerTarget>("Error deleting file " + work + "/A", [&] { t->Terminate(); });
  qzw::Log().AddLogTarget(trigger);
  t->Check();
  qzw::Log().RemoveLogTarget("TRIGGER");
  EXPECT_TRUE(trigger->Contains("Error deleting file " + work + "/A"));
  for (const auto& left : {b, c, d}) EXPECT_TRUE(fs::exists(left)) << left;
  EXPECT_TRUE(trigger->Contains("-Exit method CleanHouse of class TCleanupThread"));

  // Without the stop the same clean-up takes them all.
  auto again = Make();
  again->Check();
  for (const auto& gone : {b, c, d}) EXPECT_FALSE(fs::exists(gone)) << gone;
}

TEST_F(Cleanup, RootAndBooksFolderAreRefused) {
  const std::string books = Dir.File("books");
  const std::string bookInWork = MakeJob(books, "Book");
  const std::string driveJob = MakeJob(Dir.File("drives/c"), "Job");
  fs::create_symlink(books, Dir.File("books-link"));
  Age(bookInWork, 25h);
  for (const std::string& folder : {std::string("/"), std::string("C:\\"), std::string("c:"), Dir.File("drives"),
                                   books, books + "/", Dir.File("books/../books"), Dir.File("books-link"),
                                   Dir.File("drives/c/../c")}) {
    WriteProducers({folder});
    TScopedCapture cap;
    auto t = Make();
    EXPECT_TRUE(t->WorkFolders().empty()) << folder;
    bool refused = false;
    for (const auto& l : cap.Lines())
      refused |= l.rfind("WARNING|Work Folder " + platform::LocalPath(folder) + " refused: it is ", 0) == 0;
    EXPECT_TRUE(refused) << folder;
    t->Check();
  }
  EXPECT_TRUE(fs::exists(bookInWork + "/inner/labelfile.mrg"));
  EXPECT_TRUE(fs::exists(driveJob));

  // A work folder that later becomes the books folder is refused at the clean-up.
  const std::string work = Dir.File("work");
  fs::create_directories(work);
  WriteProducers({work});
  auto t = Make();
  ASSERT_EQ(t->WorkFolders().size(), 1u);
  fs::remove(work);
  fs::create_directory_symlink(books, work);
  TScopedCapture cap;
  t->Check();
  EXPECT_TRUE(cap->Contains("Work Folder " + work + " refused: it is the books folder; nothing in it is cleaned"));
  EXPECT_TRUE(fs::exists(bookInWork));
}

TEST_F(Cleanup, SymbolicLinksAreNeverFollowed) {
  const std::string work = Dir.File("work");
  WriteProducers({work});
  const std::string outside = MakeJob(Dir.File("outside"), "Inner");
  const std::string outside2 = MakeJob(Dir.File("outside2"), "Kept");
  fs::create_directories(work);
  fs::create_directory_symlink(outside, work + "/Link");
  fs::create_symlink(Dir.File("nowhere"), work + "/Dangling");
  const std::string job = MakeJob(work, "Job");
  fs::create_directory_symlink(outside2, job + "/inner/folder-link");
  fs::create_symlink(outside2 + "/image.iso", job + "/file-link");
  Age(job, 25h);
  TScopedCapture cap;
  auto t = Make();
  t->Check();
  EXPECT_FALSE(fs::exists(job));
  EXPECT_TRUE(fs::is_symlink(work + "/Link"));
  EXPECT_TRUE(fs::is_symlink(work + "/Dangling"));
  for (const std::string& kept : {outside + "/image.iso", outside + "/inner/labelfile.mrg", outside2 + "/image.iso",
                                 outside2 + "/inner/labelfile.mrg"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  const auto warned = [&](const char* link) {
    return Count(cap.Lines(), "WARNING|Error deleting file " + work + "/" + link +
                                  ", message The entry is a symbolic link; it is not followed");
  };
  EXPECT_EQ(warned("Link"), 1);
  EXPECT_EQ(warned("Dangling"), 1);
  // A link is never deleted: warned of once while it stays as it is, again once it is made anew.
  Clock.Advance(1h);
  t->Check();
  EXPECT_EQ(warned("Link"), 1);
  EXPECT_EQ(warned("Dangling"), 1);
  fs::remove(work + "/Dangling");
  Clock.Advance(1h);
  t->Check();
  fs::create_symlink(Dir.File("elsewhere"), work + "/Dangling");
  Clock.Advance(1h);
  t->Check();
  EXPECT_EQ(warned("Link"), 1);
  EXPECT_EQ(warned("Dangling"), 2);
}

// The process's own "Processes" entry gives its settings, not a "Sources" entry of its id.
TEST_F(Cleanup, ReadsItsSettingsFromItsProcessEntry) {
  const struct {
    const char* Entry;
    const char* Active;
    const char* Interval;
  } cases[] = {{R"({"Active": true, "Check Interval": 60})", "-1", "60000"}, {R"({"Active": true})", "-1", "30000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    WriteConfig(Config(std::string(R"("Sources": {"Cleanup1": {"Active": false, "Check Interval": 5}},
                                      "Processes": {"Cleanup1": )") + c.Entry + "}"));
    TScopedCapture cap;
    auto t = Make();
    EXPECT_EQ(Count(cap.Lines(), std::string("INFO|Active = ") + c.Active), 1);
    EXPECT_EQ(Count(cap.Lines(), std::string("INFO|Check Interval = ") + c.Interval), 1);
    EXPECT_EQ(t->IntervalMilliSecs(), std::stoul(c.Interval));
  }
}

TEST_F(Cleanup, TheManagerRunsTheRegisteredProcess) {
  platform::MainThread::SetMainThread();
  // Once per process: a repeated run finds them registered.
  if (ProducerTypes().Find(kLocalLibraryProducerType) == nullptr) RegisterWorkerTypes();
  const std::string work = Dir.File("work");
  // A start needs a source and a producer beside the process.
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true}},
                        "Producers": {"P1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true,
                                             "Work Folder": ")" + Json(work) + R"("}},
                        "Processes": {"Clean1": {"Type": "{688297A7-22F5-4E89-8C89-042A7AEA290E}", "Active": true}})"));
  const std::string job = MakeJob(work, "Job");
  Age(job, 25h);
  TScopedCapture cap;
  auto manager = qzw::TBasicThread::Create<TManagerThread>();
  manager->StartThread();
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    platform::MainThread::Drain();
    return !fs::exists(job);
  }));
  EXPECT_TRUE(cap->Contains("Skapar process=Clean1"));
  EXPECT_TRUE(cap->Contains("SourceId = Clean1"));
  EXPECT_EQ(manager->ChildCount(), 2u);  // the source and the process
  platform::SetSleeper(&RealTimeSleeper);
  EXPECT_TRUE(manager->StopThread());
  EXPECT_TRUE(cap->Contains("+Enter method DoDestroyThread of class TCleanupThread"));
}

TEST_F(Cleanup, WorkFolderThatHoldsTheLibraryTheFilmsOrTheDatabaseIsRefused) {
  // The library and the database under one folder, as the defaults have them.
  WriteConfig(R"({"Paths": {"Books Folder": ")" + Dir.File("books") + R"(", "Image File Folder": ")" +
              Dir.File("Varnor 4/Library") + R"(", "Database Folder": ")" + Dir.File("data/db") +
              R"(", "Movies Folder": ")" + Dir.File("films") + R"("}, "Producers": {"P1": {"Work Folder": "x"}}})");
  struct Case {
    std::string folder;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {Dir.File("Varnor 4"), "the image library lies in it"},
      {Dir.File("Varnor 4/Library"), "it is the image library"},
      {Dir.File("data"), "the database folder lies in it"},
      {Dir.File("films"), "it is the films folder"},
      {Dir.File("."), "the books folder lies in it"},
      {Dir.File("Varnor 4/work"), ""},  // a sibling of the library
      {Dir.File("data/work"), ""},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.folder);
    const std::string job = MakeJob(c.folder, "Job");
    Age(job, 25h);
    WriteConfig(R"({"Paths": {"Books Folder": ")" + Dir.File("books") + R"(", "Image File Folder": ")" +
                Dir.File("Varnor 4/Library") + R"(", "Database Folder": ")" + Dir.File("data/db") +
                R"(", "Movies Folder": ")" + Dir.File("films") + R"("}, "Producers": {"P1": {"Work Folder": ")" +
                Json(c.folder) + R"("}}})");
    TScopedCapture cap;
    auto t = Make();
    t->Check();
    EXPECT_EQ(t->WorkFolders().size(), c.reason.empty() ? 1u : 0u) << c.folder;
    if (!c.reason.empty()) {
      EXPECT_TRUE(cap->Contains("Work Folder " + c.folder + " refused: " + c.reason + "; nothing in it is cleaned"))
          << c.folder;
    }
    EXPECT_EQ(fs::exists(job), !c.reason.empty()) << c.folder;
    fs::remove_all(job);
  }
  EXPECT_TRUE(fs::exists(Dir.File("data/db/varnor.sqlite")));
}
