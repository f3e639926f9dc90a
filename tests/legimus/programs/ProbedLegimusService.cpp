// VarnorLegimusService for black-box tests, with two probes the test sets through the environment:
// - VARNOR_TEST_CLOCK_FILE: the clock of support/FileClock.h, standing still when
//   VARNOR_TEST_CLOCK_STILL is "1" (the program's time then moves only when the test says);
// - VARNOR_TEST_HALT_AT "rename:<end>" or "unlink:<end>": the program halts for good right before
//   it renames a file to a name, or deletes a file whose name, ends with <end>, after creating
//   the file VARNOR_TEST_HALT_FILE; the test then kills it exactly there.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "MainFormUnit.h"
#include "support/FileClock.h"

namespace {

void HaltBefore(std::string_view step, const char* path) {
  const char* at = std::getenv("VARNOR_TEST_HALT_AT");
  const char* file = std::getenv("VARNOR_TEST_HALT_FILE");
  if (!at || !file || !path) return;
  const std::string_view wanted(at), name(path);
  if (wanted.substr(0, step.size() + 1) != std::string(step) + ":") return;
  const std::string_view end = wanted.substr(step.size() + 1);
  if (name.size() < end.size() || name.substr(name.size() - end.size()) != end) return;
  ::close(static_cast<int>(::syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  for (;;) ::pause();
}

}  // namespace

// The program's own calls of these two come here first.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  HaltBefore("rename", newpath);
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int unlink(const char* path) {
  HaltBefore("unlink", path);
  return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int main(int argc, char** argv) {
  const char* file = std::getenv("VARNOR_TEST_CLOCK_FILE");
  const char* still = std::getenv("VARNOR_TEST_CLOCK_STILL");
  static testsupport::TFileClock clock(file ? file : "", still && std::strcmp(still, "1") == 0);
  if (file && *file) platform::SetClock(&clock);
  return legimus::VarnorLegimusServiceMain(argc, argv);
}
