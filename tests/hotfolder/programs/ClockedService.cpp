// VarnorService over a clock that a black-box test moves on: the clock is the real one plus the
// milliseconds written in the file that VARNOR_TEST_CLOCK_FILE names (none when it is missing),
// read on every look at the clock, so a publisher time-out of an hour passes the moment the test
// writes the hour into the file.
#include <cstdlib>
#include <fstream>
#include <string>

#include "MainFormUnit.h"
#include "platform/Clock.h"

namespace {

class TShiftedClock : public platform::IClock {
public:
  explicit TShiftedClock(std::string file) : FFile(std::move(file)) {}
  platform::SystemTime SystemNow() override { return std::chrono::system_clock::now() + Shift(); }
  platform::SteadyTime SteadyNow() override { return std::chrono::steady_clock::now() + Shift(); }

private:
  std::chrono::milliseconds Shift() const {
    std::ifstream in(FFile);
    long long ms = 0;
    if (!(in >> ms)) ms = 0;
    return std::chrono::milliseconds(ms);
  }
  const std::string FFile;
};

}  // namespace

int main(int argc, char** argv) {
  const char* file = std::getenv("VARNOR_TEST_CLOCK_FILE");
  static TShiftedClock clock(file ? file : "");
  if (file && *file) platform::SetClock(&clock);
  return varnor::VarnorServiceMain(argc, argv);
}
