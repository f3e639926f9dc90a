#include "PrimeraThreadUnit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "JobFiles.h"
#include "platform/Clock.h"
#include "platform/DrivePath.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"

using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// The low 32 bits of the steady time line in milliseconds, as 8 upper-case hexadecimal digits.
std::string TickCountHex() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::Clock().SteadyNow().time_since_epoch()).count();
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(ms)));
  return text;
}

}  // namespace

std::string TPrimeraThread::WorkFolder() const { return platform::IncludeTrailingPathDelimiter(BaseWorkFolder()); }

void TPrimeraThread::WriteJobRequest() {
  // The id of the running thread is unique among running threads, so two jobs written in the same
  // millisecond still differ.
  const long threadId = ::syscall(SYS_gettid);
  // The publisher starts on the job as soon as it appears: it appears once, whole.
  platform::WriteFileReplacing(FJobRequestFileName,
                               PrimeraJobRequestText(std::to_string(threadId) + "-" + TickCountHex(), WorkISOFileName(),
                                                     WorkLabelFileName(), Copies(), LabelFileFields()));
}

std::vector<std::string> TPrimeraThread::JobFiles() const {
  const std::string job = HotFolderJobFileName(kPrimeraHotFolder, "");
  return {job + ".JRQ", job + ".QRJ", job + ".INP", job + ".DON", job + ".ERR", job + ".timeout"};
}

bool TPrimeraThread::FindHandedOverJob() {
  return TProducerThread::FindHandedOverJob() || AnyPublisherFile(JobFiles());
}

void TPrimeraThread::RemoveJobFiles() {
  TProducerThread::RemoveJobFiles();
  DeletePublisherFiles(JobFiles());
}

void TPrimeraThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  try {
    FJobRequestFileName = HotFolderJobFileName(kPrimeraHotFolder, ".JRQ");
    if (!HandedOver() && RefusedForPaths({WorkISOFileName(), WorkLabelFileName()})) {
      Terminate();  // refused: nothing was written
      return;
    }
    const std::string job = FJobRequestFileName.substr(0, FJobRequestFileName.size() - 4);
    RunHotFolderJob({FJobRequestFileName, job + ".QRJ", job + ".INP", "PTBurnJob are beeing processed", job + ".DON",
                     {job + ".timeout", job + ".ERR"}, job + ".timeout", kBurnTimeoutMinutes},
                    [this] { WriteJobRequest(); });
  } catch (const std::exception& e) {
    ProduceRaised(e);
  }
  Terminate();
}

}  // namespace varnor
