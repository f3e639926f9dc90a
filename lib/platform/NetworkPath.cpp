#include "NetworkPath.h"

#include <cstdlib>
#include <optional>

#include "FileContent.h"
#include "FileSystem.h"

namespace platform {
namespace {

// Undoes the octal escapes of the mount table ("\040" is a blank).
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsShareType(const std::string& type) { return type == "cifs" || type == "smb3" || type == "smbfs"; }

// The rest of `path` below `folder` ("" for the folder itself), or false when the path does not
// lie there. Both are absolute, without a trailing "/" (except "/").
bool Below(const std::string& path, const std::string& folder, std::string& rest) {
  if (folder == "/") {
    rest = path.substr(1);
    return path[0] == '/';
  }
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) {
    rest.clear();
    return true;
  }
  if (path[folder.size()] != '/') return false;
  rest = path.substr(folder.size() + 1);
  return true;
}

// "a", "b" and "c" joined by single "/" (empty parts and stray "/" left out).
std::string JoinParts(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && part[i] == '/') ++i;
      const std::size_t start = i;
      while (i < part.size() && part[i] != '/') ++i;
      if (i > start) out += (out.empty() ? "" : "/") + std::string(part.substr(start, i - start));
    }
  }
  return out;
}

// A share's source "//server/share[/folder...]" taken apart: "\\server\share" and the folder
// ("" for none). False for any other source.
bool SplitShare(const std::string& source, std::string& share, std::string& folder) {
  std::string s = source;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() < 3 || s.compare(0, 2, "//") != 0 || s[2] == '/') return false;
  const std::size_t serverEnd = s.find('/', 2);
  if (serverEnd == std::string::npos || serverEnd + 1 >= s.size() || s[serverEnd + 1] == '/') return false;
  const std::size_t shareEnd = s.find('/', serverEnd + 1);
  share = "\\\\" + s.substr(2, serverEnd - 2) + "\\" + s.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  folder = shareEnd == std::string::npos ? std::string() : JoinParts({std::string_view(s).substr(shareEnd)});
  return true;
}

// The folder of the share at the root of the mount's file system. A mount of the same file
// system whose root is "/" tells it; without one, a root that begins with the source's folder
// counts from the share itself (the file system is the whole share), any other from that folder.
std::string FileSystemFolder(const TMountEntry& mount, const std::string& share, const std::string& folder,
                             const std::vector<TMountEntry>& mounts) {
  for (const auto& m : mounts) {
    std::string otherShare, otherFolder;
    if (m.Device == mount.Device && m.Root == "/" && IsShareType(m.Type) && SplitShare(m.Source, otherShare, otherFolder) &&
        otherShare == share)
      return otherFolder;
  }
  const std::string root = JoinParts({mount.Root});
  std::string rest;
  if (!folder.empty() && Below("/" + root, "/" + folder, rest)) return "";
  return folder;
}

std::string Backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

std::vector<TMountEntry> ParseMountTable(std::string_view text) {
  std::vector<TMountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> fields;
    for (std::size_t p = 0; p < line.size();) {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      const std::size_t q = p;
      while (p < line.size() && line[p] != ' ' && line[p] != '\t') ++p;
      if (p > q) fields.push_back(line.substr(q, p - q));
    }
    // Six fixed fields, optional ones up to "-", then the type and the source.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) continue;
    TMountEntry entry{std::string(fields[2]), Unescape(fields[3]), Unescape(fields[4]), Unescape(fields[dash + 1]),
                      Unescape(fields[dash + 2])};
    while (entry.MountPoint.size() > 1 && entry.MountPoint.back() == '/') entry.MountPoint.pop_back();
    if (entry.MountPoint.empty() || entry.MountPoint[0] != '/') continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string UncFileName(std::string_view path, const std::vector<TMountEntry>& mounts) {
  const std::string full = ResolvedPath(path);
  if (full.empty() || full[0] != '/') return full;
  const TMountEntry* holder = nullptr;
  std::string holderRest;
  for (const auto& m : mounts) {
    std::string rest;
    // A later mount on the same point covers an earlier one.
    if (Below(full, m.MountPoint, rest) && (!holder || m.MountPoint.size() >= holder->MountPoint.size())) {
      holder = &m;
      holderRest = rest;
    }
  }
  std::string share, folder;
  if (!holder || !IsShareType(holder->Type) || !SplitShare(holder->Source, share, folder)) return full;
  const std::string inside = JoinParts({FileSystemFolder(*holder, share, folder, mounts), holder->Root, holderRest});
  return inside.empty() ? share : share + "\\" + Backslashed(inside);
}

std::string UncFileName(std::string_view path) {
  const char* env = std::getenv("VARNOR_MOUNT_TABLE");
  const std::string table = env && *env ? env : "/proc/self/mountinfo";
  std::optional<std::string> text;
  try {
    text = ReadFileBytes(table);
  } catch (const std::exception&) {
    // Without a readable table no path is known to lie on a share.
  }
  return UncFileName(path, text ? ParseMountTable(*text) : std::vector<TMountEntry>{});
}

}  // namespace platform
