/*
 * Checks the replaceable clock: a TManualClock with a TFastSleeper, installed through
 * TScopedClock, makes Sleep move both steady and wall time by the full request without waiting,
 * and the real Sleeper's SleepUntil returns once its condition holds after a TWaker notification.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(Clock, ManualClockAndFastSleeperMoveTogether) {
  TManualClock clock;
  TFastSleeper sleeper(&clock, 1000000);
  TScopedClock scoped(&clock, &sleeper);
  auto start = Clock().SteadyNow();
  auto wallStart = Clock().SystemNow();
  Sleep(90 * 60 * 1000);  // ninety minutes pass at once
  EXPECT_EQ(MillisecondsSince(start), 90 * 60 * 1000);
  EXPECT_EQ(Clock().SystemNow() - wallStart, 90min);
  EXPECT_EQ(sleeper.Calls(), 1u);
  EXPECT_EQ(sleeper.TotalRequested(), 90u * 60 * 1000);
}

TEST(Clock, RealSleeperEndsEarlyWhenTheConditionHolds) {
  TWaker waker;
  std::atomic<bool> done{false};
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    done = true;
    waker.Notify();
  });
  auto start = std::chrono::steady_clock::now();
  // The one-minute limit is twice the bound checked below, so passing shows the wait ended through
  // Notify and the condition rather than by timing out.
  Sleeper().SleepUntil(60000, waker, [&] { return done.load(); });
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(done);
}
