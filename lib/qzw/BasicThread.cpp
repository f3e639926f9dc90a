/*
 * Runs worker threads that stay suspended until resumed. Resume stores a shared_ptr to the object
 * in FSelf and starts a std::thread on Execute. Execute runs the hooks and records any escaping
 * exception, then calls the end handler on the main thread. Only after that does it set FFinished,
 * wake waiters and drop FSelf. Terminate and CancelWait each set an atomic flag and notify FWaker,
 * so a sleeping slice ends early. A process-wide counter covers each run from Resume to the end of
 * Execute, and LeaveProcess reads it to choose between a normal return and quick_exit.
 */
#include "BasicThread.h"

#include <algorithm>
#include <cstdlib>

#include "Log.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"

namespace qzw {
namespace {

std::atomic<int> gRunning{0};
// Guards gPoster; SendNotification copies the poster under this lock and calls the copy outside
// it, so the poster may be replaced while a call runs.
std::mutex gPosterLock;
TNotificationPoster gPoster;

constexpr int kWaitTimeout = 258;  // the wait result a time-out gives
constexpr std::uint32_t kEndPollMs = 50;

}  // namespace

void SetNotificationPoster(TNotificationPoster poster) {
  std::lock_guard g(gPosterLock);
  gPoster = std::move(poster);
}

int TBasicThread::RunningThreadCount() { return gRunning.load(); }

TBasicThread::TBasicThread() = default;

TBasicThread::~TBasicThread() {
  // A started thread keeps itself alive until its run has ended, so here the run is over (or
  // never began). The last reference may go on the worker thread itself: then detach.
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TBasicThread::CreateThread() {
  // The interval is reset to 30000 ms before the hook, so DoCreateThread can choose another value.
  FIntervalMilliSecs = 30000;
  DoCreateThread();
}

void TBasicThread::SetIntervalMilliSecs(std::uint32_t value) {
  if (FStarted) throw platform::EThread("You cannot set interval for a running thread");
  FIntervalMilliSecs = value;
}

void TBasicThread::Resume() {
  std::lock_guard g(FLock);
  // A second Resume, or one after a failed start, does nothing; FSelf is set under FLock before
  // the thread starts, and Execute takes the same lock, so it finds the reference.
  if (FStarted) return;
  FStarted = true;
  FSelf = shared_from_this();
  ++gRunning;
  try {
    FThread = std::thread([this] { Execute(); });
  } catch (...) {
    // When no thread can be started, the counter and the self-reference are undone and the object
    // is marked finished, so WaitForEnd returns at once.
    --gRunning;
    FSelf.reset();
    FFinished = true;
    throw;
  }
}

void TBasicThread::StartThread() {
  DoStartThread();
  Resume();
}

void TBasicThread::Terminate() {
  FTerminated = true;
  FWaker.Notify();
}

void TBasicThread::CancelWait() {
  FWaitCancelled = true;
  FWaker.Notify();
}

bool TBasicThread::WaitForEnd(std::uint32_t milliseconds) {
  const bool onMain = platform::MainThread::IsMainThread();
  std::uint32_t waited = 0;
  while (!FFinished) {
    if (waited >= milliseconds) return false;
    // The end handler runs on the main thread: serve it while waiting there.
    if (onMain) platform::MainThread::Drain();
    // Slices are at most 50 ms, so 120 ms gives slices of 50, 50 and 20; whole slices are counted
    // even when a wake ends one early.
    const std::uint32_t slice = std::min(kEndPollMs, milliseconds - waited);
    platform::Sleeper().SleepUntil(slice, FWaker, [this] { return FFinished.load(); });
    waited += slice;
  }
  return true;
}

bool TBasicThread::StopThread() {
  // A thread that never ran is stopped before it is let go, so it runs no cycle.
  Terminate();
  CancelWait();
  Resume();
  if (WaitForEnd(kStopTimeoutMs)) return true;
  Log().Send(TLogLevel::Warning,
             "StopThread: thread did not terminate within 5000 ms (WaitForSingleObject=%d); it may still be running",
             {kWaitTimeout});
  return false;
}

void TBasicThread::StopThreadLegacy() {
  Terminate();
  Resume();
  WaitForEnd(kStopTimeoutMs);
}

void TBasicThread::SetOnTerminate(TTerminateHandler handler) {
  std::lock_guard g(FLock);
  FOnTerminate = std::move(handler);
}

std::exception_ptr TBasicThread::FatalException() const {
  std::lock_guard g(FLock);
  return FFatalException;
}

void TBasicThread::SendNotification(int message, std::uint64_t value1, std::int64_t value2) {
  const std::uint64_t handle = FNotificationHandle;
  if (handle == 0) return;
  TNotificationPoster poster;
  {
    std::lock_guard g(gPosterLock);
    poster = gPoster;
  }
  if (poster) poster(handle, message, value1, value2);
}

void TBasicThread::Execute() {
  // A local reference keeps the object alive for the rest of Execute after FSelf is reset below.
  std::shared_ptr<TBasicThread> self;
  {
    std::lock_guard g(FLock);
    self = FSelf;
  }
  FIsRunning = true;
  try {
    DoBeforeExecute();
    DoExecute();
  } catch (...) {
    std::lock_guard g(FLock);
    FFatalException = std::current_exception();
  }
  FIsRunning = false;

  TTerminateHandler handler;
  {
    std::lock_guard g(FLock);
    handler = FOnTerminate;
  }
  if (handler) {
    try {
      // The handler is captured by reference; it stays valid because this frame waits while Send
      // runs it on the main thread.
      platform::MainThread::Send([this, &handler] { handler(*this); });
    } catch (...) {
      // An end handler that fails does not take the process down.
    }
  }
  // Set only after the handler call has returned, so a true Finished or WaitForEnd means the
  // handler is done.
  FFinished = true;
  FWaker.Notify();
  --gRunning;
  {
    std::lock_guard g(FLock);
    FSelf.reset();
  }
  // `self` goes last; when it is the final reference the object is destroyed here.
}

void TBasicThread::DoExecute() {
  while (!Terminated()) {
    DoBeforeWork();
    try {
      // DoAfterWork runs after each DoWork, also when DoWork throws; the exception then leaves the
      // loop, skips DoDestroyThread and is stored by Execute.
      DoWork();
    } catch (...) {
      DoAfterWork();
      throw;
    }
    DoAfterWork();
    // The unsigned interval is clamped to INT32_MAX to fit Wait's signed parameter.
    if (!Terminated()) Wait(static_cast<std::int32_t>(std::min<std::uint32_t>(FIntervalMilliSecs, INT32_MAX)));
  }
  DoDestroyThread();
}

void TBasicThread::Wait(std::int32_t milliseconds) {
  if (Terminated()) return;
  FWaitCancelled = false;
  const std::uint32_t interval = FIntervalMilliSecs;
  // Slices follow the interval, bounded to 1..500 ms: an interval of 200 gives 200 ms slices and
  // one of 30000 gives 500 ms; elapsed grows by whole slices, so 1200 ms at a 500 ms interval
  // takes up to three slices.
  const std::uint32_t slice = std::max<std::uint32_t>(1, interval <= 500 ? interval : 500);
  std::int64_t elapsed = 0;
  while (!Terminated() && elapsed < milliseconds && !FWaitCancelled) {
    platform::Sleeper().SleepUntil(slice, FWaker, [this] { return Terminated() || WaitCancelled(); });
    if (Terminated()) return;
    elapsed += slice;
  }
}

void TBasicThread::WaitFor(std::chrono::nanoseconds length) {
  if (Terminated() || length.count() <= 0) return;
  FWaitCancelled = false;
  const std::uint32_t interval = FIntervalMilliSecs;
  const std::chrono::nanoseconds slice = std::chrono::milliseconds(std::max<std::uint32_t>(1, interval <= 500 ? interval : 500));
  while (!Terminated() && length.count() > 0 && !FWaitCancelled) {
    // The last part is cut to what is left: 1.2 s at a 500 ms interval sleeps 500, 500 and 200 ms.
    const auto part = std::min(slice, length);
    platform::Sleeper().SleepFor(part, FWaker, [this] { return Terminated() || WaitCancelled(); });
    length -= part;
  }
}

int LeaveProcess(int exitCode) {
  // quick_exit does not return, so this path ends the process with exitCode.
  if (TBasicThread::RunningThreadCount() == 0) return exitCode;
  ShutdownLog();
  platform::MainThread::Close();
  std::quick_exit(exitCode);
}

}  // namespace qzw
