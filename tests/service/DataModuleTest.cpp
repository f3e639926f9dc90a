#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include <unistd.h>

#include "ServiceFixture.h"
#include "platform/TextCase.h"
#include "VarnorDataModuleUnit.h"
#include "support/CaptureTarget.h"
#include "support/Immutable.h"

using namespace varnor;
using testsupport::TScopedCapture;

namespace {

// name, type (SQLite reports known type names in upper case), not null, default, primary key
using TColumn = std::tuple<std::string, std::string, int, std::string, int>;

std::vector<TColumn> Columns(platform::TSqliteConnection& db, const std::string& table) {
  auto st = db.Prepare("SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM pragma_table_info(?1)");
  st.Bind(1, platform::Variant(table));
  std::vector<TColumn> out;
  while (st.Step())
    out.emplace_back(st.ColumnText(0), platform::FoldCase(st.ColumnText(1)), static_cast<int>(st.ColumnInt64(2)), st.ColumnText(3),
                     static_cast<int>(st.ColumnInt64(4)));
  return out;
}

std::int64_t Scalar(platform::TSqliteConnection& db, const std::string& sql) {
  auto st = db.Prepare(sql);
  return st.Step() && !st.IsNull(0) ? st.ColumnInt64(0) : -1;
}

// The descriptors of this process open on the file (the engine keeps one of a closed connection
// open while another connection of the process holds a lock on the file).
int OpenDescriptors(const std::string& file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == file) ++count;
  }
  return count;
}

}  // namespace

using DataModule = TServiceFixture;

TEST_F(DataModule, CreatesTheExactSchemaInANewFolder) {
  WriteConfig(Config());
  TScopedCapture cap;
  TVarnorDataModule dm;
  EXPECT_TRUE(cap->Contains("Created database library folder"));
  EXPECT_TRUE(cap->Contains("Creating database"));
  EXPECT_EQ(dm.DatabaseFileName(), Dir.File("db/varnor.sqlite"));
  auto& db = dm.Connection();
  EXPECT_EQ(Columns(db, "books"), (std::vector<TColumn>{
                                      {"id", "varchar(30)", 0, "", 1},
                                      {"title", "varchar(250)", 0, "", 0},
                                      {"author", "varchar(250)", 0, "", 0},
                                      {"narrator", "varchar(250)", 0, "", 0},
                                      {"description", "text", 0, "", 0},
                                      {"duration", "varchar(30)", 0, "", 0},
                                      {"diskset", "varchar(30)", 0, "", 0},
                                      {"format", "varchar(30)", 0, "", 0},
                                      {"date", "date", 0, "", 0},
                                      {"language", "varchar(30)", 0, "", 0},
                                      {"type", "varchar(30)", 0, "", 0},
                                      {"rmf", "text", 0, "", 0},
                                      {"added", "datetime", 0, "CURRENT_TIMESTAMP", 0},
                                      {"isofiles", "text", 0, "", 0},
                                      {"size", "integer", 0, "", 0},
                                      {"deleted", "boolean", 1, "False", 0},
                                  }));
  EXPECT_EQ(Columns(db, "productions"), (std::vector<TColumn>{
                                            {"id", "varchar(30)", 0, "", 0},
                                            {"produced", "date", 0, "", 0},
                                            {"copies", "int", 0, "", 0},
                                            {"fromLibrary", "bool", 1, "False", 0},
                                            {"folder", "varchar( 255 )", 0, "", 0},
                                        }));
  EXPECT_EQ(Columns(db, "tasks"), (std::vector<TColumn>{
                                      {"id", "guid", 1, "", 1},
                                      {"command", "varchar(10)", 0, "", 0},
                                      {"params", "text", 0, "", 0},
                                      {"runAt", "datetime", 0, "", 0},
                                      {"performed", "datetime", 0, "", 0},
                                      {"status", "varchar", 0, "", 0},
                                      {"dependsOn", "guid", 0, "", 0},
                                  }));
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'tasks' AND sql LIKE '%WITHOUT ROWID'"), 1);
  // The stored table texts keep the declared types exactly as written.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'productions' AND sql LIKE "
                       "'%[fromLibrary] BOOL NOT NULL DEFAULT False%[folder] VARCHAR( 255 ))'"),
            1);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM pragma_foreign_key_list('tasks') WHERE \"table\" = 'tasks'"), 1);
}

