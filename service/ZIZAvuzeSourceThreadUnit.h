// TZIZAvuzeSourceThread: the books-folder source. It watches the books folder for RMF files with
// their disc images, takes each complete book over under the lock-file protocol, gives its three
// files their job names ("<identifier>-<guid>.rmf", ".iso", ".processing"), builds the job
// parameters and hands the job to every active producer. Later cycles delete the files of finished
// jobs and lock files left without their book.
//
// At start it finishes what an earlier run left: a pickup cut between its renames is rolled
// forward by its lock file's pickup record, every book held by an interrupted job goes again to
// the producers its lock file still names (to every active producer when the hand-over itself was
// cut short), and every book held by a failed job is named in a warning with the operator's act:
// renaming its lock file "<job>.processing" to "<job>.retry" retries the failed producers only;
// deleting it starts the book anew. Files of ours in the work folders that no book holds any more
// are removed then.
//
// The identifier in a job name is reduced to one safe file-name part, so every file stays in the
// folder of its RMF file whatever the identifier holds.
//
// Thread-safety: everything runs on the source's own thread (construction on the manager's).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LockFile.h"
#include "SourceThreadUnit.h"
#include "platform/Clock.h"
#include "platform/FileBusy.h"
#include "qzw/ConfigFile.h"

namespace varnor {

class TZIZAvuzeSourceThread : public TSourceThread {
public:
  using TSourceThread::TSourceThread;
  std::string ClassName() const override { return "TZIZAvuzeSourceThread"; }

  const std::string& SourceFolder() const { return FSourceFolder; }
  const std::string& FileMasks() const { return FFileMasks; }
  bool SubFolders() const { return FSubFolders; }

  // The disc number of a book: "ncc:setInfo" of its RMF file up to " of" ("1 of 1" when missing).
  static int ReadDiscNumber(const std::string& ARMFFileName);
  // The identifier as one safe file-name part of characters that Windows-1252 carries (a letter it
  // lacks becomes its nearest letter, Ł -> L, any other character "_"), cut on a character
  // boundary so that every job name formed from it fits a file name.
  static std::string JobNamePart(const std::string& AIdentifier);

protected:
  void DoCreateThread() override;
  void Check() override;
  void Cleanup() override;
  void doAddFileToProduction(const std::string& ARMFFileName);

  // Whether a file name (without folder and extension) is a job name: "<identifier>-<guid>".
  static bool IsJobName(const std::string& AName);

private:
  // A book an earlier run left held: its lock file, the producers to start, and whether the
  // source's own hand-over is to be done (the source's entry goes once they are made).
  struct TResume {
    std::string LockFile;
    std::vector<std::string> Producers;
    bool HandOver = false;
  };

  // The pause before a hand-over, counted from `APauseStart`, then the image's settle check.
  bool WaitForImage(const std::string& AImageFileName, platform::SteadyTime APauseStart);
  // Whether the RMF file loads and has the "MergeMetaData" section.
  static bool HasMetaData(const std::string& ARMFFileName);
  // At start: rolls cut pickups forward, notes the books to resume and names the held ones.
  void ScanHeldBooks();
  // The renames of a pickup, each one only when it is still to be done; the lock file's path
  // under its job name. A rename that fails raises.
  std::string CompletePickup(const std::string& AFolder, const std::string& ABook, const std::string& AJob);
  // Starts the producers of a book under its job names; with `AHandOver` the source's entry goes
  // once they are registered (or stays, failed, when none could be made).
  void HandOver(const std::string& ALockFile, const std::vector<std::string>& AProducers, bool AHandOver, bool ARetry);
  // The operator's retry of a held book (its lock file renamed to "<job>.retry").
  void RetryBook(const std::string& ARetryFile);
  // Keeps the worker's entry with the state "failed" and names the book, the worker and the cause
  // in one Error.
  void HoldBook(const std::string& ALockFile, const std::string& AWorker, const std::string& ACause);
  // Holds a book whose pickup could not be completed: the source's entry alone, failed, with the
  // pickup record (HoldPickupInLockFile), and the same Error. A lock file that cannot be changed
  // keeps what it held, for the next start, and is named in an Error.
  void HoldPickup(const std::string& ALockFile, const TPickupRecord& APickup, const std::string& ACause);
  // The Error of a held book.
  void ReportHeld(const std::string& ALockFile, const std::string& AWorker, const std::string& ACause);
  // Whether the lock file names a worker of this configuration.
  bool NamesOurWorker(const std::string& ALockFile) const;
  bool IsOurSource(const std::string& AWorker) const;
  bool IsOurProducer(const std::string& AWorker) const;
  bool IsActiveProducer(const std::string& AWorker) const;
  // A book that cannot be taken over (nothing of it changed) is reported when that starts and
  // when it ends, not in every cycle.
  void ReportUntakenBook(const std::string& ARMFFileName, const std::exception& AError,
                         const char* AStep = "doAddFileToProduction");
  void BookTaken(const std::string& ARMFFileName);
  // Whether the file was reported before in its present state; ReportOnce also records it.
  bool Reported(const std::string& APath);
  bool ReportOnce(const std::string& APath);

  // A lock file as it was when its workers were counted, to count them again only once it changed.
  struct TLockFileLook {
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{}, Changed{};
    int Workers = 0;
  };
  // The workers a lock file names (none when it cannot be read), read again only when the file
  // changed since the last cycle; its look is added to `ALooks`.
  std::optional<int> LockFileWorkers(const std::string& ALockFile, const struct stat& AStat,
                                     std::unordered_map<std::string, TLockFileLook>& ALooks);
  // The same against one earlier look, which is updated: no look after a change too recent to
  // show in the file's times.
  static std::optional<int> LockFileWorkers(const std::string& ALockFile, const struct stat& AStat,
                                            std::optional<TLockFileLook>& ALook);
  // Deletes a finished job's files: its RMF file, its image, then its lock file.
  void ClearJob(const std::string& ALockFile);
  // Clears the jobs taken this cycle that have finished since (their lock files name no worker),
  // a bounded number of them and none after `AUntil`: run while a pickup waits out its pause, so
  // a finished book leaves before the next cycle.
  void ClearFinishedJobs(platform::SteadyTime AUntil);

  struct TTakenJob {
    std::string LockFile;
    std::optional<TLockFileLook> Look;
  };
  std::deque<TTakenJob> FTakenThisCycle;  // the jobs this cycle handed over, not found finished yet

  std::unordered_map<std::string, TLockFileLook> FLockLooks;  // the last cycle's, of lock files naming workers
  // The clean-up's listing of the books folder, used by the check that follows it in the same cycle.
  std::optional<std::vector<std::string>> FCycleFiles;
  std::unordered_set<std::string> FHeldNames;  // books (paths without extension) with a lock or retry file this cycle
  std::map<std::string, std::string> FReported;  // path -> the state it was reported in
  std::set<std::string> FSeenThisCycle;
  std::map<std::string, std::string> FUntaken;  // RMF file -> the failure reported for it
  std::set<std::string> FRetryConflicts;        // ".retry" files reported beside their lock file
  std::set<std::string> FSourceIds, FProducerIds;  // this configuration's, letter case folded
  std::vector<TResume> FResumes;                // done in the first cycle

  std::unique_ptr<platform::TFolderLock> FFolderLock;  // held while the source lives
  std::string FSourceFolder;
  std::string FFileMasks;
  bool FSubFolders = false;
};

}  // namespace varnor
