// A sleeper that never sleeps: it counts the pauses asked for and can act on each of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Clock.h"

class TCountingSleeper : public platform::ISleeper {
public:
  void Sleep(std::uint32_t milliseconds) override {
    Pauses.push_back(milliseconds);
    if (Clock) Clock->Advance(std::chrono::milliseconds(milliseconds));
    if (OnSleep) OnSleep(static_cast<int>(Pauses.size()));
  }
  std::uint64_t Total() const {
    std::uint64_t t = 0;
    for (auto p : Pauses) t += p;
    return t;
  }
  std::vector<std::uint32_t> Pauses;
  // Called after each pause with the number of pauses so far.
  std::function<void(int)> OnSleep;
  // Moved on by each pause when set.
  platform::TManualClock* Clock = nullptr;
};

// Installs a TCountingSleeper for the lifetime of the object.
struct TScopedCountingSleeper : TCountingSleeper {
  TScopedCountingSleeper() { platform::SetSleeper(this); }
  ~TScopedCountingSleeper() override { platform::SetSleeper(nullptr); }
};

// Installs a TCountingSleeper and a manual clock that its pauses move on, for the lifetime of the
// object: waits measured on the clock pass with the pauses.
struct TScopedClockedSleeper : TCountingSleeper {
  TScopedClockedSleeper() {
    Clock = &ManualClock;
    platform::SetClock(&ManualClock);
    platform::SetSleeper(this);
  }
  ~TScopedClockedSleeper() override {
    platform::SetSleeper(nullptr);
    platform::SetClock(nullptr);
  }
  platform::TManualClock ManualClock;
};
