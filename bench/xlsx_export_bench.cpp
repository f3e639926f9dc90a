// One million productions with their books (100 000 in the quick mode), exported for one period
// to a workbook by our writer and, run in turn with it, the same cells written by libxlsxwriter in
// its constant-memory mode. Each writer runs in a child process of its own (this program started
// again), so the times and the peak resident memory (wait4's ru_maxrss) are each writer's alone;
// both read the rows through the same unidirectional query.
// A second figure runs our export beside the service recording a production every second.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "BenchSupport.h"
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
// VARNOR_BENCH_PRODUCTIONS sets another count; a million by default, 100 000 in the quick mode.
const int kProductions = [] {
  const char* n = std::getenv("VARNOR_BENCH_PRODUCTIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : benchsupport::QuickOr(100000, 1000000);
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

// One export in a child, into a fresh file: its wall time and peak memory; NaN when it failed.
TRun Export(const char* which, const std::string& database, const std::string& out) {
  std::error_code ec;
  fs::remove(out, ec);
  TRun run = RunChild(which, database, out);
  if (!run.Ok) {
    std::cerr << which << " export failed\n";
    run.Seconds = run.PeakMiB = NAN;
  }
  return run;
}

// The same export beside the service recording a production every second through its own data
// module (which keeps the database in write-ahead-log mode): the longest of those writes, beside
// the second a write may wait. NaN when a write failed or the workbook did not hold the rows of
// the period as the walk began.
double LongestWriteBesideTheExport(const testsupport::TTempDir& dir, const std::string& database) {
  testsupport::WriteFileBytes(dir.Path() / "varnor.conf", R"({"Paths": {"Database Folder": ")" + dir.Path().string() +
                                                              R"(", "Image File Folder": ")" + dir.File("library") +
                                                              R"(", "Books Folder": ")" + dir.File("books") + R"("}})");
  qzw::SetAppFolder(dir.Path().string() + "/");
  varnor::TVarnorDataModule service;
  auto stored = [&] {
    auto count = service.Connection().Prepare("select count(*) from productions");
    count.Step();
    return count.ColumnInt64(0);
  };
  const std::int64_t before = stored();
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
  int rows = -1;
  try {
    platform::TSqliteConnection db;
    qzw::TQZWQuery q;
    OpenProductions(db, q, database);
    rows = productions::ExportDataSetToXlsx(&q, dir.File("beside.xlsx"), "Produktioner");
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  done = true;
  writer.join();
  const std::int64_t failed = before + writes - stored();
  qzw::SetAppFolder("");
  std::cerr << "export beside the service: " << rows << " rows, " << writes << " writes, " << failed << " failed\n";
  if (failed != 0 || rows != kProductions) return NAN;
  return longest * 1000;
}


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
  using namespace benchsupport;
  testsupport::TTempDir dir;
  const std::string database = dir.File("varnor.sqlite");
  FillDatabase(database);
#ifdef VARNOR_HAVE_XLSXWRITER
  std::vector<TRun> ours, theirs;
  RunInTurn(QuickOr(2, 3), {[&] {
                              ours.push_back(Export("ours", database, dir.File("ours.xlsx")));
                              return 0.0;
                            },
                            [&] {
                              theirs.push_back(Export("libxlsxwriter", database, dir.File("libxlsxwriter.xlsx")));
                              return 0.0;
                            }});
  auto median = [](const std::vector<TRun>& runs, double TRun::*field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*field);
    return Median(values);
  };
  const std::string name = "xlsx/" + std::to_string(kProductions) + "-productions";
  PrintRatio(name + "/time", median(ours, &TRun::Seconds), median(theirs, &TRun::Seconds), "s",
             "libxlsxwriter, constant-memory mode");
  PrintRatio(name + "/peak-memory", median(ours, &TRun::PeakMiB), median(theirs, &TRun::PeakMiB), "MiB",
             "libxlsxwriter, constant-memory mode");
  const double longest = LongestWriteBesideTheExport(dir, database);
  PrintRatio(name + "/longest-service-write", longest, 1000, "ms", "the second a service write may wait");
  return std::isnan(median(ours, &TRun::Seconds)) || std::isnan(median(theirs, &TRun::Seconds)) || std::isnan(longest)
             ? 1
             : 0;
#else
  std::cout << "libxlsxwriter is not installed: nothing to compare with\n";
  return 0;
#endif
}
