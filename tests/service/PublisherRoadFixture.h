// The book road with stand-in publishers: the publisher simulator's engine answering a publisher's
// folder by that publisher's protocol (served from the test's thread, which is the main thread),
// and a publisher that takes each job file the moment its name appears.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BookRoadFixture.h"
#include "JobProtocol.h"
#include "PublisherEngineUnit.h"
#include "platform/MainThreadQueue.h"

namespace testsupport {

inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++count;
  return count;
}

class TPublisherRoadFixture : public TBookRoadFixture {
protected:
  void SetUp() override {
    TBookRoadFixture::SetUp();
    platform::MainThread::SetMainThread();
  }
  void TearDown() override { StopPublishers(); }

  // Starts a stand-in publisher on the folder (a drive path is mapped like the service maps it)
  // that answers every job by the protocol with the outcome.
  void StartPublisher(const std::string& folder, const publishermock::TJobProtocol& protocol,
                      publishermock::TMockOutcome outcome, int queueSeconds = 0) {
    publishermock::TMockSettings settings;
    settings.WatchFolder = folder;
    settings.Outcome = outcome;
    settings.QueueSeconds = queueSeconds;
    Publishers.push_back(std::make_unique<publishermock::TPublisherEngine>(
        [this](const std::string& text) { PublisherLog += text + "\n"; }, [settings] { return settings; }, protocol));
  }
  void StopPublishers() { Publishers.clear(); }

  // Waits while serving the stand-in publishers' calls on this (the main) thread.
  bool Await(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitUntil(
        [&] {
          platform::MainThread::Drain();
          return condition();
        },
        limit);
  }

  // Starts the service with the producer entries, places `books` books and waits until every
  // one is done and cleared; the publisher must then have taken each job once and found no fault.
  template <class TPublisher>
  void SendBooksPast(TPublisher& publisher, const std::string& producers, int books) {
    ASSERT_TRUE(publisher.Watching());
    Start(producers);
    for (int i = 0; i < books; ++i) Place("C" + std::to_string(7000 + i), RmfText("C" + std::to_string(7000 + i)));
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Log(), "Job Succeeded") >= std::size_t(books) && BookFiles().empty(); },
                          std::chrono::seconds(120)))
        << Log();
    Stop();
    const auto takes = publisher.Takes();
    EXPECT_EQ(takes.size(), static_cast<std::size_t>(books));
    for (const auto& [job, count] : takes) EXPECT_EQ(count, 1) << job;
    EXPECT_EQ(publisher.Faults(), std::vector<std::string>{});
    EXPECT_EQ(Occurrences(Log(), "Job Succeeded"), static_cast<std::size_t>(books));
  }

  // The lock file of the book with this identifier in the books folder ("" when none).
  std::string LockOf(const std::string& id) const {
    for (auto& e : std::filesystem::directory_iterator(Dir.Path() / "books")) {
      const std::string name = e.path().filename().string();
      if (name.rfind(id + "-", 0) == 0 && e.path().extension() == ".processing") return e.path().string();
    }
    return "";
  }
  // Whether a lock file holds the book for the worker as failed.
  bool HeldAsFailed(const std::string& id, const std::string& worker) const {
    const std::string lock = LockOf(id);
    return !lock.empty() && ReadFileBytes(lock).find(worker + "=failed: ") != std::string::npos;
  }
  // The operator's retry: the book's lock file renamed to "<job>.retry".
  void Retry(const std::string& id) {
    const std::filesystem::path lock = LockOf(id);
    ASSERT_FALSE(lock.empty()) << id;
    std::filesystem::rename(lock, std::filesystem::path(lock).replace_extension(".retry"));
  }
  std::int64_t Productions(const std::string& id) const {
    return Scalar("SELECT count(*) FROM productions WHERE id = '" + id + "'");
  }
  std::vector<std::unique_ptr<publishermock::TPublisherEngine>> Publishers;
  std::string PublisherLog;
};

// A publisher that takes a job the moment a job file's name appears in its folder (inotify): it
// reads the job file at once, has the check look at it, and answers it as done by renaming it to
// the protocol's done state. It counts every job it takes and keeps each fault the check reports.
class TInstantPublisher {
public:
  // The check gets the job's path without its extension and the job file's bytes; it returns a
  // fault's description, or nothing when the job is as expected.
  using TCheck = std::function<std::string(const std::string& base, const std::string& text)>;

  TInstantPublisher(const std::string& folder, const publishermock::TJobProtocol& protocol, TCheck check)
      : FFolder(folder), FProtocol(protocol), FCheck(std::move(check)) {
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
    const std::string& ext = FProtocol.JobExt;
    while (!FStop) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? std::string(e->name) : std::string();
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) Take(name);
      }
    }
  }

  void Take(const std::string& name) {
    const std::filesystem::path job = std::filesystem::path(FFolder) / name;
    if (!std::filesystem::exists(job)) return;  // taken already at an earlier event
    const std::string text = ReadFileBytes(job);
    const std::string base = (std::filesystem::path(FFolder) / name.substr(0, name.size() - FProtocol.JobExt.size())).string();
    const std::string fault = FCheck(base, text);
    std::error_code ec;
    std::filesystem::rename(job, base + FProtocol.Done, ec);
    std::lock_guard g(FLock);
    ++FTakes[std::filesystem::path(base).filename().string()];
    if (!fault.empty()) FFaults.push_back(fault);
  }

  const std::string FFolder;
  const publishermock::TJobProtocol FProtocol;
  const TCheck FCheck;
  int FFd = -1;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::map<std::string, int> FTakes;
  std::vector<std::string> FFaults;
  std::thread FThread;
};

}  // namespace testsupport
