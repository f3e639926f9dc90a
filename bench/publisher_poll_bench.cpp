// What jobs waiting at a publisher that does not answer cost the built VarnorService, measured as
// the CPU time of the service process (from /proc) and the growth of its log file over a window:
//
// - WaitingHotFolderJob: one Primera job waiting in a hot folder that is empty, then in one that
//   holds 20 000 old state files (.ERR and .timeout, which the publisher never removes); CPU per
//   minute of each and the ratio full/empty.
// - QueuedNetPublisherJobs: 1000 NetPublisher jobs queued at a publisher that never answers,
//   beside the same 1000 books held by lock files alone (no producer); CPU per second of each and
//   the ratio queued/held; beside them, what 1000 threads that only sleep 500 ms in turn cost this
//   machine (the least that 1000 jobs polling twice a second can cost). The books reach the
//   producers through a service whose thread waits are hurried until every job is written; the
//   window is measured with all waits as they are.
//
// Each figure is a RATIO line (BenchSupport.h). Set VARNOR_BENCH_WINDOW_S to change the measured window
// (default 30 s), VARNOR_BENCH_BASELINE_SERVICE and VARNOR_BENCH_BASELINE_HURRIED_SERVICE to
// another build's VarnorService and hurried_varnor_service to measure it too (figures named
// ".../baseline/...").
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/Program.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSourceType = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
constexpr const char* kPrimeraType = "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}";
constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";
constexpr int kOldStateFiles = 20000;
constexpr int kQueuedJobs = 1000;
constexpr auto kWarmUp = std::chrono::seconds(5);

std::chrono::seconds Window() {
  const char* text = std::getenv("VARNOR_BENCH_WINDOW_S");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : benchsupport::QuickOr(10, 30));
}

// A service folder: books, library, database and work folders, and the configuration with one
// source checking every `interval` seconds and, when a type is given, one producer of that type.
struct TServiceFolder {
  TServiceFolder(int interval, const char* producerId, const char* producerType) {
    for (const char* f : {"books", "library", "db", "work", "app"}) fs::create_directories(Dir.Path() / f);
    const std::string producers =
        producerType ? std::string("\"") + producerId + R"(": {"Type": ")" + producerType +
                           R"(", "Active": true, "Work Folder": ")" + Dir.File("work") + "\"}"
                     : "";
    testsupport::WriteFileBytes(
        Dir.Path() / "app/varnor.conf",
        R"({"Paths": {"Books Folder": ")" + Dir.File("books") + R"(", "Image File Folder": ")" +
            Dir.File("library") + R"(", "Database Folder": ")" + Dir.File("db") + R"("},
            "Sources": {"Source1": {"Type": ")" + kSourceType + R"(", "Active": true, "Check Interval": )" +
            std::to_string(interval) + R"(}},
            "Producers": {)" + producers + "}}");
  }
  // A book as a transfer tool delivers it: the image, then the RMF file under its final name.
  void PlaceBook(const std::string& id) const {
    testsupport::WriteFileBytes(Dir.Path() / "books" / (id + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(Dir.Path() / "books" / (id + ".part"),
                                "[MergeMetaData]\r\ndc:identifier = " + id + "\r\ndc:title = Bok " + id + "\r\n");
    fs::rename(Dir.Path() / "books" / (id + ".part"), Dir.Path() / "books" / (id + ".rmf"));
  }
  std::uintmax_t LogBytes() const {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir.Path() / "app", ec))
      if (e.path().extension() == ".log") bytes += e.file_size(ec);
    return bytes;
  }

  testsupport::TTempDir Dir;
};

int FilesEndingIn(const fs::path& folder, const std::string& extension) {
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == extension) ++count;
  return count;
}

struct TFigures {
  double CpuMs = 0;
  double LogBytes = 0;
  double Seconds = 0;
};

