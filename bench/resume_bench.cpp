// How long a start of the built VarnorService takes to finish 100 books that a stop cut short:
// each book is held by a local-library producer that had not filed it yet and by a NetPublisher
// producer whose job the publisher finished while the service was down (its ".DON" waits in the
// work folder). Measured from the start until the books folder is empty, with a 1 s check
// interval; the first cycle takes the books up, beside the one second that cycle may wait.
// Set VARNOR_BENCH_BASELINE_SERVICE to another VarnorService binary to measure it beside.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "support/Program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 100;

bool Empty(const fs::path& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) && !ec;
}

// Seconds until the books folder is empty; NaN when a book was not filed or a job's files stayed.
double Resume(const std::string& program) {
  {
    testsupport::TTempDir dir;
    for (const char* f : {"books", "library", "db", "work/NP1", "app"}) fs::create_directories(dir.Path() / f);
    testsupport::WriteFileBytes(
        dir.Path() / "app/varnor.conf",
        benchsupport::LibraryServiceConfig(
            dir.Path().string(), R"(, "NP1": {"Type": "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}", "Active": true,
                                        "Work Folder": ")" + dir.File("work/NP1") + R"("})"));
    for (int i = 0; i < kBooks; ++i) {
      char guid[40];
      std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012d", i);
      const std::string id = "C" + std::to_string(100000 + i);
      const std::string job = id + "-" + guid;
      testsupport::WriteFileBytes(dir.Path() / "books" / (job + ".iso"), std::string(64 * 1024, 'x'));
      testsupport::WriteFileBytes(dir.Path() / "books" / (job + ".rmf"),
                                  "[MergeMetaData]\r\ndc:identifier = " + id + "\r\ndc:title = Bok " + id + "\r\n");
      testsupport::WriteFileBytes(dir.Path() / "books" / (job + ".processing"),
                                  "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\nNP1=2024-01-31 14:05:09\r\n"
                                  "[State]\r\nNP1=handed over\r\n");
      for (const char* ext : {".iso", ".txt", ".DON"})
        testsupport::WriteFileBytes(dir.Path() / "work/NP1" / (job + ext), "x");
    }
    testsupport::TProgram service(program, dir.Path() / "app");
    service.Environment["VARNOR_DRIVES"] = dir.File("drives");
    const auto start = std::chrono::steady_clock::now();
    service.Start();
    testsupport::WaitUntil([&] { return Empty(dir.Path() / "books"); }, std::chrono::minutes(30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    service.Signal(SIGTERM);
    service.WaitForExit(std::chrono::seconds(60));

    std::size_t filed = 0;
    for (auto& e : fs::directory_iterator(dir.Path() / "library")) filed += e.path().extension() == ".iso";
    const bool workLeft = !Empty(dir.Path() / "work/NP1");
    if (filed != kBooks || workLeft) {
      std::cerr << program << ": " << filed << " of " << kBooks << " books filed"
                << (workLeft ? ", job files left in the work folder" : "") << "\n";
      return NAN;
    }
    return seconds;
  }
}

}  // namespace

int main() {
  std::vector<std::pair<std::string, std::string>> services{{"", VARNOR_SERVICE_PROGRAM}};
  if (const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE")) services.emplace_back("baseline/", baseline);
  bool ok = true;
  for (const auto& [label, program] : services) {
    const double seconds = Resume(program);
    benchsupport::PrintRatio("resume/" + label + "100-interrupted-books", seconds, 1, "s",
                             "the check interval before the first cycle");
    ok = ok && !std::isnan(seconds);
  }
  return ok ? 0 : 1;
}
