// The account's known folders, as the XDG user directories name them.
//
// Thread-safety: every function may run on any thread; the environment and the user-dirs file are
// read on each call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The account's home folder: $HOME, else the user database's entry, else "/".
std::string HomeFolder();

// The account's local application data: $XDG_DATA_HOME when it is an absolute path, else
// HomeFolder() + "/.local/share".
std::string LocalAppDataFolder();
// The account's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// HomeFolder() + "/.config".
std::string ConfigHomeFolder();

// The account's download folder by the rules of `xdg-user-dir DOWNLOAD`: XDG_DOWNLOAD_DIR in
// user-dirs.dirs of $XDG_CONFIG_HOME (~/.config when unset or not absolute), else
// HomeFolder() + "/Downloads".
std::string DownloadsFolder();

// The folder that a user-dirs.dirs text gives under `key` (e.g. "XDG_DOWNLOAD_DIR"), or "" when it
// gives none. Lines have the form KEY="$HOME/path" or KEY="/path" (blanks around "=" allowed; a
// backslash takes the next character as it is); other lines are ignored, and the last valid line
// of a key wins. A trailing "/" is dropped.
std::string UserDirFromText(std::string_view text, std::string_view key, const std::string& home);

}  // namespace platform
