#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/DebugOutput.h"

namespace {

// What OutputDebugString writes in a child process whose standard error is a pipe.
std::string WrittenWith(const char* setting) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    if (setting) ::setenv("VARNOR_DEBUG_OUTPUT", setting, 1);
    else ::unsetenv("VARNOR_DEBUG_OUTPUT");
    platform::OutputDebugString("[Sender|2024-03-05T14:07:09.042Z>ENTER     ] Check");
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace

TEST(DebugOutput, WrittenToStandardErrorOnlyOnATerminalOrWhenAskedFor) {
  EXPECT_EQ(WrittenWith(nullptr), "");
  EXPECT_EQ(WrittenWith("0"), "");
  EXPECT_EQ(WrittenWith("1"), "[Sender|2024-03-05T14:07:09.042Z>ENTER     ] Check\n");
}
