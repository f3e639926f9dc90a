// Moving a file without ever replacing its target. Within one volume the move is one rename
// (renameat2 with RENAME_NOREPLACE). Across volumes the file is copied under a temporary name in
// the target's folder that no reader of that folder matches (a leading "."), with its mode and
// times, flushed, renamed to the target without replacing, and then the source is deleted; a
// source that cannot be deleted afterwards is left, and the move still counts as done. A
// symbolic link or a folder is moved across volumes by no one: that move fails with EXDEV.
//
// Thread-safety: may run on any thread.
#pragma once

#include <string>

namespace platform {

// 0 on success, else the errno of the failure (EEXIST when the target exists).
int MoveFileNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
