// What jobs waiting at a publisher that does not answer cost the built VarnorService, measured as
// the CPU time of the service process (from /proc) and the growth of its log file over a window:
//
// - WaitingHotFolderJob: one Primera job waiting in a hot folder that is empty, then in one that
//   holds 20 000 old state files (.ERR and .timeout, which the publisher never removes); CPU per
//   minute of each and the ratio full/empty.
// - QueuedAtSilentPublisher: 1000 books (200 in the quick mode) placed in the books folder of a
//   service with one NetPublisher producer. First what queueing them costs, from their placement
//   until the last job is written: the time, beside the waits the pickup imposes (500 ms a book
//   and the check interval before the first cycle), and the CPU time, beside what the jobs'
//   polling costs while they accumulate (half the CPU per second of all of them queued, over the
//   same time). Then, with every job waiting, CPU per second and log growth, beside the same
//   books held by lock files alone in a service with the same producer (its workers named in the
//   lock files are elsewhere, so nothing of the service polls them), and beside as many threads
//   that only sleep 500 ms in turn (the least that jobs polling twice a second can cost).
//
// The held and queued windows run from the start of one cycle of the source (its listing of the
// books folder, seen through inotify) to the start of the first cycle after the window's length;
// a side whose service ran no cycle in its window, or whose process was gone at the end, measured
// nothing and makes the program fail. Services are stopped with SIGTERM, as the service manager does.
//
// Each figure is a RATIO line (BenchSupport.h). Set VARNOR_BENCH_WINDOW_S to change the measured window
// (default 30 s, 10 s in the quick mode), VARNOR_BENCH_BASELINE_SERVICE to another build's
// VarnorService to measure it too (figures named ".../baseline/...").
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSourceType = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
constexpr const char* kPrimeraType = "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}";
constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";
constexpr int kOldStateFiles = 20000;
constexpr int kCheckIntervalS = 10;
constexpr double kLookPerBookS = 0.5;
constexpr double kQueuedLimitMsPerS = 100;  // for 1000 jobs
constexpr auto kWarmUp = std::chrono::seconds(5);

int QueuedJobs() { return benchsupport::QuickOr(200, 1000); }

std::chrono::seconds Window() {
  const char* text = std::getenv("VARNOR_BENCH_WINDOW_S");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : benchsupport::QuickOr(10, 30));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string BookId(int i) { return "C" + std::to_string(100000 + i); }

std::string Rmf(const std::string& id) {
  return "[MergeMetaData]\r\ndc:identifier = " + id + "\r\ndc:title = Bok " + id + "\r\n";
}

