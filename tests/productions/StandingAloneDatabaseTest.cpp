// The exporter run by a user who may read the database but not write its folder. The service
// keeps the database in write-ahead-log mode, where a reader opens the log's index file beside it
// and makes it when it is missing. A database that stands alone there (copied or moved without
// the two files) is exported all the same; one whose index is there but that cannot be read says
// why and what to ask for. As the tests run as root, whom permissions do not stop, the folder is
// also made immutable.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MainFormLogic.h"
#include "ProductionsDb.h"
#include "ZipEntries.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "support/Immutable.h"
#include "support/Program.h"
#include "support/TempDir.h"

using namespace productions;
namespace fs = std::filesystem;

namespace {

// The window as the logic sees it: it records what is shown and runs the export's end when the
// test lets it.
class TFakeView : public IMainFormView {
public:
  platform::TDateTime FromDate() const override { return From; }
  void SetFromDate(platform::TDateTime date) override { From = date; }
  platform::TDateTime ToDate() const override { return To; }
  void SetToDate(platform::TDateTime date) override { To = date; }
  bool OpenInExcel() const override { return false; }
  void SetExportEnabled(bool enabled) override { ExportEnabled = enabled; }
  void SetStatus(const std::string& text, const std::string&) override { Status = text; }
  void FocusFromDate() override {}
  void FocusExport() override {}
  void SetWaitCursor(bool) override {}
  void ShowMessage(TMessageKind kind, const std::string& text) override { Messages.push_back({kind, text}); }
  std::string DocumentsFolder() const override { return Documents; }
  std::optional<std::string> ChooseSaveFile(const std::string& folder, const std::string&) override {
    ChosenIn = folder;
    return SaveAs;
  }
  bool OpenDocument(const std::string&) override { return false; }
  bool Confirm(const std::string&) override { return false; }
  void RunOnMainThread(std::function<void()> work) override {
    std::lock_guard g(FLock);
    FQueued.push_back(std::move(work));
  }
  // Waits for the export's end and runs it, as the window's event loop would.
  bool FinishExport() {
    if (!testsupport::WaitUntil([&] {
          std::lock_guard g(FLock);
          return !FQueued.empty();
        }))
      return false;
    std::vector<std::function<void()>> queued;
    {
      std::lock_guard g(FLock);
      queued.swap(FQueued);
    }
    for (auto& work : queued) work();
    return true;
  }

  platform::TDateTime From = 0, To = 0;
  bool ExportEnabled = true;
  std::string Status;
  std::vector<std::pair<TMessageKind, std::string>> Messages;
  std::string Documents;
  std::optional<std::string> SaveAs;
  std::string ChosenIn;  // the folder the save dialog started in

private:
  std::mutex FLock;
  std::vector<std::function<void()>> FQueued;
};

class StandingAloneDatabase : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Program);
    fs::create_directories(Library);
    View.Documents = Dir.File("home/Dokument");
    View.SaveAs = Dir.File("out/rapport.xlsx");
  }

  // The service's database with one production in the period, in write-ahead-log mode. With
  // `logOnly`, a second production is only in the log (kept aside in "wal" for Keep).
  void Write(bool logOnly) {
    {
      testsupport::TProductionsDb db(File);
      ASSERT_EQ(db.Conn.UseWriteAheadLog(), "wal");
      db.AddBook("C1", "Ett", 3725);
      db.AddProduction("C1", "2024-12-10", 1, false);
      db.Conn.Checkpoint();
      if (!logOnly) return;
      db.AddProduction("C2", "2024-12-11", 2, false);
      // Taken as a copy of the open files would be: the row in the log alone.
      fs::copy_file(File, Dir.File("database"));
      fs::copy_file(File + "-wal", Dir.File("wal"));
    }
    fs::copy_file(Dir.File("database"), File, fs::copy_options::overwrite_existing);
  }
  // Leaves the named companions of the database beside it, and no others.
  void Keep(bool wal, bool shm) {
    if (fs::exists(Dir.File("wal"))) {
      fs::remove(File + "-wal");
      fs::copy_file(Dir.File("wal"), File + "-wal");
    }
    if (!wal) fs::remove(File + "-wal");
    if (!shm) fs::remove(File + "-shm");
    ASSERT_EQ(fs::exists(File + "-wal"), wal);
    ASSERT_EQ(fs::exists(File + "-shm"), shm);
  }
  void PeriodDecember() {
    View.From = platform::EncodeDateTime(2024, 12, 1);
    View.To = platform::EncodeDateTime(2024, 12, 31);
  }
  // The rows of the workbook written (the header row not counted).
  int ExportedRows(TMainFormLogic& logic) {
    PeriodDecember();
    logic.ExportClick();
    if (!logic.Exporting() || !View.FinishExport()) return -1;
    const auto entries = testsupport::ReadZipEntries(testsupport::ReadFileBytes(*View.SaveAs));
    int rows = 0;
    for (std::size_t at = 0; (at = entries.at(5).Text.find("<row r=", at)) != std::string::npos; ++at) ++rows;
    return rows - 1;
  }

  testsupport::TTempDir Dir;
  fs::path Program = Dir.Path() / "app";
  fs::path Library = Dir.Path() / "app/Library";
  std::string File = (Library / "varnor.sqlite").string();
  platform::TManualClock Clock{platform::FromLocalParts({2025, 1, 15, 10, 30, 0, 0})};
  platform::TScopedClock ClockScope{&Clock, &platform::Sleeper()};
  TFakeView View;
};

}  // namespace

