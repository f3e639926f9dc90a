#include "ZIZAvuzeSourceThreadUnit.h"

#include <filesystem>

#include "RMF.h"
#include "platform/Convert.h"
#include "platform/DrivePath.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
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

constexpr int kPickupWaitMs = 5000;
constexpr int kHandOverWaitMs = 600000;
constexpr std::uint32_t kPauseMs = 500;

// The path without its extension.
std::string BookName(const std::string& path) { return (fs::path(path).parent_path() / fs::path(path).stem()).string(); }

std::unique_ptr<platform::TIniFile> LoadRMF(const std::string& fileName) {
  auto ini = qzw::LoadIniFile(fileName);
  if (!ini) throw platform::Exception("Failed to load RMF file " + fileName);
  return ini;
}

}  // namespace

int TZIZAvuzeSourceThread::ReadDiscNumber(const std::string& ARMFFileName) {
  const auto rmf = LoadRMF(ARMFFileName);
  const std::string setInfo = qzw::Trim(rmf->ReadString(kMergeMetaData, "ncc:setInfo", "1 of 1"));
  return qzw::ToInteger(qzw::Before(setInfo, " of"));
}

void TZIZAvuzeSourceThread::DoCreateThread() {
  TSourceThread::DoCreateThread();
  auto trace = Log().Trace(this, "DoCreateThread");
  const qzw::ISuperObject config = qzw::ReadConfigFile();
  FSubFolders = config.O("Sources").O(SourceId()).B("Sub Folders");
  const std::string folder = config.O("Paths").S("Books Folder");
  FFileMasks = "*.rmf";
  if (qzw::IsEmpty(folder)) throw platform::Exception("Source Folder cannot be empty");
  FSourceFolder = platform::LocalPath(folder);
  std::error_code ec;
  fs::create_directories(FSourceFolder, ec);
  if (!platform::DirectoryExists(FSourceFolder))
    throw platform::Exception(
        platform::Format("Producer: Book Source Folder doesn't exist: %s (%s)", {FSourceFolder, SourceId()}));
}

void TZIZAvuzeSourceThread::Check() {
  std::vector<std::string> books;
  try {
    books = qzw::TQZWTPathHelper::Files(FSourceFolder, FFileMasks, FSubFolders);
  } catch (const std::exception& e) {
    Log().Send("Check", e, false);
    return;
  }
  for (const auto& rmf : books) {
    if (Terminated()) return;
    // One book that cannot be read does not hold up the books listed after it.
    try {
      const std::string name = BookName(rmf);
      const std::string plain = name + ".iso";
      std::string image = platform::FindFileNoCase(plain);
      const bool perDisc = !platform::FileExists(image);
      if (perDisc) {
        const int disc = ReadDiscNumber(rmf);
        image = platform::FindFileNoCase(platform::Format("%s_%d.iso", {name, disc}));
        if (!platform::FileExists(image)) {
          Log().Send("Isofile not yet present for disk %d", {disc});
          continue;
        }
      }
      if (!qzw::WaitForFile(image, true, kPickupWaitMs)) {
        Log().Send(TLogLevel::Warning, "Failed to get exclusive access for %s", {image});
        continue;
      }
      if (platform::PathExists(name + ".processing")) continue;
      if (perDisc) {
        qzw::RenameFile(image, plain, 3, kPauseMs);
        if (!platform::FileExists(plain)) {
          Log().Send(TLogLevel::Warning, "Failed to rename iso file to %s", {plain});
          return;
        }
      }
      doAddFileToProduction(rmf);
    } catch (const std::exception& e) {
      Log().Send("Check", e, false);
    }
  }
}

bool TZIZAvuzeSourceThread::WaitForImage(const std::string& AImageFileName) {
  bool ready = true;
  for (;;) {
    Wait(static_cast<std::int32_t>(kPauseMs));
    if (platform::FileExists(AImageFileName)) break;
    if (Terminated()) {
      ready = false;
      break;
    }
  }
  if (ready) ready = qzw::WaitForFile(AImageFileName, true, kHandOverWaitMs);
  if (!ready)
    Log().Send(TLogLevel::Warning,
               "Unable to get exclusive lock on image file, skipping. The book will get picked up later on.");
  return ready;
}

