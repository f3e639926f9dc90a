/*
 * Reports the host's short name, the effective user's name, the running program's path and the
 * version. It also handles the --help and --version arguments that programs share.
 * AnswerProgramArguments checks argv, refuses anything else through RefuseArguments with exit code
 * 1, and leaves the printing to AnswerVersionOrHelp. DrivesUsage builds usage lines that include
 * the drives folder as DrivesRoot gives it at the call.
 */
#include "HostInfo.h"

#include <filesystem>
#include <iostream>

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "DrivePath.h"

namespace platform {

std::string ComputerName() {
  char buf[256] = {};
  std::string name;
  // Passing one byte less than the zeroed buffer keeps the text null-terminated even when
  // gethostname truncates; on failure `name` stays empty.
  if (::gethostname(buf, sizeof buf - 1) == 0) name = buf;
  // Without a dot, find gives npos and substr keeps the whole name; "host.lan" becomes "host",
  // then "HOST".
  name = name.substr(0, name.find('.'));
  if (name.empty()) return "LOCALHOST";
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name.substr(0, 15);
}

std::string UserName() {
  uid_t uid = ::geteuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no size, and then 16384 bytes are used.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 with `found` null when the uid has no entry; that case and an empty
  // name both fall back to the number.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

std::string ProgramPath() {
  std::error_code ec;
  // /proc/self/exe links to the running executable; any error gives the empty string.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string ProductVersion() { return VARNOR_VERSION; }

bool AnswerVersionOrHelp(int argc, char** argv, const std::string& usage) {
  // Only a lone argument counts, so "--help extra" gives false here.
  if (argc != 2) return false;
  const std::string arg = argv[1];
  if (arg == "--version") {
    std::cout << std::filesystem::path(argv[0]).filename().string() << " " << ProductVersion() << "\n";
    return true;
  }
  if (arg == "--help") {
    std::cout << usage;
    return true;
  }
  return false;
}

int RefuseArguments(const std::string& program, const std::string& problem, const std::string& usage) {
  std::cerr << program << ": " << problem << "; nothing was done\n\n" << usage;
  return 1;
}

std::optional<int> AnswerProgramArguments(int argc, char** argv, const std::string& usage) {
  if (argc < 2) return std::nullopt;
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  const std::string arg = argv[1];
  // Any first word other than the two options, stray words included, is refused with code 1.
  if (arg != "--help" && arg != "--version") return RefuseArguments(program, "unknown option \"" + arg + "\"", usage);
  if (argc > 2)
    return RefuseArguments(program, arg + " takes no further argument, but was given \"" + argv[2] + "\"", usage);
  // By here argc is 2 and the argument is one of the two options, so this call always prints and
  // its result is not needed.
  AnswerVersionOrHelp(argc, argv, usage);
  return 0;
}

std::string DrivesUsage() {
  return "Environment:\n"
         "  VARNOR_DRIVES  the folder of the drive letters of paths such as C:\\Varnor (C:\\ is its c/);\n"
         "                 when unset, the folder the services' --install recorded for this program's\n"
         "                 folder, else /var/lib/varnor/drives; in force now: " +
         DrivesRoot() + "\n";
}

}  // namespace platform
