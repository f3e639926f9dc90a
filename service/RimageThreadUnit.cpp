#include "RimageThreadUnit.h"

#include <atomic>
#include <filesystem>

#include "LockFile.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/NetworkPath.h"
#include "qzw/ConfigFile.h"
#include "qzw/Enums.h"
#include "qzw/Misc.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// Created once, never freed: the library and its connection stay until the process ends.
std::atomic<TRimageApi*> gRimageApi{nullptr};

constexpr const char* kDefaultDLL = "Rimage.dll";

// The configured library path on this machine: drive paths mapped, a relative path taken from the
// program folder.
std::string ConfiguredDLL(const std::string& value) {
  const std::string path = platform::LocalPath(value);
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  return qzw::AppFolder() + path;
}

}  // namespace

std::recursive_mutex& RimageLock() {
  static std::recursive_mutex lock;
  return lock;
}

TRimageApi& GetRimageApi(const std::string& ADLLFileName, const std::string& AHost) {
  if (TRimageApi* api = gRimageApi.load()) return *api;
  std::lock_guard g(RimageLock());
  if (TRimageApi* api = gRimageApi.load()) return *api;  // made while this thread waited
  Log().Send("Init Rimage API");
  TRimageApi* api = new TRimageApi(ADLLFileName, AHost);
  gRimageApi.store(api);
  return *api;
}

void TRimageThread::DoCreateThread() {
  auto trace = Log().Trace(this, "DoCreateThread");
  try {
    TProducerThread::DoCreateThread();
    const qzw::ISuperObject entry = Config().O("Producers").O(ProducerId());
    FRimageDLL = ConfiguredDLL(entry.S("Rimage DLL 64bit"));
    if (!platform::FileExists(FRimageDLL)) {
      FRimageDLL = qzw::AppFolder() + kDefaultDLL;
      if (!platform::FileExists(FRimageDLL))
        throw platform::Exception(platform::Format("Rimage DLL File doesn't exist: %s", {FRimageDLL}));
    }
    FHost = entry.S("Host");
    Log().Send("Rimage DLL", Variant(FRimageDLL));
    std::lock_guard g(RimageLock());
    GetRimageApi(FRimageDLL, FHost);
  } catch (const std::exception& e) {
    Log().SendErrorDetail("Failed to setup Rimage API", e);  // the source's Error reports the producer not made
    throw;
  }
}

void TRimageThread::Prepare() {
  auto trace = Log().Trace(this, "Prepare");
  // A job submitted by a run that ended without a stop cannot be looked up: Produce reports it.
  if (HandedOver()) return;
  try {
    TProducerThread::Prepare();
    FMergeFile = WorkFolder() + "labelfile.mrg";
    const std::string image = ISOFileName(), label = LabelFileName();
    SetISOFileName(WorkISOFileName());
    SetLabelFileName(WorkLabelFileName());
    // Judged on the names the library is sent, as Produce judges them: a job sent has its merge file.
    if (RefusalReason().empty()) {
      WriteMergeFile();
      if (Terminated()) return;
    }
    if (!platform::FileExists(image)) {
      Log().Send(TLogLevel::Warning, "ISOfilen saknas %s", {image});
      throw platform::Exception("ISOfilen saknas " + image);
    }
    if (!platform::FileExists(label)) Log().Send(TLogLevel::Warning, "Labelfilen saknas %s", {label});
  } catch (const std::exception& e) {
    Log().SendErrorDetail("Prepare", e);  // the job fails with the Error
    throw;
  }
}

void TRimageThread::WriteMergeFile() {
  int attempts = 0;
  while (!platform::FileExists(FMergeFile)) {
    if (Terminated()) return;
    Log().Send("Creating merge file %s", {FMergeFile});
    try {
      qzw::SaveMergeFile(FMergeFile, LabelFileFields(), Copies());
    } catch (const std::exception& e) {
      // A share that is briefly away is tried again below.
      Log().Send(TLogLevel::Warning, "Creating merge file", Variant(e.what()));
    }
    if (platform::FileExists(FMergeFile)) break;
    Log().Send("Creating merge file failed. Retrying...");
    Wait(kMergeFileRetryMs);
    if (++attempts >= kMergeFileAttempts) {
      Log().Send(TLogLevel::Error, "Time out trying to create the merge file. Aborting...");
      break;
    }
  }
}

std::string TRimageThread::RefusalReason() const {
  if (const std::string copies = TProducerThread::RefusalReason(); !copies.empty()) return copies + "; it is not sent to Rimage";
  for (const std::string* name : {&ISOFileName(), &LabelFileName(), &FMergeFile}) {
    const std::string unc = platform::UncFileName(*name);
    if (!platform::FitsAnsi(unc))
      return platform::Format("The path %s holds characters that Windows-1252 lacks; it is not sent to Rimage", {unc});
    if (TRimageApi::LibraryFileName(*name).size() > kRimageTextMax)
      return platform::Format("The path %s is longer than the %d bytes the Rimage library takes; it is not sent to Rimage",
                              {*name, static_cast<int>(kRimageTextMax)});
  }
  return "";
}

void TRimageThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  int result = 0;
  try {
    Log().Send("Job Type", Variant("ISO"));
    if (HandedOver()) {
      // Submitted by a run that ended without a stop: the library cannot tell what became of it.
      result = 1;
      JobFailed("ERROR",
                "the Rimage job was submitted before the service ended without a stop; whether it was burnt is not "
                "known: look at the robot before the book is retried");
    } else if (RefuseJob()) {
      // No job is created: a cut name could make the robot burn another file.
      result = 1;
    } else {
      TRimageApi& api = GetRimageApi(FRimageDLL, FHost);  // the one made at construction
      result = api.RunProductionOnlyJob(
          api.Connection(), ISOFileName(), LabelFileName(), FMergeFile, MediaType(), Copies(), 0, false,
          [this](int status, std::uint8_t percent, const std::string& message, bool& cancel) {
            JobStatus(status, percent, message, cancel);
          });
      if (result == 0)
        JobSucceeded();
      else if (StopRequested())
        JobInterrupted(false);  // cancelled by the stop: the next start submits it again
      else if (result == 2)
        JobFailed("ERROR", "Job was cancelled");
      else if (result == 1)
        JobFailed("ERROR", "Job failed");
      else
        JobFailed("ERROR", "the Rimage library created no job");
    }
  } catch (const std::exception& e) {
    Log().Send(TLogLevel::Warning, "Production reported error: %s ", {e.what()});
    result = 1;
    if (!JobEnded()) JobFailed("ERROR", platform::Format("Error Code: %d", {result}));
  }
  Log().Send("Job Result", Variant(result));
}

void TRimageThread::JobStatus(int AStatus, std::uint8_t APercent, const std::string&, bool& ACancel) {
  ACancel = Terminated();
  // Marked before the submission: a job submitted by a run that then ends without a stop is
  // never submitted twice.
  if (AStatus == 2) MarkHandedOver();
  // Submitted: the production is recorded.
  if (AStatus == 3) JobHandedOver();
  if (AStatus == 7) {
    // The robot made the disc: recorded before anything else, so that a service ending from here
    // on leaves a job that its next start only tidies up, never one that is burnt again.
    if (APercent == 100) RecordDone();
    // The job reached its final status: the library needs none of its files any more.
    RemoveJobFiles();
  }
}

void TRimageThread::RecordDone() {
  try {
    SetLockFileState(LockFileName(), ProducerId(), kStateDone);
  } catch (const std::exception& e) {
    // The job's success, reported next, records it again.
    Log().Send("JobStatus", e, false);
  }
}

}  // namespace varnor
