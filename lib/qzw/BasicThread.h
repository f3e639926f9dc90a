// TBasicThread: the base of every worker thread. A thread is created suspended through
// TBasicThread::Create (its creation hook runs on the creating thread), started with
// StartThread, and stopped with StopThread, which waits at most 5000 ms. The standard run is a
// loop of work cycles separated by the interval, waiting in slices that end on a stop request.
//
// Ownership: threads are held through std::shared_ptr. A running thread keeps itself alive until
// its run has ended, so an owner may drop its reference at any time; a thread that does not stop
// in time is simply left running and is freed when (if ever) its run ends.
//
// Thread-safety: Terminate, CancelWait, StopThread and the flag getters may be called from any
// thread. The hooks run on the worker thread, except DoCreateThread (creating thread) and
// DoStartThread (caller of StartThread).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Object.h"

namespace qzw {

class TBasicThread : public platform::TObject, public std::enable_shared_from_this<TBasicThread> {
public:
  // Two-phase creation: constructs the object, then runs CreateThread (and so the most derived
  // DoCreateThread) on the calling thread. When that raises, the object is released and the
  // exception passes on.
  template <class T, class... Args>
  static std::shared_ptr<T> Create(Args&&... args) {
    std::shared_ptr<T> thread = std::make_shared<T>(std::forward<Args>(args)...);
    thread->CreateThread();
    return thread;
  }

  TBasicThread();
  ~TBasicThread() override;
  TBasicThread(const TBasicThread&) = delete;
  TBasicThread& operator=(const TBasicThread&) = delete;

  std::string ClassName() const override { return "TBasicThread"; }

  // Calls DoStartThread, then lets the thread run.
  void StartThread();
  // Resumes a suspended thread, requests the stop, cancels a running wait and waits for the end
  // of the run for at most 5000 ms. False (with a warning line) when the run did not end in time.
  bool StopThread();
  // The older stop of the transfer tools: no cancelled wait, no warning, no result.
  void StopThreadLegacy();
  // Lets a Wait in progress return at the end of its current slice (at once with the real sleeper).
  void CancelWait();
  // Requests the stop; never cleared.
  void Terminate();
  // Waits up to `milliseconds` for the end of the run; true when it ended.
  bool WaitForEnd(std::uint32_t milliseconds);

  bool Terminated() const { return FTerminated.load(); }
  bool IsRunning() const { return FIsRunning.load(); }
  bool WaitCancelled() const { return FWaitCancelled.load(); }
  bool Suspended() const { return !FStarted.load(); }
  // The run has ended (and its end handler has run).
  bool Finished() const { return FFinished.load(); }
  // The exception that ended the run, if any.
  std::exception_ptr FatalException() const;

  std::uint32_t IntervalMilliSecs() const { return FIntervalMilliSecs.load(); }
  // Raises "You cannot set interval for a running thread" unless the thread is still suspended.
  void SetIntervalMilliSecs(std::uint32_t value);

  std::uint64_t NotificationHandle() const { return FNotificationHandle.load(); }
  void SetNotificationHandle(std::uint64_t handle) { FNotificationHandle = handle; }
  // Posts the message to the notification window when one is set; does not wait.
  void SendNotification(int message, std::uint64_t value1, std::int64_t value2);

  // The end handler: called after the run has ended, on the main thread, while the ending thread
  // waits. May be set or cleared from any thread; a handler cleared before the run ends is not
  // called.
  using TTerminateHandler = std::function<void(TBasicThread&)>;
  void SetOnTerminate(TTerminateHandler handler);

  // Threads started and not yet ended, in the whole process.
  static int RunningThreadCount();

  // The bound of StopThread's wait.
  static constexpr std::uint32_t kStopTimeoutMs = 5000;

protected:
  // Sets the interval and runs DoCreateThread; called by Create.
  void CreateThread();

  virtual void DoCreateThread() {}
  virtual void DoDestroyThread() {}
  virtual void DoStartThread() {}
  virtual void DoBeforeExecute() {}
  // The standard loop of work cycles; see the file comment.
  virtual void DoExecute();
  virtual void DoWork() {}
  virtual void DoBeforeWork() {}
  virtual void DoAfterWork() {}

  // Waits the given milliseconds in slices of the interval (at most 500 ms each); ends early on a
  // stop request or CancelWait.
  void Wait(std::int32_t milliseconds);
  // The same for a length measured finer than a millisecond; the last slice is cut to what is left.
  void WaitFor(std::chrono::nanoseconds length);

private:
  void Resume();
  void Execute();

  std::atomic<std::uint32_t> FIntervalMilliSecs{30000};
  std::atomic<bool> FIsRunning{false};
  std::atomic<bool> FWaitCancelled{false};
  std::atomic<std::uint64_t> FNotificationHandle{0};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};

  mutable std::mutex FLock;  // guards FThread, FSelf, FFatalException and FOnTerminate
  std::thread FThread;
  std::shared_ptr<TBasicThread> FSelf;  // keeps a running thread alive until its run has ended
  std::exception_ptr FFatalException;
  TTerminateHandler FOnTerminate;
  platform::TWaker FWaker;
};

using TNotificationPoster =
    std::function<void(std::uint64_t handle, int message, std::uint64_t value1, std::int64_t value2)>;
// Where SendNotification posts its messages (window programs set one; empty means nowhere).
void SetNotificationPoster(TNotificationPoster poster);

// Ends the program: when threads are still running, the logs are closed and the process leaves
// at once, without running static destructors under the running threads. Otherwise returns the
// code for main to return.
int LeaveProcess(int exitCode);

}  // namespace qzw