TEST_F(DataModule, UpgradesAnOlderDatabase) {
  std::filesystem::create_directories(Dir.File("db"));
  {
    platform::TSqliteConnection old;
    old.Open(Dir.File("db/varnor.sqlite"));
    old.ExecScript(
        "CREATE TABLE productions (id varchar(30), produced DATE, copies int);"
        "INSERT INTO productions VALUES ('C1', '2024-01-31', 2);"
        "CREATE TABLE books (id varchar(30) PRIMARY KEY, deleted boolean);"
        "INSERT INTO books VALUES ('C1', NULL);");
  }
  WriteConfig(Config());
  TScopedCapture cap;
  TVarnorDataModule dm;
  EXPECT_TRUE(cap->Contains("Opening database"));
  auto& db = dm.Connection();
  EXPECT_EQ(Scalar(db, "SELECT fromLibrary FROM productions WHERE id = 'C1'"), 0);
  EXPECT_EQ(Scalar(db, "SELECT folder IS NULL FROM productions WHERE id = 'C1'"), 1);
  EXPECT_EQ(Scalar(db, "SELECT deleted FROM books WHERE id = 'C1'"), 0);
  // A second construction finds nothing more to add.
  TVarnorDataModule again;
  EXPECT_EQ(Columns(again.Connection(), "productions").size(), 5u);
}

TEST_F(DataModule, LaterDataModulesOfAFileTakeAnOpenConnectionAndMakeNoTablesAgain) {
  const std::string file = Dir.File("db/varnor.sqlite");
  auto olderDatabase = [&] {
    std::filesystem::create_directories(Dir.File("db"));
    platform::TSqliteConnection old;
    old.Open(file);
    old.ExecScript("CREATE TABLE books (id varchar(30) PRIMARY KEY, deleted boolean);"
                   "INSERT INTO books VALUES ('C1', NULL);");
  };
  olderDatabase();
  WriteConfig(Config());
  {
    TVarnorDataModule first;
    EXPECT_EQ(Scalar(first.Connection(), "SELECT deleted FROM books WHERE id = 'C1'"), 0);
    first.Connection().ExecScript("CREATE TEMP TABLE mine (x); INSERT INTO books VALUES ('C2', NULL);");
  }
  {
    TScopedCapture cap;
    TVarnorDataModule second;
    // The first one's connection (its own temporary table), and no upgrade run again.
    EXPECT_EQ(Scalar(second.Connection(), "SELECT count(*) FROM temp.sqlite_master WHERE name = 'mine'"), 1);
    EXPECT_EQ(Scalar(second.Connection(), "SELECT deleted IS NULL FROM books WHERE id = 'C2'"), 1);
    // The folders are named again for the trace only.
    const auto lines = cap.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG|Opening database"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG|Books Folder: " + Dir.File("books/")), lines.end());
  }
  // A file replaced since is opened and upgraded anew.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  olderDatabase();
  TScopedCapture cap;
  TVarnorDataModule third;
  EXPECT_EQ(Scalar(third.Connection(), "SELECT count(*) FROM temp.sqlite_master WHERE name = 'mine'"), 0);
  EXPECT_EQ(Scalar(third.Connection(), "SELECT deleted FROM books WHERE id = 'C1'"), 0);
  const auto lines = cap.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO|Opening database"), lines.end());
}

TEST_F(DataModule, FolderSettingsAndDefaults) {
  struct Case {
    std::string config;
    std::string database, library, books, movies;
    bool warning;
  };
  const std::string drives = Dir.File("drives");
  const std::string library = drives + "/c/Varnor 4/Library/";
  const std::vector<Case> cases = {
      {"{}", library + "varnor.sqlite", library, drives + "/c/ZIZAvuze/", drives + "/c/VORMovies/", true},
      {R"({"Paths": null})", library + "varnor.sqlite", library, drives + "/c/ZIZAvuze/", drives + "/c/VORMovies/",
       true},
      {R"({"Paths": {"Database Folder": "D:\\Data"}})", drives + "/d/Data/varnor.sqlite", library,
       drives + "/c/ZIZAvuze/", drives + "/c/VORMovies/", false},
      {R"({"Paths": {"Movies Folder": "", "Books Folder": null, "Database Folder": ")" + Dir.File("x") + R"("}})",
       Dir.File("x/varnor.sqlite"), library, drives + "/c/ZIZAvuze/", "/", false},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config);
    TScopedCapture cap;
    TVarnorDataModule dm;
    EXPECT_EQ(dm.DatabaseFileName(), c.database) << c.config;
    EXPECT_EQ(dm.LibraryFolder(), c.library) << c.config;
    EXPECT_EQ(dm.BooksFolder(), c.books) << c.config;
    EXPECT_EQ(dm.MoviesFolder(), c.movies) << c.config;
    EXPECT_EQ(cap->Contains("Paths are not defined in " + App + "varnor.conf. Defaults will be used"), c.warning)
        << c.config;
    EXPECT_TRUE(cap->Contains("Books source folder doesn't exists"));
  }
}

