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
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLowerAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string ResolvedFolder(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return platform::ExpandFileName(path);
  fs::path canonical = fs::weakly_canonical(p, ec);
  std::string s = (ec ? p.lexically_normal() : canonical.lexically_normal()).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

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

bool IsSameOrAbove(const std::string& folder, const std::string& other) {
  const std::string a = ResolvedFolder(folder), b = ResolvedFolder(other);
  if (a == b) return true;
  const std::string prefix = a == "/" ? a : a + "/";
  return b.compare(0, prefix.size(), prefix) == 0;
}

std::string WorkFolderConflict(const std::string& folder, const std::vector<TProtectedFolder>& protectedFolders) {
  if (IsFileSystemRoot(folder)) return "it is a file-system root";
  for (const auto& [what, path] : protectedFolders) {
    if (platform::IsBlank(path)) continue;
    if (ResolvedFolder(folder) == ResolvedFolder(path)) return "it is " + what;
    if (IsSameOrAbove(folder, path)) return what + " lies in it";
  }
  return "";
}

bool IsOwnTemporaryFileName(const std::string& name, const std::string& finalExtension) {
  static const std::string kTmp = ".tmp";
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
         platform::SameText(finalName.substr(finalName.size() - finalExtension.size()), finalExtension);
}

std::vector<std::string> RemoveOwnTemporaryFiles(const std::string& folder, const std::string& finalExtension) {
  std::vector<std::string> removed;
  std::vector<platform::TDirEntry> entries;
  if (platform::IsBlank(folder) || !platform::ListDirectory(folder, entries)) return removed;
  const platform::TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return removed;
  for (const auto& entry : entries) {
    if (!IsOwnTemporaryFileName(entry.Name, finalExtension)) continue;
    struct stat st;
    if (::fstatat(dir.Get(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir.Get(), entry.Name.c_str(), 0) == 0) removed.push_back(platform::JoinPath(folder, entry.Name));
  }
  return removed;
}

}  // namespace varnor
