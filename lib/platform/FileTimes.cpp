/*
 * Reads a file's access, write and birth times with one statx call, converting each timestamp to
 * SystemTime, and uses the write time when the file system returns no birth time.
 */
#include "FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

SystemTime ToSystemTime(const struct statx_timestamp& t) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

bool ReadTimes(int folderFd, const std::string& path, int flags, TFileTimes& times) {
  struct statx stx;
  // stx_mask tells which of the requested times were filled in, so the birth time is used only
  // when its bit is set.
  if (::statx(folderFd, path.c_str(), flags, STATX_BTIME | STATX_ATIME | STATX_MTIME, &stx) != 0) return false;
  times.LastAccess = ToSystemTime(stx.stx_atime);
  times.LastWrite = ToSystemTime(stx.stx_mtime);
  times.Created = (stx.stx_mask & STATX_BTIME) ? ToSystemTime(stx.stx_btime) : times.LastWrite;
  return true;
}

}  // namespace

// AT_FDCWD resolves a relative path against the current folder, and flags 0 follow links.
bool GetFileTimesUtc(const std::string& path, TFileTimes& times) { return ReadTimes(AT_FDCWD, path, 0, times); }

bool GetEntryTimesUtc(int folderFd, const std::string& name, TFileTimes& times) {
  return ReadTimes(folderFd, name, AT_SYMLINK_NOFOLLOW, times);
}

}  // namespace platform
