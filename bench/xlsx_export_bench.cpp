// One million productions with their books, exported for one period to a workbook by our writer
// and, in the same run, the same cells written by libxlsxwriter in its constant-memory mode. Each
// writer runs in a child process of its own (this program started again), so the times and the
// peak resident memory (wait4's ru_maxrss) are each writer's alone; both read the rows through
// the same unidirectional query. A second measurement runs our export beside the service writing
// (below). A measurement only; nothing here fails.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "MainFormLogic.h"
#include "XlsxExportUnit.h"
#include "platform/HostInfo.h"
#include "platform/Sqlite.h"
#include "productions/ProductionsDb.h"
#include "VarnorDataModuleUnit.h"
#include "qzw/ConfigFile.h"
#include "qzw/FDAC.h"
#include "qzw/Enums.h"
#include "support/TempDir.h"

#ifdef VARNOR_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 20000;
// VARNOR_BENCH_PRODUCTIONS sets another count (a quick look); a million by default.
const int kProductions = [] {
  const char* n = std::getenv("VARNOR_BENCH_PRODUCTIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 1000000;
}();

void OpenProductions(platform::TSqliteConnection& db, qzw::TQZWQuery& q, const std::string& file) {
  db.Open(file, true, 5000);
  q.SetConnection(&db);
  q.SetUnidirectional(true);
  q.SetSQL(productions::kProductionsSql);
  q.SetParam(0, "2000-01-01");
  q.SetParam(1, "2099-12-31");
  q.Open();
}

int RunOurs(const std::string& database, const std::string& out) {
  platform::TSqliteConnection db;
  qzw::TQZWQuery q;
  OpenProductions(db, q, database);
  return productions::ExportDataSetToXlsx(&q, out, "Produktioner") == kProductions ? 0 : 1;
}

#ifdef VARNOR_HAVE_XLSXWRITER
int RunLibxlsxwriter(const std::string& database, const std::string& out) {
  platform::TSqliteConnection db;
  qzw::TQZWQuery q;
  OpenProductions(db, q, database);
  lxw_workbook_options options{};
  options.constant_memory = 1;
  lxw_workbook* book = workbook_new_opt(out.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Produktioner");
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy\\-mm\\-dd");
  lxw_format* dateTime = workbook_add_format(book);
  format_set_num_format(dateTime, "yyyy\\-mm\\-dd\\ hh:mm:ss");
  const int fields = q.FieldCount();
  worksheet_freeze_panes(sheet, 1, 0);
  for (int i = 0; i < fields; ++i) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), q.FieldName(i).c_str(), bold);
  lxw_row_t row = 1;
  for (; !q.Eof(); q.Next(), ++row) {
    for (int i = 0; i < fields; ++i) {
      const qzw::TQZWField f = q.Fields(i);
      if (f.IsNull()) continue;
      const auto col = static_cast<lxw_col_t>(i);
      switch (f.Kind()) {
        case qzw::TQZWFieldKind::Boolean: worksheet_write_boolean(sheet, row, col, f.AsBoolean(), nullptr); break;
        case qzw::TQZWFieldKind::Date: worksheet_write_number(sheet, row, col, f.AsDateTime(), date); break;
        case qzw::TQZWFieldKind::DateTime: worksheet_write_number(sheet, row, col, f.AsDateTime(), dateTime); break;
        case qzw::TQZWFieldKind::Integer:
        case qzw::TQZWFieldKind::Float: worksheet_write_number(sheet, row, col, f.AsFloat(), nullptr); break;
        case qzw::TQZWFieldKind::Text: worksheet_write_string(sheet, row, col, f.AsString().c_str(), nullptr); break;
      }
    }
  }
  worksheet_autofilter(sheet, 0, 0, row - 1, static_cast<lxw_col_t>(fields - 1));
  return workbook_close(book) == LXW_NO_ERROR && static_cast<int>(row - 1) == kProductions ? 0 : 1;
}
#endif

struct TRun {
  double Seconds = 0;
  double PeakMiB = 0;
  bool Ok = false;
};

// This program again as a child doing one export; its wall time and peak resident memory.
TRun RunChild(const char* which, const std::string& database, const std::string& out) {
  const std::string self = platform::ProgramPath();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self.c_str(), self.c_str(), "--child", which, database.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TRun run;
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return run;
}

