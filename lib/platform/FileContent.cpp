/*
 * Reads whole files, compares two files byte by byte, and writes whole files by filling a
 * temporary file in the target's folder and renaming it over the target. TReplacingFile holds that
 * temporary file's name and descriptor: Write and Sync fill it, then one of the three commits goes
 * through CommitAs, which closes the descriptor and renames. FFd of -1 marks the descriptor
 * closed, so any call after a commit or a failure raises EBADF. FCommitted tells the destructor
 * whether the temporary file is still its to remove.
 */
#include "FileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "Exception.h"
#include "FileSystem.h"
#include "Format.h"
#include "MoveFile.h"

namespace platform {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& fileName, int code) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, SysErrorMessage(code)}), code);
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int code) {
  throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, SysErrorMessage(code)}), code);
}

// Ten characters, each one of 36 digits; the engine is per thread, so threads never share its
// state.
std::string RandomPart() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s(10, '0');
  for (char& c : s) c = kDigits[engine() % 36];
  return s;
}

}  // namespace

// A write that takes zero bytes ends the loop with false, so a file that takes nothing more cannot
// spin it forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool SameFileContent(const std::string& a, const std::string& b) {
  auto open = [](const std::string& path, struct stat& st) {
    // O_NONBLOCK keeps a FIFO in the file's place from holding the open, and O_NOFOLLOW refuses a
    // symbolic link.
    TFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Close();
    return fd;
  };
  struct stat sa, sb;
  const TFd fa = open(a, sa), fb = open(b, sb);
  // Sizes are compared first, so files of different sizes are never read.
  if (!fa || !fb || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(1048576), bb(ba.size());
  // The loop runs to the size seen at open; a file that shrank meanwhile makes pread return 0 and
  // the answer false.
  for (off_t offset = 0; offset < sa.st_size;) {
    const ssize_t na = ::pread(fa.Get(), ba.data(), ba.size(), offset);
    if (na < 0 && errno == EINTR) continue;
    if (na <= 0) return false;
    // pread may return fewer bytes than asked, so b is read until it has as many bytes as a's
    // block. Example: na = 1048576 and the first nb = 524288, so the next read asks for the other
    // 524288 at offset + 524288.
    for (ssize_t got = 0; got < na;) {
      const ssize_t nb = ::pread(fb.Get(), bb.data() + got, static_cast<std::size_t>(na - got), offset + got);
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return false;
      got += nb;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    offset += na;
  }
  return true;
}

TFd OpenRegularFile(const std::string& fileName, int flags, int& error, struct stat* opened) {
  // O_RDONLY is always part of the open; `flags` can only add to it.
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
  if (!fd) {
    error = errno;
    return fd;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    error = errno;
    fd.Close();
  } else if (!S_ISREG(st.st_mode)) {
    // A folder gets EISDIR; a FIFO, device or socket gets kNotRegularFile, which OpenErrorReason
    // words as "Not a regular file".
    error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    fd.Close();
  } else if (opened) {
    *opened = st;
  }
  return fd;
}

std::string OpenErrorReason(int code) {
  return code == kNotRegularFile ? std::string("Not a regular file") : SysErrorMessage(code);
}

std::optional<std::string> ReadFileBytes(const std::string& fileName) {
  // Reading leaves the access time alone where we may ask for that, as the lock files' age is
  // judged by it; others' files are read the plain way.
  int error = 0;
  TFd fd = OpenRegularFile(fileName, O_NOATIME, error);
  // O_NOATIME is refused with EPERM for a file the process may not ask it for, and the file is
  // then opened again without it.
  if (!fd && error == EPERM) fd = OpenRegularFile(fileName, 0, error);
  if (!fd) {
    if (error == ENOENT) return std::nullopt;
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, OpenErrorReason(error)}), error);
  }
  std::string bytes;
  if (!ReadAll(fd.Get(), bytes)) RaiseOpenError(fileName, errno);
  return bytes;
}

TReplacingFile::TReplacingFile(const std::string& fileName) : FFileName(fileName) {
  namespace fs = std::filesystem;
  const fs::path target(fileName);
  // A bare name such as "a.ini" puts the temporary file in ".", beside the target.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();

  struct stat existing {};
  // The target is looked at before the temporary file is made, so its permission bits can be
  // copied.
  const bool replacing = ::stat(fileName.c_str(), &existing) == 0;
  // O_EXCL never reuses an existing name. EEXIST draws another random part, up to 100 tries; any
  // other error raises at once.
  for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
    FTemp = (folder / TemporaryFileName(folder.string(), name, RandomPart())).string();
    FFd = ::open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0 && errno != EEXIST) RaiseCreateError(fileName, errno);
  }
  if (FFd < 0) RaiseCreateError(fileName, EEXIST);
  // Only the permission bits are copied; if fchmod fails, Fail removes the temporary file and
  // raises.
  if (replacing && ::fchmod(FFd, existing.st_mode & 07777) != 0) Fail(errno);
}

