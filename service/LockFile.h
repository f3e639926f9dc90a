// The ".processing" lock file beside a book in the books folder: an INI text that holds the book
// while workers of the service have it, and that tells at the next start what is left to do.
//
//   [Workers]  worker id = the local time it registered; one line per worker that holds the book
//   [State]    worker id = how far its job got, when it got anywhere:
//                "handed over"  the job is with the publisher (job file in place, job submitted)
//                "done"         the publisher answered success; only our own tidying is left
//                "failed: ..."  the job failed for the cause given; it waits for the operator
//              a worker without a line here has not handed its job over yet
//   [Pickup]   Book = the book's name before the pickup, Job = the job name it takes
//              Escaped = 1 when a name holds a byte a line cannot (a control character, or one
//              that is not UTF-8): each such byte is then written "\xHH" and a "\" as "\\", so
//              the names read back byte for byte; a record without it (or with "Escaped = 0") holds the
//              names as they are
//   [Finished] worker id = the local time its job succeeded and it left the book
//
// A worker listed under "Workers" without a failed state was cut short by a stop or a crash: the
// next start resumes it. A lock file of an earlier version holds "Workers" alone and reads the
// same way. A book is done only when its lock file names no worker and names at least one that
// finished: a file that is empty, cut short or holds no worker otherwise shows nothing and holds
// its book. A state or record value with blanks at its ends, or with a double quote at both ends,
// is written in double quotes, which the reading takes off again, so it reads back as written. While an operator retries a book its lock file is named "<job>.retry"; every change
// goes to that file then, so no change is lost and no second lock file is made.
//
// Every reading and change is a read-modify-write of the whole file under one process-wide lock
// (the file is written under a temporary name and renamed into place).
//
// A pickup writes its producers' entries and the pickup record as one synced file under the book's
// plain name, then gives the book its image's, the lock file's and last the RMF file's job names.
// The record stays for the book's life. A lock file whose producers have no state yet, named as
// the book or named for the job while the RMF file still has the book's name, is a pickup cut
// short, which the next start completes. A pickup that fails or finds no producer leaves the
// source's entry alone, failed, with the record.
//
// Thread-safety: every function may run on any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileContent.h"
#include "platform/IniFile.h"

namespace varnor {

inline constexpr const char* kWorkersSection = "Workers";
inline constexpr const char* kStateSection = "State";
inline constexpr const char* kPickupSection = "Pickup";
inline constexpr const char* kFinishedSection = "Finished";
inline constexpr const char* kStateHandedOver = "handed over";
inline constexpr const char* kStateDone = "done";
inline constexpr const char* kStateFailedPrefix = "failed: ";
// The extension a lock file takes while the operator has its book retried.
inline constexpr const char* kRetryExtension = ".retry";

// What a pickup records in the book's lock file: the book's name before the pickup and the job
// name it takes (file names without folder and extension, byte for byte).
struct TPickupRecord {
  std::string Book, Job;
  bool Garbled = false;  // read from a record whose escapes do not decode: its names are no names

  bool Empty() const { return Book.empty() && Job.empty() && !Garbled; }
};

// The one lock of the process for lock-file readings and changes.
std::mutex& LockFileMutex();

// A lock file as read.
struct TLockFileContent {
  bool Found = false;                         // the file was there
  std::vector<std::string> Workers;           // as spelt in the file, in file order
  std::map<std::string, std::string> States;  // letter case of the worker folded -> state
  TPickupRecord Pickup;                       // empty when the file has no pickup record
  std::vector<std::string> Finished;          // the workers whose jobs succeeded, in file order

  // Whether the file shows that every worker that took the book finished: it names none any more
  // and at least one that finished.
  bool ShowsFinished() const { return Found && Workers.empty() && !Finished.empty(); }

  // The worker's state ("" when it has none).
  std::string State(const std::string& worker) const;
  bool Failed(const std::string& worker) const;
  // The cause of a failed worker ("" when it did not fail).
  std::string FailureCause(const std::string& worker) const;
};

// The file's path as it stands: `lockFile`, or its ".retry" twin when only that is there.
std::string CurrentLockFile(const std::string& lockFile);

// Reads the lock file (a missing one reads as not found, with nothing in it). Takes the lock.
TLockFileContent ReadLockFile(const std::string& lockFile);
// The same for a caller that holds the lock already.
TLockFileContent ReadLockFileLocked(const std::string& lockFile);

// Changes the lock file under the lock: `change` gets the loaded file and says whether to write
// it. A missing file is made only with `create`; otherwise nothing happens and the result is
// false. The result: whether the file was written. A file that cannot be written raises. The new
// file is synced before it replaces the old one while it names a worker. A file renamed while it
// is changed (an operator's retry) is loaded again under its new name and `change` runs again.
bool ChangeLockFile(const std::string& lockFile, bool create, const std::function<bool(platform::TIniFile&)>& change);

// The time a new entry records: the local time as "yyyy-mm-dd hh:nn:ss".
std::string LockFileEntryTime();
// Writes the pickup record into a loaded lock file (nothing for an empty record, nor for one that
// could not be read, whose lines stay as they are).
void WritePickupRecord(platform::TIniFile& ini, const TPickupRecord& pickup);
// Writes a state or record value so that it reads back as written (see above).
void WriteRecordValue(platform::TIniFile& ini, const std::string& section, const std::string& key,
                      const std::string& value);
// Removes the worker's entry and state from a loaded lock file; with `finished` it is recorded
// among the workers that finished. False when it was not there.
bool RemoveLockFileEntry(platform::TIniFile& ini, const std::string& worker, bool finished);
// Writes the worker's entry into a loaded lock file, with the pickup record when one is given.
void WriteLockFileEntry(platform::TIniFile& ini, const std::string& worker, const std::string& time,
                        const TPickupRecord& pickup = {});

// Makes the lock file hold its book for `source` alone, failed for `cause`, with the pickup
// record: what a pickup that cannot be completed, or that finds no producer, leaves for the
// operator's retry, which completes the pickup and hands the book to every producer. Entries of
// producers that never ran are dropped. The file is made only with `create`; one that cannot be
// written raises.
void HoldPickupInLockFile(const std::string& lockFile, bool create, const std::string& source,
                          const std::string& cause, const TPickupRecord& pickup);

// The same into a lock file's content in memory (a pickup's, before the file is written).
void HoldPickupInLockFile(platform::TIniFile& ini, const std::string& source, const std::string& cause,
                          const TPickupRecord& pickup);

// Puts a pickup's lock file in place: `prepared`, its content written and synced ahead under a
// temporary name, takes the name of `content` in one rename that never replaces a file, while the
// book has no lock or retry file. Otherwise (one came meanwhile, or the file system cannot rename
// so) the content's entries are written into the book's lock file as any change is. A file that
// cannot be written raises.
void PutLockFileInPlace(const platform::TIniFile& content, std::unique_ptr<platform::TReplacingFile> prepared);

// Sets the worker's state while it is registered; false when the file or the worker is not there.
bool SetLockFileState(const std::string& lockFile, const std::string& worker, const std::string& state);
// Removes the worker's state line (its entry stays).
bool ClearLockFileState(const std::string& lockFile, const std::string& worker);

}  // namespace varnor
