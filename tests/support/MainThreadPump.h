// Serves the main-thread queue (engine log lines, settings requests) until a condition holds.
#pragma once

#include <chrono>
#include <functional>

#include "platform/MainThreadQueue.h"

namespace testsupport {

// False after a generous bound: the test then fails instead of hanging.
inline bool PumpUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::MainThread::WaitAndDrain(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
