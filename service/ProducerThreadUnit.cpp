#include "ProducerThreadUnit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>

#include "FolderGuard.h"
#include "JobFiles.h"
#include "LockFile.h"
#include "ManagerThreadUnit.h"
#include "RMF.h"
#include "k/common/Analytics.h"
#include "platform/DrivePath.h"
#include "platform/MoveFile.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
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

// The value of a whole number as the integer reading takes it (a sign, then decimal digits, or
// "$", "x" or "0x" and hexadecimal ones), whatever its size: its sign, and its magnitude up to
// `cap` (a larger one gives `cap`). False for a text of any other form.
bool ReadWholeNumber(std::string_view text, std::int64_t cap, bool& negative, std::int64_t& magnitude) {
  negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
    text.remove_prefix(1);
    base = 16;
  }
  if (text.empty()) return false;
  magnitude = 0;
  for (const char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    magnitude = std::min(cap, magnitude * base + d);
  }
  return true;
}

}  // namespace

TProducerThread::TCopies TProducerThread::ReadCopies(const std::string& AText) {
  // One rule for decimal and hexadecimal counts: a count is read by its value, never as a 32-bit
  // pattern, so "$FFFFFFFF" asks for more than a job may have and "-0x3E8" for less than one.
  TCopies copies;
  copies.Written = qzw::Trim(AText);
  bool negative = false;
  std::int64_t magnitude = 0;
  if (ReadWholeNumber(copies.Written, INT_MAX, negative, magnitude) && !negative && magnitude > 1)
    copies.Count = static_cast<int>(magnitude);
  return copies;
}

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
  FCopies = ReadCopies(params.GetValueAsString("Copies"));
  FMediaType = params.GetValueAsString("MediaType");
  FRetry = params.IndexOf(kRetryParam) >= 0;
  FWasRegistered = params.IndexOf(kRegisteredParam) >= 0;
}

void TProducerThread::LogCreateFailure(const std::exception& e) {
  Log().Send("TProducerThread.Create", Variant(e.what()));
}

void TProducerThread::AfterCreate() {
  FIncreaseProductionCount = true;
  const qzw::ISuperObject& config = Config();
  const qzw::ISuperObject entry = config.O("Producers").O(FProducerId);
  FWorkFolder = platform::LocalPath(entry.S("Work Folder"));
  FWorkFolderMadeUp = qzw::IsEmpty(FWorkFolder);
  if (FWorkFolderMadeUp) FWorkFolder = (fs::temp_directory_path() / qzw::GuidToText(qzw::NewGuid())).string();
  // Job files, image copies and the job's clean-up never reach a root or the folders that hold
  // the books and the library.
  const std::string conflict = WorkFolderConflict(
      FWorkFolder, {{"the books folder", DataModule().BooksFolder()},
                    {"the image library", DataModule().LibraryFolder()},
                    {"the book's folder", platform::ExtractFileDir(FRMFFileName)}});
  if (!conflict.empty()) {
    // Reported by the one who asked for the producer (the source's Error names it).
    throw platform::Exception(
        platform::Format("Work Folder %s of producer %s refused: %s", {FWorkFolder, FProducerId, conflict}));
  }
  std::error_code ec;
  fs::create_directories(FWorkFolder, ec);  // a folder that cannot be made shows up when it is used

  FLabelFileName = platform::LocalPath(entry.S("Label File"));
  // The manager warns of a missing label template once, at the start.
  if (!platform::FileExists(FLabelFileName))
    Log().Send(TLogLevel::Debug, "Label File doesn't exists", Variant(FLabelFileName));

  if (!FWasRegistered) {
    // A job resumed at start or retried finds its entry there already, with how far it got.
    const TLockFileContent lock = ReadLockFile(CurrentLockFile(FLockFileName));
    for (const auto& worker : lock.Workers) FWasRegistered |= platform::SameText(worker, FProducerId);
    FResumeState = lock.State(FProducerId);
    AddToLockFile(FLockFileName, FProducerId);
  } else {
    // The source wrote the entry with the book's lock file.
    Log().Send("Add lock entry: %s", {ClassName()});
  }
  FRegistered = true;
  const qzw::ISuperObject varnorSection = config.O("varnor");
  if (varnorSection.Contains("UseUTF8")) {
    FUseUTF8 = varnorSection.B("UseUTF8");
    Log().Send("Using UTF8", Variant(FUseUTF8));
  }
}

