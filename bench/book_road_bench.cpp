// 200 small books placed at once in the books folder of the built VarnorService, with one
// local-library producer and a 1 s check interval: the time until the last book is recorded,
// beside the sum of the waits the pickup protocol itself imposes on every book (the 500 ms look
// for the image before each hand-over; the waits for exclusive access end at once for a free
// image), so the overhead per book can be read. A measurement only; nothing here fails.
// Set VARNOR_BENCH_BASELINE_SERVICE to another VarnorService binary (an earlier build) to measure
// it side by side in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Sqlite.h"
#include "support/Program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 200;
constexpr double kProtocolWaitPerBookS = 0.5;

std::int64_t RecordedBooks(const std::string& database) {
  try {
    platform::TSqliteConnection db;
    db.Open(database, true, 1000);
    auto st = db.Prepare("SELECT count(*) FROM books");
    return st.Step() ? st.ColumnInt64(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void BM_BookRoad(benchmark::State& state, std::string program) {
  for (auto _ : state) {
    testsupport::TTempDir dir;
    for (const char* f : {"books", "library", "db", "work"}) fs::create_directories(dir.Path() / f);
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
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBooks; ++i) {
      const std::string name = "C" + std::to_string(100000 + i);
      testsupport::WriteFileBytes(dir.Path() / "books" / (name + ".iso"), std::string(64 * 1024, 'x'));
      testsupport::WriteFileBytes(dir.Path() / "books" / (name + ".part"),
                                  "[MergeMetaData]\r\ndc:identifier = " + name + "\r\ndc:title = Bok " + name + "\r\n");
      fs::rename(dir.Path() / "books" / (name + ".part"), dir.Path() / "books" / (name + ".rmf"));
    }
    const std::string database = dir.File("db/varnor.sqlite");
    testsupport::WaitUntil([&] { return RecordedBooks(database) >= kBooks; }, std::chrono::minutes(30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    service.Signal(SIGTERM);
    service.WaitForExit(std::chrono::seconds(60));

    state.SetIterationTime(seconds);
    state.counters["books"] = static_cast<double>(RecordedBooks(database));
    state.counters["total_s"] = seconds;
    state.counters["protocol_waits_s"] = kBooks * kProtocolWaitPerBookS;
    state.counters["overhead_per_book_ms"] = (seconds - kBooks * kProtocolWaitPerBookS) * 1000.0 / kBooks;
  }
}
const int kRegistered = [] {
  std::vector<std::pair<std::string, std::string>> services{{"this build", VARNOR_SERVICE_PROGRAM}};
  if (const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE"))
    services.emplace_back("baseline", baseline);
  for (const auto& [label, program] : services)
    benchmark::RegisterBenchmark(("BookRoad/" + label).c_str(), BM_BookRoad, program)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
