#include "ZIZAvuzeSourceThreadUnit.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "FolderGuard.h"
#include "ManagerThreadUnit.h"
#include "RMF.h"
#include "platform/Convert.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/FileBusy.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/IniFile.h"
#include "platform/MoveFile.h"
#include "platform/Text.h"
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

constexpr int kPickupWaitMs = 5000;
constexpr int kHandOverWaitMs = 600000;
constexpr std::uint32_t kPauseMs = 500;
// The identifier's part of a job name, in bytes: the job name with a GUID, an extension and a
// temporary-name wrapping stays well within a file name's 255 bytes.
constexpr std::size_t kMaxIdentifierPartBytes = 100;

// The path without its extension.
std::string BookName(const std::string& path) { return (fs::path(path).parent_path() / fs::path(path).stem()).string(); }

std::unique_ptr<platform::TIniFile> LoadRMF(const std::string& fileName) {
  auto ini = qzw::LoadIniFile(fileName);
  if (!ini) throw platform::Exception("Failed to load RMF file " + fileName);
  return ini;
}

// The file's type, size, modification time and inode as lstat sees them; empty when it is missing.
std::string FileSignature(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  return platform::Format("%d:%d:%d:%d:%d", {static_cast<std::int64_t>(st.st_mode & S_IFMT),
                                             static_cast<std::int64_t>(st.st_size),
                                             static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                             static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                             static_cast<std::int64_t>(st.st_ino)});
}

// Whether a path is a regular file itself, not a link, a folder, a FIFO or a device.
bool IsPlainFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string TZIZAvuzeSourceThread::JobNamePart(const std::string& AIdentifier) {
  // Only characters that Windows-1252 carries: the job name goes into job files and to the Rimage
  // library in that code page, and must still name the files there. A letter the code page lacks
  // becomes its nearest letter, any other character "_".
  return platform::CutAtCharacter(
      platform::SafeFileNamePart(platform::AnsiToUtf8(platform::Utf8ToAnsi(AIdentifier))), kMaxIdentifierPartBytes);
}

bool TZIZAvuzeSourceThread::ReportOnce(const std::string& APath) {
  FSeenThisCycle.insert(APath);
  const std::string signature = FileSignature(APath);
  auto it = FReported.find(APath);
  if (it != FReported.end() && it->second == signature) return false;
  FReported[APath] = signature;
  return true;
}

bool TZIZAvuzeSourceThread::Reported(const std::string& APath) {
  FSeenThisCycle.insert(APath);
  auto it = FReported.find(APath);
  return it != FReported.end() && it->second == FileSignature(APath);
}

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
  // One source per books folder: two would take the same books. The hold is on the folder itself
  // and ends with this source or its process.
  FFolderLock = std::make_unique<platform::TFolderLock>(FSourceFolder);
  if (!FFolderLock->Held()) {
    const int error = FFolderLock->Error();
    const long holder = FFolderLock->Holder();
    FFolderLock.reset();
    if (error == EWOULDBLOCK)
      throw EWorkerRefused(platform::Format(
          "the books folder %s is already watched by %s",
          {FSourceFolder, holder > 0 ? platform::ProcessDescription(holder) : std::string("another process")}));
    throw platform::Exception(platform::Format("Cannot hold the books folder %s: %s",
                                               {FSourceFolder, platform::SysErrorMessage(error)}));
  }
  RemoveLeftovers(config);
  ReportHeldBooks(config);
}

void TZIZAvuzeSourceThread::RemoveLeftovers(const qzw::ISuperObject& config) {
  // No worker of this service runs yet, so every temporary file of ours is left from a run that
  // ended before it could rename or remove it.
  std::vector<std::string> removed;
  auto sweep = [&removed](const std::string& folder, const std::string& finalExtension) {
    for (auto& path : platform::RemoveTemporaryFiles(folder, finalExtension, false)) removed.push_back(std::move(path));
  };
  std::vector<std::string> bookFolders{FSourceFolder};
  if (FSubFolders) qzw::GetSubFolders(FSourceFolder, bookFolders, true, true);
  for (const auto& folder : bookFolders) sweep(folder, ".processing");
  sweep(DataModule().LibraryFolder(), ".iso");
  for (const auto& producer : config.O("Producers").Members()) {
    const std::string value = producer.Value.S("Work Folder");
    if (platform::IsBlank(value)) continue;
    const std::string folder = platform::LocalPath(value);
    if (WorkFolderConflict(folder, {{"the books folder", FSourceFolder},
                                    {"the image library", DataModule().LibraryFolder()}})
            .empty())
      sweep(folder, "");
  }
  for (const auto& path : removed) Log().Send("Removed a temporary file left by an earlier run", Variant(path));
}

void TZIZAvuzeSourceThread::ReportHeldBooks(const qzw::ISuperObject& config) {
  std::set<std::string> ourIds;  // letter case folded, as lock-file keys compare
  for (const char* section : {"Sources", "Producers"})
    for (const auto& member : config.O(section).Members()) ourIds.insert(platform::FoldCase(member.Name));
  std::vector<std::string> locks;
  try {
    locks = qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders);
  } catch (const std::exception& e) {
    Log().Send("ReportHeldBooks", e, false);
    return;
  }
  for (const auto& lock : locks) {
    if (!IsPlainFile(lock)) continue;
    std::vector<std::string> workers;
    {
      std::lock_guard g(LockFileLock());
      workers = platform::TIniFile(lock).ReadSection("Workers");
    }
    std::string ours;
    for (const auto& worker : workers)
      if (ourIds.count(platform::FoldCase(worker))) ours += (ours.empty() ? "" : ", ") + worker;
    if (!ours.empty())
      Log().Send(TLogLevel::Warning,
                 "Book held by %s of an earlier run that no longer runs: %s (delete this lock file to release the book)",
                 {ours, lock});
  }
}