// A process's CPU time and its log's growth over the window, after a warm-up.
TFigures Measure(pid_t pid, const std::function<std::uintmax_t()>& logBytes) {
  std::this_thread::sleep_for(kWarmUp);
  const auto start = std::chrono::steady_clock::now();
  const double cpu = testsupport::ProcessCpuMilliseconds(pid);
  const auto log = logBytes();
  std::this_thread::sleep_for(Window());
  TFigures f;
  f.CpuMs = testsupport::ProcessCpuMilliseconds(pid) - cpu;
  f.LogBytes = static_cast<double>(logBytes() - log);
  f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

TFigures Measure(const testsupport::TProgram& service, const TServiceFolder& folder) {
  return Measure(service.Pid(), [&] { return folder.LogBytes(); });
}

void Stop(testsupport::TProgram& service) {
  service.Signal(SIGTERM);
  service.WaitForExit(std::chrono::seconds(60));
}

// One Primera job waiting beside `oldFiles` old state files; no seconds measured when the job was
// never written.
TFigures WaitingHotFolderJob(const std::string& program, int oldFiles) {
  TServiceFolder folder(3600, "Primera1", kPrimeraType);
  const fs::path hot = folder.Dir.Path() / "drives/c/PTBurnJobs";
  fs::create_directories(hot);
  for (int i = 0; i < oldFiles; ++i)
    testsupport::WriteFileBytes(hot / ("C" + std::to_string(100000 + i) + "-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9" +
                                       (i % 2 ? ".ERR" : ".timeout")),
                                "");
  folder.PlaceBook("C1");
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  service.Environment["VARNOR_DRIVES"] = folder.Dir.File("drives");
  service.Start();
  if (!testsupport::WaitUntil([&] { return FilesEndingIn(hot, ".JRQ") == 1; }, std::chrono::minutes(2))) {
    Stop(service);
    return {};
  }
  const TFigures f = Measure(service, folder);
  Stop(service);
  return f;
}

// 1000 books held by lock files whose workers are elsewhere (as while a publisher queues them).
TFigures HeldByLockFiles(const std::string& program) {
  TServiceFolder folder(10, nullptr, nullptr);
  for (int i = 0; i < kQueuedJobs; ++i) {
    const std::string id = "C" + std::to_string(100000 + i);
    const fs::path books = folder.Dir.Path() / "books";
    testsupport::WriteFileBytes(books / (id + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(books / (id + ".processing"), "[Workers]\r\nNP1=2024-01-31 14:05:09\r\n");
    testsupport::WriteFileBytes(books / (id + ".rmf"),
                                "[MergeMetaData]\r\ndc:identifier = " + id + "\r\ndc:title = Bok " + id + "\r\n");
  }
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  service.Environment["VARNOR_DRIVES"] = folder.Dir.File("drives");
  service.Start();
  // The log file is made by the running manager, long after the program's start.
  testsupport::WaitUntil([&] { return folder.LogBytes() > 0; }, std::chrono::minutes(1));
  service.Signal(SIGUSR1);
  const TFigures f = Measure(service, folder);
  Stop(service);
  return f;
}

// 1000 NetPublisher jobs written and waiting at a publisher that never answers.
TFigures QueuedAtSilentPublisher(const std::string& program) {
  TServiceFolder folder(10, "NP1", kNetPublisherType);
  for (int i = 0; i < kQueuedJobs; ++i) folder.PlaceBook("C" + std::to_string(100000 + i));
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  service.Environment["VARNOR_DRIVES"] = folder.Dir.File("drives");
  service.Start();
  const fs::path work = folder.Dir.Path() / "work";
  const bool written = testsupport::WaitUntil([&] { return FilesEndingIn(work, ".NWP") == kQueuedJobs; },
                                              std::chrono::minutes(20));
  service.Signal(SIGUSR1);
  if (!written) {
    Stop(service);
    return {};
  }
  const TFigures f = Measure(service, folder);
  Stop(service);
  return f;
}

// 1000 threads of a child process that do nothing but sleep 500 ms in turn: what the waiting of
// 1000 jobs polling twice a second costs this machine by itself.
TFigures SleepingThreads() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; i < kQueuedJobs; ++i)
      std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }).detach();
    for (;;) ::pause();
  }
  const TFigures f = Measure(pid, [] { return std::uintmax_t(0); });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return f;
}

// Both figures of one build, named "<label>/..." when it is not this build.
bool Report(const std::string& label, const std::string& plain, const std::string& hurried) {
  using benchsupport::PrintRatio;
  const std::string prefix = "publisher-poll/" + (label.empty() ? "" : label + "/");
  const TFigures empty = WaitingHotFolderJob(plain, 0);
  const TFigures full = WaitingHotFolderJob(plain, kOldStateFiles);
  const bool waited = empty.Seconds > 0 && full.Seconds > 0;
  if (!waited) std::cerr << "the service wrote no job\n";
  PrintRatio(prefix + "hot-folder-job-beside-20000-old-files", waited ? full.CpuMs * 60 / full.Seconds : NAN,
             waited ? empty.CpuMs * 60 / empty.Seconds : NAN, "ms/min", "CPU of the same job beside an empty hot folder");

  const TFigures held = HeldByLockFiles(plain);
  const TFigures queued = QueuedAtSilentPublisher(hurried);
  const TFigures sleeping = SleepingThreads();
  const bool wrote = held.Seconds > 0 && queued.Seconds > 0;
  if (!wrote) std::cerr << "the service did not write every job\n";
  const double queuedPerSecond = wrote ? queued.CpuMs / queued.Seconds : NAN;
  PrintRatio(prefix + "1000-netpublisher-jobs-queued/cpu", queuedPerSecond, 100, "ms/s", "the 100 ms/s they may cost");
  PrintRatio(prefix + "1000-netpublisher-jobs-queued/cpu-vs-held", queuedPerSecond,
             wrote ? held.CpuMs / held.Seconds : NAN, "ms/s", "CPU of the same books held by lock files alone");
  PrintRatio(prefix + "1000-netpublisher-jobs-queued/cpu-vs-sleeping-threads", queuedPerSecond,
             sleeping.CpuMs / sleeping.Seconds, "ms/s", "1000 threads that only sleep 500 ms in turn");
  PrintRatio(prefix + "1000-netpublisher-jobs-queued/log", wrote ? queued.LogBytes / 1024 / queued.Seconds : NAN,
             wrote ? held.LogBytes / 1024 / held.Seconds : NAN, "KiB/s", "log growth of the same books held alone");
  return waited && wrote;
}

}  // namespace

int main() {
  bool ok = Report("", VARNOR_SERVICE_PROGRAM, VARNOR_HURRIED_SERVICE_PROGRAM);
  const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE");
  const char* hurried = std::getenv("VARNOR_BENCH_BASELINE_HURRIED_SERVICE");
  if (baseline && hurried) ok = Report("baseline", baseline, hurried) && ok;
  return ok ? 0 : 1;
}
