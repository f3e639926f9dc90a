// What the bench programs share: the quick and the full mode, running the two sides of a
// comparison in turn, the summary lines that bench/run collects into its table, and the shell
// tools and file-system steps that set both sides up alike.
//
// A bench program prints, besides whatever it likes, one line per figure:
//   RATIO <name> <ours> <reference> <ratio> <unit> <what the reference is, free text>
// <name> has no blanks (for example "log/file/8-threads"); <ours> and <reference> are costs in
// <unit> (lower is better), <ratio> is ours / reference. A figure whose runs failed reads "nan", and
// the program then ends with a non-zero exit code.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace benchsupport {

// VARNOR_BENCH_QUICK=1 asks for the quick mode: smaller sizes and fewer runs.
inline bool Quick() {
  const char* quick = std::getenv("VARNOR_BENCH_QUICK");
  return quick && std::string_view(quick) == "1";
}

template <class T>
T QuickOr(T quick, T full) {
  return Quick() ? quick : full;
}

// Seconds from creation, on the steady clock.
class TStopwatch {
public:
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(); }

private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// One run of one side of a comparison, returning its cost. A side times only the work being
// compared; its own preparation stays outside the figure it returns.
using TSide = std::function<double()>;

// Runs the sides in turn, A B A B ..., `runs` times each, so that a change of load on the machine
// falls on every side alike; each side's costs in the order they were measured.
inline std::vector<std::vector<double>> RunInTurn(int runs, const std::vector<TSide>& sides) {
  std::vector<std::vector<double>> costs(sides.size());
  for (int run = 0; run < runs; ++run)
    for (std::size_t i = 0; i < sides.size(); ++i) costs[i].push_back(sides[i]());
  return costs;
}

// The middle value; NaN when there is none or a run failed (gave NaN).
inline double Median(std::vector<double> values) {
  if (values.empty() || std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The summary line of one figure (see the top of this file).
// Against a reference of nothing, nothing is a ratio of 1 and anything more an infinite one.
inline void PrintRatio(const std::string& name, double ours, double reference, const std::string& unit,
                       const std::string& against) {
  const double ratio = reference != 0 ? ours / reference : ours == 0 ? 1.0 : ours > 0 ? INFINITY : NAN;
  std::printf("RATIO %s %.4g %.4g %.3g %s %s\n", name.c_str(), ours, reference, ratio, unit.c_str(), against.c_str());
  std::fflush(stdout);
}

// The configuration of a service with one books-folder source checked every second and a local
// library, in the folders books, library, db and work below `root`; `moreProducers` adds entries
// (", \"NP1\": {...}") to the producers.
inline std::string LibraryServiceConfig(const std::string& root, const std::string& moreProducers = "") {
  return R"({"Paths": {"Books Folder": ")" + root + R"(/books", "Image File Folder": ")" + root +
         R"(/library", "Database Folder": ")" + root + R"(/db"},
          "Sources": {"Source1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Check Interval": 1}},
          "Producers": {"Library1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true,
                                     "Work Folder": ")" + root + R"(/work"})" + moreProducers + "}}";
}

// Runs a program found on PATH with its arguments and waits for it; whether it exited with 0.
inline bool RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes out everything the file system holding `path` still has to write (syncfs), so that a
// run starts with no write-back of an earlier one pending.
inline void SyncFileSystem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// The CPU time (user and system) that process `pid` has used so far, in milliseconds; 0 when it
// cannot be read.
inline double ProcessCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name (which may hold blanks): state is the first, utime the 12th.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A file of `bytes` bytes that no file system can compress or share with another (xorshift).
inline bool WriteNoiseFile(const std::string& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(131072);  // 1 MiB
  static std::uint64_t x = 0x9E3779B97F4A7C15ull;
  bool ok = true;
  for (std::uint64_t left = bytes; left > 0 && ok;) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace benchsupport