void TZIZAvuzeSourceThread::Check() {
  std::vector<std::string> books;
  try {
    books = qzw::TQZWTPathHelper::Files(FSourceFolder, FFileMasks, FSubFolders);
  } catch (const std::exception& e) {
    Log().Send("Check", e, false);
    return;
  }
  FSeenThisCycle.clear();
  for (const auto& rmf : books) {
    if (Terminated()) return;
    // One book that cannot be read does not hold up the books listed after it.
    try {
      if (Reported(rmf)) continue;  // refused before and unchanged since
      if (!IsPlainFile(rmf)) {
        if (ReportOnce(rmf))
          Log().Send(TLogLevel::Warning, "Skipping %s: an RMF file must be a regular file, not a link or a special file",
                     {rmf});
        continue;
      }
      if (!HasMetaData(rmf)) {
        if (ReportOnce(rmf))
          Log().Send(TLogLevel::Error,
                     "RMF file %s refused: it has no \"MergeMetaData\" section; its files stay where they are until it "
                     "changes",
                     {rmf});
        continue;
      }
      const std::string name = BookName(rmf);
      const std::string plain = name + ".iso";
      std::string image = platform::FindFileNoCase(plain);
      const bool perDisc = !platform::PathExists(image);
      if (perDisc) {
        const int disc = ReadDiscNumber(rmf);
        image = platform::FindFileNoCase(platform::Format("%s_%d.iso", {name, disc}));
        if (!platform::PathExists(image)) {
          Log().Send("Isofile not yet present for disk %d", {disc});
          continue;
        }
      }
      if (!IsPlainFile(image)) {
        if (ReportOnce(image))
          Log().Send(TLogLevel::Warning,
                     "Skipping %s: a book's image must be a regular file, not a link, a folder or a special file",
                     {image});
        continue;
      }
      if (!qzw::WaitForFile(image, true, kPickupWaitMs)) {
        // An image still being written: a normal wait, looked at again next cycle.
        Log().Send(TLogLevel::Debug, "Failed to get exclusive access for %s", {image});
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
      Log().Send("Check " + rmf, e, false);
    }
  }
  // Forget what was reported about files that are gone.
  for (auto it = FReported.begin(); it != FReported.end();)
    it = FSeenThisCycle.count(it->first) ? std::next(it) : FReported.erase(it);
}

bool TZIZAvuzeSourceThread::HasMetaData(const std::string& ARMFFileName) {
  const auto ini = qzw::LoadIniFile(ARMFFileName);
  return ini && ini->SectionExists(kMergeMetaData);
}

bool TZIZAvuzeSourceThread::WaitForImage(const std::string& AImageFileName) {
  // A stop request ends both waits and counts as failing: nothing of the book has changed yet.
  bool ready = false;
  for (;;) {
    Wait(static_cast<std::int32_t>(kPauseMs));
    if (Terminated()) break;
    if (platform::FileExists(AImageFileName)) {
      ready = true;
      break;
    }
  }
  if (ready) {
    // The exclusive wait poll by poll, as qzw::WaitForFile counts it, watching for a stop. The
    // image must also be settled: a writer that closes it between its parts leaves it free
    // while it still grows. Check's look before the pause above usually settles it at once.
    ready = false;
    for (int poll = 0; poll <= kHandOverWaitMs / 105 && !Terminated(); ++poll) {
      if (qzw::WaitUntilSettled({AImageFileName}, 0)) {
        ready = !Terminated();
        break;
      }
    }
  }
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
      const std::string jobName = platform::JoinPath(
          platform::ExtractFileDir(ARMFFileName),
          platform::Format("%s-%s", {JobNamePart(identifier), qzw::GuidToText(qzw::NewGuid())}));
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
      const TCreatedProducers made = CreateProducers(params);
      if (made.Created == 0 && made.Failed > 0) {
        // Producers are active but none took the book: it stays held rather than being cleared
        // unproduced.
        Log().Send(TLogLevel::Error,
                   "No producer could be created for the book %s; the source's lock entry stays and the book is held",
                   {jobRmf});
        return;
      }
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
    Log().Send("doAddFileToProduction " + ARMFFileName, e, false);
  }
}

void TZIZAvuzeSourceThread::Cleanup() {
  try {
    for (const auto& lock : qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders)) {
      // Only a lock file we wrote (a regular file) clears a book; a FIFO or link of that name does
      // not, nor one that is gone by the time it is read.
      if (!IsPlainFile(lock) || ExistingLockFileWorkerCount(lock).value_or(-1) != 0) continue;
      auto trace = Log().Trace(this, "Clearing complete job " + lock);
      const std::string name = BookName(lock);
      qzw::DeleteFile(platform::FindFileNoCase(name + ".rmf"), 5, kPauseMs);
      qzw::DeleteFile(platform::FindFileNoCase(name + ".iso"), 5, kPauseMs);
      qzw::DeleteFile(lock, 5, kPauseMs);
    }
    for (const auto& lock : qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders)) {
      platform::TFileTimes times;
      if (!platform::GetFileTimesUtc(lock, times)) continue;
      if (platform::Clock().SystemNow() - times.LastAccess < std::chrono::hours(1)) continue;
      if (platform::PathExists(platform::FindFileNoCase(BookName(lock) + ".rmf"))) continue;
      auto trace = Log().Trace(this, "Deleting orphan " + lock);
      qzw::DeleteFile(lock, 5, kPauseMs);
    }
  } catch (const std::exception& e) {
    Log().Send("Cleanup", e, false);
  }
}

}  // namespace varnor
