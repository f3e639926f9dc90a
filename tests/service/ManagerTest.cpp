#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include "MainFormUnit.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "ServiceFixture.h"
#include "LockFile.h"
#include "VarnorThreadUnit.h"
#include "platform/MainThreadQueue.h"
#include "support/CaptureTarget.h"
#include "support/Program.h"

using namespace varnor;
using qzw::Log;
using testsupport::TScopedCapture;

namespace {

constexpr const char* kFakeSource = "{00000000-0000-0000-0000-00000000000A}";
constexpr const char* kFailingSource = "{00000000-0000-0000-0000-00000000000B}";
constexpr const char* kFakeProcess = "{00000000-0000-0000-0000-00000000000C}";
constexpr const char* kFakeProducer = "{00000000-0000-0000-0000-00000000000D}";
constexpr const char* kQueuedProducer = "{00000000-0000-0000-0000-00000000000E}";

// A source and a producer the manager can start with.
constexpr const char* kRunnable = R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true}},
                                    "Producers": {"Prod1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true}})";

// A worker that only reports its end.
class TFakeWorker : public TVarnorThread {
public:
  using TVarnorThread::TVarnorThread;
  std::string ClassName() const override { return "TFakeWorker"; }

protected:
  void DoDestroyThread() override {
    Log().Send("ended %s", {SourceId()});
    TVarnorThread::DoDestroyThread();
  }
};

// A worker that runs once and ends on its own (like a producer).
class TOneShot : public TFakeWorker {
public:
  using TFakeWorker::TFakeWorker;

protected:
  void DoExecute() override { DoDestroyThread(); }
};

// A job handed over to a publisher that has not answered yet: it polls for the answer with a
// plain pause, which a stop does not cut short (as the hot-folder publishers' polls do). A job
// whose number ends in an odd digit is taken back by the publisher at the stop, so it is made
// again at the next start.
class TQueuedJob : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TQueuedJob"; }
  inline static std::atomic<int> Waiting{0};

protected:
  void Prepare() override {}
  void Produce() override {
    MarkHandedOver();
    ++Waiting;
    while (!Terminated()) platform::Sleep(500);
    if ((JobNo()[3] - '0') % 2) JobInterrupted(false);
  }
};

// A worker that ends only when the test lets it, whatever asks it to stop.
class TStuck : public TVarnorThread {
public:
  using TVarnorThread::TVarnorThread;
  std::string ClassName() const override { return "TStuck"; }
  static void Hold() {
    std::lock_guard g(FLock);
    FReleased = false;
  }
  static void Release() {
    {
      std::lock_guard g(FLock);
      FReleased = true;
    }
    FChanged.notify_all();
  }

protected:
  void DoExecute() override {
    std::unique_lock g(FLock);
    FChanged.wait(g, [] { return FReleased; });
  }

private:
  inline static std::mutex FLock;
  inline static std::condition_variable FChanged;
  inline static bool FReleased = false;
};

// Pauses that move the clock twenty times their length: a bound measured on the clock passes
// long before one counted in pauses.
class TLongPauses : public platform::ISleeper {
public:
  explicit TLongPauses(platform::TManualClock& clock) : FClock(clock) {}
  void Sleep(std::uint32_t ms) override {
    FClock.Advance(std::chrono::milliseconds(ms) * 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

private:
  platform::TManualClock& FClock;
};

class Manager : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    platform::MainThread::SetMainThread();
    auto make = [](const std::shared_ptr<TManagerThread>& m, const std::string& id) -> std::shared_ptr<qzw::TBasicThread> {
      return TVarnorThread::Create<TFakeWorker>(m, id);
    };
    SourceTypes().Register(kFakeSource, make);
    ProcessTypes().Register(kFakeProcess, make);
    SourceTypes().Register(kFailingSource, [](const std::shared_ptr<TManagerThread>&,
                                              const std::string&) -> std::shared_ptr<qzw::TBasicThread> {
      throw platform::Exception("Source Folder cannot be empty");
    });
    ProducerTypes().Register(kFakeProducer, [](const std::shared_ptr<TManagerThread>&, const std::string&,
                                               const std::string&, const qzw::TValueListClass&,
                                               const qzw::ISuperObject*) {
      return std::shared_ptr<TProducerThread>();
    });
    TProducerThread::Register<TQueuedJob>(kQueuedProducer);
  }
  void TearDown() override {
    SourceTypes().Clear();
    ProcessTypes().Clear();
    ProducerTypes().Clear();
    TServiceFixture::TearDown();
  }
  // Whether a line "LEVEL|payload" was logged.
  static bool HasLine(TScopedCapture& cap, const std::string& line) {
    const auto lines = cap.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Lets the manager run (serving its end handlers) until the line has been logged.
  bool WaitForLine(TScopedCapture& cap, const std::string& line) {
    return testsupport::WaitUntil([&] {
      platform::MainThread::Drain();
      return cap->Contains(line);
    });
  }

  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 100};
  platform::TScopedClock Scoped{&Clock, &Sleeper};
};

}  // namespace

