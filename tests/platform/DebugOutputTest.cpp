/*
 * Checks when DebugOutputWanted answers yes: with stderr on a pseudo-terminal it does even when
 * VARNOR_DEBUG_OUTPUT is "0", while on a pipe the variable set to "1" turns it on and "0", "yes"
 * or no variable do not. Each case runs through RunWithStderr with stderr on one of the two,
 * setting the variable inside the callback.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/DebugOutput.h"
#include "support/ChildStderr.h"

TEST(DebugOutput, WantedOnATerminalOrWhenAskedFor) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // A pseudo-terminal pair supplies a descriptor that is a terminal; the write end of the pipe
  // supplies one that is not.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);

  struct TCase {
    const char* Setting;  // VARNOR_DEBUG_OUTPUT, or none
    bool OnTerminal;
    bool Wanted;
  };
  const TCase cases[] = {
      {nullptr, false, false}, {"0", false, false}, {"yes", false, false}, {"1", false, true},
      {nullptr, true, true},   {"0", true, true},
  };
  for (const auto& c : cases) {
    const int answer = testsupport::RunWithStderr(c.OnTerminal ? terminal : pipeFds[1], [&c] {
      if (c.Setting)
        ::setenv("VARNOR_DEBUG_OUTPUT", c.Setting, 1);
      else
        ::unsetenv("VARNOR_DEBUG_OUTPUT");
      return platform::DebugOutputWanted() ? 1 : 0;
    });
    EXPECT_EQ(answer, c.Wanted ? 1 : 0) << (c.Setting ? c.Setting : "(none)") << (c.OnTerminal ? " on a terminal" : "");
  }
  ::close(terminal);
  ::close(master);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}
