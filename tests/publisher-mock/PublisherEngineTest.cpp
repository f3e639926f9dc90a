// The publisher simulator's engine on a temporary job folder. The test thread is the main thread:
// it serves the engine's settings and log calls by draining the main-thread queue. Every pause of
// the engine goes through a recording sleeper that hardly sleeps, so queue and burn times are
// counted in 200 ms slices instead of being waited through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/MainThreadPump.h"
#include "PublisherEngineUnit.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/FileTimes.h"
#include "platform/MainThreadQueue.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace publishermock;
namespace fs = std::filesystem;
namespace mt = platform::MainThread;

namespace {

// Counts the engine's sleeps and runs a hook (on the engine thread) before each of them.
class TRecordingSleeper : public platform::ISleeper {
public:
  void Sleep(std::uint32_t milliseconds) override {
    FCalls.fetch_add(1);
    FTotal.fetch_add(milliseconds);
    if (OnSleep) OnSleep();
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets the other threads run
  }
  std::uint64_t Calls() const { return FCalls.load(); }
  std::uint64_t Total() const { return FTotal.load(); }
  // Set before the engine starts.
  std::function<void()> OnSleep;

private:
  std::atomic<std::uint64_t> FCalls{0};
  std::atomic<std::uint64_t> FTotal{0};
};

// Names parameterised cases after their Name field, and prints them by it.
template <class P>
  requires requires(const P& p) { std::string(p.Name); }
void PrintTo(const P& param, std::ostream* os) {
  *os << param.Name;
}

struct TCaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.Name;
  }
};

class PublisherEngine : public ::testing::Test {
protected:
  void SetUp() override {
    mt::SetMainThread();
    platform::SetSleeper(&FSleeper);
    FSettings.WatchFolder = FDir.Path().string();
  }
  void TearDown() override {
    FEngine.reset();
    mt::Drain();
    TPublisherEngine::SetBeforeMoveHook(nullptr);
    platform::SetSleeper(nullptr);
  }

  void Start(const TJobProtocol& protocol = NetPublisherJobs()) {
    FEngine = std::make_unique<TPublisherEngine>(
        [this](const std::string& text) {
          FLog.push_back(text);
          if (OnLog) OnLog(text);
        },
        [this] {
          FSleepsAtFetch.push_back(FSleeper.Calls());
          return FSettings;
        },
        protocol);
  }
  // Serves the engine until the condition holds; false after a generous bound (a failed test).
  static bool PumpUntil(const std::function<bool()>& condition) { return testsupport::PumpUntil(condition); }
  bool PumpUntilLogged(const std::string& line) {
    return PumpUntil([&] { return std::find(FLog.begin(), FLog.end(), line) != FLog.end(); });
  }
  void Stop() {
    FEngine->Terminate();
    FEngine->WaitFor();
    mt::Drain();
  }