void FillDatabase(const std::string& file) {
  testsupport::TProductionsDb db(file);
  db.Conn.StartTransaction();
  auto book = db.Conn.Prepare(
      "insert into books (id, title, author, narrator, format, language, diskset, duration, date, type) "
      "values (:id, :title, :author, 'Uppläsare Ulla', 'Daisy 2.02', 'sv', '1 av 2', :duration, :date, 'AUDIO')");
  for (int i = 0; i < kBooks; ++i) {
    book.Reset();
    book.Bind(":id", "C" + std::to_string(100000 + i));
    book.Bind(":title", "Boken om allt & lite till, del " + std::to_string(i));
    book.Bind(":author", "Författare nummer " + std::to_string(i % 700));
    book.Bind(":duration", 3600 + i * 7);
    book.Bind(":date", "20" + std::to_string(10 + i % 14) + "-0" + std::to_string(1 + i % 9) + "-15");
    book.Execute();
  }
  auto production = db.Conn.Prepare(
      "insert into productions (id, produced, copies, fromLibrary, folder) values (:id, :produced, :copies, :lib, :folder)");
  for (int i = 0; i < kProductions; ++i) {
    production.Reset();
    production.Bind(":id", "C" + std::to_string(100000 + (static_cast<long long>(i) * 7919) % (kBooks + 500)));  // some without a book
    const int day = i / 400;  // about 400 a day
    production.Bind(":produced", platform::FormatDateTime("yyyy-mm-dd", platform::EncodeDateTime(2016, 1, 1) + day));
    production.Bind(":copies", 1 + i % 3);
    production.Bind(":lib", i % 5 == 0);
    if (i % 4 == 0)
      production.BindNull(":folder");
    else
      production.Bind(":folder", "Filial " + std::to_string(i % 40));
    production.Execute();
  }
  db.Conn.Commit();
}

void BM_ExportMillionProductions(benchmark::State& state) {
  testsupport::TTempDir dir;
  const std::string database = dir.File("varnor.sqlite");
  FillDatabase(database);
  for (auto _ : state) {
    const TRun ours = RunChild("ours", database, dir.File("ours.xlsx"));
    state.SetIterationTime(ours.Seconds);
    state.counters["ours_s"] = ours.Seconds;
    state.counters["ours_peak_MiB"] = ours.PeakMiB;
    state.counters["ours_file_MiB"] = static_cast<double>(fs::file_size(dir.File("ours.xlsx"))) / (1 << 20);
    if (!ours.Ok) state.SkipWithError("our export failed");
#ifdef VARNOR_HAVE_XLSXWRITER
    const TRun theirs = RunChild("libxlsxwriter", database, dir.File("libxlsxwriter.xlsx"));
    state.counters["libxlsxwriter_s"] = theirs.Seconds;
    state.counters["libxlsxwriter_peak_MiB"] = theirs.PeakMiB;
    state.counters["libxlsxwriter_file_MiB"] =
        static_cast<double>(fs::file_size(dir.File("libxlsxwriter.xlsx"))) / (1 << 20);
    state.counters["time_ratio_ours_to_libxlsxwriter"] = theirs.Seconds > 0 ? ours.Seconds / theirs.Seconds : 0;
    if (!theirs.Ok) state.SkipWithError("libxlsxwriter export failed");
#endif
  }
}
BENCHMARK(BM_ExportMillionProductions)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same export beside the service recording a production every second through its own data
// module (which keeps the database in write-ahead-log mode): how long the longest of those writes
// took, how many failed, and whether the workbook held the rows of the period as the walk began.
void BM_ExportBesideTheService(benchmark::State& state) {
  testsupport::TTempDir dir;
  const std::string database = dir.File("varnor.sqlite");
  FillDatabase(database);
  testsupport::WriteFileBytes(dir.Path() / "varnor.conf", R"({"Paths": {"Database Folder": ")" + dir.Path().string() +
                                                              R"(", "Image File Folder": ")" + dir.File("library") +
                                                              R"(", "Books Folder": ")" + dir.File("books") + R"("}})");
  qzw::SetAppFolder(dir.Path().string() + "/");
  varnor::TVarnorDataModule service;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    double longest = 0;
    std::thread writer([&] {
      while (!done) {
        const auto start = std::chrono::steady_clock::now();
        service.AddProduction("C100001", 1, false, "Filial 1");
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ++writes;
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    int rows = -1;
    try {
      platform::TSqliteConnection db;
      qzw::TQZWQuery q;
      OpenProductions(db, q, database);
      rows = productions::ExportDataSetToXlsx(&q, dir.File("beside.xlsx"), "Produktioner");
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    writer.join();
    auto count = service.Connection().Prepare("select count(*) from productions");
    count.Step();
    state.SetIterationTime(seconds);
    state.counters["export_s"] = seconds;
    state.counters["rows_exported"] = rows;
    state.counters["writes"] = writes.load();
    state.counters["writes_failed"] = static_cast<double>(kProductions + writes - count.ColumnInt64(0));
    state.counters["longest_write_s"] = longest;
    if (rows != kProductions) state.SkipWithError("the workbook does not hold the rows of the period as it began");
  }
  qzw::SetAppFolder("");
}
BENCHMARK(BM_ExportBesideTheService)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    try {
#ifdef VARNOR_HAVE_XLSXWRITER
      if (std::strcmp(argv[2], "libxlsxwriter") == 0) return RunLibxlsxwriter(argv[3], argv[4]);
#endif
      return RunOurs(argv[3], argv[4]);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
