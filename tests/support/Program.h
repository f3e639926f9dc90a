// Runs one of the built programs as a child process for black-box tests: from a program folder of
// the test's own (the program is copied there, as it would be installed), with extra environment
// variables, its standard output and error going to a file in that folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

// The CPU time (user and system) a running process has used so far, in milliseconds; 0 when it
// cannot be read.
inline double ProcessCpuMilliseconds(pid_t pid) {
  const std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  // utime and stime are the 12th and 13th fields after the parenthesised program name.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class TProgram {
public:
  // Copies the program into `folder` (created when missing), under `fileName` when one is given.
  TProgram(const std::string& program, const std::filesystem::path& folder, const std::string& fileName = {})
      : FFolder(folder) {
    std::filesystem::create_directories(folder);
    FPath = folder / (fileName.empty() ? std::filesystem::path(program).filename() : std::filesystem::path(fileName));
    std::filesystem::copy_file(program, FPath, std::filesystem::copy_options::overwrite_existing);
    // Tests follow a program by its traces (entry, exit and Debug lines), which a service leaves
    // out of its log by default; a test of that default erases this.
    Environment["VARNOR_LOG_TRACES"] = "1";
  }
  ~TProgram() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      int status;
      ::waitpid(FPid, &status, 0);
    }
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  std::map<std::string, std::string> Environment;
  // A command the program is started through, its arguments included (e.g. setpriv and its
  // options); empty: the program is started itself.
  std::vector<std::string> Launcher;

  void Start(const std::vector<std::string>& args = {}) {
    const std::string output = (FFolder / "output.txt").string();
    FPid = ::fork();
    if (FPid == 0) {
      for (const auto& [name, value] : Environment) ::setenv(name.c_str(), value.c_str(), 1);
      FILE* out = std::freopen(output.c_str(), "w", stdout);
      if (out) ::dup2(::fileno(stdout), STDERR_FILENO);
      ::chdir(FFolder.c_str());
      std::vector<std::string> all = Launcher;
      all.push_back(FPath.string());
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // Runs to its end and returns the exit code (-1 when it was killed after `limit`).
  int Run(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Start(args);
    return WaitForExit(limit);
  }

  void Signal(int sig) { ::kill(FPid, sig); }
  bool Running() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // Waits for the exit; -1 when the program was still running after `limit` (it is killed).
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = ::waitpid(FPid, &status, WNOHANG);
      if (r == FPid) {
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return -1;
  }

  std::string Output() const { return ReadFileBytes(FFolder / "output.txt"); }
  // The CPU time the running program has used so far, in milliseconds.
  double CpuMilliseconds() const { return ProcessCpuMilliseconds(FPid); }
  const std::filesystem::path& Folder() const { return FFolder; }

private:
  std::filesystem::path FFolder;
  std::filesystem::path FPath;
  pid_t FPid = -1;
};

// Polls `condition` every 20 ms until it holds or `limit` has passed; whether it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace testsupport