TReplacingFile::~TReplacingFile() {
  if (FFd >= 0) ::close(FFd);
  if (!FCommitted) ::unlink(FTemp.c_str());
}

void TReplacingFile::Fail(int code) {
  ::close(FFd);
  FFd = -1;
  ::unlink(FTemp.c_str());
  // This keeps the destructor from unlinking the already removed name again.
  FCommitted = true;  // nothing left to remove
  RaiseCreateError(FFileName, code);
}

void TReplacingFile::Write(std::string_view bytes) {
  if (FFd < 0) RaiseCreateError(FFileName, EBADF);
  // Clearing the flag makes a later syncing commit sync the new bytes.
  FSynced = false;
  if (!WriteAll(FFd, bytes)) Fail(errno);
}

void TReplacingFile::Sync() {
  if (FFd < 0) RaiseCreateError(FFileName, EBADF);
  if (::fsync(FFd) != 0) Fail(errno);
  FSynced = true;
}

bool TReplacingFile::CommitIfAbsent() { return CommitAs(true, TCommitMode::IfAbsent); }

void TReplacingFile::Commit(bool sync) { CommitAs(sync, TCommitMode::Replace); }

bool TReplacingFile::CommitOverExisting(bool sync) { return CommitAs(sync, TCommitMode::OverExisting); }

bool TReplacingFile::CommitAs(bool sync, TCommitMode mode) {
  if (FFd < 0) RaiseCreateError(FFileName, EBADF);
  // The fsync is skipped when Sync ran and nothing was written after it.
  if (sync && !FSynced && ::fsync(FFd) != 0) Fail(errno);
  const int fd = FFd;
  // FFd is cleared before close, so neither the destructor nor a second commit closes the same
  // descriptor again.
  FFd = -1;
  int code = ::close(fd) != 0 ? errno : 0;
  bool placed = true;
  const auto unsupported = [](int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; };
  if (code == 0 && mode == TCommitMode::OverExisting) {
    // Exchanged: the temporary name now holds the old content, which goes.
    if (::renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FFileName.c_str(), RENAME_EXCHANGE) == 0) {
      FCommitted = true;
      ::unlink(FTemp.c_str());
      return true;
    }
    const int error = errno;
    // ENOENT while the temporary file still exists means the target is gone: the result is false
    // and the temporary file is removed below.
    if (error == ENOENT && ::access(FTemp.c_str(), F_OK) == 0) {
      placed = false;  // the file is gone
    } else if (!unsupported(error)) {
      code = error;
    } else if (::rename(FTemp.c_str(), FFileName.c_str()) != 0) {
      code = errno;
    }
  } else if (code == 0 && mode == TCommitMode::IfAbsent) {
    if (::renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FFileName.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      // Both cases give false; the unlink below removes the temporary file.
      if (error == EEXIST || unsupported(error))
        placed = false;  // a file of that name is there, or no such rename here
      else
        code = error;
    }
  } else if (code == 0 && ::rename(FTemp.c_str(), FFileName.c_str()) != 0) {
    code = errno;
  }
  FCommitted = true;
  // After a failure or a refused placement the temporary file goes; after success it is the target
  // and stays.
  if (code != 0 || !placed) ::unlink(FTemp.c_str());
  if (code != 0) RaiseCreateError(FFileName, code);
  return placed;
}

void WriteFileReplacing(const std::string& fileName, std::string_view bytes, bool sync) {
  TReplacingFile file(fileName);
  file.Write(bytes);
  file.Commit(sync);
}

bool WriteExistingFileReplacing(const std::string& fileName, std::string_view bytes, bool sync) {
  TReplacingFile file(fileName);
  file.Write(bytes);
  return file.CommitOverExisting(sync);
}

void WriteFileReplacingOrInPlace(const std::string& fileName, std::string_view bytes) {
  try {
    WriteFileReplacing(fileName, bytes);
    return;
  } catch (const EFCreateError&) {
    const std::filesystem::path target(fileName);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // Only a folder that takes no new file, beside a file we may write, is written around.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) throw;
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw;
    int code = 0;
    // The file is written from its start and cut to the new length: 100 old bytes overwritten by
    // 60 new ones leave a 60-byte file.
    if (::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, bytes) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
      code = errno;
    // A close error is reported only when no earlier step failed.
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) RaiseCreateError(fileName, code);
  }
}

}  // namespace platform
