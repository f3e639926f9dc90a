/*
 * Runs one job on a disc publisher driven through state files in the work folder. Produce names
 * the job's files, then either follows a job handed over before or, unless refused, writes the
 * merge file and then the job file. It then polls while the job file, the queued file or the
 * burning file exists. Queue and burn times are measured on the steady clock from submission and
 * from the first sight of the burning file. RemoveJobFiles deletes every file named after the job
 * number before the base cleanup runs.
 */
#include "NetPublisherThreadUnit.h"

#include <chrono>

#include "JobFiles.h"
#include "platform/Convert.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/MoveFile.h"
#include "platform/TextCase.h"
#include "qzw/TypesHelpers.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// One poll step: the wait between loop turns and between the two looks of JobPending.
constexpr std::uint32_t kPollMs = 500;

// Whole minutes between two moments of the steady time line.
int Minutes(platform::SteadyTime from, platform::SteadyTime to) {
  // duration_cast truncates, so 119 seconds counts as 1 minute; a time-out fires at the first poll
  // after the whole minutes are reached.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(to - from).count());
}

std::string WithExtension(const std::string& path, const char* extension) { return qzw::ChangeExt(path, extension); }

// Deletes the files named "<jobNo>.<anything>" in the folder and below it. The job number is
// compared as text, never read as a pattern; links are neither followed nor deleted through.
void DeleteJobFiles(const std::string& folder, const std::string& jobNo) {
  if (qzw::IsEmpty(folder)) return;
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  // The dot belongs to the prefix, so job "42" matches "42.NWP" and "42.txt" but not "420.NWP";
  // folding makes "42.nwp" match too.
  const std::string prefix = platform::FoldCase(jobNo + ".");
  for (const auto& e : entries) {
    const std::string path = platform::JoinPath(folder, e.Name);
    if (e.IsFolder) {
      DeleteJobFiles(path, jobNo);
    } else if (!e.IsFolderLink && platform::FoldCase(e.Name).rfind(prefix, 0) == 0) {
      ::unlink(path.c_str());  // a file that cannot be deleted is passed over
    }
  }
}

}  // namespace

std::string TNetPublisherThread::WorkFolder() const {
  return platform::IncludeTrailingPathDelimiter(BaseWorkFolder());
}

bool TNetPublisherThread::JobPending() {
  auto pending = [&] {
    return PublisherFileExists(FJobRequestFileName) || PublisherFileExists(FProcessFile) || PublisherFileExists(FQueuedFile);
  };
  if (pending()) return true;
  // Between two state files at the first look: the second look counts.
  platform::Sleep(kPollMs);
  return pending();
}

void TNetPublisherThread::SetupMergeFieldsFile() {
  auto trace = Log().Trace(this, "SetupMergeFieldsFile");
  try {
    std::string list;
    for (const auto& field : LabelFileFields()) {
      if (!list.empty()) list += "\r\n";
      list += field;
    }
    Log().Send("MergeFields: %s", Variant(list));
    const int copies = LabelCopies().Count;
    Log().Send("Copies: %d", {copies});
    // Written line by line under a temporary name: the number of copies never sets the memory used.
    platform::TReplacingFile merge(WithExtension(FJobRequestFileName, ".txt"));
    const std::string line = NetPublisherValuesLine(LabelFileFields());
    for (int i = 0; i < copies; ++i) merge.Write(line);
    merge.Commit();
  } catch (const std::exception& e) {
    Log().SendErrorDetail("SetupMergeFieldsFile", e);  // the job fails with the Error
    throw;
  }
}

void TNetPublisherThread::SetupJobRequestFile() {
  auto trace = Log().Trace(this, "SetupJobRequestFile");
  try {
    // The publisher starts on the job file as soon as it appears: it appears once, whole.
    platform::WriteFileReplacing(FJobRequestFileName,
                                 NetPublisherJobText(WorkISOFileName(), WorkLabelFileName(),
                                                     WithExtension(FJobRequestFileName, ".txt"), Copies()));
  } catch (const std::exception& e) {
    Log().SendErrorDetail("SetupJobRequestFile", e);  // the job fails with the Error
    throw;
  }
}

TProducerThread::TCopies TNetPublisherThread::LabelCopies() const { return ReadCopies(LabelField("Kopior")); }

std::string TNetPublisherThread::RefusalReason() const {
  // Written is the label's text as given, so the message shows what the label asked for even when
  // it is not a usable number.
  if (const TCopies copies = LabelCopies(); copies.TooMany())
    return platform::Format("The label asks for %s copies, more than the %d a job may have",
                            {copies.Written, kMaxCopies});
  return TProducerThread::RefusalReason();
}

