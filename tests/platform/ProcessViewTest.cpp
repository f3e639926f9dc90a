#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileBusy.h"

// Root sees every process's open files; another user does not, and the service says so at start.
TEST(ProcessView, OnlyAPrivilegedProcessSeesOtherUsersOpenFiles) {
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform::CanInspectOtherUsersProcesses());
    return;
  }
  EXPECT_TRUE(platform::CanInspectOtherUsersProcesses());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(platform::CanInspectOtherUsersProcesses() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