void TZIZAvuzeSourceThread::doAddFileToProduction(const std::string& ARMFFileName) {
  auto trace = Log().Trace(this, "doAddFileToProduction " + ARMFFileName);
  try {
    const std::string name = BookName(ARMFFileName);
    const std::string image = platform::FindFileNoCase(name + ".iso");
    if (!WaitForImage(image)) {
      Log().Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file", Variant(image));
      return;
    }
    AddToLockFile(name + ".processing", SourceId());

    std::string jobLock;        // the lock file under its job name, once the names are formed
    bool keepLockEntry = false;  // the RMF file did not take its job name after the others did
    try {
      const std::string identifier = LoadRMF(ARMFFileName)->ReadString(kMergeMetaData, "dc:identifier", "");
      const std::string jobName = platform::JoinPath(platform::ExtractFileDir(ARMFFileName),
                                                     platform::Format("%s-%s", {platform::SafeFileNamePart(identifier),
                                                                                qzw::GuidToText(qzw::NewGuid())}));
      const std::string jobRmf = jobName + ".rmf", jobIso = jobName + ".iso";
      jobLock = jobName + ".processing";

      qzw::RenameFile(image, jobIso, 5, kPauseMs);
      if (!platform::FileExists(jobIso)) throw platform::Exception(platform::Format("ISO File rename failed: %s ", {jobIso}));
      qzw::RenameFile(name + ".processing", jobLock, 5, kPauseMs);
      if (!platform::FileExists(jobLock))
        throw platform::Exception(platform::Format("Lock File rename failed: %s ", {jobLock}));
      keepLockEntry = true;
      qzw::RenameFile(ARMFFileName, jobRmf, 5, kPauseMs);
      if (!platform::FileExists(jobRmf)) throw platform::Exception(platform::Format("RMF File rename failed: %s ", {jobRmf}));
      keepLockEntry = false;

      const auto rmf = LoadRMF(jobRmf);
      qzw::TValueListClass params;
      params.AddValue("RMFFileName", jobRmf);
      params.AddValue("ISOFileName", jobIso);
      params.AddValue("LockFileName", jobLock);
      int copies = 1;
      if (!platform::TryStrToInt(qzw::Trim(rmf->ReadString(kDDP, "copies", "")), copies)) copies = 1;
      params.AddValue("Copies", copies);
      std::string mediaType;
      if (rmf->ValueExists(kDDP, "mediaType")) {
        mediaType = rmf->ReadString(kDDP, "mediaType", "");
      } else {
        const std::string id = rmf->ReadString(kMergeMetaData, "dc:identifier", "C");
        mediaType = id.empty() || id[0] == 'C' ? "CDR" : "DVDR";
      }
      params.AddValue("MediaType", mediaType);
      CreateProducers(params);
    } catch (...) {
      if (keepLockEntry)
        Log().Send(TLogLevel::Error,
                   "The RMF file %s kept its name while its image and lock file took the job name; the source's "
                   "lock entry stays so that nothing of the book is deleted",
                   {ARMFFileName});
      else if (!jobLock.empty())
        RemoveFromLockFile(jobLock, SourceId());
      else
        Log().Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File");
      throw;
    }
    RemoveFromLockFile(jobLock, SourceId());
  } catch (const std::exception& e) {
    Log().Send("doAddFileToProduction", e, false);
  }
}

void TZIZAvuzeSourceThread::Cleanup() {
  try {
    for (const auto& lock : qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders)) {
      if (LockFileWorkerCount(lock) != 0) continue;
      auto trace = Log().Trace(this, "Clearing complete job " + lock);
      const std::string name = BookName(lock);
      qzw::DeleteFile(name + ".rmf", 5, kPauseMs);
      qzw::DeleteFile(name + ".iso", 5, kPauseMs);
      qzw::DeleteFile(lock, 5, kPauseMs);
    }
    for (const auto& lock : qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders)) {
      platform::TFileTimes times;
      if (!platform::GetFileTimesUtc(lock, times)) continue;
      if (platform::Clock().SystemNow() - times.LastAccess < std::chrono::hours(1)) continue;
      if (platform::PathExists(BookName(lock) + ".rmf")) continue;
      auto trace = Log().Trace(this, "Deleting orphan " + lock);
      qzw::DeleteFile(lock, 5, kPauseMs);
    }
  } catch (const std::exception& e) {
    Log().Send("Cleanup", e, false);
  }
}

}  // namespace varnor
