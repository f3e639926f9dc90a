// TRimageThread: hands a book to a Rimage disc publisher through the Rimage client library. It
// writes the label merge fields into W/labelfile.mrg (W the job's work folder), runs one
// production-only job (burn the image copy, print the label copy with the merge file) and reports
// the job's outcome. A stop request cancels the running job through the library, and the next
// start submits it again; a job submitted by a run that ended without a stop (a crash) cannot be
// looked up, so its book is held for the operator. A job the library reports completed is marked
// "done" in the lock file at once, so that a crash after that leaves only the tidying to the next
// start. The job's work folder goes at its final status.
//
// Every Rimage producer of the process shares one TRimageApi: the first producer constructed loads
// the library named by its "Rimage DLL 64bit" (default "Rimage.dll" in the program folder) and
// connects to its "Host"; the library and connection stay until the process ends.
//
// Thread-safety: the creation hook runs on the creating (source) thread and takes RimageLock()
// around the creation of the shared wrapper; the job steps and JobStatus run on the producer's own
// thread. The wrapper is used by all Rimage producers at once, without a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ProducerThreadUnit.h"
#include "Rimage.h"

namespace varnor {

inline constexpr const char* kRimageProducerType = "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}";

// The one lock around the creation of the shared wrapper (re-entrant).
std::recursive_mutex& RimageLock();
// The shared wrapper, created with this library and host on first use; a failed creation leaves
// it unset and raises.
TRimageApi& GetRimageApi(const std::string& ADLLFileName, const std::string& AHost);

class TRimageThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TRimageThread"; }

  static constexpr int kMergeFileAttempts = 11;
  static constexpr std::int32_t kMergeFileRetryMs = 2000;

  const std::string& MergeFile() const { return FMergeFile; }
  const std::string& RimageDLL() const { return FRimageDLL; }
  const std::string& Host() const { return FHost; }

protected:
  void DoCreateThread() override;
  void Prepare() override;
  void Produce() override;
  // The job's status procedure: asks for cancellation once the thread is told to stop, and
  // at the job's final status records a completed job as done, then cleans up.
  void JobStatus(int AStatus, std::uint8_t APercent, const std::string& AMessage, bool& ACancel);

  // Why the job cannot be handed to the library ("" when it can): too many copies, or a file
  // name that Windows-1252 cannot carry or that does not fit in the library's texts.
  std::string RefusalReason() const override;

private:
  void WriteMergeFile();
  // The lock state "done": the robot reported the job completed.
  void RecordDone();

  std::string FRimageDLL;
  std::string FHost;
  std::string FMergeFile;
};

}  // namespace varnor
