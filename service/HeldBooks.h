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
// A lock or retry file is outside input: its pickup record is used only when both of its names are
// plain names in the lock file's own folder, one of them the lock file's own (PickupRecordFault);
// a record that is not holds the book.
//
// Thread-safety: used by the source's own thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "LockFile.h"

namespace varnor {

class TZIZAvuzeSourceThread;

// Why a pickup record read from `lockFile` cannot be used ("" when it can): each name must be a
// plain file name (not empty, no "/", not "." or "..") and one of them the lock file's
// own name without extension, so every file it moves stays in the lock file's folder.
std::string PickupRecordFault(const std::string& lockFile, const TPickupRecord& pickup);

// The renames of a pickup in `folder`, each one only when it is still to be done: the image, the
// lock file, then the RMF file take the job's name. The lock file's path under the job name; a
// rename that fails raises. The record must have passed PickupRecordFault.
std::string CompletePickup(const std::string& folder, const TPickupRecord& pickup);

class THeldBooks {
public:
  explicit THeldBooks(TZIZAvuzeSourceThread& source) : FSource(source) {}

  // At start, before any worker of this service runs: rolls cut pickups forward, notes the books
  // to resume and names the held ones.
  void ScanAtStart();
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
  // A book an earlier run left held: its lock file, the producers to start, and whether the
  // source's own hand-over is to be done (the source's entry goes once they are made).
  struct TResume {
    std::string LockFile;
    std::vector<std::string> Producers;
    bool HandOver = false;
  };
  // Starts the producers of a book under its job names; with `handOver` the source's entry goes
  // once they are registered (or stays, failed, when none could be made).
  void HandOver(const std::string& lockFile, const std::vector<std::string>& producers, bool handOver, bool retry);
  void RetryBook(const std::string& retryFile);

  TZIZAvuzeSourceThread& FSource;
  std::vector<TResume> FResumes;         // done in the first cycle
  std::set<std::string> FRetryConflicts;  // ".retry" files reported beside their lock file
};

}  // namespace varnor