TEST_F(DataModule, DatabaseThatCannotBeOpenedIsLoggedAndLeftClosed) {
  testsupport::WriteFileBytes(Dir.File("blocker"), "");
  WriteConfig(R"({"Paths": {"Database Folder": ")" + Dir.File("blocker") + R"("}})");
  TScopedCapture cap;
  TVarnorDataModule dm;
  EXPECT_TRUE(cap->Contains("Failed create database library folder") || cap->Contains("Exception Class:"));
  EXPECT_TRUE(cap->Contains("Exception Class: ESQLiteNativeException - DatamoduleCreate ("));
  EXPECT_TRUE(cap->Contains("Database File Name=" + Dir.File("blocker/varnor.sqlite")));
  EXPECT_THROW(dm.Connection(), platform::ESQLiteError);
}

TEST_F(DataModule, UnreadableConfigurationRaises) {
  WriteConfig("{ not json");
  platform::TManualClock clock;
  platform::TFastSleeper sleeper(&clock, 1000);
  platform::TScopedClock scoped(&clock, &sleeper);
  try {
    TVarnorDataModule dm;
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Misslyckades hämta inställningarna");
  }
}

// The service's stop: the data modules' connections are checkpointed and closed, so the file holds
// every row on its own. One still held (a thread that did not stop in time) is left open and
// usable; when its data module goes, its connection is closed and what it wrote goes into the file.
class DatabaseStop : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    WriteConfig(Config());
    KeepDatabaseConnections();  // as at a start
  }
  void TearDown() override {
    KeepDatabaseConnections();
    TServiceFixture::TearDown();
  }
  std::string File() const { return Dir.File("db/varnor.sqlite"); }
  // The productions of the database file copied alone.
  std::int64_t ProductionsInCopy() {
    std::filesystem::remove_all(Dir.File("copy"));
    std::filesystem::create_directories(Dir.File("copy"));
    std::filesystem::copy_file(File(), Dir.File("copy/varnor.sqlite"));
    platform::TSqliteConnection copy;
    copy.Open(Dir.File("copy/varnor.sqlite"), true);
    return Scalar(copy, "SELECT count(*) FROM productions");
  }
};

TEST_F(DatabaseStop, CheckpointsAndClosesEveryConnectionNotHeldByARunningThread) {
  auto running = std::make_unique<TVarnorDataModule>();  // the data module of a thread left running
  for (int i = 0; i < 3; ++i) TVarnorDataModule().AddProduction("C" + std::to_string(i), 1, false, "");
  running->AddProduction("R1", 1, false, "");
  {
    TScopedCapture cap;
    CloseDatabaseConnections(0);
    const auto lines = cap.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING|The database " + File() + " is checkpointed, but 1 of its connections stay open in "
                        "threads that did not stop: what they write now is in " + File() + "-wal until they end"),
              lines.end());
  }
  EXPECT_EQ(ProductionsInCopy(), 4);

  // The running thread's connection works on; when its data module goes, its rows reach the file.
  running->AddProduction("R2", 1, false, "");
  running.reset();
  EXPECT_EQ(OpenDescriptors(File()), 0);
  EXPECT_EQ(ProductionsInCopy(), 5);

  // Until the next start, no connection is kept.
  TVarnorDataModule().AddProduction("L1", 1, false, "");
  EXPECT_EQ(OpenDescriptors(File()), 0);
  EXPECT_EQ(ProductionsInCopy(), 6);
  KeepDatabaseConnections();
  TVarnorDataModule().AddProduction("S1", 1, false, "");
  EXPECT_EQ(OpenDescriptors(File()), 1);
}

// Another program reading an older state (the exporter in a long read) keeps the newest rows in
// the log: one warning says so and what to keep. So with idle connections, and with none (the
// data modules ended after a stop, and a connection is opened for the checkpoint).
TEST_F(DatabaseStop, ACheckpointThatAReaderHoldsBackIsReported) {
  for (bool idle : {true, false}) {
    SCOPED_TRACE(idle);
    std::filesystem::remove_all(Dir.File("db"));
    if (!idle) CloseDatabaseConnections(0);
    TVarnorDataModule().AddProduction("C1", 1, false, "");
    platform::TSqliteConnection reader;
    reader.Open(File(), true, 0);
    reader.StartTransaction();
    EXPECT_EQ(Scalar(reader, "SELECT count(*) FROM productions"), 1);
    TVarnorDataModule().AddProduction("C2", 1, false, "");
    TScopedCapture cap;
    CloseDatabaseConnections(0);
    const auto lines = cap.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING|The database " + File() + " could not be checkpointed at stop (other connections "
                        "were still reading or writing): the latest rows are in " + File() +
                            "-wal, which must stay beside it"),
              lines.end());
    KeepDatabaseConnections();
  }
}

