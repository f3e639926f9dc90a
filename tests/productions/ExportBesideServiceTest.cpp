// The exporter beside the running service: the service's data module keeps the database in
// write-ahead-log mode, so the exporter's read-only walk over a period never makes a production
// write wait, and the workbook holds the rows the period had when the walk began.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "MainFormLogic.h"
#include "VarnorDataModuleUnit.h"
#include "XlsxExportUnit.h"
#include "ZipEntries.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "qzw/FDAC.h"
#include "service/ServiceFixture.h"

using namespace productions;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 20000;

class ExportBesideService : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    WriteConfig(Config());
    DM = std::make_unique<varnor::TVarnorDataModule>();
    // The period's productions, written as the service writes them, in one transaction.
    platform::TSqliteConnection& c = DM->Connection();
    c.StartTransaction();
    auto st = c.Prepare("insert into productions (id, produced, copies) values (:id, '2024-12-05', 1)");
    for (int i = 0; i < kRows; ++i) {
      st.Reset();
      st.Bind(":id", platform::Variant("C" + std::to_string(i)));
      st.Execute();
    }
    c.Commit();
  }
  void TearDown() override {
    DM.reset();
    TServiceFixture::TearDown();
  }
  // The exporter's connection and query, as the window opens them, on the row where a walk
  // stands: its read has begun.
  void BeginWalk(platform::TSqliteConnection& reader, qzw::TQZWQuery& query) {
    reader.Open(DM->DatabaseFileName(), /*readOnly=*/true, /*busyTimeoutMs=*/5000);
    query.SetConnection(&reader);
    query.SetUnidirectional(true);
    query.SetSQL(kProductionsSql);
    query.SetParam(0, "2024-12-01");
    query.SetParam(1, "2024-12-31");
    query.Open();
    ASSERT_FALSE(query.Eof());
  }
  // Rows of the period now.
  std::int64_t Count() {
    auto st = DM->Connection().Prepare("select count(*) from productions where date(produced) between '2024-12-01' and '2024-12-31'");
    st.Step();
    return st.ColumnInt64(0);
  }

  // "Today" for the service's production rows: a day of the period.
  platform::TManualClock Clock{platform::FromLocalParts({2024, 12, 15, 10, 0, 0, 0})};
  platform::TScopedClock ClockScope{&Clock, &platform::Sleeper()};
  std::unique_ptr<varnor::TVarnorDataModule> DM;
};

TEST_F(ExportBesideService, TheServiceKeepsTheDatabaseInWriteAheadLogMode) {
  auto st = DM->Connection().Prepare("pragma journal_mode");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnText(0), "wal");
  // The log stays beside the database when the service's connections close, so a reader that
  // may not create files there can still open it.
  DM.reset();
  EXPECT_TRUE(fs::exists(Dir.File("db/varnor.sqlite-wal")));
  platform::TSqliteConnection reader;
  reader.Open(Dir.File("db/varnor.sqlite"), true, 5000);
  auto count = reader.Prepare("select count(*) from productions");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.ColumnInt64(0), kRows);
}

TEST_F(ExportBesideService, AWalkInProgressNeverMakesAWriteWaitAndKeepsItsRows) {
  platform::TSqliteConnection reader;
  qzw::TQZWQuery query;
  BeginWalk(reader, query);

  // A writer that does not wait at all gets through while the walk holds its read.
  platform::TSqliteConnection impatient;
  impatient.Open(DM->DatabaseFileName(), false, /*busyTimeoutMs=*/0);
  ASSERT_NO_THROW(impatient.ExecScript("insert into productions (id, produced, copies) values ('X1', '2024-12-06', 1)"));
  // So does the service's own production record.
  DM->AddProduction("X2", 1, false, "");
  EXPECT_EQ(Count(), kRows + 2);

  // Writes go on during the rest of the walk; none fails.
  std::atomic<bool> done{false};
  std::atomic<int> written{0}, failed{0};
  std::thread writer([&] {
    while (!done) {
      try {
        impatient.ExecScript("insert into productions (id, produced, copies) values ('X3', '2024-12-07', 1)");
        ++written;
      } catch (const platform::ESQLiteError&) {
        ++failed;
      }
    }
  });
  const std::string file = Dir.File("out/rapport.xlsx");
  int rows = 0;
  try {
    rows = ExportDataSetToXlsx(&query, file, "Produktioner");
  } catch (...) {
    done = true;
    writer.join();
    throw;
  }
  done = true;
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(written, 0);

  // The workbook holds the period as it was when the walk began.
  EXPECT_EQ(rows, kRows);
  const auto entries = testsupport::ReadZipEntries(testsupport::ReadFileBytes(file));
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_NE(entries[5].Text.find("<dimension ref=\"A1:M" + std::to_string(kRows + 1) + "\"/>"), std::string::npos);
  EXPECT_EQ(entries[5].Text.find(">X"), std::string::npos);
  EXPECT_EQ(Count(), kRows + 2 + written);
}

}  // namespace
