// The main-thread queue: work posted from any thread runs on the program's main thread, which
// drains the queue (the service host's loop, or the Qt event loop in window programs).
//
// Thread-safety: every function may be called from any thread; Drain and WaitAndDrain run the
// work on the calling thread and are meant for the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace platform::MainThread {

// Makes the calling thread the main thread (by default the thread that started the program).
void SetMainThread();
bool IsMainThread();

// Queues work for the main thread; false when the queue is closed (nothing then runs).
bool Post(std::function<void()> work);
// Runs work on the main thread and waits until it has run: at once when called on the main thread.
// When the queue is or becomes closed before the work begins, it does not run and the call returns.
void Send(const std::function<void()>& work);

// Runs everything queued so far; returns how many items ran.
std::size_t Drain();
// Waits up to `timeout` for work, then runs everything queued; returns how many items ran.
std::size_t WaitAndDrain(std::chrono::milliseconds timeout);
// Whether work is waiting.
bool Pending();

// Stops accepting work; queued work is dropped and every Send waiter released.
void Close();
// Opens the queue again (tests).
void Reopen();

// Called whenever work is queued, so an event loop can wake up and Drain (set by the window
// programs; empty by default).
void SetWakeUp(std::function<void()> wakeUp);

}  // namespace platform::MainThread
