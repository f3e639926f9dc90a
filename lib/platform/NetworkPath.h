// Paths on network shares in the form another machine understands. A path that lies on a CIFS/SMB
// mount is given as "\\server\share\rest" (the share as the mount table names it); every other
// path is given as it is. The mount table is /proc/self/mounts, or the file that
// $VARNOR_MOUNT_TABLE names (tests).
//
// Thread-safety: the functions keep no state and may run on any thread; the table is read on
// each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TMountEntry {
  std::string Source;      // what is mounted ("//server/share" for a share)
  std::string MountPoint;  // where, without a trailing "/" (except "/")
  std::string Type;        // file-system type ("cifs", "ext4", ...)
};

// The entries of a mount table text (one mount a line: source, mount point, type, options, ...;
// blanks in names written as octal escapes such as "\040"). Lines with fewer than three fields
// are passed over.
std::vector<TMountEntry> ParseMountTable(std::string_view text);

// The path's form for a library on another machine: the full path, in UNC form when it lies on a
// CIFS/SMB mount of the given table (the mount deepest in the tree that holds the path decides).
std::string UncFileName(std::string_view path, const std::vector<TMountEntry>& mounts);
// The same with the machine's mount table.
std::string UncFileName(std::string_view path);

}  // namespace platform
