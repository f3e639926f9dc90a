#include "ProducerThreadUnit.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "FolderGuard.h"
#include "JobFiles.h"
#include "RMF.h"
#include "k/common/Analytics.h"
#include "platform/DrivePath.h"
#include "platform/MoveFile.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "platform/IniFile.h"
#include "qzw/ConfigFile.h"
#include "qzw/IOUtils.h"
#include "qzw/IniLoader.h"
#include "qzw/Misc.h"
#include "qzw/TypesHelpers.h"

namespace fs = std::filesystem;
using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

constexpr int kDeleteAttempts = 5;
constexpr std::uint32_t kDeletePauseMs = 500;


}  // namespace

TTypeRegistry<TProducerFactory>& ProducerTypes() {
  static TTypeRegistry<TProducerFactory> types;
  return types;
}

TProducerThread::TProducerThread(std::shared_ptr<TManagerThread> manager, const std::string& sourceId,
                                 const std::string& producerId, const qzw::TValueListClass& params)
    : TVarnorThread(std::move(manager), sourceId) {
  FUseUTF8 = true;
  const std::string rmf = params.GetValueAsString("RMFFileName");
  FJobNo = platform::ExtractFileName(qzw::ChangeExt(rmf, ""));
  k::TAnalyticsClient::LogEvent("PRODUCTION", rmf, true);
  FProducerId = producerId;
  FRMFFileName = rmf;
  FISOFileName = params.GetValueAsString("ISOFileName");
  FLockFileName = params.GetValueAsString("LockFileName");
  FCopies = params.GetValueAsInt("Copies");
  FMediaType = params.GetValueAsString("MediaType");
}

void TProducerThread::LogCreateFailure(const std::exception& e) {
  Log().Send("TProducerThread.Create", Variant(e.what()));
}

void TProducerThread::AfterCreate() {
  FIncreaseProductionCount = true;
  const qzw::ISuperObject config = qzw::ReadConfigFile();
  const qzw::ISuperObject entry = config.O("Producers").O(FProducerId);
  FWorkFolder = platform::LocalPath(entry.S("Work Folder"));
  if (qzw::IsEmpty(FWorkFolder))
    FWorkFolder = (fs::temp_directory_path() / qzw::GuidToText(qzw::NewGuid())).string();
  // Job files, image copies and the job's clean-up never reach a root or the folders that hold
  // the books and the library.
  const std::string conflict = WorkFolderConflict(
      FWorkFolder, {{"the books folder", DataModule().BooksFolder()},
                    {"the image library", DataModule().LibraryFolder()},
                    {"the book's folder", platform::ExtractFileDir(FRMFFileName)}});
  if (!conflict.empty()) {
    Log().Send(TLogLevel::Error, "Work Folder %s of producer %s refused: %s", {FWorkFolder, FProducerId, conflict});
    throw platform::Exception(
        platform::Format("Work Folder %s of producer %s refused: %s", {FWorkFolder, FProducerId, conflict}));
  }
  std::error_code ec;
  fs::create_directories(FWorkFolder, ec);  // a folder that cannot be made shows up when it is used

  FLabelFileName = platform::LocalPath(entry.S("Label File"));
  if (!platform::FileExists(FLabelFileName)) Log().Send("Label File doesn't exists", Variant(FLabelFileName));

  AddToLockFile(FLockFileName, FProducerId);
  FRegistered = true;
  const qzw::ISuperObject varnorSection = config.O("varnor");
  if (varnorSection.Contains("UseUTF8")) {
    FUseUTF8 = varnorSection.B("UseUTF8");
    Log().Send("Using UTF8", Variant(FUseUTF8));
  }
}

void TProducerThread::AbandonCreate() noexcept {
  // A producer that is not created leaves no entry behind to hold the book.
  if (FRegistered) RemoveFromLockFile(FLockFileName, FProducerId);
}

std::string TProducerThread::WorkFolder() const { return platform::IncludeTrailingPathDelimiter(FWorkFolder) + FJobNo + "/"; }

void TProducerThread::SetSimulateBurn(bool value) {
  if (IsRunning()) throw platform::Exception(ClassName() + ": Can't set property SimulateBurn while thread is running.");
  FSimulateBurn = value;
}

