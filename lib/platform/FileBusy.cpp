#include "FileBusy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FileSystem.h"

namespace platform {
namespace {

bool IsAllDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool ProcessHoldsFile(int procFd, const char* pid, dev_t device, ino_t inode) {
  std::string fdDir = std::string(pid) + "/fd";
  int dfd = ::openat(procFd, fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;  // gone, or not ours to read
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return false;
  }
  bool found = false;
  while (dirent* d = ::readdir(dir)) {
    if (!IsAllDigits(d->d_name)) continue;
    struct stat st;
    // stat follows the descriptor's link to the open file itself, renamed or deleted alike
    if (::fstatat(dfd, d->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool IsFileOpenAnywhere(dev_t device, ino_t inode) {
  int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return false;
  DIR* proc = ::fdopendir(procFd);
  if (!proc) {
    ::close(procFd);
    return false;
  }
  bool found = false;
  while (dirent* d = ::readdir(proc)) {
    if (IsAllDigits(d->d_name) && ProcessHoldsFile(procFd, d->d_name, device, inode)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool CanInspectOtherUsersProcesses() {
  // The init process belongs to root: whoever may list its descriptors may list anyone's.
  TFd fd(::open("/proc/1/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return static_cast<bool>(fd);
}

bool IsFileLocked(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (waiters carry an extra "->")
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      unsigned major = 0, minor = 0;
      unsigned long long ino = 0;
      char tail;
      if (std::count(word.begin(), word.end(), ':') == 2 &&
          std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &ino, &tail) == 3) {
        if (major == ::major(device) && minor == ::minor(device) && ino == static_cast<unsigned long long>(inode))
          return true;
        break;
      }
    }
  }
  return false;
}

bool CanOpenExclusive(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (IsFileOpenAnywhere(st.st_dev, st.st_ino) || IsFileLocked(st.st_dev, st.st_ino)) return false;
  TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return static_cast<bool>(fd);
}

}  // namespace platform
