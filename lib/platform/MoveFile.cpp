#include "MoveFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileCopy.h"
#include "FileSystem.h"
#include "Guid.h"

namespace platform {
namespace {

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EPERM ? err : errno;
  ::unlink(from.c_str());
  return 0;
}

int MoveAcrossVolumes(const std::string& from, const std::string& to) {
  TFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return errno == ELOOP ? EXDEV : errno;
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EXDEV;
  if (PathExists(to)) return EEXIST;

  std::string hex = GUIDToString(NewGuid()).substr(1, 8);
  std::string temp = JoinPath(ExtractFileDir(to), "." + ExtractFileName(to) + "." + hex + ".tmp");
  TFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return errno;
  int err = CopyFileData(in.Get(), out.Get(), static_cast<std::uint64_t>(st.st_size));
  if (!err) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::fchmod(out.Get(), st.st_mode & 07777);
    ::futimens(out.Get(), times);
    if (::fsync(out.Get()) != 0) err = errno;
  }
  if (int closeErr = out.Close(); !err) err = closeErr;
  if (!err) err = RenameNoReplace(temp, to);
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  in.Close();
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

int MoveFileNoReplace(const std::string& from, const std::string& to) {
  int err = RenameNoReplace(from, to);
  if (err == EXDEV) return MoveAcrossVolumes(from, to);
  return err;
}

}  // namespace platform
