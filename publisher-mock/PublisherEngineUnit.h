// The publisher simulator's engine: a thread that stands in for a NetPublisher disc publisher.
// It watches one job folder for ".NWP" job files and walks each job, one at a time and oldest
// first, through the state files a publisher produces (".QRJ" queued, ".INP" burning, ".DON"
// done or ".ERR" failed) by renaming the job file, with a chosen outcome and chosen times. It
// never reads or writes the content of any file. Given another publisher's protocol (see
// JobProtocol.h) it answers that publisher's job files in the same way; a protocol whose job file
// stands for the queued state leaves the job file in place while the job is queued.
//
// The engine reaches its owner (the window) only through two callbacks, both run on the main
// thread through platform::MainThread: log texts are posted there without waiting, settings are
// fetched there with a waiting call once per pass of the watch loop. The owner's thread must
// therefore keep draining the main-thread queue while the engine runs; WaitFor (and so the
// destructor) does that itself when called on the main thread.
//
// Waits run in slices of 200 ms through the platform sleeper, and a stop request ends a wait
// within one slice (at once with the real sleeper, which the stop request wakes).
//
// A job file that cannot be renamed to its queued state is said once and rests: the engine goes
// on with the other jobs, and tries it again only after its pause with nothing else to do (800
// ms), without saying it again, until it can be renamed or is gone. A job whose last rename fails
// is said by that failure, not as done or failed.
//
// Thread-safety: Terminate, Terminated, Finished and FatalException may be called from any
// thread; WaitFor and the destructor from any thread but the engine's own. TryRename and
// DeleteIfExists hold no state of the running walk and may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "JobProtocol.h"
#include "platform/Clock.h"

namespace publishermock {

// How a job ends. The numbering is the order of the window's choice list.
enum TMockOutcome : int {
  moSuccess = 0,       // ends as ".DON"
  moError = 1,         // ends as ".ERR"
  moBurnTimeout = 2,   // left as ".INP"
  moQueueTimeout = 3,  // left as ".QRJ"
  moRandom = 4,        // one of the four above, drawn per job with equal chance
  moVanish = 5,        // the job file is deleted and nothing is written (not offered by the window)
};

struct TMockSettings {
  std::string WatchFolder;  // the job folder; a Windows drive path is mapped to its local path
  std::string ImageFolder;  // shown by the window; the engine does not use it
  TMockOutcome Outcome = moSuccess;
  int QueueSeconds = 0;  // time in the queued state; 0 or less: no wait
  int BurnSeconds = 0;   // time in the burning state; 0 or less: no wait
  bool DeletePayload = false;  // delete the job's ".iso", ".btw" and ".txt" after success
};

class TPublisherEngine final {
public:
  using TLogCallback = std::function<void(const std::string& text)>;
  using TSettingsCallback = std::function<TMockSettings()>;

  // The length of one sleep of a wait, and so the longest a stop request waits to be seen.
  static constexpr std::uint32_t kSliceMs = 200;

  // Stores both callbacks (either may be empty) and starts the thread at once; the jobs are
  // answered by the given publisher's protocol.
  TPublisherEngine(TLogCallback AOnLog, TSettingsCallback AGetSettings,
                   const TJobProtocol& AProtocol = NetPublisherJobs());
  // Requests the stop and waits for the thread's end (see WaitFor).
  ~TPublisherEngine();
  TPublisherEngine(const TPublisherEngine&) = delete;
  TPublisherEngine& operator=(const TPublisherEngine&) = delete;

  // Requests the stop; never cleared. The engine ends after the pass or wait in progress.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // The thread body has returned.
  bool Finished() const { return FFinished.load(); }
  // Waits until the thread has ended. On the main thread the main-thread queue is drained
  // meanwhile, so an engine waiting for its settings call can reach its end.
  void WaitFor();
  // The exception that ended the thread early (one raised by the settings callback), if any.
  std::exception_ptr FatalException() const;

  // Moves `source` to `target`, replacing an existing target. False, silently, when there is no
  // file at `source`; false with the line "Kunde inte byta namn %s -> %s: %s" (source file name,
  // target extension, error text) when the move fails; a source that went away after it was found
  // is said as a job file that is gone.
  bool TryRename(const std::string& source, const std::string& target) { return TryRename(source, target, true); }
  // Deletes the file (a link itself, never what it leads to) when there is one; errors are ignored.
  static void DeleteIfExists(const std::string& path);

  // Runs on the engine's thread in TryRename once the source was found, just before it is moved
  // (tests make a job file go away there). Set only while no engine runs; empty: nothing runs.
  static void SetBeforeMoveHook(std::function<void(const std::string& source)> hook);

private:
  void Execute();
  // Posts the text to the log callback on the main thread; does not wait.
  void Log(const std::string& text);
  // Fetches the settings on the main thread, waiting for them, into FSettings.
  void RefreshSettings();
  // Waits `milliseconds` in slices of 200 ms (a part slice counts as a whole one); false when a
  // stop was requested before or during the wait.
  bool Wait(std::int64_t milliseconds);
  // The oldest job file directly in the folder (by creation time), if any, leaving out those
  // left in their queued state.
  std::optional<std::string> OldestJob(const std::string& folder);
  // Walks one job from its job file to its end state.
  void ProcessJob(const std::string& jobFile);
  // TryRename, saying a failure only when `say` is set.
  bool TryRename(const std::string& source, const std::string& target, bool say);
  TMockOutcome DrawOutcome();

  const TLogCallback FOnLog;
  const TSettingsCallback FGetSettings;
  const TJobProtocol FProtocol;
  std::set<std::string> FLeft;  // job files left queued in place; engine thread only
  // Job files that could not be queued (said once), and whether each rests until the next pause
  // with nothing else to do; engine thread only.
  std::map<std::string, bool> FRefused;
  TMockSettings FSettings;  // engine thread only
  std::mt19937 FRandom;     // engine thread only

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  platform::TWaker FWaker;
  mutable std::mutex FLock;  // guards FThread's join and FFatalException
  std::exception_ptr FFatalException;
  std::thread FThread;  // last member: started once everything else is in place
};

}  // namespace publishermock
