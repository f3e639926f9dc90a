/*
 * Checks that NewGuid yields distinct version-4 style GUIDs whose braced upper-case text parses
 * back to the same value. It also checks that TryStringToGUID accepts lower case but requires
 * braces and hex digits, and that a forked child draws a GUID unlike its parent's.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "platform/Guid.h"

using namespace platform;

TEST(Guid, BracedUpperCaseTextRoundTrips) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = NewGuid();
    std::string s = GUIDToString(g);
    // The first digit of the third group must be 4, and the first of the fourth group 8, 9, A or
    // B.
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << s;
    TGUID back;
    ASSERT_TRUE(TryStringToGUID(s, back));
    EXPECT_EQ(back, g);
    seen.insert(s);
  }
  // 100 draws must give 100 distinct texts.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
  TGUID g;
  EXPECT_TRUE(TryStringToGUID("{1afe31e5-e18c-4fce-ae93-1d378a4d44c5}", g));
  EXPECT_EQ(GUIDToString(g), "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}");
  EXPECT_FALSE(TryStringToGUID("1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5", g));
  EXPECT_FALSE(TryStringToGUID("{1AFE31E5-E18C-4FCE-AE93-1D378A4D44CX}", g));
}

// A forked process goes on drawing GUIDs of its own: nothing of the parent's state is shared.
TEST(Guid, ForkedProcessDrawsOtherGuids) {
  NewGuid();  // the parent has drawn before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string s = GUIDToString(NewGuid());
    const ssize_t written = ::write(fds[1], s.data(), s.size());
    ::_exit(written == static_cast<ssize_t>(s.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  const std::string mine = GUIDToString(NewGuid());
  char buf[64] = {};
  std::size_t got = 0;
  // A braced GUID text is 38 characters. Reads loop until that many have arrived or the pipe ends.
  for (ssize_t n; got < 38 && (n = ::read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 38u);
  EXPECT_NE(std::string(buf, got), mine);
}
