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

// The rest of `path` below `mountPoint` ("" for the mount point itself), or false when the path
// does not lie there.
bool Below(const std::string& path, const std::string& mountPoint, std::string& rest) {
  if (mountPoint == "/") {
    rest = path.substr(1);
    return path[0] == '/';
  }
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  if (path.size() == mountPoint.size()) {
    rest.clear();
    return true;
  }
  if (path[mountPoint.size()] != '/') return false;
  rest = path.substr(mountPoint.size() + 1);
  return true;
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
    std::size_t p = 0;
    while (p < line.size() && fields.size() < 3) {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      const std::size_t q = p;
      while (p < line.size() && line[p] != ' ' && line[p] != '\t') ++p;
      if (p > q) fields.push_back(line.substr(q, p - q));
    }
    if (fields.size() < 3) continue;
    TMountEntry entry{Unescape(fields[0]), Unescape(fields[1]), Unescape(fields[2])};
    while (entry.MountPoint.size() > 1 && entry.MountPoint.back() == '/') entry.MountPoint.pop_back();
    if (entry.MountPoint.empty() || entry.MountPoint[0] != '/') continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string UncFileName(std::string_view path, const std::vector<TMountEntry>& mounts) {
  const std::string full = ExpandFileName(path);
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
  if (!holder || !IsShareType(holder->Type)) return full;
  std::string share = Backslashed(holder->Source);
  if (share.size() < 3 || share.compare(0, 2, "\\\\") != 0 || share[2] == '\\') return full;
  while (share.back() == '\\') share.pop_back();
  return holderRest.empty() ? share : share + "\\" + Backslashed(holderRest);
}

std::string UncFileName(std::string_view path) {
  const char* env = std::getenv("VARNOR_MOUNT_TABLE");
  const std::string table = env && *env ? env : "/proc/self/mounts";
  std::optional<std::string> text;
  try {
    text = ReadFileBytes(table);
  } catch (const std::exception&) {
    // Without a readable table no path is known to lie on a share.
  }
  return UncFileName(path, text ? ParseMountTable(*text) : std::vector<TMountEntry>{});
}

}  // namespace platform
