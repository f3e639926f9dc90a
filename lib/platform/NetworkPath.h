// Paths on network shares in the form another machine understands. A path is first resolved (links
// and "." / ".." followed as far as the path exists); when the real location lies on a CIFS/SMB
// mount it is given as "\\server\share\rest", where rest is the path inside the share: the
// folder of the share that the mount shows (a share's sub-folder mounted or bind-mounted) and the
// path below the mount point. Every other path is given as it stands, resolved. The mount table
// is /proc/self/mountinfo, or the file in that form that $VARNOR_MOUNT_TABLE names (tests).
//
// Thread-safety: the functions keep no state and may run on any thread; the table is read on
// each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TMountEntry {
  std::string Device;      // the file system's device number "major:minor"
  std::string Root;        // the folder of that file system the mount shows ("/" for its root)
  std::string MountPoint;  // where, without a trailing "/" (except "/")
  std::string Type;        // file-system type ("cifs", "ext4", ...)
  std::string Source;      // what is mounted ("//server/share" or "//server/share/folder" for a share)
};

// The entries of a mountinfo text, one mount a line: id, parent id, device, root, mount point,
// options, optional fields, "-", type, source, super options; blanks and the like in names written
// as octal escapes such as "\040". Lines that do not have this form are passed over.
std::vector<TMountEntry> ParseMountTable(std::string_view text);

// The path's form for a library on another machine: the resolved full path, in UNC form when its
// real location lies on a CIFS/SMB mount of the given table (the mount deepest in the tree that
// holds it decides, the later of two on one point).
std::string UncFileName(std::string_view path, const std::vector<TMountEntry>& mounts);
// The same with the machine's mount table.
std::string UncFileName(std::string_view path);

}  // namespace platform
