// TVarnorDataModule: a worker thread's access to the production database "varnor.sqlite" and the
// folders of the configuration's "Paths" section. Creating one reads the configuration, makes the
// missing folders, opens (or creates) the database, and creates and upgrades the tables.
//
// Thread-safety: a data module is created on one thread and then used by its owner thread only.
// DatabaseLock() serialises the book and production writes of all threads of the process.
#pragma once

#include <mutex>
#include <string>

#include "platform/Object.h"
#include "platform/Sqlite.h"

namespace varnor {

// The one re-entrant lock of the process for book and production writes.
std::recursive_mutex& DatabaseLock();

class TVarnorDataModule : public platform::TObject {
public:
  // Reads the configuration and opens the database. A configuration that cannot be read raises;
  // a database that cannot be opened is logged and leaves the connection closed (opened again
  // on demand by Connection()).
  TVarnorDataModule();
  ~TVarnorDataModule() override = default;
  std::string ClassName() const override { return "TVarnorDataModule"; }

  // Folders, each ending with "/".
  const std::string& LibraryFolder() const { return FImageFileFolder; }
  const std::string& BooksFolder() const { return FZIZAvuzEourceFolder; }
  const std::string& MoviesFolder() const { return FMTMMoviesSourceFolder; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }

  // The open connection; a closed one is opened first (without creating or upgrading tables).
  platform::TSqliteConnection& Connection();

  // The table definitions, run at every creation.
  static const char* const kCreateScript;

private:
  void DataModuleCreate();
  void UpgradeDatabase();

  std::string FImageFileFolder;
  std::string FZIZAvuzEourceFolder;
  std::string FMTMMoviesSourceFolder;
  std::string FDatabaseFileName;
  platform::TSqliteConnection FConnection;
};

}  // namespace varnor
