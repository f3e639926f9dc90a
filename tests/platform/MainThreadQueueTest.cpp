/*
 * Checks the main-thread queue. SetMainThread marks the calling thread as the main thread, and
 * each test calls it first. Post queues work from any thread. Drain and WaitAndDrain run the
 * queued work and return how many items ran. Send blocks its caller until the work has run. Close
 * releases threads blocked in Send and refuses new work until Reopen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/MainThreadQueue.h"

namespace mt = platform::MainThread;

TEST(MainThreadQueue, WorkPostedFromAnyThreadRunsOnTheMainThread) {
  mt::SetMainThread();
  std::atomic<bool> ranOnMain{false};
  std::thread worker([&] { mt::Post([&] { ranOnMain = mt::IsMainThread(); }); });
  worker.join();
  EXPECT_TRUE(mt::Pending());
  EXPECT_EQ(mt::Drain(), 1u);
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(mt::Pending());
}

TEST(MainThreadQueue, SendWaitsUntilTheMainThreadRanTheWork) {
  mt::SetMainThread();
  int value = 0;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    mt::Send([&] { value = 42; });
    returned = true;
  });
  // Send blocks the worker, so the main thread must drain before join. Otherwise join would never
  // return.
  while (mt::WaitAndDrain(std::chrono::milliseconds(10)) == 0) {
  }
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(value, 42);
  // On the main thread itself the work runs at once.
  mt::Send([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

TEST(MainThreadQueue, CloseReleasesWaitersAndRefusesWork) {
  mt::SetMainThread();
  std::thread worker([] { mt::Send([] { FAIL() << "must not run"; }); });
  while (!mt::Pending()) std::this_thread::yield();
  // The worker is inside Send by now, because its work is pending. Close must release it without
  // running that work.
  mt::Close();
  worker.join();
  EXPECT_FALSE(mt::Post([] {}));
  mt::Reopen();
  EXPECT_TRUE(mt::Post([] {}));
  EXPECT_EQ(mt::Drain(), 1u);
}