void TProducerThread::AbandonCreate() noexcept {
  // A producer that is not created leaves no entry behind to hold the book; an entry of an
  // earlier run stays, for the book is still this producer's.
  if (FRegistered && !FWasRegistered) RemoveFromLockFile(FLockFileName, FProducerId);
  // Nor a work folder it made up under the temporary folder (only while it is still empty).
  if (FWorkFolderMadeUp && !FWorkFolder.empty()) ::rmdir(FWorkFolder.c_str());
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
      // A job found "done" was answered with success (or the operator, having seen it made, set
      // it so and retried the book): it is never made again, only tidied up. Judged before
      // anything else, so that a stop at once still leaves the publisher its job.
      const bool done = FResumeState == kStateDone;
      FHandedOver = done || (!FRetry && FindHandedOverJob());
      if (!Terminated()) {
        if (done) {
          JobSucceeded();
        } else {
          // A failed run's files would be taken for the retried job's answer.
          if (FRetry) RemoveJobFiles();
          Prepare();
          if (!Terminated()) Produce();
        }
      }
    } catch (const std::exception& e) {
      Log().Send(e.what());
      if (FJobEnd == TJobEnd::None && !Terminated()) JobFailed("ERROR", e.what());
    }
    if (FJobEnd == TJobEnd::None) {
      // A stop before or during the job keeps the entry: the next start resumes the job.
      if (Terminated())
        JobInterrupted(FHandedOver);
      else
        JobFailed("ERROR", "the job ended without a result");
    }
    Cleanup();
  }
  DoDestroyThread();
}

void TProducerThread::SetWorkFileNames() {
  const std::string workFolder = WorkFolder();
  FWorkISOFileName = workFolder + FJobNo + ".iso";
  FWorkLabelFileName = workFolder + FJobNo + fs::path(FLabelFileName).extension().string();
}

void TProducerThread::Prepare() {
  auto trace = Log().Trace(this, "Prepare");
  if (FHandedOver) {
    // The publisher has the job and its copies: nothing is copied again.
    SetWorkFileNames();
    return;
  }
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
  SetWorkFileNames();
  const bool haveLabel = platform::FileExists(FLabelFileName);
  if (!haveLabel) Log().Send(TLogLevel::Debug, "Label File doesn't exists", Variant(FLabelFileName));
  Log().Send("Copying ISO file %s -> %s", {FISOFileName, FWorkISOFileName});
  // A failed copy raises its own error, which is what the caller logs.
  // The book's image is a file of the books folder: a link there brings no other file in.
  qzw::CopyFile(FISOFileName, FWorkISOFileName, false, false, false);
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
  DataModule().AddProduction(id, FCopies.Count, fromLibrary, LabelField("Filial"), FJobNo, FProducerId);
  DataModule().AddBook(FRMFFileName, FISOFileName, false);
}

bool TProducerThread::FindHandedOverJob() { return FResumeState == kStateHandedOver; }

