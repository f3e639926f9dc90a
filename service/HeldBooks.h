// THeldBooks: the books-folder source's held books, the books that a lock file keeps in the books
// folder after a stop, a crash or a failure:
// - at start, a pickup cut between its renames is rolled forward by its lock file's pickup record,
//   every book held by an interrupted job goes again to the producers its lock file still names
//   (to every active producer when the hand-over itself was cut short), and every book held by a
//   failed job is named in a warning with the operator's act;
// - the operator's retry (the lock file renamed "<job>.retry") runs the failed producers again,
//   and lets a producer whose state the operator set to "done" only tidy up;
// - a failure holds its book: the worker's entry stays, failed, and one Error names the book, the
//   worker and the cause.
//
// A lock or retry file is outside input: its pickup record reaches a rename only as a
// TCheckedPickup, checked against the lock file's folder as it stands; a record that does not pass
// holds its own book with one Error naming the record, and touches no other book.
//
// Thread-safety: used by the source's own thread only.
#pragma once

#include <string>
#include <vector>

#include "LockFile.h"
#include "SaidOnce.h"
#include "SourceThreadUnit.h"
#include "qzw/ValueListClass.h"

namespace varnor {

// A pickup record read from a lock file, checked once against the lock file's folder as it stands
// and then used: it names only its own book. Both names are plain file names in that folder, apart from each other, and
// the job's is a job name ("<identifier>-<guid>"). With the lock file named as the book, no file
// of the job is there yet but the image the pickup gave the job's name first (and the image is
// under one of the two names only); with the lock file named for the job, the job's image is there
// under that name and the book's name has no image, lock or retry file, which would be another book's.
class TCheckedPickup {
public:
  // The record read from `lockFile` (its ".processing" name, also while it is named ".retry").
  static TCheckedPickup Check(const std::string& lockFile, const TPickupRecord& record);

  // Why the record cannot be used; "" when it can.
  const std::string& Fault() const { return FFault; }
  bool Usable() const { return FFault.empty(); }
  // The lock file under the job's name.
  std::string JobLockFile() const;
  // The renames still to be done, each only when it is: the image, the lock file, then the RMF
  // file take the job's name. The lock file's path under the job name; a rename that fails, or a
  // record that is not usable, raises.
  std::string Complete() const;

private:
  TCheckedPickup() = default;  // made by Check only

  std::string FFolder;
  TPickupRecord FRecord;
  std::string FFault;
};

// What the held books need of their source: which workers are its own, and the making and
// starting of a book's producers. The books-folder source is one; a test may give its own.
class IHeldBooksSource {
public:
  virtual ~IHeldBooksSource() = default;
  // The source's id, its worker id in the lock files.
  virtual const std::string& HeldBooksSourceId() const = 0;
  // The ids of the producers that were active when the source was made, in configuration order.
  virtual const std::vector<std::string>& ActiveProducers() const = 0;
  // Whether a worker id is a source or a producer of this configuration (active or not).
  virtual bool IsOurSource(const std::string& worker) const = 0;
  virtual bool IsOurProducer(const std::string& worker) const = 0;
  // Makes, without starting them, the producers of the ids (every active one when none are
  // given) for a job, each registered in its lock file (or in the changes gathered for it).
  virtual TCreatedProducers MakeJobProducers(const qzw::TValueListClass& params,
                                             const std::vector<std::string>* ids) = 0;
  virtual void StartJobProducers(const TCreatedProducers& made) = 0;
  // Removes a source's entry (the worker) from the lock file, or from the changes gathered for it.
  virtual void LeaveLockFile(const std::string& lockFile, const std::string& worker) = 0;
};

class THeldBooks {
public:
  explicit THeldBooks(IHeldBooksSource& source) : FSource(source) {}

  // At start, before any worker of this service runs: rolls cut pickups forward in the books
  // folder, notes the books to resume and names the held ones.
  void ScanAtStart(const std::string& folder, bool subFolders);
  // In the first cycle: hands the books noted at start to their producers again.
  void Resume();
  // The retry files listed in this cycle: each is renamed back and its book retried.
  void Retry(const std::vector<std::string>& retryFiles);

  // Keeps the worker's entry with the state "failed" and names the book, the worker and the cause
  // in one Error.
  void Hold(const std::string& lockFile, const std::string& worker, const std::string& cause);
  // Holds a book whose pickup could not be completed: the source's entry alone, failed, with the
  // pickup record, and the same Error. A lock file that cannot be changed keeps what it held, for
  // the next start, and is named in an Error.
  void HoldPickup(const std::string& lockFile, const TPickupRecord& pickup, const std::string& cause);
  // The Error of a held book.
  void ReportHeld(const std::string& lockFile, const std::string& worker, const std::string& cause);

private:
  // Who takes a book up: the producers its lock file names, or (the source's own hand-over, cut
  // short or failed) every active producer, once all of which are registered the source's entry
  // goes.
  enum class TTakers { NamedProducers, SourceHandOver };
  // Why: the resume of work a stop cut short, or the operator's retry, which the producers are told.
  enum class TOccasion { Resume, Retry };

  // A book an earlier run left held: its lock file, and who takes it up.
  struct TResume {
    std::string LockFile;
    std::vector<std::string> Producers;
    TTakers Takers = TTakers::NamedProducers;
  };
  // Makes and starts the producers of a book under its job names.
  void HandOver(const std::string& lockFile, const std::vector<std::string>& producers, TTakers takers,
                TOccasion occasion);
  void RetryBook(const std::string& retryFile);
  bool IsActiveProducer(const std::string& worker) const;

  IHeldBooksSource& FSource;
  std::vector<TResume> FResumes;         // done in the first cycle
  TSaidOnce<> FRetryFaults;  // what keeps each ".retry" file waiting, as said
};

}  // namespace varnor
