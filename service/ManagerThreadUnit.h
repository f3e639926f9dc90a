// TManagerThread: the one thread the service creates. Created, it starts the analytics client and
// opens the service's dated log file; running, it reads the configuration once, creates a thread
// for every active entry of "Sources" and "Processes" whose type is registered, and waits until it
// is told to stop; stopping, it tells all its children to stop at once and then waits for them,
// all together at most kChildrenStopMs, so the stop of the whole service stays within the
// service unit's stop time-out however many jobs are queued. A stop is routine: the jobs it cut
// short are counted (CountInterruptedJob) and reported in one Information line.
//
// A start that cannot work fails: no configuration file, one that cannot be read, a database that
// cannot be opened and written (checked before anything is started), sources or processes whose
// creation raised, no source started, no active producer of a registered type with a usable id,
// or active processes none of which started. The manager then logs why, stops
// what it had started and ends; WaitForStart tells the service.
//
// Children (sources, processes and the producers the sources hand over) live in one locked list
// that the manager owns. A child leaves it when its run ends on its own (its end handler, on the
// main thread) or when the manager stops. A child handed over while the manager is stopping is
// stopped at once and let go.
//
// Thread-safety: Add may be called from any thread; the list's lock is never held while waiting
// for a child.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TypeRegistry.h"
#include "platform/Exception.h"
#include "qzw/BasicThread.h"
#include "qzw/ConfigFile.h"

namespace varnor {

class TManagerThread;

// Creates the thread of a "Sources" or "Processes" entry: the manager and the entry's id.
using TWorkerFactory =
    std::function<std::shared_ptr<qzw::TBasicThread>(const std::shared_ptr<TManagerThread>&, const std::string&)>;

// The classes of sources and of processes, by their "Type" GUID text.
TTypeRegistry<TWorkerFactory>& SourceTypes();
TTypeRegistry<TWorkerFactory>& ProcessTypes();

// Raised by a worker that cannot run beside what already runs (a books folder another source
// watches): the manager reports it and starts the other entries.
class EWorkerRefused : public platform::Exception {
public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "EWorkerRefused"; }
};

inline constexpr const char* kBooksFolderSourceType = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
inline constexpr const char* kCleanupProcessType = "{688297A7-22F5-4E89-8C89-042A7AEA290E}";

class TManagerThread : public qzw::TBasicThread {
public:
  std::string ClassName() const override { return "TManagerThread"; }

  // Takes a child into the list and starts it (when it is not running yet).
  void Add(std::shared_ptr<qzw::TBasicThread> thread);
  // Whether the worker id of a "Sources" or "Producers" entry can be used as a lock-file key, and
  // a publisher's Work Folder is its own (checked when the manager starts).
  bool WorkerIdAllowed(const std::string& id) const;
  // Waits until the manager has created its children: true when the start can work, false when
  // it failed (the reason logged) or the run ended before.
  bool WaitForStart();
  // The children in the list (tests and diagnostics).
  std::size_t ChildCount() const;
  // Stops the manager, which stops its children: true when it ended within kStopMs.
  bool Stop();
  // A producer's job was cut short by the stop (its lock file records where it stands).
  void CountInterruptedJob() { ++FInterruptedJobs; }

  // How long the stopping manager waits for all its children together, and how long the service
  // waits for the manager: both well within the service unit's stop time-out, which leaves room
  // for the rest of the program's end.
  static constexpr std::uint32_t kChildrenStopMs = 60000;
  static constexpr std::uint32_t kStopMs = kChildrenStopMs + 10000;
  // The log file of this run: the program folder, "varnor." and the start date as YYYYMMDD, ".log".
  const std::string& LogFileName() const { return FLogFileName; }

protected:
  void DoCreateThread() override;
  void DoExecute() override;
  void DoDestroyThread() override;

private:
  void AddSources();
  void AddProcesses();
  // Why the children created cannot work, or "" when they can.
  std::string StartFailure() const;
  void SetStartResult(bool started);
  void CheckWorkerIds(const qzw::ISuperObject& config);
  // Refuses, with one Error each, every active publisher producer (Primera, Epson, NetPublisher,
  // Rimage) whose "Work Folder" is, lies in or holds the Work Folder of one listed before it.
  void CheckWorkFolders(const qzw::ISuperObject& config);
  // One Error per active "Producers" entry whose type no producer class is registered under.
  void ReportUnknownProducerTypes(const qzw::ISuperObject& config);
  // One Warning per active "Producers" entry whose "Label File" is set and does not exist.
  void ReportMissingLabelFiles(const qzw::ISuperObject& config);
  void OnTreadTerminate(qzw::TBasicThread& thread);
  std::shared_ptr<TManagerThread> Self();

  mutable std::mutex FThreadsLock;
  std::unique_ptr<std::vector<std::shared_ptr<qzw::TBasicThread>>> FThreads;
  bool FStopping = false;
  std::set<std::string> FRejectedIds;  // letter case folded
  std::string FLogFileName;
  std::atomic<int> FInterruptedJobs{0};

  // What the start created, for StartFailure (manager thread only).
  std::string FDatabaseFailure;  // why the database cannot be written, or ""
  int FStartedSources = 0;
  int FUsableProducers = 0;
  int FActiveProcesses = 0;
  int FStartedProcesses = 0;

  enum class TStartState { Pending, Started, Failed };
  std::mutex FStartLock;
  std::condition_variable FStartChanged;
  TStartState FStartState = TStartState::Pending;
};

}  // namespace varnor
