#include "FileCopy.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

int CopyByReadWrite(int in, int out, std::uint64_t offset, std::uint64_t size, const TCopyProgress& progress) {
  std::unique_ptr<char[]> buffer(new char[kCopyBlockSize]);
  while (offset < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, size - offset));
    ssize_t got = ::pread(in, buffer.get(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return ENODATA;
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::pwrite(out, buffer.get() + done, static_cast<std::size_t>(got - done),
                           static_cast<off_t>(offset + static_cast<std::uint64_t>(done)));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
    offset += static_cast<std::uint64_t>(got);
    if (progress) progress(offset);
  }
  return 0;
}

// The kernel copies from the source's pages into the target's without our buffer, where it
// cannot copy in place (between two file systems).
int CopyBySendfile(int in, int out, std::uint64_t offset, std::uint64_t size, const TCopyProgress& progress) {
  if (::lseek(out, static_cast<off_t>(offset), SEEK_SET) < 0) return CopyByReadWrite(in, out, offset, size, progress);
  off_t inOff = static_cast<off_t>(offset);
  while (static_cast<std::uint64_t>(inOff) < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, size - static_cast<std::uint64_t>(inOff)));
    const ssize_t n = ::sendfile(out, in, &inOff, want);
    if (n > 0) {
      if (progress) progress(static_cast<std::uint64_t>(inOff));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return CopyByReadWrite(in, out, static_cast<std::uint64_t>(inOff), size, progress);
    return errno;
  }
  return 0;
}

}  // namespace

int CopyFileData(int in, int out, std::uint64_t size, const TCopyProgress& progress) {
  loff_t inOff = 0, outOff = 0;
  while (static_cast<std::uint64_t>(inOff) < size) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, size - static_cast<std::uint64_t>(inOff)));
    ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
    if (n > 0) {
      if (progress) progress(static_cast<std::uint64_t>(inOff));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing copied: an end of file, or file systems the kernel cannot copy between in place.
    // The copy goes on through the kernel's page copy, and at last by reading and writing, which
    // also tells a real end of file from the rest.
    if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF)
      return CopyBySendfile(in, out, static_cast<std::uint64_t>(inOff), size, progress);
    return errno;
  }
  return 0;
}

}  // namespace platform
