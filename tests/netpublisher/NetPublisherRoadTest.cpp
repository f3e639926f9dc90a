// A book's road to a NetPublisher job: the built VarnorService writes the job into its work
// folder, and the publisher simulator's engine, run here on the same folder, answers it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BookRoadFixture.h"
#include "PublisherEngineUnit.h"
#include "platform/MainThreadQueue.h"

using namespace testsupport;
using publishermock::TMockOutcome;
using publishermock::TMockSettings;
using publishermock::TPublisherEngine;

namespace {

constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

class NetPublisherRoad : public TBookRoadFixture {
protected:
  void SetUp() override {
    TBookRoadFixture::SetUp();
    platform::MainThread::SetMainThread();
  }
  void TearDown() override { Engine.reset(); }

  std::string NetPublisherEntry() const {
    return std::string(R"("NP1": {"Type": ")") + kNetPublisherType + R"(", "Active": true, "Work Folder": ")" +
           Folder("work") + R"("})";
  }
  void StartEngine(TMockOutcome outcome, int queueSeconds = 0) {
    TMockSettings settings;
    settings.WatchFolder = Folder("work");
    settings.Outcome = outcome;
    settings.QueueSeconds = queueSeconds;
    Engine = std::make_unique<TPublisherEngine>([this](const std::string& text) { EngineLog += text + "\n"; },
                                                [settings] { return settings; });
  }
  // Waits while serving the engine's calls on this (the main) thread.
  bool Await(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      platform::MainThread::Drain();
      return condition();
    });
  }

  std::unique_ptr<TPublisherEngine> Engine;
  std::string EngineLog;
};

// A publisher that takes a job the moment a ".NWP" name appears in its folder (inotify): it reads
// the job file at once and removes it, leaving no state file. It notes every job it takes, and
// every job file that was not whole or came without its merge file.
class TInstantPublisher {
public:
  explicit TInstantPublisher(const std::string& folder) : FFolder(folder) {
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd >= 0) ::inotify_add_watch(FFd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    FThread = std::thread([this] { Run(); });
  }
  ~TInstantPublisher() {
    FStop = true;
    FThread.join();
    if (FFd >= 0) ::close(FFd);
  }
  bool Watching() const { return FFd >= 0; }

  std::map<std::string, int> Takes() const {
    std::lock_guard g(FLock);
    return FTakes;
  }
  std::vector<std::string> Faults() const {
    std::lock_guard g(FLock);
    return FFaults;
  }

private:
  void Run() {
    alignas(inotify_event) char buf[64 * 1024];
    while (!FStop) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? std::string(e->name) : std::string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".NWP") == 0) Take(name);
      }
    }
  }

  void Take(const std::string& name) {
    const fs::path job = fs::path(FFolder) / name;
    if (!fs::exists(job)) return;  // taken already at an earlier event
    const std::string text = ReadFileBytes(job);
    const std::string merge = ReadFileBytes(fs::path(job).replace_extension(".txt"));
    fs::remove(job);
    const std::string stem = name.substr(0, name.size() - 4);
    std::lock_guard g(FLock);
    ++FTakes[stem];
    if (text.rfind("Media = CDR\r\nFiletype = IMAGE\r\nfile = ", 0) != 0 ||
        text.find("\r\ncopies = 2\r\n") != text.size() - 14)
      FFaults.push_back(stem + ": job file \"" + text + "\"");
    if (merge.size() < 3 || merge.compare(merge.size() - 3, 3, ",\r\n") != 0)
      FFaults.push_back(stem + ": merge file \"" + merge + "\"");
  }

  std::string FFolder;
  int FFd = -1;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::map<std::string, int> FTakes;
  std::vector<std::string> FFaults;
  std::thread FThread;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++count;
  return count;
}

}  // namespace

