#include "DrivePath.h"

#include <cstdlib>

namespace platform {

std::string DrivesRoot() {
  const char* env = std::getenv("VARNOR_DRIVES");
  std::string root = env && *env ? env : "/var/lib/varnor/drives";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string LocalPath(std::string_view path) {
  std::string rest(path);
  for (char& c : rest)
    if (c == '\\') c = '/';
  bool letter = !rest.empty() && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (!letter || rest.size() < 2 || rest[1] != ':') return rest;
  char drive = static_cast<char>(rest[0] | 0x20);
  std::string tail = rest.substr(2);
  std::string out = DrivesRoot() + "/" + drive;
  if (tail.empty()) return out;
  if (tail[0] != '/') out += '/';  // "C:foo" is taken as "C:\foo"
  return out + tail;
}

}  // namespace platform