TEST_F(Manager, StartsActiveKnownEntriesAndStopsThemAll) {
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true},
                                  "S2": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": false},
                                  "S3": {"Type": "{unknown}", "Active": true},
                                  "S4": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true}},
                     "Processes": {"P1": {"Type": "{00000000-0000-0000-0000-00000000000C}", "Active": true},
                                   "P2": {"Type": "{unknown}", "Active": true},
                                   "P3": {"Active": false}},
                     "Producers": {"Prod1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true}})"));
  TScopedCapture cap;
  TVRService service;
  ASSERT_TRUE(service.ServiceStart());
  ASSERT_TRUE(WaitForLine(cap, "-Exit method AddProcesses"));
  EXPECT_EQ(service.ManagerThread()->ChildCount(), 3u);
  EXPECT_TRUE(service.ServiceStop());
  auto lines = cap.Lines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  for (const char* l : {"INFO|Antal källor=4", "INFO|Källan är inte aktiv=S2", "WARNING|Angiven sourcetyp stöds inte=S3",
                        "INFO|Skapar source=S1", "INFO|Skapar source=S4", "INFO|Skapar process=P1",
                        "INFO|Angiven sourcetyp stöds inte=P2", "INFO|Processen är inte aktiv P3",
                        "INFO|Stoppar Varnor Managerthread"})
    EXPECT_TRUE(has(l)) << l;
  std::vector<std::string> ends;
  for (const auto& l : lines)
    if (l.rfind("INFO|ended ", 0) == 0) ends.push_back(l.substr(11));
  // All are told to stop at once, so they end in any order.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"P1", "S1", "S4"}));
  EXPECT_EQ(lines.back(), "EXIT|-Exit method Stoppar Varnor of class TVRService - Varnor har stoppats");
  const std::string logFile = App + "varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log";
  EXPECT_NE(testsupport::ReadFileBytes(logFile).find("Antal källor=4"), std::string::npos);
}

// A source whose creation fails fails the start: the sources created before it are stopped.
TEST_F(Manager, FailedSourceFailsTheStart) {
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true},
                                  "S2": {"Type": "{00000000-0000-0000-0000-00000000000B}", "Active": true}},
                     "Producers": {"Prod1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true}},
                     "Processes": {"P1": {"Type": "{00000000-0000-0000-0000-00000000000C}", "Active": true}})"));
  testsupport::TScopedEventLog eventLog;
  TScopedCapture cap;
  TVRService service;
  EXPECT_FALSE(service.ServiceStart());
  const std::vector<std::string> events = eventLog.Texts();
  EXPECT_EQ(service.ManagerThread(), nullptr);
  EXPECT_TRUE(cap->Contains("Exception Class: Exception - DoExecute: failed to start sources/processes, terminating "
                            "(Source Folder cannot be empty)"));
  // The system log gets the Error alone, not the exception line that details it.
  std::vector<std::string> errors;
  for (const auto& e : events)
    if (e.find(">ERROR") != std::string::npos || e.find(">EXCEPTION") != std::string::npos) errors.push_back(e);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("The service does not start: Source Folder cannot be empty"), std::string::npos);
  EXPECT_TRUE(HasLine(cap, "ERROR|The service does not start: Source Folder cannot be empty"));
  EXPECT_TRUE(WaitForLine(cap, "ended S1"));
  EXPECT_FALSE(cap->Contains("AddProcesses"));
  EXPECT_TRUE(service.ServiceStop());  // no manager is left: the stop returns at once
}