// The file alone, or with the empty log of a stopped service, is exported as it stands; with the
// log and its index that a stopped service leaves, which the user may read but not write, it is
// read as a shared database.
TEST_F(StandingAloneDatabase, IsExported) {
  struct TCase {
    const char* Name;
    bool Wal, Shm;
  } cases[] = {{"alone", false, false}, {"empty log", true, false}, {"log and index", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Library);
    fs::create_directories(Library);
    Write(false);
    Keep(c.Wal, c.Shm);
    ASSERT_TRUE(!c.Wal || fs::file_size(File + "-wal") == 0);
    std::vector<std::unique_ptr<testsupport::TWriteProtected>> protect;
    for (const std::string& path : {Library.string(), File + "-wal", File + "-shm"})
      if (fs::exists(path)) protect.push_back(std::make_unique<testsupport::TWriteProtected>(path, 0444));
    if (!protect.front()->Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
    TMainFormLogic logic(View, Program.string());
    logic.FormCreate();
    EXPECT_TRUE(View.Messages.empty()) << View.Messages.front().second;
    EXPECT_EQ(View.Status, File);
    EXPECT_TRUE(View.ExportEnabled);
    EXPECT_EQ(logic.ReadAsStandingAlone(), !c.Shm);
    EXPECT_EQ(ExportedRows(logic), 1);
    EXPECT_EQ(View.Status, "1 rad exporterad till " + *View.SaveAs) << View.Status;
    EXPECT_EQ(fs::exists(File + "-shm"), c.Shm);
  }
}

// The save dialog's folder in the Documents folder is only where it starts: one that cannot be
// made stops no export, the dialog starts in the Documents folder instead.
TEST_F(StandingAloneDatabase, AStartFolderThatCannotBeMadeStopsNoExport) {
  Write(false);
  fs::create_directories(View.Documents);
  testsupport::TWriteProtected documents(View.Documents);
  if (!documents.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
  TMainFormLogic logic(View, Program.string());
  logic.FormCreate();
  EXPECT_EQ(ExportedRows(logic), 1);
  EXPECT_EQ(View.ChosenIn, View.Documents);
  EXPECT_EQ(View.Status, "1 rad exporterad till " + *View.SaveAs) << View.Status;
}

TEST_F(StandingAloneDatabase, ServiceThatStartsMeanwhileIsReadAsASharedDatabaseAgain) {
  Write(false);
  Keep(false, false);
  TMainFormLogic logic(View, Program.string());
  {
    testsupport::TWriteProtected protect(Library.string());
    if (!protect.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
    logic.FormCreate();
    ASSERT_TRUE(logic.ReadAsStandingAlone());
  }
  // The service opens the database again and records a production.
  platform::TSqliteConnection service;
  service.Open(File);
  service.ExecScript("insert into productions (id, produced, copies) values ('C3', '2024-12-12', 1)");
  EXPECT_EQ(ExportedRows(logic), 2);
  EXPECT_FALSE(logic.ReadAsStandingAlone());
}

// A database that cannot be read says why and what to ask for: changes in a log that cannot be
// read without making its index, or an index there without its log (removed by hand).
TEST_F(StandingAloneDatabase, ThatCannotBeReadSaysWhyAndWhatToDo) {
  const std::string reason = "databasfilen eller filerna bredvid den kan inte öppnas";
  const std::string opening = "Databasen går inte att läsa:\r\n" + File + "\r\n" + reason + ".\r\n\r\n";
  struct TCase {
    const char* Name;
    bool LogOnly, Wal, Shm;
    std::string Advice;
  } cases[] = {
      {"changes in the log", true, true, false,
       "De senaste ändringarna ligger i filen varnor.sqlite-wal bredvid den, och för att läsa dem måste "
       "programmet skapa filen varnor.sqlite-shm i mappen " + Library.string() + ". Be den som sköter Varnor om rätt "
       "att skriva i mappen, eller om att starta och stoppa VarnorService en gång, så att databasen står för sig själv."},
      {"index without its log", false, false, true,
       "Programmet läser databasen tillsammans med filerna varnor.sqlite-wal och varnor.sqlite-shm bredvid "
       "den, och skapar dem när de saknas. Be den som sköter Varnor om rätt att läsa de tre filerna och att skriva i "
       "mappen " + Library.string() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& path : {Library, Dir.Path() / "database", Dir.Path() / "wal"}) fs::remove_all(path);
    fs::create_directories(Library);
    Write(c.LogOnly);
    Keep(c.Wal, c.Shm);
    testsupport::TWriteProtected protect(Library.string());
    if (!protect.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
    View.Messages.clear();
    TMainFormLogic logic(View, Program.string());
    logic.FormCreate();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].first, IMainFormView::TMessageKind::Error);
    const std::string& text = View.Messages[0].second;
    EXPECT_EQ(text, opening + c.Advice);
    // The status line: the path and the reason, no more.
    EXPECT_EQ(View.Status, "Databasen går inte att läsa: " + File + ": " + reason + ".");
    EXPECT_FALSE(View.ExportEnabled);
    View.ExportEnabled = true;
  }
}
