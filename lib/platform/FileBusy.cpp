#include "FileBusy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "Clock.h"
#include "FileContent.h"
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

bool IsFileLocked(dev_t device, ino_t inode) { return FindFileLock(device, inode, nullptr); }

bool FindFileLock(dev_t device, ino_t inode, long* holder) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (waiters carry an extra "->"); the word
    // before the device and inode is the holder's process id (-1 for an OFD lock)
    std::istringstream words(line);
    std::string word, previous;
    while (words >> word) {
      unsigned major = 0, minor = 0;
      unsigned long long ino = 0;
      char tail;
      if (std::count(word.begin(), word.end(), ':') == 2 &&
          std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &ino, &tail) == 3) {
        if (major == ::major(device) && minor == ::minor(device) && ino == static_cast<unsigned long long>(inode)) {
          if (holder) *holder = std::strtol(previous.c_str(), nullptr, 10);
          return true;
        }
        break;
      }
      previous = word;
    }
  }
  return false;
}

TFolderLock::TFolderLock(const std::string& folder) {
  TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    FError = errno;
    return;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    FError = errno;
    struct stat st;
    if (FError == EWOULDBLOCK && ::fstat(fd.Get(), &st) == 0) FindFileLock(st.st_dev, st.st_ino, &FHolder);
    return;
  }
  FFd = std::move(fd);
}

std::string ProcessDescription(long pid) {
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  return name.empty() ? "process " + std::to_string(pid) : name + " (process " + std::to_string(pid) + ")";
}

namespace {

enum class TLeaseAnswer { Free, Busy, Unavailable };

TLeaseAnswer LeaseTest(int fd) {
  // Another process that opens the file while the lease is held waits until it is released, and
  // we are sent a signal: SIGURG, whose default action is to ignore it (SIGIO would end the
  // process). The lease is held only for the instant of the test.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return TLeaseAnswer::Unavailable;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    // EAGAIN: some other descriptor has the file open. Anything else (EACCES: not our file and
    // no CAP_LEASE; EINVAL or ENOLCK: a file system without leases) leaves the question open.
    return errno == EAGAIN || errno == EBUSY ? TLeaseAnswer::Busy : TLeaseAnswer::Unavailable;
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);

  // A lock needs an open descriptor, so the lease has seen every holder on this machine; these
  // tests still answer for locks whose holder shares the file through a descriptor we cannot
  // tell apart from ours.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK) return TLeaseAnswer::Busy;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? TLeaseAnswer::Busy : TLeaseAnswer::Free;
  ::flock(fd, LOCK_UN);
  return TLeaseAnswer::Free;
}

// Whether the file is free now, with its state as the test found it (`st`); `used` says which test
// answered (None: no regular file to test).
bool FreeNow(const std::string& path, TExclusiveTest& used, struct stat& st) {
  used = TExclusiveTest::None;
  int error = 0;
  TFd fd = OpenRegularFile(path, 0, error, &st);
  if (!fd) return false;
  switch (LeaseTest(fd.Get())) {
    case TLeaseAnswer::Free:
      used = TExclusiveTest::Lease;
      return true;
    case TLeaseAnswer::Busy:
      used = TExclusiveTest::Lease;
      return false;
    case TLeaseAnswer::Unavailable:
      break;
  }
  used = TExclusiveTest::Scan;
  // Our own descriptor would count as a holder: the scan runs with it closed.
  fd.Close();
  return CanOpenExclusiveByScan(path);
}

// What was seen of one file at the looks so far.
struct TLookRecord {
  off_t Size = 0;
  struct timespec Modified {};
  struct timespec Changed {};  // the inode's change time, which no writer can set back
  bool Free = false;
  TExclusiveTest Test = TExclusiveTest::None;  // the test the last full look used
  SteadyTime FreeSince{};  // the first of the looks since which the file was free and unchanged
  SteadyTime LastLook{};
  // Whether the file has the size, modification time and change time seen at the last look. The
  // change time tells a new file from the deleted one whose inode it took, even when it was given
  // the same size and modification time (a copy that keeps times).
  bool SameAs(const struct stat& st) const {
    return Size == st.st_size && SameFileTime(Modified, st.st_mtim) && SameFileTime(Changed, st.st_ctim);
  }
  // Whether a free look now, the file unchanged, would settle it.
  bool WouldSettle(bool first, const struct stat& st, SteadyTime now) const {
    return !first && SameAs(st) && Free && now >= FreeSince && now - FreeSince >= kFileSettleTime;
  }
  // Takes in a look at the file (a new record when `first`); whether the file is settled now. A
  // change, a holder or a clock set back (in tests) starts the settle time anew.
  bool Note(bool first, const struct stat& st, bool free, SteadyTime now) {
    if (first || !SameAs(st) || !Free || !free || now < FreeSince) FreeSince = now;
    Size = st.st_size;
    Modified = st.st_mtim;
    Changed = st.st_ctim;
    Free = free;
    LastLook = now;
    return free && now - FreeSince >= kFileSettleTime;
  }
};

// A record not looked at for this long is forgotten.
constexpr auto kForgetLookAfter = std::chrono::hours(1);

std::mutex gLooksLock;
std::map<std::pair<dev_t, ino_t>, TLookRecord> gLooks;
SteadyTime gLastForget{};

// The record of a file's looks (made when `first`), under gLooksLock; records not looked at for
// long are forgotten first.
TLookRecord& LookRecord(const struct stat& st, SteadyTime now, bool& first) {
  if (now - gLastForget >= kForgetLookAfter || now < gLastForget) {
    std::erase_if(gLooks, [&](const auto& entry) { return now - entry.second.LastLook >= kForgetLookAfter; });
    gLastForget = now;
  }
  auto [entry, made] = gLooks.try_emplace({st.st_dev, st.st_ino});
  first = made;
  return entry->second;
}

}  // namespace

bool CanOpenExclusiveByScan(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (IsFileOpenAnywhere(st.st_dev, st.st_ino) || IsFileLocked(st.st_dev, st.st_ino)) return false;
  int error = 0;
  return static_cast<bool>(OpenRegularFile(path, 0, error));
}

bool CanOpenExclusive(const std::string& path, TExclusiveTest* used) {
  TExclusiveTest test;
  struct stat st;
  const bool free = FreeNow(path, test, st);
  if (used) *used = test;
  return free;
}

TFileLook LookAtFile(const std::string& path, TExclusiveTest* used, bool settlingOnly) {
  if (settlingOnly) {
    // Only the look that can settle the file asks who holds it; the looks before compare its size
    // and time, and a change (or a first look) starts the settle time anew.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      if (used) *used = TExclusiveTest::None;
      return {};
    }
    const SteadyTime now = Clock().SteadyNow();
    std::lock_guard g(gLooksLock);
    bool first;
    TLookRecord& record = LookRecord(st, now, first);
    if (!record.WouldSettle(first, st, now)) {
      record.Note(first, st, true, now);  // not known to be held; the settling look tests it
      if (used) *used = record.Test;
      return TFileLook{true, false};
    }
  }
  TFileLook look;
  TExclusiveTest test;
  struct stat st;
  look.Free = FreeNow(path, test, st);
  if (used) *used = test;
  if (test == TExclusiveTest::None) return look;

  const SteadyTime now = Clock().SteadyNow();
  std::lock_guard g(gLooksLock);
  bool first;
  TLookRecord& record = LookRecord(st, now, first);
  look.Settled = record.Note(first, st, look.Free, now);
  record.Test = test;
  return look;
}

}  // namespace platform
