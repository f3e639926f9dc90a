/*
 * Tests TBasicThread through a subclass that counts each hook it is given. The tests cover the
 * creation hook and its failure, how waits are cut into slices, the cycle loop of DoWork and
 * DoAfterWork until a stop, the end hook, a failing cycle, a stop that times out, the end handler
 * on the main thread, and notification posting. The fixture installs a manual clock and a fast
 * sleeper for every test, so sleeps are counted rather than waited. The last test runs a separate
 * program to check that the process still exits cleanly while a thread is stuck.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/CaptureTarget.h"
#include "support/Program.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"
#include "qzw/BasicThread.h"

using namespace qzw;
using testsupport::TScopedCapture;

namespace {

// Records its hooks; its work is set per test.
class TRecordingThread : public TBasicThread {
public:
  std::string ClassName() const override { return "TRecordingThread"; }

  std::function<void(TRecordingThread&)> Work;
  bool FailCreation = false;
  // These counters are atomic because the worker thread writes them while the test thread reads
  // them.
  std::atomic<int> Cycles{0};
  std::atomic<int> AfterWork{0};
  std::atomic<int> Destroyed{0};
  std::atomic<bool> CreatedOnCaller{false};
  // Creator is taken when the object is built, so DoCreateThread can tell whether Create ran it on
  // that same thread.
  std::thread::id Creator = std::this_thread::get_id();
  // Instances counts live objects, which lets the tests see that a throwing Create left no object
  // behind.
  inline static std::atomic<int> Instances{0};

  TRecordingThread() { ++Instances; }
  ~TRecordingThread() override { --Instances; }

  using TBasicThread::Wait;
  using TBasicThread::WaitFor;

protected:
  void DoCreateThread() override {
    CreatedOnCaller = std::this_thread::get_id() == Creator;
    // When this throws, Create throws as well and the object is freed, as the test at the top of
    // the tests checks.
    if (FailCreation) throw platform::Exception("creation failed");
  }
  void DoWork() override {
    ++Cycles;
    if (Work) Work(*this);
  }
  void DoAfterWork() override { ++AfterWork; }
  void DoDestroyThread() override { ++Destroyed; }
};

class TFailingCreation : public TRecordingThread {
public:
  // The flag is set in the constructor, so it is already true when Create calls DoCreateThread.
  TFailingCreation() { FailCreation = true; }
};

// Fast time for the whole test: sleeps advance a manual clock and barely wait.
class BasicThreadTest : public ::testing::Test {
protected:
  // A running thread whose first cycle ignores stop requests until `release` is set.
  static std::shared_ptr<TRecordingThread> StartStuck(std::atomic<bool>& release) {
    // The release flag is captured by reference, so the caller's atomic must outlive the stuck
    // first cycle.
    auto t = TBasicThread::Create<TRecordingThread>();
    t->Work = [&release](TRecordingThread&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    t->StartThread();
    while (t->Cycles == 0) std::this_thread::yield();
    return t;
  }

  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 1000};
  // This installs the manual clock and sleeper for the whole test. It is declared after them, so
  // it is destroyed before they are.
  platform::TScopedClock Scoped{&Clock, &Sleeper};
};

}  // namespace

TEST_F(BasicThreadTest, CreationHookRunsOnTheCreatingThreadAndItsFailureFreesTheObject) {
  auto t = TBasicThread::Create<TRecordingThread>();
  EXPECT_TRUE(t->CreatedOnCaller);
  EXPECT_TRUE(t->Suspended());
  // A fresh thread starts suspended, with an interval of 30000 ms.
  EXPECT_EQ(t->IntervalMilliSecs(), 30000u);
  // Dropping the only reference must run the destructor and bring Instances back to zero.
  t.reset();
  EXPECT_EQ(TRecordingThread::Instances, 0);

  EXPECT_THROW(TBasicThread::Create<TFailingCreation>(), platform::Exception);
  EXPECT_EQ(TRecordingThread::Instances, 0);
}

TEST_F(BasicThreadTest, WaitReturnsAtOnceForZeroNegativeOrAfterTerminate) {
  auto t = TBasicThread::Create<TRecordingThread>();
  t->Wait(0);
  t->Wait(-5);
  // No sleeper call is allowed for a zero or negative wait, nor for any wait once Terminate has
  // been called.
  EXPECT_EQ(Sleeper.Calls(), 0u);
  t->Terminate();
  t->Wait(10000);
  EXPECT_EQ(Sleeper.Calls(), 0u);
}

TEST_F(BasicThreadTest, WaitSleepsInSlicesOfTheIntervalAtMost500) {
  struct Case {
    std::uint32_t interval;
    std::int32_t wait;
    std::uint64_t slices;
    std::uint64_t slept;
  };
  // A slice is the smaller of the interval and 500 ms, and Wait sleeps whole slices. For example,
  // interval 200 with a 1000 ms wait gives 5 slices of 200. Interval 1000 with a 1200 ms wait
  // gives 3 slices of 500, which is 1500 ms, past the request. A 1 ms wait still sleeps one full
  // 500 ms slice.
  for (auto c : {Case{30000, 2000, 4, 2000}, Case{200, 1000, 5, 1000}, Case{1000, 1200, 3, 1500},
                 Case{500, 1, 1, 500}}) {
    // Each case gets a fresh sleeper, so its counts start at zero. The fixture's sleeper is put
    // back at the end of the case.
    platform::TFastSleeper sleeper(&Clock, 1000);
    platform::SetSleeper(&sleeper);
    auto t = TBasicThread::Create<TRecordingThread>();
    t->SetIntervalMilliSecs(c.interval);
    t->Wait(c.wait);
    EXPECT_EQ(sleeper.Calls(), c.slices) << c.interval << "/" << c.wait;
    EXPECT_EQ(sleeper.TotalRequested(), c.slept) << c.interval << "/" << c.wait;
    platform::SetSleeper(&Sleeper);
  }
}

// The finer wait cuts its last slice to what is left, so a pause begun earlier ends on time.
TEST_F(BasicThreadTest, WaitForCutsItsLastSliceToWhatIsLeft) {
  using namespace std::chrono_literals;
  struct Case {
    std::uint32_t interval;
    std::chrono::nanoseconds wait;
    std::uint64_t slices;
    std::uint64_t slept;  // ms; the test sleeper takes whole milliseconds, rounded up
  };
  // The slices are the same as for Wait, but the last one is cut. For example, 1250 ms becomes 500
  // + 500 + 250, and 450 ms at interval 200 becomes 200 + 200 + 50. 499.3 ms is one slice that the
  // sleeper rounds up to 500. A negative wait does not sleep at all.
  for (auto c : {Case{30000, 1250ms, 3, 1250}, Case{200, 450ms, 3, 450}, Case{30000, 499ms + 300us, 1, 500},
                 Case{30000, -3ms, 0, 0}}) {
    platform::TFastSleeper sleeper(&Clock, 1000);
    platform::SetSleeper(&sleeper);
    auto t = TBasicThread::Create<TRecordingThread>();
    t->SetIntervalMilliSecs(c.interval);
    t->WaitFor(c.wait);
    EXPECT_EQ(sleeper.Calls(), c.slices) << c.interval << "/" << c.wait.count();
    EXPECT_EQ(sleeper.TotalRequested(), c.slept) << c.interval << "/" << c.wait.count();
    platform::SetSleeper(&Sleeper);
  }
}

TEST_F(BasicThreadTest, StandardLoopRunsCyclesUntilStopped) {
  auto t = TBasicThread::Create<TRecordingThread>();
  t->SetIntervalMilliSecs(100);
  t->StartThread();
  while (t->Cycles < 3) std::this_thread::yield();
  EXPECT_TRUE(t->IsRunning());
  // Changing the interval of a running thread throws EThread and keeps the old value.
  EXPECT_THROW(t->SetIntervalMilliSecs(5), platform::EThread);
  EXPECT_EQ(t->IntervalMilliSecs(), 100u);
  EXPECT_TRUE(t->StopThread());
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(t->Destroyed, 1);
  // Each cycle, the last one included, was followed by its DoAfterWork.
  EXPECT_EQ(t->AfterWork, t->Cycles);
}

TEST_F(BasicThreadTest, StopOfANeverStartedThreadRunsItsEndWithoutACycle) {
  auto t = TBasicThread::Create<TRecordingThread>();
  // A stop still runs the end hook on a thread that never started. A second stop then returns true
  // at once.
  EXPECT_TRUE(t->StopThread());
  EXPECT_EQ(t->Destroyed, 1);
  EXPECT_EQ(t->Cycles, 0);
  EXPECT_TRUE(t->Finished());
  EXPECT_TRUE(t->StopThread());  // already ended: true at once
}

TEST_F(BasicThreadTest, ExceptionInDoWorkEndsTheRunAfterDoAfterWork) {
  TScopedCapture cap;
  auto t = TBasicThread::Create<TRecordingThread>();
  t->Work = [](TRecordingThread&) { throw platform::Exception("cycle failed"); };
  t->StartThread();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return t->Finished(); }));
  EXPECT_EQ(t->AfterWork, 1);
  // When DoWork throws, the end hook is skipped, and the exception is kept for FatalException
  // instead.
  EXPECT_EQ(t->Destroyed, 0);
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(platform::ExceptionMessage(t->FatalException()), "cycle failed");
  EXPECT_TRUE(cap->Texts().empty());  // nothing is logged by the base
}

TEST_F(BasicThreadTest, CancelWaitEndsTheCurrentWait) {
  auto t = TBasicThread::Create<TRecordingThread>();
  std::atomic<bool> waited{false};
  t->Work = [&](TRecordingThread& self) {
    // Only the first cycle waits, and only for the longest possible time, so the wait can end only
    // through CancelWait.
    if (self.Cycles == 1) {
      self.Wait(std::numeric_limits<std::int32_t>::max());
      waited = true;
    }
  };
  t->StartThread();
  // Wait clears an earlier cancel when it begins, so keep cancelling until it has returned.
  while (!waited) {
    t->CancelWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(t->StopThread());
}

TEST_F(BasicThreadTest, ThreadThatDoesNotStopIsReportedAndLeftRunning) {
  TScopedCapture cap;
  std::atomic<bool> release{false};
  auto t = StartStuck(release);
  // StopThread gives up, returns false, and logs the message below, while the thread keeps
  // running.
  EXPECT_FALSE(t->StopThread());
  EXPECT_TRUE(cap->Contains(
      "StopThread: thread did not terminate within 5000 ms (WaitForSingleObject=258); it may still be running"));
  EXPECT_TRUE(t->IsRunning());
  // The running thread holds its own reference, so the object survives the owner's reset until the
  // run ends.
  std::weak_ptr<TRecordingThread> weak = t;
  t.reset();  // the owner lets go while the run goes on
  EXPECT_FALSE(weak.expired());
  release = true;
  while (!weak.expired()) std::this_thread::yield();  // freed once its run ended
}

TEST_F(BasicThreadTest, LegacyStopLogsNothing) {
  TScopedCapture cap;
  std::atomic<bool> release{false};
  auto t = StartStuck(release);
  // The legacy stop gives up on the stuck thread without logging anything. Releasing the thread
  // then lets it finish.
  t->StopThreadLegacy();
  EXPECT_TRUE(cap->Texts().empty());
  release = true;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return t->Finished(); }));
}

TEST_F(BasicThreadTest, EndHandlerRunsOnTheMainThread) {
  // This marks the test thread as the main thread, so StopThread's wait can serve the main-thread
  // queue.
  platform::MainThread::SetMainThread();
  std::atomic<bool> onMain{false};
  auto t = TBasicThread::Create<TRecordingThread>();
  t->SetOnTerminate([&](TBasicThread&) { onMain = platform::MainThread::IsMainThread(); });
  t->StartThread();
  EXPECT_TRUE(t->StopThread());  // serves the main-thread queue while it waits
  EXPECT_TRUE(onMain);
}

TEST_F(BasicThreadTest, NotificationsGoThroughThePoster) {
  std::vector<std::uint64_t> posted;
  SetNotificationPoster([&](std::uint64_t handle, int message, std::uint64_t v1, std::int64_t v2) {
    posted.insert(posted.end(), {handle, static_cast<std::uint64_t>(message), v1, static_cast<std::uint64_t>(v2)});
  });
  auto t = TBasicThread::Create<TRecordingThread>();
  t->SendNotification(1, 2, 3);
  // With no notification handle set, SendNotification posts nothing. Once handle 77 is set, it
  // posts 77, 1, 2, 3.
  EXPECT_TRUE(posted.empty());
  t->SetNotificationHandle(77);
  t->SendNotification(1, 2, 3);
  EXPECT_EQ(posted, (std::vector<std::uint64_t>{77, 1, 2, 3}));
  // The poster is cleared so it cannot outlive the vector it captured.
  SetNotificationPoster(nullptr);
}

TEST(ProcessEnd, ThreadStillRunningDoesNotCrashTheExit) {
  // The program runs with debug output on and stderr merged into the pipe. It must exit with
  // status 0 after logging the stop timeout and the logger's shutdown.
  FILE* p = ::popen("VARNOR_DEBUG_OUTPUT=1 " STUCK_THREAD_PROGRAM " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("StopThread: thread did not terminate within 5000 ms"), std::string::npos) << output;
  EXPECT_NE(output.find("still running"), std::string::npos) << output;
  EXPECT_NE(output.find("Logger has been closed down."), std::string::npos) << output;
}
