// A sleeper that never sleeps: it counts the pauses asked for and can act on each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Clock.h"

class TCountingSleeper : public platform::ISleeper {
public:
  void Sleep(std::uint32_t milliseconds) override {
    Pauses.push_back(milliseconds);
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
};

// Installs a TCountingSleeper for the lifetime of the object.
struct TScopedCountingSleeper : TCountingSleeper {
  TScopedCountingSleeper() { platform::SetSleeper(this); }
  ~TScopedCountingSleeper() override { platform::SetSleeper(nullptr); }
};
