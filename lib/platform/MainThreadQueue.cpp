/*
 * Keeps one process-wide queue, built during static initialisation, under one mutex. Post appends
 * work and signals the condition variable and the wake-up hook. Drain and WaitAndDrain pop items
 * one at a time and run them outside the lock. Send wraps work with shared state so the caller can
 * wait until it has finished. Close drops queued items and refuses posts until Reopen.
 */
#include "MainThreadQueue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::MainThread {
namespace {

struct TSendState {
  bool Started = false;
  bool Done = false;
};

struct TQueue {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::function<void()>> Items;
  bool Closed = false;
  std::thread::id Main = std::this_thread::get_id();
  std::function<void()> WakeUp;
};

TQueue& Q() {
  // Built during static initialisation, so Main is the program's first thread.
  static TQueue* q = new TQueue;  // never destroyed: threads may post while the program ends
  return *q;
}

[[maybe_unused]] const bool gInit = (Q(), true);

}  // namespace

void SetMainThread() {
  std::lock_guard g(Q().Lock);
  Q().Main = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard g(Q().Lock);
  return Q().Main == std::this_thread::get_id();
}

bool Post(std::function<void()> work) {
  std::function<void()> wake;
  {
    std::lock_guard g(Q().Lock);
    if (Q().Closed) return false;
    Q().Items.push_back(std::move(work));
    // The hook is copied under the lock but called after it is released, so a hook that locks the
    // queue does not deadlock.
    wake = Q().WakeUp;
  }
  Q().Changed.notify_all();
  if (wake) wake();
  return true;
}

void Send(const std::function<void()>& work) {
  // Only the main thread drains the queue, so waiting here would never end.
  if (IsMainThread()) {
    work();
    return;
  }
  auto state = std::make_shared<TSendState>();
  auto finish = [state] {
    std::lock_guard g(Q().Lock);
    state->Done = true;
    Q().Changed.notify_all();
  };
  bool posted = Post([state, work, finish] {
    {
      std::lock_guard g(Q().Lock);
      state->Started = true;
    }
    try {
      work();
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
  if (!posted) return;
  // Closing the queue releases a waiter whose work has not begun; work that runs is waited for.
  std::unique_lock g(Q().Lock);
  Q().Changed.wait(g, [&] { return state->Done || (Q().Closed && !state->Started); });
}

std::size_t Drain() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> item;
    {
      std::lock_guard g(Q().Lock);
      if (Q().Items.empty()) return count;
      item = std::move(Q().Items.front());
      Q().Items.pop_front();
    }
    // Runs outside the lock, so the work may itself Post.
    item();
    ++count;
  }
}

std::size_t WaitAndDrain(std::chrono::milliseconds timeout) {
  {
    std::unique_lock g(Q().Lock);
    Q().Changed.wait_for(g, timeout, [] { return !Q().Items.empty() || Q().Closed; });
  }
  return Drain();
}

bool Pending() {
  std::lock_guard g(Q().Lock);
  return !Q().Items.empty();
}

void Close() {
  {
    std::lock_guard g(Q().Lock);
    Q().Closed = true;
    // Dropped items never set Started, which lets Send waiters return.
    Q().Items.clear();
  }
  Q().Changed.notify_all();
}

void Reopen() {
  std::lock_guard g(Q().Lock);
  Q().Closed = false;
}

void SetWakeUp(std::function<void()> wakeUp) {
  std::lock_guard g(Q().Lock);
  Q().WakeUp = std::move(wakeUp);
}

}  // namespace platform::MainThread
