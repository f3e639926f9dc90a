// The mount table (mountinfo) and the UNC form of paths on shares. Input: the table text, NUL, a
// path. Every mount point read is absolute without a trailing "/"; a path either stays its
// resolved local path or becomes "\\server\share..." without any "/", ending in the path's own
// last name when the path lies below its mount point.
#include "FuzzCheck.h"
#include "platform/FileSystem.h"
#include "platform/NetworkPath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 2);
  const auto mounts = platform::ParseMountTable(parts[0]);
  for (const auto& m : mounts) {
    fuzz::Check(!m.MountPoint.empty() && m.MountPoint[0] == '/', "a mount point is absolute");
    fuzz::Check(m.MountPoint == "/" || m.MountPoint.back() != '/', "a mount point has no trailing \"/\"");
  }
  if (parts[1].find('\0') != std::string::npos) return 0;
  const std::string unc = platform::UncFileName(parts[1], mounts);
  const std::string resolved = platform::ResolvedPath(parts[1]);
  if (unc.rfind("\\\\", 0) == 0) {
    fuzz::Check(unc.find('/') == std::string::npos && unc.size() > 2 && unc[2] != '\\',
                "a UNC path names a server and holds no \"/\"");
    const std::string name = platform::ExtractFileName(resolved);
    bool isMountPoint = false;
    for (const auto& m : mounts) isMountPoint = isMountPoint || m.MountPoint == resolved;
    if (!isMountPoint && !name.empty() && name.find('\\') == std::string::npos)
      fuzz::Check(unc.size() > name.size() && unc.compare(unc.size() - name.size() - 1, std::string::npos, "\\" + name) == 0,
                  "a UNC path ends in the path's own name");
  } else {
    fuzz::Check(unc == resolved, "any other path stays its resolved local path");
  }
  return 0;
}