// A configuration with which the service cannot work fails the start, naming the cause; one
// that leaves something of each kind to run starts.
TEST_F(Manager, StartFailsWhenNothingOfAKindCanRun) {
  const std::string source = R"("S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true})";
  const std::string producer = R"("Prod1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true})";
  const std::string process = R"("P1": {"Type": "{00000000-0000-0000-0000-00000000000C}", "Active": true})";
  const std::string unknown = R"({"Type": "{00000000-0000-0000-0000-0000000000FF}", "Active": true})";
  const std::string resting = R"({"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": false})";
  const std::string noSource = "no source was started, so no book would be taken";
  const std::string noProducer =
      "no active producer has a registered type and a usable id, so no book would be produced";
  struct TCase {
    const char* Name;
    std::string Members;  // "" for no configuration file
    std::string Failure;  // "" when the start succeeds
  } cases[] = {
      {"NoFile", "", "there is no configuration file at " + App + "varnor.conf"},
      {"Empty", "{}", noSource},
      {"SourceResting", R"({"Sources": {"S1": )" + resting + R"(}, "Producers": {)" + producer + "}}", noSource},
      {"SourceTypeUnknown", R"({"Sources": {"S1": )" + unknown + R"(}, "Producers": {)" + producer + "}}", noSource},
      {"NoProducer", R"({"Sources": {)" + source + "}}", noProducer},
      {"ProducerTypeUnknown", R"({"Sources": {)" + source + R"(}, "Producers": {"Prod1": )" + unknown + "}}",
       noProducer},
      {"ProducerIdUnusable", R"({"Sources": {)" + source + R"(}, "Producers": {"s1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true}}})",
       noProducer},
      {"ProcessTypeUnknownOnly",
       R"({"Sources": {)" + source + R"(}, "Producers": {)" + producer + R"(}, "Processes": {"P1": )" + unknown + "}}",
       "none of the active processes was started"},
      {"Runnable", R"({"Sources": {)" + source + R"(}, "Producers": {)" + producer + "}}", ""},
      {"OneOfTwoUnknown",
       R"({"Sources": {)" + source + R"(, "S2": )" + unknown + R"(}, "Producers": {)" + producer + R"(, "Prod2": )" +
           unknown + R"(}, "Processes": {)" + process + R"(, "P2": )" + unknown + "}}",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(App + "varnor.conf");
    if (!c.Members.empty()) WriteConfig(c.Members);
    TScopedCapture cap;
    TVRService service;
    EXPECT_EQ(service.ServiceStart(), c.Failure.empty());
    if (c.Failure.empty())
      EXPECT_FALSE(cap->Contains("The service does not start"));
    else
      EXPECT_TRUE(HasLine(cap, "ERROR|The service does not start: " + c.Failure));
    EXPECT_TRUE(service.ServiceStop());
    platform::MainThread::Drain();
  }
}

TEST_F(Manager, ConfigurationThatStaysInvalidIsReportedAfterThreeAttempts) {
  WriteConfig("{ \"Sources\": ");
  std::atomic<std::uint64_t> sleptAtFailure{0};
  TScopedCapture cap;
  TVRService service;
  EXPECT_FALSE(service.ServiceStart());  // the start waits for the configuration to be judged
  sleptAtFailure = Sleeper.TotalRequested();
  EXPECT_TRUE(cap->Contains("DoExecute: failed to start sources/processes, terminating (Misslyckades hämta inställningarna)"));
  EXPECT_TRUE(HasLine(cap, "ERROR|The service does not start: Misslyckades hämta inställningarna"));
  // Three attempts, 500 ms after each: about 1.5 s after the start (one manager wait at most).
  EXPECT_GE(sleptAtFailure.load(), 1500u);
  EXPECT_LE(sleptAtFailure.load(), 2000u);
  EXPECT_TRUE(service.ServiceStop());
}