void TProducerThread::RemoveJobFiles() {
  auto trace = Log().Trace(this, "Cleanup");
  if (FWorkISOFileName.empty()) SetWorkFileNames();
  try {
    qzw::DeleteFile(FWorkISOFileName, qzw::kDeleteAttempts, qzw::kRetryPauseMs);
    qzw::DeleteFile(FWorkLabelFileName, qzw::kDeleteAttempts, qzw::kRetryPauseMs);
    // A job of its own sub-folder (the job number) leaves nothing there, the folder included.
    const std::string folder = WorkFolder();
    if (folder != platform::IncludeTrailingPathDelimiter(FWorkFolder) && platform::DirectoryExists(folder))
      DeleteTree(folder);
    // A folder made up for this job alone goes with it when nothing else is left in it.
    if (FWorkFolderMadeUp) ::rmdir(FWorkFolder.c_str());
  } catch (const std::exception& e) {
    Log().Send("Unable to delete files", e, false);
  }
}

void TProducerThread::Cleanup() {
  if (FJobEnd == TJobEnd::Succeeded || FJobEnd == TJobEnd::Failed || !FHandedOver) RemoveJobFiles();
  if (FJobEnd == TJobEnd::Succeeded) RemoveOwnEntry();
}

void TProducerThread::RemoveOwnEntry() {
  if (FEntryRemoved) return;
  FEntryRemoved = true;
  RemoveFromLockFile(FLockFileName, FProducerId, true);
}

void TProducerThread::JobSucceeded() {
  Log().Send("Job Succeeded");
  FJobEnd = TJobEnd::Succeeded;
  // A restart after this point only tidies up.
  if (FHandedOver) SetLockFileState(FLockFileName, FProducerId, kStateDone);
}

void TProducerThread::JobFailed(const std::string& ACode, const std::string& AText) {
  FJobEnd = TJobEnd::Failed;
  const std::string cause = !AText.empty()       ? AText
                            : ACode == "TIMEOUT" ? std::string("the job timed out")
                                                 : std::string("the publisher reported an error");
  try {
    SetLockFileState(FLockFileName, FProducerId, kStateFailedPrefix + cause);
  } catch (const std::exception& e) {
    Log().SendErrorDetail("JobFailed", e);  // beside the Error below
  }
  Log().Send(TLogLevel::Error, "Job failed: book %s (job %s), producer %s: %s; the book is held until it is retried",
             {DescribeBook(FRMFFileName), FJobNo, FProducerId, cause});
}

void TProducerThread::JobInterrupted(bool AHandedOver) {
  FJobEnd = TJobEnd::Interrupted;
  if (FHandedOver && !AHandedOver) {
    FHandedOver = false;
    try {
      ClearLockFileState(FLockFileName, FProducerId);
    } catch (const std::exception& e) {
      Log().Send("JobInterrupted", e, false);
    }
  }
  // A stop is routine: the manager reports the count of interrupted jobs in one line, and the next
  // start names each book it takes up again; this line is for a traced log.
  Log().Send(TLogLevel::Debug,
             "Job interrupted: book %s (job %s), producer %s: the service stopped; the job is %s at the next start",
             {DescribeBook(FRMFFileName), FJobNo, FProducerId, FHandedOver ? "followed again" : "made again"});
  if (Manager()) Manager()->CountInterruptedJob();
}

void TProducerThread::ProduceRaised(const std::exception& e) {
  if (JobEnded()) {
    Log().Send("Produce", e, false);
    return;
  }
  Log().SendErrorDetail("Produce", e);  // the job's failure is the Error
  JobFailed("ERROR", e.what());
}

void TProducerThread::LeaveJob() {
  FJobEnd = TJobEnd::Succeeded;
  RemoveOwnEntry();
}

void TProducerThread::MarkHandedOver() {
  FHandedOver = true;
  SetLockFileState(FLockFileName, FProducerId, kStateHandedOver);
}

void TProducerThread::JobHandedOver() {
  MarkHandedOver();
  TProducerThread::Produce();
}

std::string TProducerThread::RefusalReason() const {
  if (FCopies.TooMany())
    return platform::Format("The job asks for %s copies, more than the %d a job may have", {FCopies.Written, kMaxCopies});
  return "";
}

