#include "VarnorDataModuleUnit.h"

#include <filesystem>

#include "platform/DrivePath.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"

namespace fs = std::filesystem;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

const char* const kDefaultImageFileFolder = "C:\\Varnor 4\\Library";
const char* const kDefaultBooksFolder = "C:\\ZIZAvuze";
const char* const kDefaultMoviesFolder = "C:\\VORMovies";
const char* const kDefaultDatabaseFolder = "C:\\Varnor 4\\Library";
const char* const kDatabaseFile = "varnor.sqlite";


bool HasColumn(const std::vector<std::string>& columns, const char* name) {
  for (const auto& c : columns)
    if (platform::SameText(c, name)) return true;
  return false;
}

// Creates a missing folder and logs what happened.
void ForceFolder(const std::string& folder, const char* created, const char* failed) {
  std::error_code ec;
  if (folder.empty() || fs::exists(folder, ec)) return;
  if (fs::create_directories(folder, ec) || fs::exists(folder))
    Log().Send(created);
  else
    Log().Send(TLogLevel::Error, failed);
}

// Write-ahead-log mode, so a reader (the exporter walking a long period) never makes the service's
// writes wait; a database that cannot take it is used as it is, with a warning.
void UseWriteAheadLog(platform::TSqliteConnection& connection) {
  try {
    const std::string mode = connection.UseWriteAheadLog();
    if (!platform::SameText(mode, "wal"))
      Log().Send(TLogLevel::Warning, "The database stays in journal mode %s: a reader makes the service's writes wait",
                 {mode});
  } catch (const std::exception& e) {
    Log().Send(TLogLevel::Warning, "The database cannot be put into write-ahead-log mode: %s", {std::string(e.what())});
  }
}

}  // namespace

std::recursive_mutex& DatabaseLock() {
  static std::recursive_mutex lock;
  return lock;
}

const char* const TVarnorDataModule::kCreateScript =
    "CREATE TABLE IF NOT EXISTS [books] (\n"
    "  [id] varchar(30) PRIMARY KEY,\n"
    "  [title] varchar(250),\n"
    "  [author] varchar(250),\n"
    "  [narrator] varchar(250),\n"
    "  [description] text,\n"
    "  [duration] varchar(30),\n"
    "  [diskset] varchar(30),\n"
    "  [format] varchar(30),\n"
    "  [date] date,\n"
    "  [language] varchar(30),\n"
    "  [type] varchar(30),\n"
    "  [rmf] text,\n"
    "  [added] datetime DEFAULT CURRENT_TIMESTAMP,\n"
    "  [isofiles] text,\n"
    "  [size] integer,\n"
    "  [deleted] boolean NOT NULL DEFAULT False);\n"
    "CREATE TABLE IF NOT EXISTS [productions] (\n"
    "  [id] varchar(30),\n"
    "  [produced] DATE,\n"
    "  [copies] int,\n"
    "  [fromLibrary] BOOL NOT NULL DEFAULT False,\n"
    "  [folder] VARCHAR( 255 ));\n"
    "CREATE TABLE IF NOT EXISTS [tasks] (\n"
    "  [id] GUID PRIMARY KEY,\n"
    "  [command] VARCHAR(10),\n"
    "  [params] TEXT,\n"
    "  [runAt] DATETIME,\n"
    "  [performed] DATETIME,\n"
    "  [status] VARCHAR,\n"
    "  [dependsOn] GUID REFERENCES tasks([id])) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS [handovers] (\n"
    "  [job] TEXT NOT NULL,\n"
    "  [producer] TEXT NOT NULL,\n"
    "  PRIMARY KEY ([job], [producer])) WITHOUT ROWID;\n";

TVarnorDataModule::TVarnorDataModule() { DataModuleCreate(); }

void TVarnorDataModule::DataModuleCreate() {
  Log().EnterMethod(this, ".DataModuleCreate");
  qzw::TExitMethod exitLine;

  const qzw::ISuperObject config = qzw::ReadConfigFile();
  std::string imageFolder = kDefaultImageFileFolder;
  std::string booksFolder = kDefaultBooksFolder;
  std::string moviesFolder = kDefaultMoviesFolder;
  std::string databaseFolder = kDefaultDatabaseFolder;
  if (config.Contains("Paths")) {
    const qzw::ISuperObject paths = config.O("Paths");
    auto take = [&](const char* key, std::string& value) {
      if (paths.Contains(key)) value = paths.S(key);
    };
    take("Image File Folder", imageFolder);
    take("Books Folder", booksFolder);
    take("Movies Folder", moviesFolder);
    take("Database Folder", databaseFolder);
  } else {
    Log().Send(TLogLevel::Warning, "Paths are not defined in %s. Defaults will be used", {qzw::ConfigFileName()});
  }
  FDatabaseFileName = (fs::path(platform::LocalPath(databaseFolder)) / kDatabaseFile).string();
  FImageFileFolder = platform::IncludeTrailingPathDelimiter(platform::LocalPath(imageFolder));
  FZIZAvuzEourceFolder = platform::IncludeTrailingPathDelimiter(platform::LocalPath(booksFolder));
  FMTMMoviesSourceFolder = platform::IncludeTrailingPathDelimiter(platform::LocalPath(moviesFolder));

  Log().Send("Database Library FileName: %s", {FDatabaseFileName});
  Log().Send("Image File Folder: %s", {FImageFileFolder});
  Log().Send("Books Folder: %s", {FZIZAvuzEourceFolder});
  Log().Send("Movies Folder: %s", {FMTMMoviesSourceFolder});

  ForceFolder(fs::path(FDatabaseFileName).parent_path().string(), "Created database library folder",
              "Failed create database library folder");
  ForceFolder(FImageFileFolder, "Created image file folder", "Failed to create image file folder");
  std::error_code ec;
  if (!fs::exists(FZIZAvuzEourceFolder, ec)) Log().Send(TLogLevel::Warning, "Books source folder doesn't exists: %s", {FZIZAvuzEourceFolder});

  try {
    Log().Send(fs::exists(FDatabaseFileName, ec) ? "Opening database" : "Creating database");
    FConnection.Open(FDatabaseFileName);
    UseWriteAheadLog(FConnection);
    FConnection.ExecScript(kCreateScript);
    UpgradeDatabase();
  } catch (const std::exception& e) {
    FConnection.Close();
    Log().Send("DatamoduleCreate", e, false);
    Log().Send("Database File Name", platform::Variant(FDatabaseFileName));
  }
}

void TVarnorDataModule::UpgradeDatabase() {
  const auto columns = FConnection.TableColumns("productions");
  if (!HasColumn(columns, "fromLibrary"))
    FConnection.ExecScript("ALTER TABLE productions ADD fromLibrary BOOL NOT NULL DEFAULT False");
  if (!HasColumn(columns, "folder"))
    FConnection.ExecScript("alter table productions add column folder varchar( 255 ) null");
  FConnection.ExecScript("update books set deleted = false where deleted is null");
}

platform::TSqliteConnection& TVarnorDataModule::Connection() {
  if (!FConnection.Connected()) {
    FConnection.Open(FDatabaseFileName);
    UseWriteAheadLog(FConnection);
  }
  return FConnection;
}

}  // namespace varnor
