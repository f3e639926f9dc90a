// The user's known folders as the XDG base-directory rules give them.
//
// Thread-safety: the functions read the environment and the user database only; any thread.
#pragma once

#include <string>

namespace platform {

// $HOME when set, else the home folder the user database gives ("/" when none).
std::string HomeFolder();
// The user's local application data: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string LocalAppDataFolder();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigHomeFolder();

}  // namespace platform
