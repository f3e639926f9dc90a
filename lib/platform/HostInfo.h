// Who and where we run: the computer's short name, the user's name and the program's path.
//
// Thread-safety: both functions may run on any thread.
#pragma once

#include <string>

namespace platform {

// The host name up to its first ".", in upper case, at most 15 characters (the form Windows
// gives a computer's short network name); "LOCALHOST" when the host has no name.
std::string ComputerName();
// The name of the user the process runs as (effective user id); the numeric id as text when
// the user database does not know it.
std::string UserName();
// The full path of the running program file ("" when it cannot be read).
std::string ProgramPath();

}  // namespace platform