void TProducerThread::SetSimulatePrint(bool value) {
  if (IsRunning()) throw platform::Exception(ClassName() + ": Can't set property SimulatePrint while thread is running.");
  FSimulatePrint = value;
}

std::string TProducerThread::LabelField(const std::string& name) const {
  const std::string prefix = name + "=";
  for (const auto& field : FLabelFileFields)
    if (field.rfind(prefix, 0) == 0) return field.substr(prefix.size());
  return "";
}

void TProducerThread::DoExecute() {
  {
    auto trace = Log().Trace(this, "DoExecute");
    try {
      if (!Terminated()) {
        Prepare();
        if (!Terminated()) {
          FJobStarted = true;
          Produce();
        }
      }
      // A producer stopped before its job began keeps its lock entry: the book was neither
      // produced nor filed, so it stays held in the books folder instead of being cleared.
      if (!FJobStarted) FKeepLockEntry = true;
      Cleanup();
    } catch (const std::exception& e) {
      Log().Send(e.what());
    }
  }
  DoDestroyThread();
}

void TProducerThread::Prepare() {
  auto trace = Log().Trace(this, "Prepare");
  Log().Send("Checking if workfolder exists");
  const std::string workFolder = WorkFolder();
  if (!qzw::IsEmpty(workFolder) && !platform::DirectoryExists(workFolder)) {
    Log().Send("Creating work folder", Variant(workFolder));
    fs::create_directories(workFolder);
  }
  Log().Send("Loading RMF file");
  Log().Send("Creating label file params");
  AddLabelFields();
  Log().Send("Preparing to copy label file and move meta files");
  FWorkISOFileName = workFolder + FJobNo + ".iso";
  FWorkLabelFileName = workFolder + FJobNo + fs::path(FLabelFileName).extension().string();
  const bool haveLabel = platform::FileExists(FLabelFileName);
  if (!haveLabel) Log().Send("Label File doesn't exists", Variant(FLabelFileName));
  Log().Send("Copying ISO file %s -> %s", {FISOFileName, FWorkISOFileName});
  // A failed copy raises its own error, which is what the caller logs.
  qzw::CopyFile(FISOFileName, FWorkISOFileName, false, false);
  if (haveLabel) {
    Log().Send("Copying label file to", Variant(FWorkLabelFileName));
    qzw::CopyFile(FLabelFileName, FWorkLabelFileName, false, false);
  }
}

void TProducerThread::AddLabelFields() {
  const auto rmf = qzw::LoadIniFile(FRMFFileName);
  if (!rmf) throw platform::Exception("Failed to load RMF file");
  auto read = [&](const char* key) { return rmf->ReadString(kMergeMetaData, key, ""); };
  // The branch: the name of the folder that holds the RMF file, unless it is one of the system's
  // own drop folders.
  std::string branch = platform::ExtractFileName(platform::ExtractFileDir(FRMFFileName));
  if (qzw::In(branch, {"RAVirez", "ZIZavuze", "VORMovies"})) branch.clear();
  const std::string rmfFolder = platform::IncludeTrailingPathDelimiter(platform::ExtractFileDir(FRMFFileName));
  const std::pair<const char*, std::string> fields[] = {
      {"C-nr", read("dc:identifier")},
      {"Titel", read("dc:title")},
      {"Ärende", read("dc:subject")},
      {"Tid", read("ncc:totalTime")},
      {"Set", qzw::Replace(read("ncc:setInfo"), "of", "av")},
      {"Mediatyp", read("ncc:multimediaType")},
      {"Format", read("dc:format")},
      {"Revisionsdatum", read("ncc:revisionDate")},
      {"Uppläsare", read("ncc:narrator")},
      {"Beskrivning", read("dc:description")},
      {"Språk", read("dc:language")},
      {"Datum", read("dc:date")},
      {"Förläggare", read("dc:publisher")},
      {"Författare", read("dc:creator")},
      {"Källfilnamn", FRMFFileName},
      {"Källmapp", rmfFolder},
      {"Filial", branch},
      {"Biblioteket", LibraryName()},
      {"Avdelning", DepartmentName()},
      {"Kopior", read("vev:copies")},
  };
  for (const auto& [name, value] : fields) FLabelFileFields.push_back(std::string(name) + "=" + value);
}

void TProducerThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  if (!FIncreaseProductionCount) return;
  const platform::TIniFile rmf = qzw::ReadIniFile(FRMFFileName);
  const std::string id = qzw::Trim(rmf.ReadString(kMergeMetaData, "dc:identifier", ""));
  const bool fromLibrary = rmf.ValueExists(kDDP, "FromLibrary");
  DataModule().AddProduction(id, FCopies, fromLibrary, LabelField("Filial"));
  DataModule().AddBook(FRMFFileName, FISOFileName, false);
}

void TProducerThread::Cleanup() {
  auto trace = Log().Trace(this, "Cleanup");
  try {
    qzw::DeleteFile(FWorkISOFileName, kDeleteAttempts, kDeletePauseMs);
    qzw::DeleteFile(FWorkLabelFileName, kDeleteAttempts, kDeletePauseMs);
  } catch (const std::exception& e) {
    Log().Send("Unable to delete files", e, false);
  }
  if (!FKeepLockEntry) RemoveFromLockFile(FLockFileName, FProducerId);
}

void TProducerThread::JobSucceeded() {
  Log().Send("Job Succeeded");
  RemoveFromLockFile(FLockFileName, FProducerId);
  Cleanup();
}

void TProducerThread::JobFailed(const std::string&, const std::string&) {
  Log().Send(TLogLevel::Error, "Job failed");
  RemoveFromLockFile(FLockFileName, FProducerId);
}

namespace {

// The publishers' folders, each listed once per pass of their 500 ms poll for every waiting job.
platform::TFolderListings& StateFolders() {
  static platform::TFolderListings listings;
  return listings;
}

}  // namespace

std::string PublisherFileName(const std::string& APath) { return StateFolders().Find(APath); }

bool PublisherFileExists(const std::string& APath) { return StateFolders().FileExists(APath); }

bool TProducerThread::FollowHotFolderJob(const THotFolderJob& AJob) {
  constexpr std::int32_t kPollMs = 500;
  bool queued = false;
  bool inProgress = false;
  const platform::SteadyTime started = platform::Clock().SteadyNow();
  auto ended = [&AJob] {
    if (PublisherFileExists(AJob.Complete)) return true;
    for (const auto& file : AJob.Failed)
      if (PublisherFileExists(file)) return true;
    return false;
  };
  while (!Terminated()) {
    Wait(kPollMs);
    if (!queued && PublisherFileExists(AJob.Queued)) {
      queued = true;
      Log().Send("PTBurnJob have been queued", Variant(AJob.JobFile));
    }
    if (!inProgress && PublisherFileExists(AJob.Processing)) {
      inProgress = true;
      Log().Send(AJob.ProcessingText, Variant(AJob.JobFile));
    }
    if (inProgress && platform::Clock().SteadyNow() - started >= std::chrono::minutes(AJob.TimeoutMinutes)) {
      platform::MoveFileNoReplace(PublisherFileName(AJob.Processing), AJob.TimedOut);  // may fail: ignored
      Log().Send(TLogLevel::Error, "Job timed out", Variant(AJob.JobFile));
    }
    if (ended()) break;
  }
  return !Terminated() && PublisherFileExists(AJob.Complete);
}

std::string TProducerThread::MakeHotFolderJobFileName(const char* AFolder, const char* AExtension) {
  if (!platform::DirectoryExists(WorkFolder())) fs::create_directories(WorkFolder());
  const std::string folder = platform::LocalPath(AFolder);
  if (!platform::DirectoryExists(folder)) fs::create_directories(folder);
  return platform::JoinPath(folder, FJobNo + AExtension);
}

bool TProducerThread::RefusedForPaths(std::initializer_list<std::string> APaths) {
  const std::string refusal = UncarriedPath(APaths);
  if (refusal.empty()) return false;
  Log().Send(TLogLevel::Error, "Job refused: %s", {refusal});
  JobFailed("ERROR", refusal);
  return true;
}

void TProducerThread::RunHotFolderJob(const THotFolderJob& AJob) {
  if (FollowHotFolderJob(AJob)) {
    JobSucceeded();
    ::unlink(PublisherFileName(AJob.Complete).c_str());  // a file already gone needs nothing
  } else {
    JobFailed("ERROR", "");
  }
}

}  // namespace varnor
