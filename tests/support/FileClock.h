// The clock of a built program under a black-box test: the real time, or with `still` the time
// the program started, plus the milliseconds written in a file that the test names (read at
// every look at the clock; a missing or unreadable file adds nothing). A test moves the program's
// time on by writing the file, so a wait measured on the clock passes, or never passes, as the
// test says.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

#include "platform/Clock.h"

namespace testsupport {

class TFileClock : public platform::IClock {
public:
  TFileClock(std::string file, bool still) : FFile(std::move(file)), FStill(still) {}
  platform::SystemTime SystemNow() override {
    return (FStill ? FSystemStart : std::chrono::system_clock::now()) + Shift();
  }
  platform::SteadyTime SteadyNow() override {
    return (FStill ? FSteadyStart : std::chrono::steady_clock::now()) + Shift();
  }

private:
  std::chrono::milliseconds Shift() const {
    std::ifstream in(FFile);
    long long ms = 0;
    if (!(in >> ms)) ms = 0;
    return std::chrono::milliseconds(ms);
  }
  const std::string FFile;
  const bool FStill;
  const platform::SystemTime FSystemStart = std::chrono::system_clock::now();
  const platform::SteadyTime FSteadyStart = std::chrono::steady_clock::now();
};

}  // namespace testsupport
