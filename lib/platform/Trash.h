// The recycle bin: the user's trash as desktops keep it. A file on the same volume as the home
// trash ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash) goes there; a file on another
// volume goes to that volume's own trash ($topdir/.Trash-$uid), so nothing is copied. Each
// trashed file gets an "info/<name>.trashinfo" entry with its original path and the time.
//
// Thread-safety: may run on any thread; names in the trash are claimed with exclusive creates.
#pragma once

#include <string>

namespace platform {

// Moves the file (or folder, or link) at `path` into the trash. False when it could not.
bool MoveToTrash(const std::string& path);

}  // namespace platform