  std::string Job(const std::string& name, const std::string& content = "") { return FDir.Write(name, content); }
  bool Exists(const std::string& name) const { return fs::exists(FDir.Path() / name); }
  std::string Read(const std::string& name) const { return testsupport::ReadFileBytes(FDir.Path() / name); }
  // Creates the files one after the other with strictly increasing creation times.
  void CreateInOrder(const std::vector<std::string>& names) {
    platform::SystemTime previous{};
    for (const auto& name : names) {
      for (;;) {
        const std::string path = Job(name);
        platform::TFileTimes times;
        ASSERT_TRUE(platform::GetFileTimesUtc(path, times));
        if (times.Created > previous) {
          previous = times.Created;
          break;
        }
        // The file system's clock has not moved on yet: make the file again a moment later.
        fs::remove(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  testsupport::TTempDir FDir;
  TRecordingSleeper FSleeper;
  TMockSettings FSettings;  // what the settings callback hands out (main thread)
  std::vector<std::string> FLog;
  std::vector<std::uint64_t> FSleepsAtFetch;  // the sleeper's count at each settings fetch
  std::function<void(const std::string&)> OnLog;
  std::unique_ptr<TPublisherEngine> FEngine;
};

TEST_F(PublisherEngine, WalksJobsStrictlyOneAfterTheOtherOldestFirst) {
  // Created in an order that differs from the order of their names.
  CreateInOrder({"c.NWP", "a.NWP", "b.NWP"});
  FSettings.QueueSeconds = 1;
  FSettings.BurnSeconds = 1;
  std::atomic<int> mostActive{0};
  FSleeper.OnSleep = [&] {
    int active = 0;
    for (const char* n : {"a", "b", "c"})
      active += Exists(std::string(n) + ".QRJ") + Exists(std::string(n) + ".INP");
    if (active > mostActive) mostActive = active;
  };
  Start();
  ASSERT_TRUE(PumpUntilLogged("[b] Klar (.DON)"));
  Stop();

  const std::vector<std::string> expected{
      "[c] Köad (.QRJ)", "[c] Bränner (.INP)", "[c] Klar (.DON)",
      "[a] Köad (.QRJ)", "[a] Bränner (.INP)", "[a] Klar (.DON)",
      "[b] Köad (.QRJ)", "[b] Bränner (.INP)", "[b] Klar (.DON)",
  };
  EXPECT_EQ(FLog, expected);
  EXPECT_EQ(mostActive.load(), 1);
  EXPECT_EQ(FDir.Entries(), (std::vector<std::string>{"a.DON", "b.DON", "c.DON"}));
}

struct TTimingCase {
  const char* Name;
  TMockOutcome Outcome;
  int QueueSeconds;
  int BurnSeconds;
  const char* EndFile;
  const char* EndLine;
  int QueuedSleeps;   // 200 ms slices slept while the job was ".QRJ"
  int BurningSleeps;  // ... while it was ".INP"
};

class PublisherEngineTiming : public PublisherEngine, public ::testing::WithParamInterface<TTimingCase> {};

TEST_P(PublisherEngineTiming, SpendsTheChosenTimesInQueueAndBurnThenEnds) {
  const TTimingCase c = GetParam();
  Job("7.NWP", "job");
  FSettings.Outcome = c.Outcome;
  FSettings.QueueSeconds = c.QueueSeconds;
  FSettings.BurnSeconds = c.BurnSeconds;
  std::atomic<int> queued{0}, burning{0};
  FSleeper.OnSleep = [&] {
    queued += Exists("7.QRJ");
    burning += Exists("7.INP");
  };
  Start();
  ASSERT_TRUE(PumpUntilLogged(c.EndLine));
  Stop();

  EXPECT_EQ(queued.load(), c.QueuedSleeps);
  EXPECT_EQ(burning.load(), c.BurningSleeps);
  EXPECT_EQ(FLog, (std::vector<std::string>{"[7] Köad (.QRJ)", "[7] Bränner (.INP)", c.EndLine}));
  EXPECT_EQ(FDir.Entries(), std::vector<std::string>{c.EndFile});
  EXPECT_EQ(Read(c.EndFile), "job");  // renamed, never rewritten
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherEngineTiming,
    ::testing::Values(TTimingCase{"DoneAfter5And10Seconds", moSuccess, 5, 10, "7.DON", "[7] Klar (.DON)", 25, 50},
                      TTimingCase{"FailedAfter1And2Seconds", moError, 1, 2, "7.ERR", "[7] Fel (.ERR)", 5, 10},
                      TTimingCase{"DoneWithoutWaiting", moSuccess, 0, 0, "7.DON", "[7] Klar (.DON)", 0, 0},
                      TTimingCase{"NegativeTimesDoNotWait", moError, -1, -3, "7.ERR", "[7] Fel (.ERR)", 0, 0}),
    TCaseName());

struct TTimeoutCase {
  const char* Name;
  TMockOutcome Outcome;
  const char* LeftFile;
  const char* Lines[3];
};

class PublisherEngineTimeout : public PublisherEngine, public ::testing::WithParamInterface<TTimeoutCase> {};

TEST_P(PublisherEngineTimeout, LeavesTheJobAndGoesOnWithTheNextAtOnce) {
  const TTimeoutCase c = GetParam();
  CreateInOrder({"1.NWP", "2.NWP"});
  FSettings.Outcome = c.Outcome;
  // The outcome changed in the window after the first job applies from the next job on.
  OnLog = [&](const std::string& text) {
    if (text.find("Lämnar") != std::string::npos) FSettings.Outcome = moSuccess;
  };
  std::atomic<int> sleepsWithWaitingJob{0};
  FSleeper.OnSleep = [&] { sleepsWithWaitingJob += Exists("2.NWP"); };
  Start();
  ASSERT_TRUE(PumpUntilLogged("[2] Klar (.DON)"));
  Stop();

  std::vector<std::string> expected(std::begin(c.Lines), std::end(c.Lines));
  expected.erase(std::remove(expected.begin(), expected.end(), std::string()), expected.end());
  for (const char* line : {"[2] Köad (.QRJ)", "[2] Bränner (.INP)", "[2] Klar (.DON)"}) expected.push_back(line);
  EXPECT_EQ(FLog, expected);
  EXPECT_EQ(sleepsWithWaitingJob.load(), 0);
  EXPECT_EQ(FDir.Entries(), (std::vector<std::string>{c.LeftFile, "2.DON"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherEngineTimeout,
    ::testing::Values(
        TTimeoutCase{"QueueTimeout", moQueueTimeout, "1.QRJ",
                     {"[1] Köad (.QRJ)", "[1] Lämnar i .QRJ för att trigga Varnors kö-timeout", ""}},
        TTimeoutCase{"BurnTimeout", moBurnTimeout, "1.INP",
                     {"[1] Köad (.QRJ)", "[1] Bränner (.INP)", "[1] Lämnar i .INP för att trigga Varnors burn-timeout"}}),
    TCaseName());

TEST_F(PublisherEngine, RandomOutcomeEndsEachJobInOneOfTheFourStates) {
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) Job(std::to_string(i) + ".NWP");
  FSettings.Outcome = moRandom;
  auto isEnd = [](const std::string& line) {
    return line.ends_with("Klar (.DON)") || line.ends_with("Fel (.ERR)") || line.find("Lämnar") != std::string::npos;
  };
  Start();
  ASSERT_TRUE(PumpUntil([&] { return std::count_if(FLog.begin(), FLog.end(), isEnd) == kJobs; }));
  Stop();

  std::vector<std::string> seen;
  for (int i = 0; i < kJobs; ++i) {
    const std::string n = std::to_string(i);
    int states = 0;
    for (const char* ext : {".DON", ".ERR", ".INP", ".QRJ"})
      if (Exists(n + ext)) {
        ++states;
        if (std::find(seen.begin(), seen.end(), ext) == seen.end()) seen.push_back(ext);
      }
    EXPECT_EQ(states, 1) << n;
    EXPECT_FALSE(Exists(n + ".NWP")) << n;
  }
  // Forty draws that all give the same outcome would mean there is no draw.
  EXPECT_GE(seen.size(), 2u);
}

// The other publishers' job files are walked by their own state names. The Epson order is its own
// queued state: one left queued stays in place and is not walked again, while the next order is.
TEST_F(PublisherEngine, AnswersEachPublishersJobFilesByItsOwnStates) {
  struct Case {
    const char* name;
    const TJobProtocol& protocol;
    TMockOutcome first;  // the outcome of job 1; job 2 succeeds
    std::vector<std::string> lines;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"Primera", PrimeraJobs(), moError,
       {"[1] Köad (.QRJ)", "[1] Bränner (.INP)", "[1] Fel (.ERR)", "[2] Köad (.QRJ)", "[2] Bränner (.INP)",
        "[2] Klar (.DON)"},
       {"1.ERR", "2.DON"}},
      {"Epson left queued", EpsonJobs(), moQueueTimeout,
       {"[1] Köad (.JDF)", "[1] Lämnar i .JDF för att trigga Varnors kö-timeout", "[2] Köad (.JDF)",
        "[2] Bränner (.RDF)", "[2] Klar (.DON)"},
       {"1.JDF", "2.DON"}},
      {"Epson vanished", EpsonJobs(), moVanish,
       {"[1] Tar bort jobbet utan svar", "[2] Köad (.JDF)", "[2] Bränner (.RDF)", "[2] Klar (.DON)"},
       {"2.DON"}},
  };
  for (const auto& c : cases) {
    for (const auto& name : FDir.Entries()) fs::remove(FDir.Path() / name);
    FLog.clear();
    const std::string ext = c.protocol.JobExt;
    CreateInOrder({"1" + ext, "2" + ext});
    FSettings.Outcome = c.first;
    OnLog = [&](const std::string& text) {
      if (text.rfind("[1] ", 0) == 0) FSettings.Outcome = moSuccess;
    };
    Start(c.protocol);
    ASSERT_TRUE(PumpUntilLogged("[2] Klar (.DON)")) << c.name;
    // A few more passes over the folder: a job left queued in place is not taken up again.
    const std::uint64_t sleeps = FSleeper.Calls();
    ASSERT_TRUE(PumpUntil([&] { return FSleeper.Calls() >= sleeps + 3; })) << c.name;
    Stop();
    EXPECT_EQ(FLog, c.lines) << c.name;
    EXPECT_EQ(FDir.Entries(), c.left) << c.name;
  }
}

TEST_F(PublisherEngine, LowerCaseJobFileGetsUpperCaseStateFiles) {
  Job("7.nwp");
  Start();
  ASSERT_TRUE(PumpUntilLogged("[7] Klar (.DON)"));
  Stop();
  EXPECT_EQ(FLog.front(), "[7] Köad (.QRJ)");
  EXPECT_EQ(FDir.Entries(), std::vector<std::string>{"7.DON"});
}

TEST_F(PublisherEngine, ReplacesLeftoverStateFilesOfTheSameName) {
  Job("7.NWP", "new job");
  Job("7.QRJ", "old queued");
  Job("7.INP", "old burning");
  Job("7.DON", "old done");
  Start();
  ASSERT_TRUE(PumpUntilLogged("[7] Klar (.DON)"));
  Stop();
  EXPECT_EQ(FLog, (std::vector<std::string>{"[7] Köad (.QRJ)", "[7] Bränner (.INP)", "[7] Klar (.DON)"}));
  EXPECT_EQ(FDir.Entries(), std::vector<std::string>{"7.DON"});
  EXPECT_EQ(Read("7.DON"), "new job");
}

struct TPayloadCase {
  const char* Name;
  TMockOutcome Outcome;
  bool DeletePayload;
  std::vector<std::string> Before;  // besides 7.NWP
  std::vector<std::string> After;
};

class PublisherEnginePayload : public PublisherEngine, public ::testing::WithParamInterface<TPayloadCase> {};

TEST_P(PublisherEnginePayload, DeletesCompanionFilesOnlyAfterSuccessWhenAsked) {
  const TPayloadCase c = GetParam();
  Job("7.NWP");
  for (const auto& name : c.Before) Job(name);
  FSettings.Outcome = c.Outcome;
  FSettings.DeletePayload = c.DeletePayload;
  Start();
  ASSERT_TRUE(PumpUntil([&] { return FLog.size() == 3; }));
  Stop();
  EXPECT_EQ(FDir.Entries(), c.After);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherEnginePayload,
    ::testing::Values(
        TPayloadCase{"OnlyTextPresent", moSuccess, true, {"7.txt"}, {"7.DON"}},
        TPayloadCase{"OthersKept", moSuccess, true, {"7.iso", "7.btw", "7.txt", "7.rmf", "70.iso"}, {"7.DON", "7.rmf", "70.iso"}},
        TPayloadCase{"NotAsked", moSuccess, false, {"7.iso", "7.btw", "7.txt"}, {"7.DON", "7.btw", "7.iso", "7.txt"}},
        TPayloadCase{"FailedJobKeepsThem", moError, true, {"7.iso", "7.btw", "7.txt"}, {"7.ERR", "7.btw", "7.iso", "7.txt"}}),
    TCaseName());

TEST_F(PublisherEngine, DeletesALinkedCompanionFileAsTheLinkOnly) {
  testsupport::TTempDir elsewhere;
  const std::string image = elsewhere.Write("book.iso", "image");
  Job("7.NWP");
  ASSERT_EQ(::symlink(image.c_str(), FDir.File("7.iso").c_str()), 0);
  FSettings.DeletePayload = true;
  Start();
  ASSERT_TRUE(PumpUntilLogged("[7] Klar (.DON)"));
  Stop();
  EXPECT_EQ(FDir.Entries(), std::vector<std::string>{"7.DON"});
  EXPECT_EQ(testsupport::ReadFileBytes(image), "image");
}

struct TStopCase {
  const char* Name;
  const char* State;  // the state the job is in when the stop comes
  std::vector<std::string> Lines;
};

class PublisherEngineStop : public PublisherEngine, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(PublisherEngineStop, StopDuringAWaitLeavesTheJobAndEndsWithinOneSlice) {
  const TStopCase c = GetParam();
  Job("7.NWP");
  FSettings.QueueSeconds = 10;
  FSettings.BurnSeconds = 10;
  std::atomic<int> slicesInState{0}, slicesAfterStop{0};
  FSleeper.OnSleep = [&] {
    if (FEngine->Terminated()) {
      ++slicesAfterStop;
    } else if (Exists(std::string("7") + c.State) && ++slicesInState == 3) {
      FEngine->Terminate();  // in the middle of the third slice
    }
  };
  Start();
  ASSERT_TRUE(PumpUntil([&] { return FEngine->Finished(); }));
  FEngine->WaitFor();
  mt::Drain();

  EXPECT_EQ(slicesAfterStop.load(), 0);
  EXPECT_EQ(FLog, c.Lines);
  EXPECT_EQ(FDir.Entries(), std::vector<std::string>{std::string("7") + c.State});
  EXPECT_EQ(FEngine->FatalException(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherEngineStop,
                         ::testing::Values(TStopCase{"WhileQueued", ".QRJ", {"[7] Köad (.QRJ)"}},
                                           TStopCase{"WhileBurning", ".INP", {"[7] Köad (.QRJ)", "[7] Bränner (.INP)"}}),
    TCaseName());

// A job file that cannot be queued is said once, in Swedish; the others are walked meanwhile,
// and it is tried again only after the pause of an idle pass, until it can be queued.
TEST_F(PublisherEngine, JobThatCannotBeQueuedIsSaidOnceAndRetriedAfterAPause) {
  CreateInOrder({"7.NWP", "8.NWP"});
  fs::create_directory(FDir.Path() / "7.QRJ");  // a folder in the way: the rename fails, also for root
  Job("7.QRJ/inside");
  const std::string failure = "Kunde inte byta namn 7.NWP -> .QRJ: det är en mapp";
  Start();
  ASSERT_TRUE(PumpUntilLogged("[8] Klar (.DON)"));
  // Several idle passes, each with its pause, and between them the retries.
  const std::uint64_t sleeps = FSleeper.Calls();
  ASSERT_TRUE(PumpUntil([&] { return FSleepsAtFetch.size() >= 8 && FSleeper.Calls() >= sleeps + 12; }));
  EXPECT_TRUE(Exists("7.NWP"));
  EXPECT_EQ(std::count(FLog.begin(), FLog.end(), failure), 1);
  // Once only the refused job is left, a pass that tries it follows a pass that paused: never
  // two passes in a row without a pause.
  for (std::size_t i = FSleepsAtFetch.size() - 5; i < FSleepsAtFetch.size(); ++i)
    EXPECT_GE(FSleepsAtFetch[i] - FSleepsAtFetch[i - 2], 4u) << i;

  fs::remove_all(FDir.Path() / "7.QRJ");
  ASSERT_TRUE(PumpUntilLogged("[7] Klar (.DON)"));
  Stop();
  EXPECT_EQ(FLog, (std::vector<std::string>{failure, "[8] Köad (.QRJ)", "[8] Bränner (.INP)", "[8] Klar (.DON)",
                                            "[7] Köad (.QRJ)", "[7] Bränner (.INP)", "[7] Klar (.DON)"}));
  EXPECT_EQ(FDir.Entries(), (std::vector<std::string>{"7.DON", "8.DON"}));
}

// A last rename that fails is said, and the job is not called done or failed: it stays burning
// with its companion files.
TEST_F(PublisherEngine, FailedFinalRenameIsSaidInsteadOfTheEndLine) {
  for (auto [outcome, state] : {std::pair{moSuccess, "DON"}, std::pair{moError, "ERR"}}) {
    for (const auto& name : FDir.Entries()) fs::remove_all(FDir.Path() / name);
    FLog.clear();
    Job("7.NWP");
    Job("7.txt");
    fs::create_directory(FDir.Path() / (std::string("7.") + state));
    Job(std::string("7.") + state + "/inside");
    FSettings.Outcome = outcome;
    FSettings.DeletePayload = true;
    const std::string failure = std::string("Kunde inte byta namn 7.INP -> .") + state + ": det är en mapp";
    Start();
    ASSERT_TRUE(PumpUntilLogged(failure)) << state;
    // A few passes more: nothing else is said.
    const std::size_t fetches = FSleepsAtFetch.size();
    ASSERT_TRUE(PumpUntil([&] { return FSleepsAtFetch.size() >= fetches + 3; }));
    Stop();
    EXPECT_EQ(FLog, (std::vector<std::string>{"[7] Köad (.QRJ)", "[7] Bränner (.INP)", failure})) << state;
    EXPECT_EQ(FDir.Entries(), (std::vector<std::string>{std::string("7.") + state, "7.INP", "7.txt"})) << state;
  }
}

struct TIdleCase {
  const char* Name;
  std::string Folder;  // relative to the test folder; "" for an empty setting
  std::uint64_t SlicesPerPass;
};

class PublisherEngineIdle : public PublisherEngine, public ::testing::WithParamInterface<TIdleCase> {};

TEST_P(PublisherEngineIdle, LooksAgainAfterItsPauseWithoutLogging) {
  const TIdleCase c = GetParam();
  FSettings.WatchFolder = c.Folder.empty() ? "" : FDir.File(c.Folder);
  fs::create_directory(FDir.Path() / "empty");
  Job("empty/7.NWP.old");
  fs::create_directory(FDir.Path() / "empty" / "8.NWP");  // a folder is never a job
  Start();
  ASSERT_TRUE(PumpUntil([&] { return FSleepsAtFetch.size() >= 4; }));
  Stop();
  EXPECT_TRUE(FLog.empty());
  EXPECT_EQ(FSleepsAtFetch[0], 0u);
  for (std::size_t i = 1; i < FSleepsAtFetch.size(); ++i)
    EXPECT_EQ(FSleepsAtFetch[i] - FSleepsAtFetch[i - 1], c.SlicesPerPass) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherEngineIdle,
                         ::testing::Values(TIdleCase{"NoFolderSet", "", 5}, TIdleCase{"MissingFolder", "missing", 5},
                                           TIdleCase{"FolderWithoutJobs", "empty", 4}),
                         TCaseName());

TEST_F(PublisherEngine, WatchFolderGivenAsADrivePathIsFound) {
  testsupport::TScopedEnv drives("VARNOR_DRIVES", FDir.Path().string());
  fs::create_directories(FDir.Path() / "c" / "Varnor 4" / "NetPublisher");
  Job("c/Varnor 4/NetPublisher/7.NWP");
  FSettings.WatchFolder = "C:\\Varnor 4\\NetPublisher";
  Start();
  ASSERT_TRUE(PumpUntilLogged("[7] Klar (.DON)"));
  Stop();
  EXPECT_TRUE(Exists("c/Varnor 4/NetPublisher/7.DON"));
}

// A job file that goes away between its look-up and its rename is said as gone (not as a missing
// folder), once, and the engine goes on with the next job.
TEST_F(PublisherEngine, JobFileGoneBeforeItsRenameIsSaidAsGone) {
  for (const std::string gone : {"7.NWP", "7.QRJ"}) {
    SCOPED_TRACE(gone);
    for (const auto& name : FDir.Entries()) fs::remove_all(FDir.Path() / name);
    FLog.clear();
    CreateInOrder({"7.NWP", "8.NWP"});
    TPublisherEngine::SetBeforeMoveHook([&, gone](const std::string& source) {
      if (source == FDir.File(gone)) fs::remove(source);
    });
    Start();
    ASSERT_TRUE(PumpUntilLogged("[8] Klar (.DON)"));
    Stop();
    std::vector<std::string> expected;
    if (gone == "7.QRJ") expected.push_back("[7] Köad (.QRJ)");
    expected.push_back("Kunde inte byta namn " + gone + " -> ." + (gone == "7.NWP" ? "QRJ" : "INP") +
                       ": jobbfilen finns inte längre");
    for (const char* line : {"[8] Köad (.QRJ)", "[8] Bränner (.INP)", "[8] Klar (.DON)"}) expected.push_back(line);
    EXPECT_EQ(FLog, expected);
    EXPECT_EQ(FDir.Entries(), std::vector<std::string>{"8.DON"});
  }
}

TEST_F(PublisherEngine, TryRenameOfAMissingSourceFailsSilently) {
  FSettings.WatchFolder = "";
  Start();
  EXPECT_FALSE(FEngine->TryRename(FDir.File("gone.INP"), FDir.File("gone.DON")));
  Stop();
  EXPECT_TRUE(FLog.empty());
  EXPECT_TRUE(FDir.Entries().empty());
}

TEST_F(PublisherEngine, WithoutCallbacksTheEngineIdlesAndStops) {
  TPublisherEngine engine(nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return FSleeper.Calls() >= 10; }));
  engine.Terminate();
  engine.WaitFor();
  EXPECT_TRUE(engine.Finished());
}

TEST_F(PublisherEngine, FailingSettingsCallbackEndsTheEngineWithItsException) {
  TPublisherEngine engine(nullptr, []() -> TMockSettings { throw std::runtime_error("no settings"); });
  ASSERT_TRUE(PumpUntil([&] { return engine.Finished(); }));
  engine.WaitFor();
  ASSERT_NE(engine.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(engine.FatalException()), std::runtime_error);
}

TEST_F(PublisherEngine, DestroyingTheEngineFromTheMainThreadServesItsPendingSettingsCall) {
  Start();
  // Wait, without serving it, until the engine asks for its first settings: only this thread
  // can answer that call.
  while (!mt::Pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  FEngine.reset();
  EXPECT_EQ(FSleepsAtFetch.size(), 1u);
}

}  // namespace
