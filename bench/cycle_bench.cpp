// The books-folder source's cycle with books in work whose files do not change (5000, or 1000 in
// the quick mode; each with its lock file held by a worker, as while a publisher queues the jobs),
// measured on the built VarnorService: the CPU time the service spends per cycle, beside the
// 50 ms a cycle may cost, and the same with 1000 other processes holding files open beside it
// without them; and with four times the books (20 000, or 4000), beside the same limit and beside
// four times the cycle with 5000 (all run in turn). Beside those, the exclusive-access test of one
// free file (a lease) against the scan of every process's open files that it replaces, with the
// 1000 processes.
//
// A cycle starts with the first listing of the books folder after the check interval's quiet
// second; the CPU time is read from /proc at each start. Set VARNOR_BENCH_BASELINE_SERVICE to
// another VarnorService binary (an earlier build) to run it in turn as well.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/FileBusy.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCycles = 4;             // measured, after the first two
constexpr int kSkipped = 2;            // the start-up's work and the first cycle's
constexpr double kCycleLimitMs = 50;   // for 5000 unchanged books in work
constexpr int kExtraProcesses = 1000;

// Processes that each hold one file of `folder` open until destroyed.
class TExtraProcesses {
public:
  TExtraProcesses(int count, const fs::path& folder) {
    if (count == 0) return;
    fs::create_directories(folder);
    int release[2];
    if (::pipe(release) != 0) return;
    for (int i = 0; i < count; ++i) {
      const std::string file = (folder / ("held" + std::to_string(i))).string();
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(release[1]);
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
        char c;
        ::read(release[0], &c, 1);  // until the parent closes its end
        ::close(fd);
        ::_exit(0);
      }
      if (pid > 0) FChildren.push_back(pid);
    }
    ::close(release[0]);
    FRelease = release[1];
  }
  ~TExtraProcesses() {
    if (FRelease >= 0) ::close(FRelease);
    for (pid_t pid : FChildren) ::waitpid(pid, nullptr, 0);
  }

private:
  std::vector<pid_t> FChildren;
  int FRelease = -1;
};

void PlaceBooksInWork(const fs::path& books, int count) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "B%04d", i);
    testsupport::WriteFileBytes(books / (std::string(name) + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(books / (std::string(name) + ".processing"),
                                "[Workers]\r\nQueuedAtPublisher=2024-01-31 14:05:09\r\n");
    testsupport::WriteFileBytes(books / (std::string(name) + ".rmf"),
                                "[MergeMetaData]\r\ndc:identifier = " + std::string(name) + "\r\ndc:title = Bok\r\n");
  }
}

// CPU milliseconds per cycle of `program` with `books` held books and `extra` other processes;
// NaN when it ran no whole cycles.
double CpuPerCycle(const std::string& program, int books, int extra) {
  testsupport::TTempDir dir;
  for (const char* f : {"books", "library", "db"}) fs::create_directories(dir.Path() / f);
  PlaceBooksInWork(dir.Path() / "books", books);
  TExtraProcesses others(extra, dir.Path() / "held");

  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, dir.File("books").c_str(), IN_OPEN | IN_ONLYDIR);
  testsupport::TProgram service(program, dir.Path() / "app");
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf", benchsupport::LibraryServiceConfig(dir.Path().string()));
  service.Environment.erase("VARNOR_LOG_TRACES");  // the log as the service keeps it by default
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  service.Start();

  std::vector<double> cpuAtStart;  // at each cycle's start
  Clock::time_point lastListing{};
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (static_cast<int>(cpuAtStart.size()) < kCycles + kSkipped + 1 && Clock::now() < deadline) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char buffer[65536];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    const auto now = Clock::now();
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (!(e->mask & IN_ISDIR) || e->len != 0) continue;  // the folder itself opened: a listing
      if (now - lastListing > std::chrono::milliseconds(800)) cpuAtStart.push_back(benchsupport::ProcessCpuMs(service.Pid()));
      lastListing = now;
    }
  }
  ::close(watch);
  service.Signal(SIGTERM);
  service.WaitForExit(std::chrono::seconds(60));
  if (static_cast<int>(cpuAtStart.size()) < kCycles + kSkipped + 1) {
    std::cerr << "cycle bench: the service ran too few cycles\n" << service.Output();
    return NAN;
  }
  return (cpuAtStart.back() - cpuAtStart[kSkipped]) / kCycles;
}

// Microseconds per exclusive-access question about one free file.
double ExclusiveTestUs(const std::string& file, bool byScan, int calls) {
  benchsupport::TStopwatch watch;
  for (int i = 0; i < calls; ++i) {
    volatile bool free = byScan ? platform::CanOpenExclusiveByScan(file) : platform::CanOpenExclusive(file);
    (void)free;
  }
  return watch.Seconds() * 1e6 / calls;
}

}  // namespace

int main() {
  using namespace benchsupport;
  const int runs = QuickOr(2, 3);
  const int books = QuickOr(1000, 5000);
  constexpr int kMore = 4;  // the larger folder: four times the books
  const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE");
  const std::string prefix = "cycle/" + std::to_string(books) + "-held-books";
  const std::string morePrefix = "cycle/" + std::to_string(kMore * books) + "-held-books";
  std::vector<TSide> sides{[&] { return CpuPerCycle(VARNOR_SERVICE_PROGRAM, books, 0); },
                           [&] { return CpuPerCycle(VARNOR_SERVICE_PROGRAM, books, kExtraProcesses); },
                           [&] { return CpuPerCycle(VARNOR_SERVICE_PROGRAM, kMore * books, 0); }};
  if (baseline) sides.push_back([&] { return CpuPerCycle(baseline, books, 0); });
  const auto cpu = RunInTurn(runs, sides);
  PrintRatio(prefix + "/cpu", Median(cpu[0]), kCycleLimitMs, "ms/cycle", "the limit for 5000 held books");
  PrintRatio(prefix + "/cpu-with-1000-processes", Median(cpu[1]), Median(cpu[0]), "ms/cycle",
             "the same cycle without the 1000 processes");
  PrintRatio(morePrefix + "/cpu", Median(cpu[2]), kCycleLimitMs, "ms/cycle", "the limit for 5000 held books");
  PrintRatio(morePrefix + "/cpu-vs-" + std::to_string(books), Median(cpu[2]), kMore * Median(cpu[0]), "ms/cycle",
             "four times the cycle with " + std::to_string(books) + " held books");
  if (baseline)
    PrintRatio(prefix + "/cpu-vs-baseline", Median(cpu[0]), Median(cpu[3]), "ms/cycle",
               "the service named by VARNOR_BENCH_BASELINE_SERVICE");
  int rc = 0;
  for (const auto& side : cpu)
    if (std::isnan(Median(side))) rc = 1;

  testsupport::TTempDir dir;
  const std::string file = dir.Write("image.iso", "data");
  TExtraProcesses others(kExtraProcesses, dir.Path() / "held");
  const int calls = QuickOr(20, 100);
  const auto test = RunInTurn(QuickOr(3, 7), {[&] { return ExclusiveTestUs(file, false, calls); },
                                              [&] { return ExclusiveTestUs(file, true, calls); }});
  PrintRatio("cycle/exclusive-test-with-1000-processes", Median(test[0]), Median(test[1]), "us/file",
             "the scan of every process's open files");
  return rc;
}
