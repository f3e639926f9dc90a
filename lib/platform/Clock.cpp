/*
 * Supplies the real clock and sleeper behind the Clock() and Sleeper() seams, the setters that
 * swap them, and the manual clock and fast sleeper used by tests. The installed objects live in
 * atomic pointers stored with release and loaded with acquire, so a thread that sees a newly
 * installed object also sees it fully built; installing nullptr falls back to the real one.
 */
#include "Clock.h"

#include <thread>

namespace platform {
namespace {

class TRealClock : public IClock {
public:
  SystemTime SystemNow() override { return std::chrono::system_clock::now(); }
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

class TRealSleeper : public ISleeper {
public:
  void Sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void SleepUntil(std::uint32_t milliseconds, TWaker& waker, const std::function<bool()>& done) override {
    // The wait holds the waker's mutex, which Notify also takes, so a notify cannot fall between
    // the predicate check and the wait; spurious wakeups re-check done().
    std::unique_lock g(waker.FLock);
    waker.FChanged.wait_for(g, std::chrono::milliseconds(milliseconds), done);
  }
  void SleepFor(std::chrono::nanoseconds length, TWaker& waker, const std::function<bool()>& done) override {
    std::unique_lock g(waker.FLock);
    waker.FChanged.wait_for(g, length, done);
  }
};

namespace {

TRealClock gRealClock;
TRealSleeper gRealSleeper;
std::atomic<IClock*> gClock{&gRealClock};
std::atomic<ISleeper*> gSleeper{&gRealSleeper};

}  // namespace

IClock& Clock() { return *gClock.load(std::memory_order_acquire); }
ISleeper& Sleeper() { return *gSleeper.load(std::memory_order_acquire); }

void SetClock(IClock* clock) { gClock.store(clock ? clock : &gRealClock, std::memory_order_release); }
void SetSleeper(ISleeper* sleeper) {
  gSleeper.store(sleeper ? sleeper : &gRealSleeper, std::memory_order_release);
}

std::int64_t MillisecondsSince(SteadyTime start) {
  auto d = Clock().SteadyNow() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TManualClock::TManualClock() : TManualClock(std::chrono::system_clock::now()) {}
// Only the wall clock takes the given start; the steady line starts at the real steady now.
TManualClock::TManualClock(SystemTime start) : FSystem(start), FSteady(std::chrono::steady_clock::now()) {}

SystemTime TManualClock::SystemNow() {
  std::lock_guard g(FLock);
  return FSystem;
}

SteadyTime TManualClock::SteadyNow() {
  std::lock_guard g(FLock);
  return FSteady;
}

void TManualClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard g(FLock);
  FSystem += by;
  FSteady += by;
}

void TManualClock::SetSystemTime(SystemTime t) {
  std::lock_guard g(FLock);
  FSystem = t;
}

TFastSleeper::TFastSleeper(TManualClock* clock, std::uint32_t divisor)
    : FClock(clock), FDivisor(divisor ? divisor : 1) {}

void TFastSleeper::Sleep(std::uint32_t milliseconds) {
  FTotal += milliseconds;
  ++FCalls;
  if (FClock) FClock->Advance(std::chrono::milliseconds(milliseconds));
  // With divisor 100, a 250 ms pause really sleeps 2500 µs; a result below one microsecond yields
  // instead.
  auto real = std::chrono::microseconds(std::uint64_t(milliseconds) * 1000 / FDivisor);
  if (real.count() > 0)
    std::this_thread::sleep_for(real);
  else
    std::this_thread::yield();
}

}  // namespace platform
