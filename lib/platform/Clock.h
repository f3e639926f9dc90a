// The clock and sleeper seams. Every wait of minutes or hours reads the time through Clock();
// every short pause goes through Sleep(). Tests install a manual clock and a fast sleeper so no
// test waits through a real time-out.
//
// Thread-safety: Clock(), Sleeper() and Sleep() may be called from any thread. SetClock and
// SetSleeper are meant for test set-up; the installed object must outlive its use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class IClock {
public:
  virtual ~IClock() = default;
  // Wall-clock time: local times in log lines, file ages, dates of records.
  virtual SystemTime SystemNow() = 0;
  // Monotonic time: durations and time-outs.
  virtual SteadyTime SteadyNow() = 0;
};

// Wakes a sleeper that waits for a condition: whoever makes the condition true calls Notify
// afterwards.
class TWaker {
public:
  void Notify() {
    std::lock_guard g(FLock);
    FChanged.notify_all();
  }

private:
  friend class TRealSleeper;
  std::mutex FLock;
  std::condition_variable FChanged;
};

class ISleeper {
public:
  virtual ~ISleeper() = default;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Sleeps up to the given time, returning early once `done()` holds (checked whenever `waker`
  // is notified). A sleeper for tests may simply sleep when `done()` does not hold yet.
  virtual void SleepUntil(std::uint32_t milliseconds, TWaker& waker, const std::function<bool()>& done) {
    (void)waker;
    if (!done()) Sleep(milliseconds);
  }
  // The same for a pause measured finer than a millisecond (what is left of a pause begun
  // earlier). This one rounds it up to whole milliseconds.
  virtual void SleepFor(std::chrono::nanoseconds length, TWaker& waker, const std::function<bool()>& done) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(length).count();
    if (ms > 0) SleepUntil(static_cast<std::uint32_t>(ms), waker, done);
  }
};

IClock& Clock();
ISleeper& Sleeper();
// Installs a clock or sleeper; nullptr restores the real one.
void SetClock(IClock* clock);
void SetSleeper(ISleeper* sleeper);

// A pause of the given length through the installed sleeper.
inline void Sleep(std::uint32_t milliseconds) { Sleeper().Sleep(milliseconds); }

// Whole milliseconds on the installed clock's steady time line since `start`.
std::int64_t MillisecondsSince(SteadyTime start);

// A clock that stands still until told to move; both time lines move together.
class TManualClock : public IClock {
public:
  TManualClock();
  explicit TManualClock(SystemTime start);
  SystemTime SystemNow() override;
  SteadyTime SteadyNow() override;
  void Advance(std::chrono::milliseconds by);
  void SetSystemTime(SystemTime t);

private:
  std::mutex FLock;
  SystemTime FSystem;
  SteadyTime FSteady;
};

// A sleeper that really sleeps only a fraction of each pause (1/Divisor, at least a yield) and,
// when given a manual clock, moves that clock by the full pause, so waits measured on the clock
// pass at once while other threads still get to run.
class TFastSleeper : public ISleeper {
public:
  explicit TFastSleeper(TManualClock* clock = nullptr, std::uint32_t divisor = 100);
  void Sleep(std::uint32_t milliseconds) override;
  // Total milliseconds asked for so far, and the number of calls.
  std::uint64_t TotalRequested() const { return FTotal.load(); }
  std::uint64_t Calls() const { return FCalls.load(); }

private:
  TManualClock* FClock;
  std::uint32_t FDivisor;
  std::atomic<std::uint64_t> FTotal{0};
  std::atomic<std::uint64_t> FCalls{0};
};

// Installs a clock and sleeper for the lifetime of the object (tests).
class TScopedClock {
public:
  TScopedClock(IClock* clock, ISleeper* sleeper) {
    SetClock(clock);
    SetSleeper(sleeper);
  }
  ~TScopedClock() {
    SetClock(nullptr);
    SetSleeper(nullptr);
  }
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;
};

}  // namespace platform
