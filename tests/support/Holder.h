// Another process that does something to a file and holds it until released. The parent waits
// for the child's "ready" byte, so the state is in place when the test looks.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

class THolder {
public:
  explicit THolder(const std::function<void()>& hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      hold();
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      ::read(release[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    FRelease = release[1];
    char c = 0;
    FReady = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~THolder() {
    if (FRelease >= 0) ::close(FRelease);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
  }
  bool Ready() const { return FReady; }

private:
  pid_t FPid = -1;
  int FRelease = -1;
  bool FReady = false;
};

}  // namespace testsupport
