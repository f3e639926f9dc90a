/*
 * Writes an order for the disc publisher and follows it as a hot-folder job. Produce checks the
 * image and names the order file in the order folder. If the paths are not refused, it builds the
 * THotFolderJob from the order's stem and its state files, and runs it with WriteOrder as the
 * writing step. NextJobId gives each order a rising identifier from a millisecond count, kept
 * across threads under gJobIdLock. FindHandedOverJob and RemoveJobFiles add the order's four files
 * to the base class's.
 */
#include "EpsonThreadUnit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "JobFiles.h"
#include "platform/Clock.h"
#include "platform/DrivePath.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"

using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

std::mutex gJobIdLock;
std::optional<std::uint32_t> gLastJobId;  // guarded by gJobIdLock

}  // namespace

std::uint32_t TEpsonThread::NextJobId(std::uint32_t ticks) {
  std::lock_guard g(gJobIdLock);
  std::uint32_t id = ticks;
  // A count at or below the last one, by less than half the 32-bit range, is taken as not newer
  // and gets last+1: last 1000, ticks 1000 gives 1001. After a wrap, last 0xFFFFFFF0 and ticks 5
  // differ by at least 0x80000000, so 5 is kept.
  if (gLastJobId && id <= *gLastJobId && *gLastJobId - id < 0x80000000u) id = *gLastJobId + 1;
  gLastJobId = id;
  return id;
}

std::string TEpsonThread::WorkFolder() const { return platform::IncludeTrailingPathDelimiter(BaseWorkFolder()); }

void TEpsonThread::WriteOrder() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::Clock().SteadyNow().time_since_epoch()).count();
  char jobId[9];
  // Eight uppercase hex digits plus the NUL fill the nine bytes: 1001 becomes "000003E9".
  std::snprintf(jobId, sizeof jobId, "%08X", static_cast<unsigned>(NextJobId(static_cast<std::uint32_t>(ms))));
  // The publisher takes the order as soon as it appears: it appears once, whole.
  platform::WriteFileReplacing(FJobRequestFileName,
                               EpsonOrderText(jobId, WorkISOFileName(), WorkLabelFileName(), FJobRequestFileName));
}

std::vector<std::string> TEpsonThread::JobFiles() const {
  // The stem without extension, to which each state file's extension is appended.
  const std::string job = HotFolderJobFileName(kEpsonOrderFolder, "");
  return {job + ".JDF", job + ".RDF", job + ".DON", job + ".ERR"};
}

bool TEpsonThread::FindHandedOverJob() { return TProducerThread::FindHandedOverJob() || AnyPublisherFile(JobFiles()); }

void TEpsonThread::RemoveJobFiles() {
  TProducerThread::RemoveJobFiles();
  DeletePublisherFiles(JobFiles());
}

void TEpsonThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  // The image is required only for a job that is not already handed over.
  if (!HandedOver() && !platform::FileExists(ISOFileName())) {
    JobFailed("ERROR", "Image File doesn't exists: " + ISOFileName());
    return;
  }
  try {
    FJobRequestFileName = HotFolderJobFileName(kEpsonOrderFolder, ".JDF");
    if (!HandedOver() && RefusedForPaths({WorkISOFileName(), WorkLabelFileName(), FJobRequestFileName})) {
      Terminate();  // refused: nothing was written
      return;
    }
    // Drops the four characters of ".JDF" to get the job's stem.
    const std::string job = FJobRequestFileName.substr(0, FJobRequestFileName.size() - 4);
    // The order itself is the queued state.
    THotFolderJob order{FJobRequestFileName, FJobRequestFileName, job + ".RDF", "PTBurnJob are being processed",
                        job + ".DON", {job + ".ERR"}, job + ".ERR", kBurnTimeoutMinutes};
    order.SettleMs = kSettleMs;
    RunHotFolderJob(order, [this] { WriteOrder(); });
  } catch (const std::exception& e) {
    ProduceRaised(e);
  }
  // Reached after a run and after a caught fault alike.
  Terminate();
}

}  // namespace varnor