TEST_F(Manager, ChildThatEndsOnItsOwnLeavesTheList) {
  WriteConfig(Config(kRunnable));
  TScopedCapture cap;
  auto manager = qzw::TBasicThread::Create<TManagerThread>();
  manager->StartThread();
  ASSERT_TRUE(manager->WaitForStart());
  manager->Add(TVarnorThread::Create<TOneShot>(manager, "Producer1"));
  ASSERT_TRUE(WaitForLine(cap, "-Exit method OnTreadTerminate of class TManagerThread"));
  EXPECT_EQ(manager->ChildCount(), 1u);  // the source alone
  EXPECT_TRUE(manager->StopThread());
  // A child handed over after the stop is stopped at once and never runs a cycle.
  auto late = TVarnorThread::Create<TFakeWorker>(manager, "Late");
  manager->Add(late);
  EXPECT_TRUE(late->Finished());
  EXPECT_TRUE(cap->Contains("Add: the manager is stopping; TFakeWorker is stopped at once"));
}

TEST_F(Manager, WorkerIdsThatCannotBeLockFileKeysAreNotStarted) {
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true},
                                  "a=b": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true},
                                  " S2": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true}},
                     "Producers": {"s1": {"Active": true}, "P[1]": {"Active": true},
                                   "P2": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true},
                                   "p2": {"Active": true}, "brännare": {"Active": true},
                                   "brännare-Ω": {"Active": true}, "Łódź": {"Active": true}})"));
  TScopedCapture cap;
  auto manager = qzw::TBasicThread::Create<TManagerThread>();
  manager->StartThread();
  ASSERT_TRUE(WaitForLine(cap, "-Exit method AddProcesses"));
  EXPECT_EQ(manager->ChildCount(), 1u);  // S1 alone
  EXPECT_TRUE(manager->WorkerIdAllowed("S1"));
  EXPECT_TRUE(manager->WorkerIdAllowed("P2"));
  EXPECT_TRUE(manager->WorkerIdAllowed("brännare"));
  // Ids with characters Windows-1252 lacks would be written into the lock file as other keys.
  for (const char* id : {"a=b", " S2", "s1", "P[1]", "p2", "brännare-Ω", "Łódź"})
    EXPECT_FALSE(manager->WorkerIdAllowed(id)) << id;
  EXPECT_TRUE(cap->Contains("Worker id 'brännare-Ω' of Producers cannot be a lock-file key"));
  EXPECT_TRUE(cap->Contains("Worker id 's1' of Producers collides with 'S1' of Sources"));
  EXPECT_TRUE(cap->Contains("Worker id 'a=b' of Sources cannot be a lock-file key"));
  EXPECT_TRUE(manager->StopThread());
}

