// TVarnorDataModule: a worker thread's access to the production database "varnor.sqlite" and the
// folders of the configuration's "Paths" section. Creating one reads the configuration, makes the
// missing folders, opens (or creates) the database, and creates and upgrades the tables.
//
// Thread-safety: a data module is created on one thread and then used by its owner thread only.
// DatabaseLock() serialises the book and production writes of all threads of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/Variant.h"
#include "qzw/ConfigFile.h"
#include "qzw/FDAC.h"
#include "qzw/Helpers.h"
#include "platform/Object.h"
#include "platform/Sqlite.h"

namespace varnor {

// The one re-entrant lock of the process for book and production writes.
std::recursive_mutex& DatabaseLock();

// The service's stop, once its threads have ended or been given up: every database file the
// process has used is checkpointed (its write-ahead log copied into it and emptied), waiting up to
// `waitMs` for other connections, and the idle connections are closed, so the file holds every
// row on its own. A connection still held by a running thread is left open. One warning per file
// that could not be left so. Until KeepDatabaseConnections, a connection given back is closed.
void CloseDatabaseConnections(int waitMs);
// The service's start: connections given back are kept open again for the next data module.
void KeepDatabaseConnections();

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
  // The same from a configuration read before.
  explicit TVarnorDataModule(const qzw::ISuperObject& config);
  ~TVarnorDataModule() override;
  std::string ClassName() const override { return "TVarnorDataModule"; }

  // Folders, each ending with "/".
  const std::string& LibraryFolder() const { return FImageFileFolder; }
  const std::string& BooksFolder() const { return FZIZAvuzEourceFolder; }
  const std::string& MoviesFolder() const { return FMTMMoviesSourceFolder; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }

  // The open connection; a closed one is opened first (without creating or upgrading tables).
  platform::TSqliteConnection& Connection();
  // Why the database file or its folder refuses to be opened or written, or "" (it opens, makes
  // the tables, and takes the write lock and lets it go): the folder that cannot be created or
  // written, with the system's reason, or else the file and the engine's. A file that is busy or
  // damaged is not reported here.
  std::string WriteFailure();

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
  // The production row of one job handed to one producer: written together with the hand-over's
  // own row (table "handovers") in one transaction, and not at all when that row is there, so a
  // job followed again after a restart or retried is recorded once. Raises nothing; a failure is
  // logged.
  void AddProduction(const std::string& AId, int ACopies, bool AFromLibrary, const std::string& AFolder,
                     const std::string& AJobNo, const std::string& AProducerId);
  // The producers this installation handed the job over to (table "handovers"), as the rows
  // spell them; none for a job it never handed over. Raises what the database raises.
  std::vector<std::string> HandOverProducers(const std::string& AJobNo);

  // A film's row ("MOVIE", the image path as given, an RMF text built for it), replacing any row
  // of that identifier whole. Raises nothing; a failure is rolled back and logged.
  void AddMovie(const std::string& AIdentity, const std::string& ATitle, const std::string& AAuthor,
                platform::TDateTime ADuration, const std::string& AFileName);
  // Puts a stored book back into the books folder: its library image and its RMF file, written
  // complete and renamed into place after the image. A book whose image is not in the library is
  // passed over. Raises what fails; files already written stay.
  void ProduceBook(const std::string& AId, int ACopies);
  // Puts a stored film into the books folder from AISOFileName (or the stored path when that is
  // blank), with an RMF file built for it. Raises what fails.
  void ProduceMovie(const std::string& AId, const std::string& AISOFileName, int ACopies);
  // Queues a task; the parameters are stored as one text, each followed by CR LF. A null
  // ADependsOn means no dependency; the short forms run now.
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams, platform::TDateTime ARunAt,
               const platform::TGUID& ADependsOn);
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams, platform::TDateTime ARunAt);
  void AddTask(const std::string& ATask, const std::vector<std::string>& AParams);
  // The tasks due now: not performed, run time not later than now (none counts as now), and no
  // dependency on a task still to be performed. Each call sets the query's time to now; the
  // caller opens and reads it.
  qzw::TQZWQuery& qryGetTasksToExecute();
  // Calls the data module's operation of that name (regardless of case) that takes that many
  // arguments, and returns its result; the empty value when there is none. Only the operations
  // of Operations() are reachable.
  platform::Variant Verb(const std::string& AVerb, const std::vector<platform::Variant>& AArguments);
  platform::Variant Verb(const std::string& AVerb);
  // The public operations by name, in declaration order.
  const std::vector<qzw::TQZWMethod>& Operations();

  // The table definitions, run at every creation.
  static const char* const kCreateScript;

private:
  void DataModuleCreate(const qzw::ISuperObject& config);
  void UpgradeDatabase();

  std::string FImageFileFolder;
  std::string FZIZAvuzEourceFolder;
  std::string FMTMMoviesSourceFolder;
  std::string FDatabaseFileName;
  platform::TSqliteConnection FConnection;
  std::unique_ptr<qzw::TQZWQuery> FqryGetTasksToExecute;
  std::vector<qzw::TQZWMethod> FOperations;
};

}  // namespace varnor
