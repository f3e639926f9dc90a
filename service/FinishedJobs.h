// TFinishedJobs: the books-folder source's clearing of finished jobs. A job is finished when its
// lock file shows that every worker that took the book finished (TLockFileContent::ShowsFinished):
// then the book's RMF file, its image and the lock file are deleted, in that order. A lock file
// that shows no worker and no finished one (empty, cut short, written by hand) proves nothing and
// holds its book, named in one Error. A lock file untouched for an hour whose book has no RMF file
// and that names no worker of this service is an orphan and is deleted.
//
// Each lock file is judged and cleared on its own: one job whose files cannot be deleted (a file
// held on a share, an immutable file, a folder in place of a file) holds back no other. The
// clearing never pauses: each file gets one try a cycle, so that such jobs cost a cycle next to
// nothing, at a start as later. A job is named once it has failed in kFailedCyclesBeforeSaid
// cycles (a file held for a moment goes unnamed), and named again when it ends. An orphan lock
// file that cannot be deleted is treated alike. A pass ends at a stop request, after the job in
// hand. A held book's lock file is read again only once it changed.
//
// Thread-safety: used by the source's own thread only.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SaidOnce.h"
#include "platform/Clock.h"
#include "qzw/BasicThread.h"

namespace varnor {

class TFinishedJobs {
public:
  // `owner`: the source whose thread clears (its stop request ends a clearing, its name is in the
  // traces); `namesOurWorker`: whether a lock file names a worker of this service.
  TFinishedJobs(const qzw::TBasicThread& owner, std::function<bool(const std::string&)> namesOurWorker);

  // The cycle's pass over the lock files listed in the books folder (`rmfs`: the books listed
  // with an RMF file, by platform::NoCaseKey of their paths without extension); it ends early at a
  // stop request. Never raises.
  void ClearListed(const std::vector<std::string>& lockFiles, const std::unordered_set<std::string>& rmfs);
  // A job handed over in this cycle: later pauses of the cycle look whether it finished.
  void Taken(const std::string& lockFile) { FTaken.push_back({lockFile, std::nullopt}); }
  // Clears the jobs taken this cycle that have finished since, a bounded number of them and none
  // after `until`: run while a pickup waits out its pause, so a finished book leaves before the
  // next cycle. Never raises; a job it cannot clear is left to the cycle's pass.
  void ClearTaken(platform::SteadyTime until);

  // The cycles in which a finished job's clearing, or an orphan's deletion, fails before its
  // fault is said.
  static constexpr int kFailedCyclesBeforeSaid = 3;

private:
  // What a lock file shows.
  enum class TShows { Held, Finished, Nothing };
  // A lock file as it was when it was read, to read it again only once it changed.
  struct TLook {
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{}, Changed{};
  };
  struct TTakenJob {
    std::string LockFile;
    std::optional<TLook> Look;
  };
  // Why a finished job could not be cleared, and its book as it was described before its RMF
  // file went.
  struct TClearFault {
    std::string Fault;
    std::string Book;
    bool operator==(const TClearFault&) const = default;
  };
  // What the lock file shows (none when it cannot be read or is gone); `look`, a look at the file
  // when it held its book, answers without a reading while the file is unchanged, and is set to
  // this one's when it still holds and was last changed well before now.
  static std::optional<TShows> Shows(const std::string& lockFile, const struct stat& st, std::optional<TLook>& look);
  // A finished job whose files could not be deleted: the cycles it failed in, and its book as it
  // was described before its RMF file went.
  struct TFailing {
    int Cycles = 0;
    std::string Book;
  };
  // Deletes the job's files in one try; a fault that stays is named once, and its end once.
  bool ClearJob(const std::string& lockFile);
  // The book of a job by its RMF file, or when that cannot tell, by the identifier in the job's
  // name (`job`: the lock file's path without extension).
  static std::string DescribeJob(const std::string& rmf, const std::string& job);
  // Deletes an orphan lock file in one try; a fault that stays is named once.
  void DeleteOrphan(const std::string& lockFile);
  // Names a lock file that proves nothing, once while it stays as it is.
  void ReportProvesNothing(const std::string& lockFile);
  bool Orphan(const std::string& lockFile, const struct stat& st, bool plain,
              const std::unordered_set<std::string>& rmfs) const;

  const qzw::TBasicThread& FOwner;
  std::function<bool(const std::string&)> FNamesOurWorker;
  std::unordered_map<std::string, TLook> FLooks;     // the last pass's, of lock files holding their books
  std::deque<TTakenJob> FTaken;                      // the jobs this cycle handed over, not found finished yet
  std::unordered_map<std::string, TFailing> FClearFailures;  // lock file -> its failed clearing
  std::unordered_map<std::string, TFailing> FOrphanFailures;  // orphan lock file -> its failed deletions
  TSaidOnce<TClearFault> FClearFaults;  // lock file -> why its job could not be cleared
  TSaidOnce<> FOrphanFaults;            // orphan lock file -> why it could not be deleted
  TSaidOnce<> FProveNothing;            // lock file -> its signature when it was named
};

}  // namespace varnor
