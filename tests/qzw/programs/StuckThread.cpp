// Starts a thread that ignores stop requests, stops it (which gives up after the bound, sped up
// through the sleeper), and ends the program while the thread still runs.
#include <atomic>
#include <thread>

#include "qzw/BasicThread.h"
#include "qzw/Log.h"

namespace {

std::atomic<bool> gRelease{false};

class TStuckThread : public qzw::TBasicThread {
public:
  std::string ClassName() const override { return "TStuckThread"; }

protected:
  void DoExecute() override {
    while (!gRelease) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    qzw::Log().Send("never reached");
  }
};

}  // namespace

int main() {
  platform::TManualClock clock;
  platform::TFastSleeper sleeper(&clock, 1000);
  platform::TScopedClock scoped(&clock, &sleeper);
  auto thread = qzw::TBasicThread::Create<TStuckThread>();
  thread->StartThread();
  const bool stopped = thread->StopThread();
  thread.reset();  // the owner lets go; the thread keeps itself alive
  qzw::Log().Send(stopped ? "stopped" : "still running");
  return qzw::LeaveProcess(stopped ? 1 : 0);
}
