// Runs a piece of a test in a forked child whose standard error goes where the test says: for
// what is written to standard error, or what is decided from it, without touching the test
// process's own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testsupport {

// Runs `body` in a child whose standard error is `stderrFd`; the child's exit code is body's
// result (-1 when it did not exit normally).
inline int RunWithStderr(int stderrFd, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(stderrFd, STDERR_FILENO);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What `body`, run in a child whose standard error is a pipe, writes to standard error.
inline std::string StandardErrorOf(const std::function<void()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    body();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace testsupport
