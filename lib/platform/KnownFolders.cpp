#include "KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "FileSystem.h"

namespace platform {
namespace {

// The variable's value when it names an absolute path; the base-directory rules ignore others.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string LocalAppDataFolder() {
  if (auto data = AbsoluteEnv("XDG_DATA_HOME"); !data.empty()) return data;
  return JoinPath(HomeFolder(), ".local/share");
}

std::string ConfigHomeFolder() {
  if (auto config = AbsoluteEnv("XDG_CONFIG_HOME"); !config.empty()) return config;
  return JoinPath(HomeFolder(), ".config");
}

}  // namespace platform
