// Who and where we run: the computer's short name, the user's name, the program's path and
// the system's version; the arguments every program answers.
//
// Thread-safety: every function may run on any thread.
#pragma once

#include <optional>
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
// one of them was the only argument (the program then ends with 0).
bool AnswerVersionOrHelp(int argc, char** argv, const std::string& usage);
// Refuses a program's arguments: "<program>: <problem>; nothing was done", an empty line and the
// usage, on standard error. Returns 1, the exit code of a refusal.
int RefuseArguments(const std::string& program, const std::string& problem, const std::string& usage);
// The arguments of a program whose only options are --help and --version; for a window program,
// those left once Qt has taken its own (-platform, -display, -style, ...) from argv. Nothing when
// there are none: the program goes on. Otherwise the exit code to end with at once: 0 after
// --help or --version was answered, 1 after anything else (an unknown option, a stray word, a
// word after --help) was named with the usage on standard error.
std::optional<int> AnswerProgramArguments(int argc, char** argv, const std::string& usage);
// The lines of a usage that tell how a program maps drive paths ("C:\..."): VARNOR_DRIVES and the
// drives folder in force now.
std::string DrivesUsage();

}  // namespace platform
