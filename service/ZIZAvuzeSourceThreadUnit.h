// TZIZAvuzeSourceThread: the books-folder source. It watches the books folder for RMF files with
// their disc images, takes each complete book over under the lock-file protocol, gives its three
// files their job names ("<identifier>-<guid>.rmf", ".iso", ".processing"), builds the job
// parameters and hands the job to every active producer. Later cycles delete the files of finished
// jobs and lock files left without their book.
//
// The identifier in a job name is reduced to one safe file-name part, so every file stays in the
// folder of its RMF file whatever the identifier holds.
//
// Thread-safety: everything runs on the source's own thread (construction on the manager's).
#pragma once

#include <map>
#include <set>
#include <memory>
#include <string>

#include "SourceThreadUnit.h"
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

private:
  bool WaitForImage(const std::string& AImageFileName);
  // Whether the RMF file loads and has the "MergeMetaData" section.
  static bool HasMetaData(const std::string& ARMFFileName);
  // At start: our temporary files left by an earlier run are removed, and every book still held
  // by a worker of this service (which cannot be running yet) is named.
  void RemoveLeftovers(const qzw::ISuperObject& config);
  void ReportHeldBooks(const qzw::ISuperObject& config);
  // Whether the file was reported before in its present state; ReportOnce also records it.
  bool Reported(const std::string& APath);
  bool ReportOnce(const std::string& APath);

  std::map<std::string, std::string> FReported;  // path -> the state it was reported in
  std::set<std::string> FSeenThisCycle;

  std::unique_ptr<platform::TFolderLock> FFolderLock;  // held while the source lives
  std::string FSourceFolder;
  std::string FFileMasks;
  bool FSubFolders = false;
};

}  // namespace varnor
