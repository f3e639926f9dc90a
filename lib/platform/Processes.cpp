#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "FileContent.h"
#include "FileSystem.h"

namespace platform {
namespace {

// The link's target, or "" when it cannot be read.
std::string ReadLink(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= 65536) return "";
    target.resize(target.size() * 2);
  }
}

// A decimal process id, or 0 for any other entry name.
pid_t ParsePid(const char* name) {
  if (!*name) return 0;
  long long value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) return 0;
  }
  return static_cast<pid_t>(value);
}

}  // namespace

std::string ProcessExeName(const std::string& procRoot, pid_t processId) {
  const std::string folder = JoinPath(procRoot, std::to_string(processId));
  std::string exe = ReadLink(JoinPath(folder, "exe"));
  if (!exe.empty()) {
    // The kernel marks a program file replaced or removed since the start; the name stays.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return ExtractFileName(exe);
  }
  TFd fd(::open(JoinPath(folder, "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  std::string cmdline;
  if (!fd || !ReadAll(fd.Get(), cmdline)) return "";
  return ExtractFileName(cmdline.c_str());  // up to the first NUL: the first argument
}

std::vector<TProcessEntry> ProcessSnapshot(const std::string& procRoot) {
  std::vector<TProcessEntry> entries;
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = ParsePid(entry->d_name);
    if (pid > 0) entries.push_back({pid, ProcessExeName(procRoot, pid)});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace platform