bool TProducerThread::RefuseJob() {
  const std::string reason = RefusalReason();
  if (reason.empty()) return false;
  JobFailed("ERROR", "Job refused: " + reason);
  return true;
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

// These two look at the folder itself, not at the shared listing of the poll: they decide once
// (at a resume, at a job's end) and must see what the folder holds now.
bool TProducerThread::AnyPublisherFile(const std::vector<std::string>& APaths) {
  for (const auto& path : APaths)
    if (platform::FileExists(platform::FindFileNoCase(path))) return true;
  return false;
}

void TProducerThread::DeletePublisherFiles(const std::vector<std::string>& APaths) {
  for (const auto& path : APaths)
    ::unlink(platform::FindFileNoCase(path).c_str());  // a file gone already needs nothing
}

TProducerThread::THotFolderEnd TProducerThread::FollowHotFolderJob(const THotFolderJob& AJob) {
  constexpr std::int32_t kPollMs = 500;
  bool queued = false;
  bool inProgress = false;
  bool timedOut = false;
  const platform::SteadyTime started = platform::Clock().SteadyNow();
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
      // A rename that fails (the publisher answered meanwhile) is tried again on the next pass.
      platform::MoveFileNoReplace(PublisherFileName(AJob.Processing), AJob.TimedOut);
      // The job's end names the time-out in its one Error.
      if (!timedOut) Log().Send(TLogLevel::Warning, "Job timed out", Variant(AJob.JobFile));
      timedOut = true;
    }
    if (PublisherFileExists(AJob.Complete)) return THotFolderEnd::Done;
    for (const auto& file : AJob.Failed)
      if (PublisherFileExists(file)) return timedOut ? THotFolderEnd::TimedOut : THotFolderEnd::Failed;
  }
  return THotFolderEnd::Stopped;
}

std::string TProducerThread::HotFolderJobFileName(const char* AFolder, const char* AExtension) const {
  return platform::JoinPath(platform::LocalPath(AFolder), FJobNo + AExtension);
}

void TProducerThread::MakeHotFolders(const std::string& AJobFileName) {
  if (!platform::DirectoryExists(WorkFolder())) fs::create_directories(WorkFolder());
  const std::string folder = platform::ExtractFileDir(AJobFileName);
  if (!platform::DirectoryExists(folder)) fs::create_directories(folder);
}

bool TProducerThread::RefusedForPaths(std::initializer_list<std::string> APaths) {
  const std::string refusal = UncarriedPath(APaths);
  if (refusal.empty()) return false;
  JobFailed("ERROR", "Job refused: " + refusal);
  return true;
}

void TProducerThread::RunHotFolderJob(const THotFolderJob& AJob, const std::function<void()>& AWrite) {
  if (FHandedOver) {
    // A restart: the job is followed where it stands; its production row is there or made now.
    Log().Send("Following the job handed over before", Variant(AJob.JobFile));
    JobHandedOver();
  } else {
    if (RefuseJob()) return;
    MakeHotFolders(AJob.JobFile);
    AWrite();
    JobHandedOver();
    if (AJob.SettleMs > 0) Wait(AJob.SettleMs);
  }
  switch (FollowHotFolderJob(AJob)) {
    case THotFolderEnd::Done:
      JobSucceeded();
      break;
    case THotFolderEnd::Failed: {
      std::string answer;
      for (const auto& file : AJob.Failed)
        if (answer.empty() && PublisherFileExists(file)) answer = platform::ExtractFileName(PublisherFileName(file));
      JobFailed("ERROR", platform::Format("the publisher reported an error (%s)", {answer}));
      break;
    }
    case THotFolderEnd::TimedOut:
      JobFailed("TIMEOUT", platform::Format("the job was still burning %d minutes after it was handed over",
                                            {AJob.TimeoutMinutes}));
      break;
    case THotFolderEnd::Stopped:
      JobInterrupted(true);
      break;
  }
}

}  // namespace varnor
