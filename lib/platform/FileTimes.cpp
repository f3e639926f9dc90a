#include "FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

SystemTime ToSystemTime(const struct statx_timestamp& t) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

bool GetFileTimesUtc(const std::string& path, TFileTimes& times) {
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME, &stx) != 0) return false;
  times.LastAccess = ToSystemTime(stx.stx_atime);
  times.LastWrite = ToSystemTime(stx.stx_mtime);
  times.Created = (stx.stx_mask & STATX_BTIME) ? ToSystemTime(stx.stx_btime) : times.LastWrite;
  return true;
}

}  // namespace platform
