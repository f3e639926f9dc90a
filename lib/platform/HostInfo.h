// Who and where we run: the computer's short name, the user's name, the program's path and
// the system's version.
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
// The system's version, e.g. "4.0.0".
std::string ProductVersion();
// The options every program answers before it does anything else: "--version" prints the
// program's name and version, "--help" prints `usage`, both on standard output. True when
// argv[1] was one of them (the program then ends with 0).
bool AnswerVersionOrHelp(int argc, char** argv, const std::string& usage);

}  // namespace platform