// Whether the process still runs (a child that ended and was not waited for is a zombie).
bool Alive(pid_t pid) {
  const std::string text = testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// A service folder: books, library, database and work folders, and the configuration with one
// source checking every `interval` seconds and one producer of the given type.
struct TServiceFolder {
  TServiceFolder(int interval, const char* producerId, const char* producerType) {
    for (const char* f : {"books", "staging", "library", "db", "work", "app"}) fs::create_directories(Dir.Path() / f);
    testsupport::WriteFileBytes(
        Dir.Path() / "app/varnor.conf",
        R"({"Paths": {"Books Folder": ")" + Dir.File("books") + R"(", "Image File Folder": ")" +
            Dir.File("library") + R"(", "Database Folder": ")" + Dir.File("db") + R"("},
            "Sources": {"Source1": {"Type": ")" + kSourceType + R"(", "Active": true, "Check Interval": )" +
            std::to_string(interval) + R"(}},
            "Producers": {")" + producerId + R"(": {"Type": ")" + producerType +
            R"(", "Active": true, "Work Folder": ")" + Dir.File("work") + "\"}}}");
  }
  fs::path Books() const { return Dir.Path() / "books"; }
  // A book written into the staging folder, to be placed later.
  void StageBook(const std::string& id) const {
    testsupport::WriteFileBytes(Dir.Path() / "staging" / (id + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(Dir.Path() / "staging" / (id + ".rmf"), Rmf(id));
  }
  // The staged books into the books folder as a transfer tool delivers them: the image, then the
  // RMF file under its final name.
  void PlaceBook(const std::string& id) const {
    for (const char* ext : {".iso", ".rmf"})
      fs::rename(Dir.Path() / "staging" / (id + ext), Books() / (id + ext));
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

// The source's cycles, from inotify: a cycle starts with a listing of the books folder after a
// quiet spell of its own.
class TCycleWatch {
public:
  explicit TCycleWatch(const fs::path& books) {
    FFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(FFd, books.c_str(), IN_OPEN | IN_ONLYDIR);
  }
  ~TCycleWatch() { ::close(FFd); }
  TCycleWatch(const TCycleWatch&) = delete;
  TCycleWatch& operator=(const TCycleWatch&) = delete;

  // Waits for the start of a cycle after this call (listings already waiting to be read count as
  // before it); its moment, or nothing when `deadline` passed first.
  std::optional<Clock::time_point> NextCycle(Clock::time_point deadline) {
    Read();
    const std::size_t before = FStarts.size();
    while (FStarts.size() == before) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) Read();
    }
    return FStarts.back();
  }
  // Waits until the folder has been quiet for `quiet` after a listing (false at `deadline`).
  bool Quiet(std::chrono::milliseconds quiet, Clock::time_point deadline) {
    for (;;) {
      Read();
      if (FLast != Clock::time_point{} && Clock::now() - FLast >= quiet) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

private:
  void Read() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n <= 0) return;
      const auto now = Clock::now();
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (!(e->mask & IN_ISDIR) || e->len != 0) continue;  // the folder itself opened: a listing
        if (now - FLast > std::chrono::milliseconds(800)) FStarts.push_back(now);
        FLast = now;
      }
    }
  }

  int FFd;
  std::vector<Clock::time_point> FStarts;
  Clock::time_point FLast{};
};

struct TFigures {
  double CpuMs = 0;
  double LogBytes = 0;
  double Seconds = 0;  // 0: nothing measured
};

// A process's CPU time and its log's growth over the window, after a warm-up: with `cycles`, from
// the start of a cycle to the start of the first cycle once the window has passed. Nothing is
// measured when the process was gone at the end or ran no cycle.
TFigures Measure(pid_t pid, const std::function<std::uintmax_t()>& logBytes, TCycleWatch* cycles,
                 const std::string& side) {
  std::this_thread::sleep_for(kWarmUp);
  const auto slack = std::chrono::seconds(3 * kCheckIntervalS);
  auto start = Clock::now();
  if (cycles) {
    const auto first = cycles->NextCycle(start + slack);
    if (!first) {
      std::cerr << side << ": the service ran no cycle\n";
      return {};
    }
    start = *first;
  }
  const double cpu = testsupport::ProcessCpuMilliseconds(pid);
  const auto log = logBytes();
  auto end = start + Window();
  std::this_thread::sleep_until(end);
  if (cycles) {
    const auto next = cycles->NextCycle(end + slack);
    if (!next) {
      std::cerr << side << ": the service ran no further cycle\n";
      return {};
    }
    end = *next;
  }
  TFigures f;
  f.CpuMs = testsupport::ProcessCpuMilliseconds(pid) - cpu;
  f.LogBytes = static_cast<double>(logBytes() - log);
  f.Seconds = Seconds(Clock::now() - start);
  if (!Alive(pid)) {
    std::cerr << side << ": the process ended during the window\n";
    return {};
  }
  return f;
}

TFigures Measure(const testsupport::TProgram& service, const TServiceFolder& folder, TCycleWatch* cycles,
                 const std::string& side) {
  return Measure(service.Pid(), [&] { return folder.LogBytes(); }, cycles, side);
}

void Stop(testsupport::TProgram& service, const std::string& side) {
  service.Signal(SIGTERM);
  const int rc = service.WaitForExit(std::chrono::seconds(60));
  if (rc != 0) std::cerr << side << ": the service's stop ended with " << rc << "\n" << service.Output();
}

// Starts the service of `folder`, with the log it keeps by default (no traces), as installed.
void Start(testsupport::TProgram& service, const TServiceFolder& folder) {
  service.Environment.erase("VARNOR_LOG_TRACES");
  service.Environment["VARNOR_DRIVES"] = folder.Dir.File("drives");
  service.Start();
}

// One Primera job waiting beside `oldFiles` old state files; nothing measured when the job was
// never written.
TFigures WaitingHotFolderJob(const std::string& program, int oldFiles) {
  TServiceFolder folder(3600, "Primera1", kPrimeraType);
  const fs::path hot = folder.Dir.Path() / "drives/c/PTBurnJobs";
  fs::create_directories(hot);
  for (int i = 0; i < oldFiles; ++i)
    testsupport::WriteFileBytes(hot / ("C" + std::to_string(100000 + i) + "-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9" +
                                       (i % 2 ? ".ERR" : ".timeout")),
                                "");
  folder.StageBook("C1");
  folder.PlaceBook("C1");
  const std::string side = "hot-folder job beside " + std::to_string(oldFiles) + " old files";
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  Start(service, folder);
  if (!testsupport::WaitUntil([&] { return FilesEndingIn(hot, ".JRQ") == 1; }, std::chrono::minutes(2))) {
    std::cerr << side << ": the service wrote no job\n" << service.Output();
    Stop(service, side);
    return {};
  }
  TFigures f = Measure(service, folder, nullptr, side);
  if (FilesEndingIn(hot, ".JRQ") != 1) {
    std::cerr << side << ": the job left the hot folder\n";
    f = {};
  }
  Stop(service, side);
  return f;
}

// The books held by lock files whose worker is elsewhere (as while another publisher queues them),
// in a service with the same NetPublisher producer as the queued side.
TFigures HeldByLockFiles(const std::string& program) {
  TServiceFolder folder(kCheckIntervalS, "NP1", kNetPublisherType);
  for (int i = 0; i < QueuedJobs(); ++i) {
    const std::string id = BookId(i);
    testsupport::WriteFileBytes(folder.Books() / (id + ".iso"), std::string(4096, 'x'));
    testsupport::WriteFileBytes(folder.Books() / (id + ".processing"),
                                "[Workers]\r\nQueuedAtPublisher=2024-01-31 14:05:09\r\n");
    testsupport::WriteFileBytes(folder.Books() / (id + ".rmf"), Rmf(id));
  }
  TCycleWatch cycles(folder.Books());
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  Start(service, folder);
  const TFigures f = Measure(service, folder, &cycles, "books held by lock files");
  if (f.Seconds == 0) std::cerr << service.Output();
  Stop(service, "books held by lock files");
  return f;
}

struct TQueueing {
  double Seconds = NAN;   // from the placement to the last job written
  double WaitsS = NAN;    // the waits the pickup imposes on that road
  double CpuMs = NAN;     // the service's, over the same time
  TFigures Waiting;       // with every job written
};

// The books placed in the books folder of a service with a NetPublisher producer whose publisher
// never answers: the road until every job is written, then the jobs waiting.
TQueueing QueuedAtSilentPublisher(const std::string& program) {
  const std::string side = "jobs queued at a silent publisher";
  TServiceFolder folder(kCheckIntervalS, "NP1", kNetPublisherType);
  const int count = QueuedJobs();
  for (int i = 0; i < count; ++i) folder.StageBook(BookId(i));
  benchsupport::SyncFileSystem(folder.Dir.File("staging"));
  TCycleWatch cycles(folder.Books());
  testsupport::TProgram service(program, folder.Dir.Path() / "app");
  Start(service, folder);
  TQueueing q;
  // Placed between cycles: after a listing, while the service waits for the next one.
  if (!cycles.NextCycle(Clock::now() + std::chrono::minutes(1)) ||
      !cycles.Quiet(std::chrono::milliseconds(300), Clock::now() + std::chrono::seconds(30))) {
    std::cerr << side << ": the service never listed the books folder\n" << service.Output();
    Stop(service, side);
    return q;
  }
  for (int i = 0; i < count; ++i) folder.PlaceBook(BookId(i));
  const auto placed = Clock::now();
  const double cpuPlaced = testsupport::ProcessCpuMilliseconds(service.Pid());
  const auto firstCycle = cycles.NextCycle(placed + std::chrono::seconds(3 * kCheckIntervalS));
  const fs::path work = folder.Dir.Path() / "work";
  const auto deadline = placed + std::chrono::seconds(static_cast<int>(count * kLookPerBookS * 4) + 120);
  bool written = false;
  while (firstCycle && !(written = FilesEndingIn(work, ".NWP") == count) && Clock::now() < deadline &&
         Alive(service.Pid()))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!written) {
    std::cerr << side << ": the service did not write every job ("
              << FilesEndingIn(work, ".NWP") << " of " << count << ")\n" << service.Output();
    Stop(service, side);
    return q;
  }
  q.Seconds = Seconds(Clock::now() - placed);
  q.CpuMs = testsupport::ProcessCpuMilliseconds(service.Pid()) - cpuPlaced;
  q.WaitsS = count * kLookPerBookS + std::min<double>(Seconds(*firstCycle - placed), kCheckIntervalS);
  q.Waiting = Measure(service, folder, &cycles, side);
  if (q.Waiting.Seconds == 0) std::cerr << service.Output();
  Stop(service, side);
  return q;
}

// Threads of a child process that do nothing but sleep 500 ms in turn: what the waiting of as many
// jobs polling twice a second costs this machine by itself.
TFigures SleepingThreads(int count) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; i < count; ++i)
      std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }).detach();
    for (;;) ::pause();
  }
  const TFigures f = Measure(pid, [] { return std::uintmax_t(0); }, nullptr, "sleeping threads");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return f;
}

