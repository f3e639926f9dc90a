/*
 * Finds the account's home, data, configuration and download folders. Environment variables come
 * first, then the user database or fixed places below the home. DownloadsFolder reads
 * user-dirs.dirs from the configuration folder, and UserDirFromText splits it into lines for
 * LineValue, which parses KEY="..." and expands a leading $HOME. Nothing is cached.
 */
#include "KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "FileContent.h"
#include "FileSystem.h"

namespace platform {
namespace {

// The variable's value when it names an absolute path; the base-directory rules ignore others.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : std::string();
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

// The value of one line "KEY=\"...\"" for `key`, when the line is one of that form.
std::optional<std::string> LineValue(std::string_view line, std::string_view key, const std::string& home) {
  std::size_t i = 0;
  while (i < line.size() && IsBlankChar(line[i])) ++i;
  if (line.substr(i, key.size()) != key) return std::nullopt;
  i += key.size();
  while (i < line.size() && IsBlankChar(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && IsBlankChar(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;
  std::string value;
  bool closed = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;
  std::string folder;
  if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
    folder = home + value.substr(5);
  else if (!value.empty() && value[0] == '/')
    folder = value;
  else
    return std::nullopt;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // An empty HOME counts as unset. When sysconf gives no size, a 16384-byte buffer is used for the
  // effective user's entry.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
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

std::string UserDirFromText(std::string_view text, std::string_view key, const std::string& home) {
  std::string result;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    // A CR LF pair leaves an empty line between the two characters, which LineValue rejects.
    // Because result is overwritten on each match, the last valid line wins.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto value = LineValue(line, key, home)) result = *value;
  }
  return result;
}

std::string DownloadsFolder() {
  const std::string home = HomeFolder();
  const std::string config = ConfigHomeFolder();
  std::string folder;
  try {
    if (auto bytes = ReadFileBytes(config + "/user-dirs.dirs")) folder = UserDirFromText(*bytes, "XDG_DOWNLOAD_DIR", home);
  } catch (const std::exception&) {
    // An unreadable file counts as none.
  }
  // A home of "/" gives "/Downloads" rather than "//Downloads".
  return folder.empty() ? (home == "/" ? "" : home) + "/Downloads" : folder;
}

}  // namespace platform