// A folder that cannot even be looked at (a path through a loop of links) is logged and reported
// like one that cannot be created: the data module is made all the same, and a stop afterwards
// finds no connection still held.
TEST_F(DataModule, FolderThatCannotBeLookedAtIsReportedNotRaised) {
  std::filesystem::create_directory_symlink(Dir.File("loop"), Dir.File("loop"));
  const std::string db = Dir.File("loop/db");
  WriteConfig(R"({"Paths": {"Database Folder": ")" + db + R"(", "Image File Folder": ")" + Dir.File("loop/library") +
              R"(", "Books Folder": ")" + Dir.File("books") + R"("}})");
  TScopedCapture cap;
  std::string failure;
  EXPECT_NO_THROW(failure = TVarnorDataModule().WriteFailure());
  EXPECT_EQ(failure.rfind("the database folder " + db + " cannot be created: ", 0), 0u) << failure;
  EXPECT_TRUE(cap->Contains("Failed create database library folder " + db + ": ")) << ::testing::PrintToString(cap.Lines());
  EXPECT_TRUE(cap->Contains("Failed to create image file folder ")) << ::testing::PrintToString(cap.Lines());
  CloseDatabaseConnections(0);
  KeepDatabaseConnections();
  EXPECT_FALSE(cap->Contains("stay open in threads that did not stop")) << ::testing::PrintToString(cap.Lines());
}

// Why the service cannot open or write its database, naming the folder and the system's reason
// where the folder is at fault; a damaged file is no such fault, nor a folder that refuses new
// files but holds the log files a stopped service leaves (nothing new is made). The stop after a
// refused start says of no row that it waits in the log: nothing was written.
TEST_F(DataModule, WriteFailureNamesTheFolderThatCannotBeWritten) {
  const std::string db = Dir.File("db");
  const std::string file = Dir.File("db/varnor.sqlite");
  WriteConfig(Config());
  EXPECT_EQ(TVarnorDataModule().WriteFailure(), "");

  // A file where the folder should be.
  testsupport::WriteFileBytes(Dir.File("blocker"), "");
  WriteConfig(R"({"Paths": {"Database Folder": ")" + Dir.File("blocker") + R"("}})");
  EXPECT_EQ(TVarnorDataModule().WriteFailure().rfind("the database folder " + Dir.File("blocker") + " cannot be created: ", 0),
            0u);

  WriteConfig(Config());
  const std::string reason = ::geteuid() == 0 ? "Operation not permitted" : "Permission denied";
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    std::string Protected;  // "" for none
    std::string Failure;
    bool LogFilesStay = false;  // the log and its index that the stop left stay beside the file
  } cases[] = {
      // A folder that refuses new files: with a database that stands alone (its log and index
      // cannot be made), and with none yet.
      {"folder, database alone", [] {}, db, "the database folder " + db + " cannot be written: " + reason},
      {"folder, no database", [&] { std::filesystem::remove(file); }, db,
       "the database folder " + db + " cannot be written: " + reason},
      {"file", [] {}, file, "the database " + file + " cannot be written: attempt to write a readonly database"},
      {"damaged", [&] { testsupport::WriteFileBytes(file, std::string(4096, 'x')); }, "", ""},
      {"folder, log files beside the database", [] {}, db, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(db);
    TVarnorDataModule().AddProduction("C1", 1, false, "");
    CloseDatabaseConnections(0);
    KeepDatabaseConnections();
    if (!c.LogFilesStay)
      for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file + suffix);
    c.Arrange();
    std::optional<testsupport::TWriteProtected> protect;
    if (!c.Protected.empty()) {
      protect.emplace(c.Protected);
      if (!protect->Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
    }
    TScopedCapture cap;
    EXPECT_EQ(TVarnorDataModule().WriteFailure(), c.Failure);
    CloseDatabaseConnections(0);
    KeepDatabaseConnections();
    EXPECT_FALSE(cap->Contains("-wal")) << ::testing::PrintToString(cap.Lines());
  }
}
