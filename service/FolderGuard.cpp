/*
 * Checks which folders housekeeping may use and deletes folder trees. Paths are first resolved by
 * ResolvedFolder and then compared as strings. A folder is "above" another only at a "/" boundary.
 * WorkFolderConflict rejects roots and any folder that is, or contains, a protected one, reporting
 * the first match. DeleteTreeAt works through open folder descriptors and recurses into subfolders
 * without following links.
 */
#include "FolderGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/TextCase.h"

namespace fs = std::filesystem;

namespace varnor {

std::string ResolvedFolder(const std::string& path) { return platform::ResolvedPath(path); }

bool IsFileSystemRoot(const std::string& path) {
  const std::string resolved = ResolvedFolder(path);
  if (resolved == "/") return true;
  const std::string drives = ResolvedFolder(platform::DrivesRoot());
  if (resolved == drives) return true;
  const fs::path p(resolved);
  const std::string name = p.filename().string();
  // A drive folder is a single letter directly below the drives folder.
  return p.parent_path().string() == drives && name.size() == 1 &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

namespace {

// IsSameOrAbove on folders already resolved.
bool ResolvedSameOrAbove(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // The added "/" keeps "/data" from counting as above "/database"; "/" already ends with one.
  const std::string prefix = a == "/" ? a : a + "/";
  return b.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsSameOrAbove(const std::string& folder, const std::string& other) {
  return ResolvedSameOrAbove(ResolvedFolder(folder), ResolvedFolder(other));
}

std::string WorkFolderConflict(const std::string& folder, const std::vector<TProtectedFolder>& protectedFolders) {
  if (IsFileSystemRoot(folder)) return "it is a file-system root";
  const std::string resolved = ResolvedFolder(folder);
  for (const auto& [what, path] : protectedFolders) {
    if (platform::IsBlank(path)) continue;
    const std::string other = ResolvedFolder(path);
    if (resolved == other) return "it is " + what;
    // The protected folder lies below the candidate.
    if (ResolvedSameOrAbove(resolved, other)) return what + " lies in it";
  }
  return "";
}

namespace {

struct TDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

void DeleteTreeAt(int parentFd, const std::string& name) {
  platform::TFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) platform::RaiseLastOSError();
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it gets and closedir closes it, so a copy is listed
    // while fd stays open for fstatat and unlinkat.
    const int listFd = ::dup(fd.Get());
    if (listFd < 0) platform::RaiseLastOSError();
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(listFd));
    if (!dir) {
      const int err = errno;
      ::close(listFd);
      platform::RaiseLastOSError(err);
    }
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    while (dirent* d = ::readdir(dir.get())) {
      const std::string_view n = d->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) platform::RaiseLastOSError();
  }
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(fd.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry gone since the listing is skipped.
      if (errno == ENOENT) continue;
      platform::RaiseLastOSError();
    }
    if (S_ISDIR(st.st_mode)) {
      // AT_SYMLINK_NOFOLLOW makes a link to a folder show as a link, so it is unlinked, not
      // entered.
      DeleteTreeAt(fd.Get(), n);
    } else if (::unlinkat(fd.Get(), n.c_str(), 0) != 0 && errno != ENOENT) {
      platform::RaiseLastOSError();
    }
  }
  // The folder's own descriptor is closed before the folder is removed.
  fd = platform::TFd();
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) platform::RaiseLastOSError();
}

void DeleteTree(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const platform::TFd parent(::open(platform::ExtractFileDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) platform::RaiseLastOSError();
  DeleteTreeAt(parent.Get(), platform::ExtractFileName(path));
}

}  // namespace varnor
