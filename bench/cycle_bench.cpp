// The books-folder source's cycle with 1000 books in work (each with its lock file held by a
// worker, as while a publisher queues the jobs), measured on the built VarnorService: the wall
// time of a cycle beyond the check interval and the CPU time the service spends per cycle, with
// no other load and with 1000 extra processes that hold files open. Beside it, the exclusive-access
// test alone (file lease) and the /proc scan it replaces. A measurement only; nothing here fails.
//
// Cycles are counted by the service's opening of the first book's image, which each cycle's
// exclusive-access check does once. Set VARNOR_BENCH_BASELINE_SERVICE to another VarnorService
// binary (an earlier build) to measure it side by side in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileBusy.h"
#include "support/Program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 1000;
constexpr int kCycles = 4;
constexpr double kIntervalMs = 1000;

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

double ProcessCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return 0;
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void PlaceBooksInWork(const fs::path& books) {
  for (int i = 0; i < kBooks; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "B%04d", i);
    testsupport::WriteFileBytes(books / (std::string(name) + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(books / (std::string(name) + ".processing"),
                                "[Workers]\r\nQueuedAtPublisher=2024-01-31 14:05:09\r\n");
    testsupport::WriteFileBytes(books / (std::string(name) + ".rmf"),
                                "[MergeMetaData]\r\ndc:identifier = " + std::string(name) + "\r\ndc:title = Bok\r\n");
  }
}

void BM_CycleWithBooksInWork(benchmark::State& state, std::string program) {
  for (auto _ : state) {
    testsupport::TTempDir dir;
    for (const char* f : {"books", "library", "db"}) fs::create_directories(dir.Path() / f);
    PlaceBooksInWork(dir.Path() / "books");
    TExtraProcesses extra(static_cast<int>(state.range(0)), dir.Path() / "held");

    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, (dir.Path() / "books/B0000.iso").c_str(), IN_OPEN);

    testsupport::TProgram service(program, dir.Path() / "app");
    testsupport::WriteFileBytes(
        dir.Path() / "app/varnor.conf",
        R"({"Paths": {"Books Folder": ")" + dir.File("books") + R"(", "Image File Folder": ")" + dir.File("library") +
            R"(", "Database Folder": ")" + dir.File("db") + R"("},
            "Sources": {"Source1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true, "Check Interval": 1}},
            "Producers": {"Library1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true,
                                       "Work Folder": ")" + dir.File("work") + R"("}}})");
    service.Environment["VARNOR_DRIVES"] = dir.File("drives");
    service.Start();

    std::vector<std::chrono::steady_clock::time_point> opens;
    std::vector<double> cpu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (static_cast<int>(opens.size()) <= kCycles && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t off = 0; off < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + off);
        if (e->mask & IN_OPEN) {
          opens.push_back(std::chrono::steady_clock::now());
          cpu.push_back(ProcessCpuMs(service.Pid()));
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::close(watch);
    service.Signal(SIGTERM);
    service.WaitForExit(std::chrono::seconds(60));

    if (opens.size() < 2) {
      state.SkipWithError("the service ran no whole cycle");
      return;
    }
    const double cycles = static_cast<double>(opens.size() - 1);
    const double wallMs = std::chrono::duration<double, std::milli>(opens.back() - opens.front()).count() / cycles;
    state.SetIterationTime(wallMs / 1000.0);
    state.counters["cycle_ms_beyond_interval"] = wallMs - kIntervalMs;
    state.counters["cpu_ms_per_cycle"] = (cpu.back() - cpu.front()) / cycles;
  }
}

// The exclusive-access question alone, for one free file.
void BM_ExclusiveTest(benchmark::State& state, bool byScan) {
  testsupport::TTempDir dir;
  const std::string file = dir.Write("image.iso", "data");
  TExtraProcesses extra(static_cast<int>(state.range(0)), dir.Path() / "held");
  for (auto _ : state) {
    bool free = byScan ? platform::CanOpenExclusiveByScan(file) : platform::CanOpenExclusive(file);
    benchmark::DoNotOptimize(free);
  }
}

const int kRegistered = [] {
  benchmark::RegisterBenchmark("ExclusiveTest/lease", BM_ExclusiveTest, false)->Arg(0)->Arg(1000)->Unit(
      benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ExclusiveTest/scan", BM_ExclusiveTest, true)->Arg(0)->Arg(1000)->Unit(
      benchmark::kMicrosecond);
  std::vector<std::pair<std::string, std::string>> services{{"this build", VARNOR_SERVICE_PROGRAM}};
  if (const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE"))
    services.emplace_back("baseline", baseline);
  for (const auto& [label, program] : services)
    benchmark::RegisterBenchmark(("CycleWithBooksInWork/" + label).c_str(), BM_CycleWithBooksInWork, program)
        ->Arg(0)
        ->Arg(1000)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
