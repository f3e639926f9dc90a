/*
 * Checks the two ways TEventLogger messages leave the process: with VARNOR_EVENT_LOG naming a
 * file, each message becomes one line of source, numeric type and text separated by tabs, and a
 * sink set with SetEventSink receives source, type and text directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/EventLog.h"

using namespace platform;

TEST(EventLog, FileRedirectKeepsTheTextAsData) {
  // The process id in the name keeps parallel runs apart, and removing the file first clears
  // anything left from a crashed run.
  auto file = std::filesystem::temp_directory_path() / ("varnor-events-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  ::setenv("VARNOR_EVENT_LOG", file.c_str(), 1);
  TEventLogger logger("Varnor Event Viewer");
  // "%s" must come out literally, not used as a format, and each of CR and LF becomes a blank so
  // that one message stays on one line.
  logger.LogMessage("disk %s full\r\nsecond line", etWarning);
  ::unsetenv("VARNOR_EVENT_LOG");
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  // etWarning is written as 2, as etError is passed as 1 below.
  EXPECT_EQ(ss.str(), "Varnor Event Viewer\t2\tdisk %s full  second line\n");
  std::filesystem::remove(file);
}

TEST(EventLog, SinkReceivesSourceTypeAndText) {
  std::string got;
  SetEventSink([&](const std::string& source, int type, const std::string& text) {
    got = source + "|" + std::to_string(type) + "|" + text;
  });
  TEventLogger("Src").LogMessage("hello", etError);
  SetEventSink(nullptr);
  EXPECT_EQ(got, "Src|1|hello");
}
