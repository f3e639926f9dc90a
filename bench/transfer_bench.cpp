// The transfer worker's cycle beside the shell's `mv` moving the same books, in one process tree:
// the worker runs in this process, `mv` (and `sync` of what it moved) as children. Each round
// places the books anew (not timed) and then moves them once with each, in turn, so both sides
// meet the same state of the caches.
//
// - one volume, 200 books of 64 KiB, the books folder empty and with 15 000 other files;
// - across volumes, 20 books of 50 MB (VARNOR_TRANSFER_BENCH_BOOKS, VARNOR_TRANSFER_BENCH_MB),
//   from a download folder on another file system (VARNOR_BENCH_SECOND_VOLUME names a folder
//   there; default /dev/shm) into the books folder: the worker against `mv` + `sync` of the
//   moved files and the books folder, as the worker syncs each copy and the folder holding its
//   name before the source goes (the rest of the file system is left to write back).
//
// The worker's waits for files to settle run on a clock its pauses move, so they cost no time
// here; the summary names that wait (once per cycle for the books found together) beside the
// ratio. Wall and CPU times (user + system) are printed per book. A side that did not move every
// book (or whose sync failed) makes the program fail.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Common.h"
#include "LegimusDownloadThreadUnit.h"
#include "platform/Clock.h"
#include "platform/FileBusy.h"
#include "qzw/ConfigFile.h"
#include "support/TempDir.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

class TWorker : public legimus::TLegimusDownloadThread {
public:
  using TLegimusDownloadThread::DoWork;
};

struct TTimes {
  double WallMs = 0, CpuMs = 0;
};

double CpuMs(int who) {
  struct rusage use {};
  ::getrusage(who, &use);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

// Runs a program to its end; false when it could not start or failed.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times `work` by the wall clock and by the CPU of this process (`who` RUSAGE_SELF) or of its
// children (RUSAGE_CHILDREN).
template <typename F>
TTimes Time(int who, F&& work) {
  const double cpu = CpuMs(who);
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          CpuMs(who) - cpu};
}

class TScenario {
public:
  TScenario(std::string download, std::string books, int count, std::size_t imageBytes, int others)
      : FDownload(std::move(download)), FBooks(std::move(books)), FCount(count), FImageBytes(imageBytes) {
    fs::create_directories(FDownload);
    fs::create_directories(FBooks);
    for (int i = 0; i < others; ++i)
      testsupport::WriteFileBytes(FBooks + "/C" + std::to_string(700000 + i) + "-0b1e7a3c.processing", "[Workers]\r\n");
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    FBlock.resize(std::min<std::size_t>(imageBytes, 1048576));
    for (char& c : FBlock) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
  }
  ~TScenario() {
    std::error_code ec;
    fs::remove_all(FDownload, ec);
    fs::remove_all(FBooks, ec);
  }

  // Places the books in the download folder, image first.
  void Place() {
    for (int i = 0; i < FCount; ++i) {
      const std::string name = FDownload + "/Bok" + std::to_string(100000 + i);
      std::ofstream image(name + ".iso", std::ios::binary);
      for (std::size_t written = 0; written < FImageBytes; written += FBlock.size())
        image.write(FBlock.data(), static_cast<std::streamsize>(std::min(FBlock.size(), FImageBytes - written)));
      image.close();
      testsupport::WriteFileBytes(name + ".rmf", "[MergeMetaData]\r\ndc:identifier = C" + std::to_string(100000 + i) +
                                                     "\r\nncc:setInfo = 1 of 1\r\n");
    }
  }
  // Removes the books from the books folder again, leaving the other files.
  void Clear() {
    for (int i = 0; i < FCount; ++i)
      for (const char* extension : {".iso", ".rmf"})
        ::unlink((FBooks + "/Bok" + std::to_string(100000 + i) + extension).c_str());
    Run({"sync", "-f", FBooks});
  }
  bool AllMoved() const {
    return fs::is_empty(FDownload) && fs::exists(FBooks + "/Bok" + std::to_string(100000 + FCount - 1) + ".rmf");
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(FDownload)) files.push_back(e.path().string());
    return files;
  }
  const std::string& Download() const { return FDownload; }
  const std::string& Books() const { return FBooks; }
  int Count() const { return FCount; }

private:
  std::string FDownload, FBooks;
  int FCount;
  std::size_t FImageBytes;
  std::string FBlock;
};

std::map<std::string, std::pair<TTimes, TTimes>> gResults;  // scenario -> worker, shell per book

