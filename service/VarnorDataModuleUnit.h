// TVarnorDataModule: a worker thread's access to the production database "varnor.sqlite" and the
// folders of the configuration's "Paths" section. Creating one reads the configuration, makes the
// missing folders, opens (or creates) the database, and creates and upgrades the tables.
//
// Thread-safety: a data module is created on one thread and then used by its owner thread only.
// DatabaseLock() serialises the book and production writes of all threads of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/DateTime.h"
#include "platform/Object.h"
#include "platform/Sqlite.h"

namespace varnor {

// The one re-entrant lock of the process for book and production writes.
std::recursive_mutex& DatabaseLock();

// What AddBook achieved: the row (and, when asked for, the library copy) stored; nothing to store
// (the RMF file gives no title); or a failure, with the message of the last one.
struct TAddBookResult {
  enum TKind { Stored, NothingToStore, Failed };
  TKind Kind = Failed;
  std::string Cause;
};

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

  // The book's row from its RMF file (read with the platform's INI reader), optionally with a copy
  // of the image into the library folder. Raises nothing; failures are logged and reported in the
  // result.
  TAddBookResult AddBook(const std::string& ARMFFileName, const std::string& AISOFileName, bool ACopyISOFile);
  // The book's row from its fields: up to five attempts under DatabaseLock, 2000 ms apart. Stored
  // only when an attempt stored the row and, with ACopyISOFile, the library copy.
  TAddBookResult AddBook(const std::string& AIdentity, const std::string& ATitle, const std::string& ADescription,
                         const std::string& AAuthor, const std::string& ANarrator, const std::string& ASet,
                         const std::string& AFormat, const std::string& ALanguage, const std::string& ARMFFileName,
                         std::int64_t ADuration, platform::TDateTime ADate, const std::string& AISOFileName,
                         bool ACopyISOFile);
  // One production row, written once under DatabaseLock. Raises nothing; a failure is logged.
  void AddProduction(const std::string& AId, int ACopies, bool AFromLibrary, const std::string& AFolder);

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