void TNetPublisherThread::SetJobFileNames() {
  // With work folder "/w/" and job 42, the names are /w/42.NWP, /w/42.QRJ and so on.
  // FindHandedOverJob and Produce both call this, so the names are set whichever runs first.
  const std::string job = WorkFolder() + JobNo();
  FJobRequestFileName = job + ".NWP";
  FQueuedFile = job + ".QRJ";
  FProcessFile = job + ".INP";
  FCompleteFile = job + ".DON";
  FTimeOutFile = job + ".timeout";
  FErrorFile = job + ".ERR";
}

bool TNetPublisherThread::FindHandedOverJob() {
  SetJobFileNames();
  // Any state file of this job marks it as handed over, so after a restart the job is followed,
  // not written again.
  return TProducerThread::FindHandedOverJob() ||
         AnyPublisherFile({FJobRequestFileName, FQueuedFile, FProcessFile, FCompleteFile, FTimeOutFile, FErrorFile});
}

void TNetPublisherThread::Produce() {
  auto trace = Log().Trace(this, "Producer");
  try {
    SetJobFileNames();
    if (HandedOver()) {
      Log().Send("Following the job handed over before", Variant(FJobRequestFileName));
      JobHandedOver();
    } else {
      // The merge file's path is checked as well, since it is written beside the job file.
      if (RefuseJob() || RefusedForPaths({WorkISOFileName(), WorkLabelFileName(), WithExtension(FJobRequestFileName, ".txt")})) {
        Terminate();  // refused: nothing was written
        return;
      }
      // The merge file comes first: the job text names the .txt, and the publisher starts on the
      // .NWP as soon as it appears.
      SetupMergeFieldsFile();
      SetupJobRequestFile();
      JobHandedOver();
    }

    // For a handed-over job the queue time counts from this restart, not from the first
    // submission.
    const platform::SteadyTime queuedSince = platform::Clock().SteadyNow();
    platform::SteadyTime burningSince{};
    bool burning = false;
    Log().Send("NetPublisher job submitted: %s", {FJobRequestFileName});
    while (JobPending() && !Terminated()) {
      platform::Sleep(kPollMs);
      const platform::SteadyTime now = platform::Clock().SteadyNow();
      // Burning latches: once .INP has been seen, the queue time-out no longer applies, even if
      // .INP goes away.
      if (!burning && PublisherFileExists(FProcessFile)) {
        burning = true;
        burningSince = now;
        Log().Send("Burn started after %d min queued: %s", {Minutes(queuedSince, now), FJobRequestFileName});
      }
      if (burning && Minutes(burningSince, now) >= kBurnTimeoutMinutes) {
        // A failed rename is only logged; the job fails as timed out either way.
        if (platform::MoveFileNoReplace(PublisherFileName(FProcessFile), FTimeOutFile) != 0)
          Log().Send(TLogLevel::Warning, "Could not rename .INP to .timeout (job state changed?): %s", {FProcessFile});
        JobFailed("TIMEOUT", platform::Format("Burn timed out after %d min burning (was queued %d min first): %s",
                                              {Minutes(burningSince, now), Minutes(queuedSince, burningSince),
                                               FJobRequestFileName}));
        break;
      }
      if (!burning && Minutes(queuedSince, now) >= kQueueTimeoutMinutes) {
        JobFailed("TIMEOUT",
                  platform::Format("Queue timed out after %d min without ever starting to burn, exiting: %s",
                                   {Minutes(queuedSince, now), FJobRequestFileName}));
        break;
      }
    }
    // A failure recorded inside the loop has already ended the job, so these checks are skipped.
    // Otherwise a stop is checked first, so it counts as interrupted even when .ERR is present.
    if (!JobEnded()) {
      if (Terminated())
        JobInterrupted(true);
      else if (PublisherFileExists(FErrorFile))
        JobFailed("ERROR", "the publisher reported an error (.ERR)");
      else if (PublisherFileExists(FTimeOutFile))
        JobFailed("TIMEOUT", "the job timed out (.timeout)");
      else
        JobSucceeded();
    }
  } catch (const std::exception& e) {
    ProduceRaised(e);
  }
  Terminate();
}

void TNetPublisherThread::RemoveJobFiles() {
  {
    // The inner scope closes the trace before the base class cleanup runs.
    auto trace = Log().Trace(this, "Cleaning up");
    DeleteJobFiles(WorkFolder(), JobNo());
  }
  TProducerThread::RemoveJobFiles();
}

}  // namespace varnor