// A publisher that starts on a job file the moment it appears sees every job once, whole, with
// its merge file already in place.
TEST_F(NetPublisherRoad, InstantPublisherSeesEveryJobOnceAndWhole) {
  constexpr int kBooks = 50;
  TInstantPublisher publisher(Folder("work"));
  ASSERT_TRUE(publisher.Watching());
  Start(NetPublisherEntry());
  for (int i = 0; i < kBooks; ++i) Place("C" + std::to_string(7000 + i), RmfText("C" + std::to_string(7000 + i)));
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(Log(), "Job Succeeded") >= kBooks && BookFiles().empty(); },
                        std::chrono::seconds(120)))
      << Log();
  Stop();
  const auto takes = publisher.Takes();
  EXPECT_EQ(takes.size(), static_cast<std::size_t>(kBooks));
  for (const auto& [job, count] : takes) EXPECT_EQ(count, 1) << job;
  EXPECT_EQ(publisher.Faults(), std::vector<std::string>{});
  EXPECT_EQ(Occurrences(Log(), "Job Succeeded"), static_cast<std::size_t>(kBooks));
}

TEST_F(NetPublisherRoad, OutcomesOfThePublisher) {
  struct Case {
    TMockOutcome outcome;
    const char* line;
  };
  for (const auto& c : {Case{publishermock::moSuccess, "Job Succeeded"}, Case{publishermock::moError, "Job failed"}}) {
    StartEngine(c.outcome);
    if (!Service.Running()) Start(NetPublisherEntry());
    const std::string id = c.outcome == publishermock::moSuccess ? "C100" : "C200";
    Place(id, RmfText(id));
    ASSERT_TRUE(Await([&] { return LogHas(c.line) && BookFiles().empty(); })) << Log() << EngineLog;
    ASSERT_TRUE(Await([&] { return fs::is_empty(Folder("work")); })) << Log();
    EXPECT_EQ(Scalar("SELECT count(*) FROM productions WHERE id = '" + id + "'"), 1);
    EXPECT_EQ(Scalar("SELECT copies FROM productions WHERE id = '" + id + "'"), 2);
    EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = '" + id + "'"), 1);
    Engine.reset();
  }
  EXPECT_NE(EngineLog.find("Klar (.DON)"), std::string::npos);
  EXPECT_NE(EngineLog.find("Fel (.ERR)"), std::string::npos);
  Stop();
}

TEST_F(NetPublisherRoad, PublisherThatLeavesNoStateFileCountsAsDone) {
  Start(NetPublisherEntry());
  Place("C300", RmfText("C300"));
  const std::string job = Folder("work");
  // This publisher takes the job and leaves nothing behind.
  ASSERT_TRUE(Await([&] {
    for (auto& e : fs::directory_iterator(job))
      if (e.path().extension() == ".NWP") {
        fs::remove(e.path());
        return true;
      }
    return false;
  })) << Log();
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  Stop();
}

TEST_F(NetPublisherRoad, StopMidJobEndsItAsTerminated) {
  StartEngine(publishermock::moSuccess, 3600);  // the job stays queued
  Start(NetPublisherEntry());
  Place("C400", RmfText("C400"));
  ASSERT_TRUE(Await([&] { return EngineLog.find("QRJ") != std::string::npos || LogHas("NetPublisher job submitted"); }))
      << Log();
  ASSERT_TRUE(Await([&] { return LogHas("NetPublisher job submitted"); }));
  const auto stopAt = std::chrono::steady_clock::now();
  Service.Signal(SIGTERM);
  EXPECT_EQ(Service.WaitForExit(std::chrono::seconds(20)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
  EXPECT_TRUE(LogHas("Job failed")) << Log();
  EXPECT_TRUE(LogHas("Varnor har stoppats"));
}

TEST_F(NetPublisherRoad, TwoProducersOnOneBookClearItOnceBothAreDone) {
  StartEngine(publishermock::moSuccess, 2);  // the publisher takes two seconds in the queue
  Start(NetPublisherEntry() + std::string(R"(, "Library1": {"Type": ")") + kLibraryType +
        R"(", "Active": true, "Work Folder": ")" + Folder("work") + R"("})");
  Place("C500", RmfText("C500"));
  // The library producer is done first; the book waits for the publisher.
  ASSERT_TRUE(Await([&] { return LogHas("Book was added successfully"); })) << Log();
  EXPECT_FALSE(BookFiles().empty());
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Add lock entry: TNetPublisherThread"), std::string::npos);
  EXPECT_NE(log.find("Add lock entry: TLocalLibraryThread"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions"), 1);  // the library records no production
  Stop();
}
