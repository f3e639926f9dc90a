#include "FolderGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/DrivePath.h"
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
  return p.parent_path().string() == drives && name.size() == 1 &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

namespace {

// IsSameOrAbove on folders already resolved.
bool ResolvedSameOrAbove(const std::string& a, const std::string& b) {
  if (a == b) return true;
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
    if (ResolvedSameOrAbove(resolved, other)) return what + " lies in it";
  }
  return "";
}

}  // namespace varnor