TEST_F(Manager, PublishersDoNotShareAWorkFolder) {
  for (const char* f : {"work/a/sub", "work/b", "work/c"}) std::filesystem::create_directories(Dir.File(f));
  std::filesystem::create_directory_symlink(Dir.File("work/a"), Dir.File("work/link"));
  // Types: P Primera, E Epson, N NetPublisher, R Rimage, L the local library.
  const std::map<char, const char*> types = {{'P', "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}"},
                                             {'E', "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}"},
                                             {'N', "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}"},
                                             {'R', "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}"},
                                             {'L', "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"}};
  struct Entry {
    const char* id;
    bool active;
    const char* folder;  // in the test folder; "" for a blank Work Folder
    bool allowed;
  } entries[] = {
      {"L1", true, "work/a", true},     // the local library does not count
      {"P0", false, "work/a", true},    // nor does an inactive publisher
      {"P1", true, "work/a", true},     // the first publisher keeps its folder
      {"E1", true, "work/a", false},    // the same folder
      {"N1", true, "work/link", false}, // the same folder through a link
      {"R1", true, "work/a/sub", false},  // inside it
      {"R2", true, "work/b", true},
      {"N2", true, "work", false},      // holding both
      {"P2", true, "", true},           // a blank Work Folder is a new one of its own
      {"E2", true, "", true},
      {"E3", true, "work/c", true},
  };
  std::string producers;
  for (const auto& e : entries)
    producers += std::string(producers.empty() ? "" : ", ") + "\"" + e.id + R"(": {"Type": ")" + types.at(e.id[0]) +
                 R"(", "Active": )" + (e.active ? "true" : "false") + R"(, "Work Folder": ")" +
                 (*e.folder ? Dir.File(e.folder) : std::string()) + "\"}";
  WriteConfig(Config(R"("Producers": {)" + producers + "}"));
  TScopedCapture cap;
  auto manager = qzw::TBasicThread::Create<TManagerThread>();
  manager->StartThread();
  ASSERT_TRUE(WaitForLine(cap, "-Exit method AddProcesses"));
  for (const auto& e : entries) EXPECT_EQ(manager->WorkerIdAllowed(e.id), e.allowed) << e.id;
  const std::string a = Dir.File("work/a");
  EXPECT_TRUE(cap->Contains("Work Folder " + a + " of producer E1 is also the Work Folder of producer P1 (" + a + ")"));
  EXPECT_TRUE(cap->Contains("Work Folder " + Dir.File("work/link") + " of producer N1 is also the Work Folder of producer P1"));
  EXPECT_TRUE(cap->Contains("Work Folder " + a + "/sub of producer R1 lies in the Work Folder of producer P1"));
  EXPECT_TRUE(cap->Contains("Work Folder " + Dir.File("work") + " of producer N2 holds the Work Folder of producer P1"));
  const auto lines = cap.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ERROR|Work Folder ", 0) == 0; }),
            4);
  EXPECT_TRUE(manager->StopThread());
}

TEST_F(Manager, StartAfterStopInOneProcessReplacesTheLogFile) {
  WriteConfig(Config(kRunnable));
  TScopedCapture cap;
  TVRService service;
  ASSERT_TRUE(service.ServiceStart());
  EXPECT_TRUE(service.ServiceStop());
  ASSERT_TRUE(service.ServiceStart());
  ASSERT_TRUE(Log().TargetExists("FILE"));
  EXPECT_TRUE(Log()._GetTarget("FILE")->GetActive());
  EXPECT_TRUE(service.ServiceStop());
  EXPECT_FALSE(cap->Contains("ServiceStart"));
}

// A stop with hundreds of jobs waiting for their publisher's answer ends as soon as the slowest
// job has seen it, records where each job stands in its lock file, and says so in one line; the
// system log gets nothing of it.
TEST_F(Manager, StopOfManyQueuedJobsIsOneLineAndEndsInTime) {
  // Real time, so that every job's pause is as long as in the service.
  platform::SetClock(nullptr);
  platform::SetSleeper(nullptr);
  constexpr int kJobs = 200;
  std::filesystem::create_directories(Dir.File("books"));
  std::filesystem::create_directories(Dir.File("library"));
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true}},
                     "Producers": {"Q1": {"Type": "{00000000-0000-0000-0000-00000000000E}", "Active": true,
                                          "Work Folder": ")" + Dir.File("work") + R"("}})"));
  testsupport::TScopedEventLog eventLog;
  TScopedCapture cap;
  TQueuedJob::Waiting = 0;
  TVRService service;
  ASSERT_TRUE(service.ServiceStart());
  const std::shared_ptr<TManagerThread> manager = service.ManagerThread();
  const qzw::ISuperObject config = qzw::ReadConfigFile();
  auto lockOf = [&](int i) { return Dir.File(platform::Format("books/J%.3d-job.processing", {i})); };
  for (int i = 0; i < kJobs; ++i) {
    qzw::TValueListClass params;
    params.AddValue("RMFFileName", Dir.File(platform::Format("books/J%.3d-job.rmf", {i})));
    params.AddValue("LockFileName", lockOf(i));
    manager->Add(TProducerThread::CreateProducer<TQueuedJob>(manager, "Q1", "S1", params, &config));
  }
  ASSERT_TRUE(testsupport::WaitUntil([] { return TQueuedJob::Waiting == kJobs; }));
  eventLog.Clear();  // what the start said

  EXPECT_TRUE(service.ServiceStop());
  const std::vector<std::string> events = eventLog.Texts();
  const auto lines = cap.Lines();
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("INFO|Stopped: 200 jobs were interrupted and are taken up at the next start"), 1);
  EXPECT_EQ(count("DEBUG|Job interrupted: book "), kJobs);  // a traced log still names each book
  EXPECT_EQ(count("ERROR|"), 0);
  EXPECT_EQ(count("WARNING|"), 0);
  EXPECT_EQ(events, std::vector<std::string>{});
  for (int i = 0; i < kJobs; ++i) {
    SCOPED_TRACE(lockOf(i));
    const TLockFileContent lock = ReadLockFile(lockOf(i));
    EXPECT_EQ(lock.Workers, std::vector<std::string>{"Q1"});
    EXPECT_EQ(lock.State("Q1"), i % 2 ? "" : kStateHandedOver);
  }
}

