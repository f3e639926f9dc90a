// VarnorService over a clock that a black-box test moves on: the clock is the real one plus the
// milliseconds written in the file that VARNOR_TEST_CLOCK_FILE names (none when it is missing),
// read on every look at the clock, so a publisher time-out of an hour passes the moment the test
// writes the hour into the file.
#include <cstdlib>

#include "MainFormUnit.h"
#include "support/FileClock.h"

int main(int argc, char** argv) {
  const char* file = std::getenv("VARNOR_TEST_CLOCK_FILE");
  static testsupport::TFileClock clock(file ? file : "", false);
  if (file && *file) platform::SetClock(&clock);
  return varnor::VarnorServiceMain(argc, argv);
}
