// VarnorService whose thread waits (the source's look for an image, the interval, the manager's
// steps) pass in a millisecond until the process receives SIGUSR1, so a benchmark can hand a
// thousand books to the producers in seconds and then measure the service as it runs. Short
// pauses (the producers' polling) are never hurried.
#include <signal.h>

#include <atomic>
#include <functional>

#include "MainFormUnit.h"
#include "platform/Clock.h"

namespace {

std::atomic<bool> gHurry{true};

class THurriedSleeper : public platform::ISleeper {
public:
  explicit THurriedSleeper(platform::ISleeper& real) : FReal(real) {}
  void Sleep(std::uint32_t milliseconds) override { FReal.Sleep(milliseconds); }
  void SleepUntil(std::uint32_t milliseconds, platform::TWaker& waker, const std::function<bool()>& done) override {
    FReal.SleepUntil(gHurry.load() ? 1 : milliseconds, waker, done);
  }

private:
  platform::ISleeper& FReal;
};

void StopHurrying(int) { gHurry.store(false); }

}  // namespace

int main(int argc, char** argv) {
  static THurriedSleeper sleeper(platform::Sleeper());
  platform::SetSleeper(&sleeper);
  struct sigaction action {};
  action.sa_handler = StopHurrying;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  return varnor::VarnorServiceMain(argc, argv);
}
