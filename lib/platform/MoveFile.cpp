/*
 * Moves a file without ever replacing an existing target. It uses a no-replace rename, or a hard
 * link plus unlink. Across file systems it copies into a hidden temporary file beside the target,
 * syncs it, renames it into place, syncs the folder and then removes the source. TemporaryFileName
 * builds those ".<name>.<random>.tmp" names within the folder's name-length limit, and
 * IsTemporaryFileName and RemoveTemporaryFiles find and delete leftovers. Results are errno
 * values, with 0 for success.
 */
#include "MoveFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "FileBusy.h"
#include "FileCopy.h"
#include "FileSystem.h"
#include "Guid.h"
#include "Text.h"
#include "TextCase.h"

namespace platform {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLowerAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// EINVAL or ENOSYS means the flag is unsupported. When link fails with EPERM (no hard links), the
// rename's own error is reported.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EPERM ? err : errno;
  ::unlink(from.c_str());
  return 0;
}

constexpr std::uint64_t kWriteBehindBytes = 8 * kCopyBlockSize;

int SyncFolder(const std::string& folder) {
  const TFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return ::fsync(dir.Get()) == 0 ? 0 : errno;
}

// A symbolic link (ELOOP under O_NOFOLLOW) or a non-regular source yields EXDEV, the same error as
// the failed rename. O_NONBLOCK keeps a FIFO from blocking the open.
int MoveAcrossVolumes(const std::string& from, const std::string& to, const TMoveOptions& options) {
  TFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return errno == ELOOP ? EXDEV : errno;
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EXDEV;
  if (PathExists(to)) return EEXIST;

  const std::string folder = ExtractFileDir(to);
  const std::string temp =
      JoinPath(folder, TemporaryFileName(folder, ExtractFileName(to), GUIDToString(NewGuid()).substr(1, 8)));
  TFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return errno;
  // The copied bytes start on their way to the disk while the copy goes on, so the sync below
  // waits for little more than the last of them.
  std::uint64_t written = 0;
  // Each time at least kWriteBehindBytes have been copied since the last flush, that range is
  // handed to writeback without waiting.
  const TCopyProgress progress = [&](std::uint64_t copied) {
    if (copied - written >= kWriteBehindBytes) {
      ::sync_file_range(out.Get(), static_cast<off_t>(written), static_cast<off_t>(copied - written),
                        SYNC_FILE_RANGE_WRITE);
      written = copied;
    }
    if (options.OnCopied) options.OnCopied(copied, temp);
  };
  int err = CopyFileData(in.Get(), out.Get(), static_cast<std::uint64_t>(st.st_size), progress);
  if (!err) {
    // fchmod runs again because the umask may have narrowed the mode given at creation.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::fchmod(out.Get(), st.st_mode & 07777);
    ::futimens(out.Get(), times);
    if (::fsync(out.Get()) != 0) err = errno;
  }
  if (int closeErr = out.Close(); !err) err = closeErr;
  if (!err) err = RenameNoReplace(temp, to);
  // On any failure the temporary file is removed and the source is left untouched.
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  // The new name must be on disk before the source goes: after a power cut the copy must not be
  // left only under its temporary name, which the next start sweeps away.
  if (int syncErr = SyncFolder(ExtractFileDir(to))) return syncErr;
  in.Close();
  // The target is complete by now, so a source that cannot be removed is an error only when
  // SourceMustGo is set.
  if (::unlink(from.c_str()) != 0 && options.SourceMustGo) return errno;
  return 0;
}

}  // namespace

int MoveFileNoReplace(const std::string& from, const std::string& to) { return MoveFileNoReplace(from, to, {}); }

int MoveFileNoReplace(const std::string& from, const std::string& to, const TMoveOptions& options) {
  int err = RenameNoReplace(from, to);
  if (err == EXDEV) return MoveAcrossVolumes(from, to, options);
  return err;
}

std::string TemporaryFileName(const std::string& folder, const std::string& finalName, const std::string& randomPart) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t wrapping = 1 + 1 + randomPart.size() + 4;  // ".", ".<random>", ".tmp"
  // With NAME_MAX 255 and an 8-character random part, wrapping is 14 and room is 241. A
  // 300-character name ending ".pdf" keeps its first 237 characters plus ".pdf". An extension that
  // leaves no room is cut with the rest. The max keeps room at least 1.
  const std::size_t room = std::max<std::size_t>(limit > 0 ? static_cast<std::size_t>(limit) : 255, wrapping + 1) - wrapping;
  std::string name = finalName;
  if (name.size() > room) {
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    name = extension.size() < room ? CutAtCharacter(name.substr(0, name.size() - extension.size()), room - extension.size()) +
                                         extension
                                   : CutAtCharacter(name, room);
  }
  return "." + name + "." + randomPart + ".tmp";
}

bool IsTemporaryFileName(const std::string& name, const std::string& finalExtension) {
  static const std::string kTmp = ".tmp";
  // The shortest accepted name is 15 characters: dot, one-character name, dot, 8 random
  // characters, ".tmp". For example, ".a.pdf.0f3c9a21.tmp" with ".pdf" matches, but
  // ".pdf.0f3c9a21.tmp" does not, because the final name must be longer than the extension.
  if (name.size() < 1 + 1 + 1 + 8 + kTmp.size() || name[0] != '.') return false;
  if (name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0) return false;
  const std::string rest = name.substr(1, name.size() - 1 - kTmp.size());  // final name "." random part
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string random = rest.substr(dot + 1), finalName = rest.substr(0, dot);
  bool ok = false;
  if (random.size() == 8) {
    ok = true;
    for (char c : random) ok = ok && IsHex(c);
  }
  if (!ok && random.size() == 10) {
    ok = true;
    for (char c : random) ok = ok && IsLowerAlnum(c);
  }
  if (!ok) return false;
  if (finalExtension.empty()) return true;
  return finalName.size() > finalExtension.size() &&
         SameText(finalName.substr(finalName.size() - finalExtension.size()), finalExtension);
}

// Works through a descriptor of the folder. Only regular files are removed, and links are not
// followed. With skipOpen, files open in any process are kept. Returns the full paths removed.
std::vector<std::string> RemoveTemporaryFiles(const std::string& folder, const std::string& finalExtension,
                                              bool skipOpen) {
  std::vector<std::string> removed;
  std::vector<TDirEntry> entries;
  if (IsBlank(folder) || !ListDirectory(folder, entries)) return removed;
  const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return removed;
  for (const auto& entry : entries) {
    if (!IsTemporaryFileName(entry.Name, finalExtension)) continue;
    struct stat st;
    if (::fstatat(dir.Get(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (skipOpen && IsFileOpenAnywhere(st.st_dev, st.st_ino)) continue;
    if (::unlinkat(dir.Get(), entry.Name.c_str(), 0) == 0) removed.push_back(JoinPath(folder, entry.Name));
  }
  return removed;
}

}  // namespace platform
