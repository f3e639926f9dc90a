// Copying a disc image: the framework's CopyFile beside cp --reflink=never and cp --reflink=auto
// of the same file, in one run. The image (1 GiB, or VARNOR_COPY_BENCH_MIB mebibytes) is made in
// a temporary folder and removed at the end. The summary gives each copy's time as a ratio to
// CopyFile's: a figure to read, not a pass or fail.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "qzw/Misc.h"

extern char** environ;

namespace {

std::string gSource;
std::string gTarget;

void RemoveTarget() {
  std::error_code ec;
  std::filesystem::remove(gTarget, ec);
}

bool RunCp(const char* reflink) {
  std::vector<std::string> args = {"cp", reflink, gSource, gTarget};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CopyWith(benchmark::State& state, int kind) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(gSource));
  for (auto _ : state) {
    state.PauseTiming();
    RemoveTarget();
    state.ResumeTiming();
    bool ok = true;
    if (kind == 0)
      qzw::CopyFile(gSource, gTarget, false, false);
    else
      ok = RunCp(kind == 1 ? "--reflink=never" : "--reflink=auto");
    if (!ok) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
  RemoveTarget();
}

void BM_CopyFile(benchmark::State& state) { CopyWith(state, 0); }
void BM_CpReflinkNever(benchmark::State& state) { CopyWith(state, 1); }
void BM_CpReflinkAuto(benchmark::State& state) { CopyWith(state, 2); }

// Prints as usual and keeps each benchmark's time per iteration for the summary.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  TRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) Times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

bool MakeImage(const std::string& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1048576);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t m = 0; m < mib && out; ++m) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(x >> (8 * b));
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace

BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpReflinkNever)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpReflinkAuto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  if (const char* env = std::getenv("VARNOR_COPY_BENCH_MIB")) mib = std::strtoull(env, nullptr, 10);
  if (mib == 0) mib = 1024;

  std::string folder = (std::filesystem::temp_directory_path() / "varnor-copy-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::cerr << "cannot make a temporary folder\n";
    return 1;
  }
  gSource = folder + "/image.iso";
  gTarget = folder + "/copy.iso";
  int rc = 0;
  if (MakeImage(gSource, mib)) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto base = reporter.Times.find("BM_CopyFile");
    if (base != reporter.Times.end() && base->second > 0) {
      std::cout << "\nTime relative to CopyFile (" << mib << " MiB image):\n";
      for (const auto& [name, t] : reporter.Times) std::cout << "  " << name << ": " << t / base->second << "\n";
    }
  } else {
    std::cerr << "cannot write the image\n";
    rc = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
