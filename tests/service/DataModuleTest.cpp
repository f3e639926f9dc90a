#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "ServiceFixture.h"
#include "platform/TextCase.h"
#include "VarnorDataModuleUnit.h"
#include "support/CaptureTarget.h"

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
