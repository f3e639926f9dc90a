// Log throughput to a file: the framework's file target beside spdlog's basic file sink that
// flushes every line, with 1 and 8 sending threads. Read the ratio; nothing here fails.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qzw/Log.h"
#include "qzw/LogTargets.h"

#ifdef VARNOR_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

std::filesystem::path BenchFolder() {
  auto dir = std::filesystem::temp_directory_path() / "varnor-log-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

const std::string kLine = "Flyttade C:\\ZIZAvuze\\C12345-0f8fad5b-d9cb-469f-a165-70867728950e.rmf till producent";

void BM_FileLogTarget(benchmark::State& state) {
  if (state.thread_index() == 0) {
    qzw::Log().RemoveLogTarget("DEBUGSTR");  // measure the file alone
    auto file = BenchFolder() / "qzw.log";
    std::filesystem::remove(file);
    qzw::Log().AddFileTarget("FILE", file.string());
  }
  for (auto _ : state) qzw::Log().Send(kLine);
  if (state.thread_index() == 0) {
    qzw::Log().RemoveLogTarget("FILE");
    state.SetItemsProcessed(state.iterations() * state.threads());
  }
}
BENCHMARK(BM_FileLogTarget)->Threads(1)->Threads(8)->UseRealTime();

#ifdef VARNOR_HAVE_SPDLOG
void BM_SpdlogBasicFileFlushEveryLine(benchmark::State& state) {
  static std::shared_ptr<spdlog::logger> logger;
  if (state.thread_index() == 0) {
    auto file = BenchFolder() / "spdlog.log";
    std::filesystem::remove(file);
    logger = spdlog::basic_logger_mt("bench", file.string(), true);
    logger->set_pattern("[%n|%Y-%m-%dT%H:%M:%S.%eZ>%-10l] %v");
    logger->flush_on(spdlog::level::trace);
  }
  for (auto _ : state) logger->info(kLine);
  if (state.thread_index() == 0) {
    spdlog::drop("bench");
    logger.reset();
    state.SetItemsProcessed(state.iterations() * state.threads());
  }
}
BENCHMARK(BM_SpdlogBasicFileFlushEveryLine)->Threads(1)->Threads(8)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