void BM_Transfer(benchmark::State& state, std::string label, std::string download, std::string books, int count,
                 std::size_t imageBytes, int others, bool sync) {
  TScenario scenario(download, books, count, imageBytes, others);
  testsupport::TTempDir config;
  const std::string configFile = config.Write(
      "varnor.conf", R"({"Paths": {"Download Folder": ")" + download + R"(", "Books Folder": ")" + books + R"("}})");
  qzw::SetConfigFileName(configFile);
  platform::TManualClock clock;
  platform::TFastSleeper sleeper(&clock, 1000000);
  platform::TScopedClock seams(&clock, &sleeper);
  auto worker = qzw::TBasicThread::Create<TWorker>();
  worker->DoWork();  // the first sight of the books folder sweeps it for leftovers

  TTimes ours, shell;
  for (auto _ : state) {
    scenario.Place();
    Run({"sync", "-f", books});
    Run({"sync", "-f", download});
    const TTimes w = Time(RUSAGE_SELF, [&] { worker->DoWork(); });
    if (!scenario.AllMoved()) {
      state.SkipWithError("the worker did not move every book");
      ours.WallMs = ours.CpuMs = NAN;
    }
    scenario.Clear();

    scenario.Place();
    Run({"sync", "-f", books});
    Run({"sync", "-f", download});
    std::vector<std::string> mv{"mv", "-n", "-t", books}, moved{"sync"};
    for (auto& f : scenario.Files()) {
      mv.push_back(f);
      moved.push_back(books + "/" + fs::path(f).filename().string());
    }
    moved.push_back(books);
    bool synced = true;
    const TTimes m = Time(RUSAGE_CHILDREN, [&] {
      Run(mv);
      if (sync) synced = Run(moved);
    });
    if (!scenario.AllMoved() || !synced) {
      state.SkipWithError(synced ? "mv did not move every book" : "sync of the moved files failed");
      shell.WallMs = shell.CpuMs = NAN;
    }
    scenario.Clear();

    state.SetIterationTime(w.WallMs / 1000.0);
    ours.WallMs += w.WallMs, ours.CpuMs += w.CpuMs, shell.WallMs += m.WallMs, shell.CpuMs += m.CpuMs;
  }
  const double perBook = static_cast<double>(state.iterations()) * count;
  for (TTimes* t : {&ours, &shell}) t->WallMs /= perBook, t->CpuMs /= perBook;
  state.counters["worker_ms_per_book"] = ours.WallMs;
  state.counters["shell_ms_per_book"] = shell.WallMs;
  state.counters["ratio"] = shell.WallMs > 0 ? ours.WallMs / shell.WallMs : 0;
  gResults[label] = {ours, shell};
  qzw::SetConfigFileName("");
  legimus::ClearFolders();
}

}  // namespace

int main(int argc, char** argv) {
  const auto env = [](const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
  };
  const int crossBooks = static_cast<int>(env("VARNOR_TRANSFER_BENCH_BOOKS", 20));
  const std::size_t crossBytes = static_cast<std::size_t>(env("VARNOR_TRANSFER_BENCH_MB", 50)) * 1000000;
  std::string second = std::getenv("VARNOR_BENCH_SECOND_VOLUME") ? std::getenv("VARNOR_BENCH_SECOND_VOLUME") : "/dev/shm";

  testsupport::TTempDir dir;
  struct stat here {}, there {};
  const bool across = ::stat(dir.Path().c_str(), &here) == 0 && ::stat(second.c_str(), &there) == 0 &&
                      here.st_dev != there.st_dev;
  const int rounds = benchsupport::QuickOr(2, 5);
  benchmark::RegisterBenchmark("Transfer/OneVolume/EmptyBooksFolder", BM_Transfer, "one-volume/200x64KiB",
                               dir / "d1", dir / "b1", 200, 65536, 0, false)
      ->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Transfer/OneVolume/15000Others", BM_Transfer, "one-volume/200x64KiB-beside-15000-files",
                               dir / "d2", dir / "b2", 200, 65536, 15000, false)
      ->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
  const std::string download = second + "/varnor-transfer-bench-" + std::to_string(::getpid());
  if (across)
    benchmark::RegisterBenchmark("Transfer/AcrossVolumes", BM_Transfer,
                                 "across-volumes/" + std::to_string(crossBooks) + "x" +
                                     std::to_string(crossBytes / 1000000) + "MB",
                                 download, dir / "b3", crossBooks, crossBytes, 0, true)
        ->UseManualTime()->Iterations(benchsupport::QuickOr(1, 3))->Unit(benchmark::kMillisecond);
  else
    std::cout << second << " is on the same file system: no move across volumes is measured\n";

  benchmark::Initialize(&argc, argv);
  // As under the service manager, the worker's lines find no terminal on standard error.
  const int stderrCopy = ::dup(STDERR_FILENO);
  if (::isatty(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  benchmark::RunSpecifiedBenchmarks();
  ::dup2(stderrCopy, STDERR_FILENO);
  ::close(stderrCopy);
  benchmark::Shutdown();

  std::cout << "\nPer book (worker beside mv" << (across ? "; across volumes mv + sync of the moved files" : "")
            << "):\n";
  std::cout << "  scenario                          worker ms  mv ms   ratio  worker CPU ms  mv CPU ms\n";
  for (const auto& [label, times] : gResults) {
    const auto& [w, m] = times;
    std::printf("  %-32s  %8.3f  %6.3f  %5.2f  %13.3f  %9.3f\n", label.c_str(), w.WallMs, m.WallMs,
                m.WallMs > 0 ? w.WallMs / m.WallMs : 0.0, w.CpuMs, m.CpuMs);
  }
  std::cout << "Beyond these, the worker waits " << platform::kFileSettleTime.count()
            << " ms once per cycle for the files of the books it finds to settle.\n";
  if (across) std::cout << "Second volume: " << second << "\n";
  bool ok = !gResults.empty();
  for (const auto& [label, times] : gResults) {
    const auto& [w, m] = times;
    const bool synced = label.rfind("across", 0) == 0;
    benchsupport::PrintRatio("transfer/" + label + "/wall", w.WallMs, m.WallMs, "ms/book",
                             synced ? "mv + sync of the moved files and the books folder" : "mv");
    benchsupport::PrintRatio("transfer/" + label + "/cpu", w.CpuMs, m.CpuMs, "ms/book",
                             synced ? "CPU of mv + sync of the moved files and the books folder" : "CPU of mv");
    ok = ok && !std::isnan(w.WallMs) && !std::isnan(m.WallMs);
  }
  return ok ? 0 : 1;
}