double PerSecond(double amount, const TFigures& f) { return f.Seconds > 0 ? amount / f.Seconds : NAN; }

// Every figure of one build, named "<label>/..." when it is not this build; whether each was measured.
bool Report(const std::string& label, const std::string& program) {
  using benchsupport::PrintRatio;
  const std::string prefix = "publisher-poll/" + (label.empty() ? "" : label + "/");
  const TFigures empty = WaitingHotFolderJob(program, 0);
  const TFigures full = WaitingHotFolderJob(program, kOldStateFiles);
  PrintRatio(prefix + "hot-folder-job-beside-20000-old-files", PerSecond(full.CpuMs * 60, full),
             PerSecond(empty.CpuMs * 60, empty), "ms/min", "CPU of the same job beside an empty hot folder");

  const int count = QueuedJobs();
  const std::string jobs = std::to_string(count) + "-netpublisher-jobs";
  const TFigures held = HeldByLockFiles(program);
  const TQueueing queued = QueuedAtSilentPublisher(program);
  const TFigures sleeping = SleepingThreads(count);
  const TFigures& waiting = queued.Waiting;
  const double waitingPerSecond = PerSecond(waiting.CpuMs, waiting);
  PrintRatio(prefix + jobs + "-queueing", queued.Seconds, queued.WaitsS, "s",
             "the waits the pickup imposes (500 ms a book, the check interval before the first cycle); "
             "ours from the placement to the last job written");
  PrintRatio(prefix + jobs + "-queueing/cpu", queued.CpuMs / 1000, waitingPerSecond * queued.Seconds / 2 / 1000, "s",
             "the jobs' polling as they accumulate (half the CPU per second of all of them queued, over the same time)");
  PrintRatio(prefix + jobs + "-queued/cpu", waitingPerSecond, kQueuedLimitMsPerS * count / 1000, "ms/s",
             "the " + std::to_string(count / 10) + " ms/s they may cost" +
                 (count == 1000 ? std::string() : std::string(" (100 ms/s for 1000 jobs)")));
  PrintRatio(prefix + jobs + "-queued/cpu-vs-held", waitingPerSecond, PerSecond(held.CpuMs, held), "ms/s",
             "CPU of the same books held by lock files alone");
  PrintRatio(prefix + jobs + "-queued/cpu-vs-sleeping-threads", waitingPerSecond, PerSecond(sleeping.CpuMs, sleeping),
             "ms/s", "as many threads that only sleep 500 ms in turn");
  PrintRatio(prefix + jobs + "-queued/log", PerSecond(waiting.LogBytes / 1024, waiting),
             PerSecond(held.LogBytes / 1024, held), "KiB/s", "log growth of the same books held alone");
  return empty.Seconds > 0 && full.Seconds > 0 && held.Seconds > 0 && !std::isnan(queued.Seconds) &&
         waiting.Seconds > 0 && sleeping.Seconds > 0;
}

}  // namespace

int main() {
  bool ok = Report("", VARNOR_SERVICE_PROGRAM);
  if (const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE")) ok = Report("baseline", baseline) && ok;
  return ok ? 0 : 1;
}
