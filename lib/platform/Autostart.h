// The run-at-logon entry of the desktop: an XDG autostart file,
// <ConfigHomeFolder()>/autostart/<name>.desktop, which desktop sessions start at the user's logon.
//
// Thread-safety: any thread; concurrent writes of one entry leave one whole file.
#pragma once

#include <string>

namespace platform {

// The file that holds the entry named `name` (reduced to one safe name part).
std::string AutostartFileName(const std::string& name);

// Creates or replaces the entry: the program, quoted by the desktop-entry rules, followed by one
// blank and `parameters` as they are. The folder is created when missing; the file is written
// under a temporary name and renamed. Raises EFCreateError (the system's reason and its code) when
// it cannot.
void WriteAutostartEntry(const std::string& name, const std::string& program, const std::string& parameters);

}  // namespace platform
