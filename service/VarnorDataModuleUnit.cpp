#include "VarnorDataModuleUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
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

// Creates a missing folder and logs what happened; a failure names the folder and the reason.
// Raises nothing: a folder that cannot even be looked at (a loop of links) is a failure too.
void ForceFolder(const std::string& folder, const char* created, const char* failed) {
  std::error_code ec, existsEc;
  if (folder.empty() || fs::exists(folder, ec)) return;
  if (fs::create_directories(folder, ec) || fs::exists(folder, existsEc))
    Log().Send(created);
  else
    Log().Send(TLogLevel::Error, "%s %s: %s", {std::string(failed), folder, ec.message()});
}

// 0 when a file can be made in the folder now, else the errno of the attempt. The file has no
// name (O_TMPFILE) where the file system allows it, so nothing shows in the folder; elsewhere a
// hidden name of ours is made and removed at once.
int FolderWriteError(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string probe =
        platform::JoinPath(folder, ".varnor-" + platform::GUIDToString(platform::NewGuid()).substr(1, 8) + ".tmp");
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(probe.c_str());
  }
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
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

// Whether the database's write-ahead log beside it holds anything (rows not yet in the file).
bool LogHoldsRows(const std::string& fileName) {
  struct stat st {};
  return ::stat((fileName + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// The process's open connections to its database files, kept between the data modules that use
// them: a producer, which lives for one book, takes an open connection instead of opening the file
// again, and the tables of a file are created and upgraded once per process. A file replaced or
// removed since (another inode, or none) starts anew; its old connections are closed.
//
// At the service's stop every idle connection is checkpointed and closed (Close), so the database
// file holds every row on its own; until the next start (Keep) a connection given back is
// checkpointed as far as it can be and closed. A connection still held by a data module (a thread
// that did not stop in time) is never touched.
class TConnectionPool {
public:
  // An idle connection to the file, or a closed one when there is none; `prepared`: the file's
  // tables were created and upgraded by this process. Every Take is matched by one Give.
  platform::TSqliteConnection Take(const std::string& fileName, bool& prepared) {
    std::lock_guard g(FLock);
    TFile& file = Current(fileName);
    ++file.Held;
    prepared = file.Prepared;
    if (file.Idle.empty()) return {};
    platform::TSqliteConnection connection = std::move(file.Idle.back());
    file.Idle.pop_back();
    return connection;
  }

  // Creates and upgrades the file's tables through `connection` once per process and file
  // (`prepare` raises what fails, and a later data module tries again).
  void Prepare(const std::string& fileName, const std::function<void()>& prepare) {
    std::lock_guard once(FPrepareLock);
    {
      std::lock_guard g(FLock);
      if (Current(fileName).Prepared) return;
    }
    prepare();
    std::lock_guard g(FLock);
    Current(fileName).Prepared = true;
  }

  // Takes a data module's connection (open or closed) back. One in a transaction, one of a file
  // that is no longer there, or one beyond the few kept per file is closed; after a stop every
  // one is.
  void Give(const std::string& fileName, platform::TSqliteConnection connection) {
    std::unique_lock g(FLock);
    TFile& file = Current(fileName);
    if (file.Held > 0) --file.Held;
    if (!connection.Connected() || connection.InTransaction()) return;
    if (FKeep) {
      if (file.Inode != 0 && file.Idle.size() < kIdlePerFile) file.Idle.push_back(std::move(connection));
      return;
    }
    g.unlock();
    // What a thread that ended after the stop wrote goes into the file as far as the other
    // connections let it at once (the last connection's close would do it too).
    try {
      connection.SetBusyTimeout(0);
      connection.Checkpoint();
    } catch (const std::exception&) {
      // closed all the same; the log keeps what is not in the file
    }
  }

  void Keep() {
    std::lock_guard g(FLock);
    FKeep = true;
  }

  // Checkpoints every file this process has used, through an idle connection or one opened for
  // it, waiting up to `waitMs` for the other connections, and closes the idle connections.
  // One warning per file that is not left whole on its own.
  void Close(int waitMs) {
    struct TClosing {
      std::string FileName;
      int Held = 0;
      std::vector<platform::TSqliteConnection> Idle;
    };
    std::vector<TClosing> closing;
    {
      std::lock_guard g(FLock);
      FKeep = false;
      for (auto& entry : FFiles) {
        TFile& file = Current(entry.first);
        if (file.Inode == 0 && file.Held == 0) continue;
        closing.push_back({entry.first, file.Held, std::move(file.Idle)});
        file.Idle.clear();
      }
    }
    for (auto& c : closing) {
      std::string failure;
      try {
        platform::TSqliteConnection opened;
        platform::TSqliteConnection* connection = c.Idle.empty() ? nullptr : &c.Idle.front();
        if (!connection && platform::FileExists(c.FileName)) {
          opened.Open(c.FileName);
          connection = &opened;
        }
        if (connection) {
          connection->SetBusyTimeout(waitMs);
          if (!connection->Checkpoint().Whole) failure = "other connections were still reading or writing";
        }
      } catch (const std::exception& e) {
        failure = e.what();
      }
      c.Idle.clear();  // closed
      // A checkpoint that fails where the log holds nothing (a database that could not be opened
      // or written, so nothing was written) leaves no row outside the file: nothing to keep.
      if (!failure.empty() && !LogHoldsRows(c.FileName)) failure.clear();
      if (!failure.empty() && c.Held > 0)
        Log().Send(TLogLevel::Warning,
                   "The database %s could not be checkpointed at stop (%s), and %d of its connections stay open in "
                   "threads that did not stop: the latest rows are in %s-wal, which must stay beside it",
                   {c.FileName, failure, c.Held, c.FileName});
      else if (!failure.empty())
        Log().Send(TLogLevel::Warning,
                   "The database %s could not be checkpointed at stop (%s): the latest rows are in %s-wal, which "
                   "must stay beside it",
                   {c.FileName, failure, c.FileName});
      else if (c.Held > 0)
        Log().Send(TLogLevel::Warning,
                   "The database %s is checkpointed, but %d of its connections stay open in threads that did not "
                   "stop: what they write now is in %s-wal until they end",
                   {c.FileName, c.Held, c.FileName});
      else
        Log().Send(TLogLevel::Debug, "The database %s is checkpointed and closed", {c.FileName});
    }
  }

private:
  static constexpr std::size_t kIdlePerFile = 8;
  struct TFile {
    dev_t Device = 0;
    ino_t Inode = 0;  // 0: no file
    bool Prepared = false;
    int Held = 0;  // data modules that have taken a connection and not given it back
    std::vector<platform::TSqliteConnection> Idle;
  };

  // The record of the file as it is now (under FLock).
  TFile& Current(const std::string& fileName) {
    struct stat st {};
    const bool there = ::stat(fileName.c_str(), &st) == 0;
    TFile& file = FFiles[fileName];
    if (!there || file.Device != st.st_dev || file.Inode != st.st_ino) {
      file.Idle.clear();
      file.Prepared = false;
      file.Device = there ? st.st_dev : 0;
      file.Inode = there ? st.st_ino : 0;
    }
    return file;
  }

  std::mutex FLock;
  std::mutex FPrepareLock;
  std::map<std::string, TFile> FFiles;
  bool FKeep = true;
};

TConnectionPool& ConnectionPool() {
  static TConnectionPool* pool = new TConnectionPool;  // left for the end of the process
  return *pool;
}

}  // namespace

void KeepDatabaseConnections() { ConnectionPool().Keep(); }

void CloseDatabaseConnections(int waitMs) {
  try {
    ConnectionPool().Close(waitMs);
  } catch (const std::exception& e) {
    Log().Send("CloseDatabaseConnections", e, false);
  }
}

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

TVarnorDataModule::TVarnorDataModule() { DataModuleCreate(qzw::ReadConfigFile()); }

TVarnorDataModule::TVarnorDataModule(const qzw::ISuperObject& config) { DataModuleCreate(config); }

TVarnorDataModule::~TVarnorDataModule() {
  // Nothing of this data module may still run on the connection when the next one takes it.
  FqryGetTasksToExecute.reset();
  ConnectionPool().Give(FDatabaseFileName, std::move(FConnection));
}

void TVarnorDataModule::DataModuleCreate(const qzw::ISuperObject& config) {
  Log().EnterMethod(this, ".DataModuleCreate");
  qzw::TExitMethod exitLine;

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

  // A database this process has opened before is named in full only the first time; the data
  // module of every book says it again for the trace.
  bool prepared = false;
  FConnection = ConnectionPool().Take(FDatabaseFileName, prepared);
  const TLogLevel level = prepared ? TLogLevel::Debug : TLogLevel::Information;
  Log().Send(level, "Database Library FileName: %s", {FDatabaseFileName});
  Log().Send(level, "Image File Folder: %s", {FImageFileFolder});
  Log().Send(level, "Books Folder: %s", {FZIZAvuzEourceFolder});
  Log().Send(level, "Movies Folder: %s", {FMTMMoviesSourceFolder});

  ForceFolder(fs::path(FDatabaseFileName).parent_path().string(), "Created database library folder",
              "Failed create database library folder");
  ForceFolder(FImageFileFolder, "Created image file folder", "Failed to create image file folder");
  std::error_code ec;
  // Said once: the source that watches the folder creates it and says so.
  if (!fs::exists(FZIZAvuzEourceFolder, ec))
    Log().Send(prepared ? TLogLevel::Debug : TLogLevel::Warning, "Books source folder doesn't exists: %s",
               {FZIZAvuzEourceFolder});

  try {
    Log().Send(level, fs::exists(FDatabaseFileName, ec) ? "Opening database" : "Creating database");
    if (!FConnection.Connected()) {
      FConnection.Open(FDatabaseFileName);
      UseWriteAheadLog(FConnection);
    }
    ConnectionPool().Prepare(FDatabaseFileName, [this] {
      FConnection.ExecScript(kCreateScript);
      UpgradeDatabase();
    });
  } catch (const std::exception& e) {
    FConnection.Close();
    // The database is opened again where it is used, and a failure there is reported (at the
    // start: the service does not start, naming the database).
    Log().SendErrorDetail("DatamoduleCreate", e);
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

std::string TVarnorDataModule::WriteFailure() {
  const std::string folder = fs::path(FDatabaseFileName).parent_path().string();
  std::string cause;
  try {
    platform::TSqliteConnection& connection = Connection();
    ConnectionPool().Prepare(FDatabaseFileName, [this] {
      FConnection.ExecScript(kCreateScript);
      UpgradeDatabase();
    });
    // A file the process may not write is opened for reading only.
    if (connection.ReadOnly()) throw platform::ESQLiteError("attempt to write a readonly database", SQLITE_READONLY);
    // The write lock, which in write-ahead-log mode needs the log and its index beside the file.
    connection.ExecScript("BEGIN IMMEDIATE");
    connection.Rollback();
    return "";
  } catch (const platform::ESQLiteError& e) {
    // Only a file or folder that refuses to be opened or written; a database that is busy (another
    // connection writes) can be written, and one that is damaged holds the books until it is mended.
    const int code = e.PrimaryCode();
    if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY && code != SQLITE_PERM && code != SQLITE_IOERR) return "";
    cause = e.what();
    if (e.SystemErrno() != 0) cause += " (" + platform::SysErrorMessage(e.SystemErrno()) + ")";
  } catch (const std::exception&) {
    return "";
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec))
    return platform::Format("the database folder %s cannot be created: %s", {folder, ec.message()});
  if (const int error = FolderWriteError(folder))
    return platform::Format("the database folder %s cannot be written: %s", {folder, platform::SysErrorMessage(error)});
  return platform::Format("the database %s cannot be written: %s", {FDatabaseFileName, cause});
}

platform::TSqliteConnection& TVarnorDataModule::Connection() {
  if (!FConnection.Connected()) {
    FConnection.Open(FDatabaseFileName);
    UseWriteAheadLog(FConnection);
  }
  return FConnection;
}

}  // namespace varnor
