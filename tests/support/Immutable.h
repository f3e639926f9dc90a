// Makes a file or folder immutable (no change, and for a folder no new or removed entry, even for
// root), for tests of what happens where the system refuses a write. Needs root and a file
// system that has the flag (ext4, not tmpfs).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Sets or clears the flag; false where it cannot be had.
inline bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Keeps a file or folder from being written for its lifetime: its write permission taken away
// and, for root (whom permissions do not stop), the flag set.
class TWriteProtected {
public:
  explicit TWriteProtected(std::string path, unsigned mode = 0555) : FPath(std::move(path)) {
    ::chmod(FPath.c_str(), mode);
    if (::geteuid() == 0) FImmutable = SetImmutable(FPath, true);
  }
  ~TWriteProtected() {
    if (FImmutable) SetImmutable(FPath, false);
    ::chmod(FPath.c_str(), 0755);
  }
  TWriteProtected(const TWriteProtected&) = delete;
  TWriteProtected& operator=(const TWriteProtected&) = delete;
  // Whether writes are refused now.
  bool Active() const { return ::geteuid() != 0 || FImmutable; }

private:
  std::string FPath;
  bool FImmutable = false;
};

}  // namespace testsupport
