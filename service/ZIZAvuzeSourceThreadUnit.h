// TZIZAvuzeSourceThread: the books-folder source. It watches the books folder for RMF files with
// their disc images, takes each complete book over under the lock-file protocol, gives its three
// files their job names ("<identifier>-<guid>.rmf", ".iso", ".processing"), builds the job
// parameters and hands the job to every active producer.
//
// A pickup leaves a book's image alone for half a second before it takes the book; in that pause
// it writes and syncs the book's lock file (every active producer's entry and the pickup record)
// under a temporary name, makes and starts the producers of the book taken before, and clears
// finished jobs. Nothing of the book is visible before the pause ends: the lock file takes its name
// then, the files their job names, and only then are its producers made (in the next pause, or when
// the cycle's look at the books ends). A stop or an image that does not settle in the pause leaves
// the book as it was; a book taken whose producers were not made yet is resumed by the next start.
//
// Its units: THeldBooks (HeldBooks.h) resumes and retries the books held by lock files and holds a
// book whose work failed; TFinishedJobs (FinishedJobs.h) clears the jobs whose lock files show
// them finished. At start the files of the jobs this installation handed over that no book holds
// any more are removed from the work folders (WorkLeftovers.h).
//
// The identifier in a job name is reduced to one safe file-name part, so every file stays in the
// folder of its RMF file whatever the identifier holds.
//
// Thread-safety: everything runs on the source's own thread (construction on the manager's).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "FinishedJobs.h"
#include "HeldBooks.h"
#include "LockFile.h"
#include "SaidOnce.h"
#include "SourceThreadUnit.h"
#include "platform/Clock.h"
#include "platform/FileBusy.h"
#include "platform/IniFile.h"
#include "qzw/ConfigFile.h"
#include "qzw/ValueListClass.h"

namespace varnor {

class TZIZAvuzeSourceThread : public TSourceThread, private IHeldBooksSource {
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

  // The job parameters of a book under its job names (`job`: the job's path without extension).
  static void SetJobParams(qzw::TValueListClass& AParams, const platform::TIniFile& ARMF, const std::string& AJob,
                           const std::string& ALockFile);
  static std::unique_ptr<platform::TIniFile> LoadRMF(const std::string& AFileName);
  // Why no producer takes a book: none could be made (`AAnyFailed`), or none is active.
  static std::string NoProducerCause(bool AAnyFailed);

protected:
  void DoCreateThread() override;
  void Check() override;
  void Cleanup() override;
  void doAddFileToProduction(const std::string& ARMFFileName);
  // Makes and starts the producers of the books taken since the last call (none after a stop
  // request: the next start takes those up). Never raises.
  void MakeProducers() noexcept;

private:
  // What the held books ask of their source.
  const std::string& HeldBooksSourceId() const override { return SourceId(); }
  const std::vector<std::string>& ActiveProducers() const override { return Producers(); }
  bool IsOurSource(const std::string& AWorker) const override;
  bool IsOurProducer(const std::string& AWorker) const override;
  TCreatedProducers MakeJobProducers(const qzw::TValueListClass& AParams,
                                     const std::vector<std::string>* AIds) override {
    return CreateProducers(AParams, AIds);
  }
  void StartJobProducers(const TCreatedProducers& AMade) override { StartProducers(AMade); }
  void LeaveLockFile(const std::string& ALockFile, const std::string& AWorker) override {
    RemoveFromLockFile(ALockFile, AWorker);
  }

  // The pause before a hand-over, counted from `APauseStart`, then the image's settle check:
  // false, with nothing logged, when a stop came or the image is gone (named in one line).
  bool WaitForImage(const std::string& AImageFileName, platform::SteadyTime APauseStart);
  // Whether the RMF file loads and has the "MergeMetaData" section.
  static bool HasMetaData(const std::string& ARMFFileName);
  // The producers a new book goes to: the active ones whose type is registered; `ACause` says why
  // there is none.
  std::vector<std::string> PickupProducers(std::string& ACause);
  // Whether the lock file names a worker of this configuration.
  bool NamesOurWorker(const std::string& ALockFile) const;
  // A book that cannot be taken over (nothing of it changed) is reported when that starts and
  // when it ends, not in every cycle.
  void ReportUntakenBook(const std::string& ARMFFileName, const std::exception& AError,
                         const char* AStep = "doAddFileToProduction");
  void BookTaken(const std::string& ARMFFileName);
  // Whether the file was reported before in its present state; ReportOnce also records it.
  bool Reported(const std::string& APath);
  bool ReportOnce(const std::string& APath);

  // A book taken whose producers are not made yet: its lock file (named for the job), its pickup
  // record, the producers its lock file names and the job's parameters.
  struct TTakenBook {
    std::string LockFile;
    TPickupRecord Pickup;
    std::vector<std::string> Producers;
    std::unique_ptr<qzw::TValueListClass> Params;
  };
  std::vector<TTakenBook> FTakenBooks;

  THeldBooks FHeldBooks{*this};
  TFinishedJobs FFinishedJobs{*this, [this](const std::string& lock) { return NamesOurWorker(lock); }};
  // The clean-up's listing of the books folder, used by the check that follows it in the same cycle.
  std::optional<std::vector<std::string>> FCycleFiles;
  std::unordered_set<std::string> FHeldNames;  // books (paths without extension) with a lock or retry file this cycle
  TSaidOnce<> FReported;  // path -> its signature when it was reported
  std::set<std::string> FSeenThisCycle;
  TSaidOnce<> FUntaken;   // RMF file -> the failure reported for it
  std::set<std::string> FSourceIds, FProducerIds;  // this configuration's, letter case folded

  std::unique_ptr<platform::TFolderLock> FFolderLock;  // held while the source lives
  std::string FSourceFolder;
  std::string FFileMasks;
  bool FSubFolders = false;
};

}  // namespace varnor