// A configured Label File that is missing is named once, at the start; a blank one is not
// configured, and an inactive producer does not count.
TEST_F(Manager, MissingLabelFileIsOneWarningAtTheStart) {
  testsupport::WriteFileBytes(Dir.File("label.btw"), "label");
  WriteConfig(Config(R"("Sources": {"S1": {"Type": "{00000000-0000-0000-0000-00000000000A}", "Active": true}},
                     "Producers": {"Prod1": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true,
                                             "Label File": "/nowhere/label.btw"},
                                   "Prod2": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true,
                                             "Label File": "  "},
                                   "Prod3": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": true,
                                             "Label File": ")" + Dir.File("label.btw") + R"("},
                                   "Prod4": {"Type": "{00000000-0000-0000-0000-00000000000D}", "Active": false,
                                             "Label File": "/nowhere/other.btw"}})"));
  TScopedCapture cap;
  TVRService service;
  ASSERT_TRUE(service.ServiceStart());
  EXPECT_TRUE(service.ServiceStop());
  std::vector<std::string> labels;
  for (const auto& l : cap.Lines())
    if (l.find("Label File") != std::string::npos) labels.push_back(l);
  EXPECT_EQ(labels, std::vector<std::string>{
                        "WARNING|Label File /nowhere/label.btw of producer Prod1 does not exist; its jobs are made "
                        "without it"});
}

// A child that does not stop holds the stop up only for the manager's bound: it is left running,
// said in one Warning, and the service's stop completes.
TEST_F(Manager, ChildThatDoesNotStopIsLeftRunningAfterTheBound) {
  WriteConfig(Config(kRunnable));
  TStuck::Hold();
  TLongPauses pauses(Clock);
  platform::SetSleeper(&pauses);
  struct TRestore {
    platform::ISleeper* Sleeper;
    ~TRestore() {
      TStuck::Release();
      platform::SetSleeper(Sleeper);
    }
  } restore{&Sleeper};
  TScopedCapture cap;
  TVRService service;
  ASSERT_TRUE(service.ServiceStart());
  auto stuck = TVarnorThread::Create<TStuck>(service.ManagerThread(), "Stuck");
  service.ManagerThread()->Add(stuck);
  EXPECT_TRUE(service.ServiceStop());
  EXPECT_TRUE(HasLine(cap, "WARNING|DoDestroyThread: children that did not stop within 60000 ms: 1; they are left "
                           "running, not freed to avoid use-after-free"));
  EXPECT_FALSE(cap->Contains("ServiceStop: manager thread did not stop in time"));
  EXPECT_FALSE(stuck->Finished());
  TStuck::Release();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return stuck->Finished(); }));
}
