#include "ZIZAvuzeSourceThreadUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_set>

#include "EpsonThreadUnit.h"
#include "FolderGuard.h"
#include "ManagerThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "RMF.h"
#include "platform/Convert.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/FileBusy.h"
#include "platform/FileContent.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/IniFile.h"
#include "platform/MoveFile.h"
#include "platform/NoCase.h"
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

// The extension of the path's file name, from its last dot; none for a name whose only dot
// begins it. Made without std::filesystem::path: a cycle asks it of every file listed.
std::string_view Extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

// The path without its extension.
std::string BookName(const std::string& path) { return path.substr(0, path.size() - Extension(path).size()); }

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

// Fills in the parameters of a job (the job's path without extension, its lock file) for its
// producers, from the book's RMF file.
void SetJobParams(qzw::TValueListClass& params, const platform::TIniFile& rmf, const std::string& job,
                  const std::string& lockFile, bool retry) {
  params.AddValue("RMFFileName", job + ".rmf");
  params.AddValue("ISOFileName", job + ".iso");
  params.AddValue("LockFileName", lockFile);
  int copies = 1;
  if (!platform::TryStrToInt(qzw::Trim(rmf.ReadString(kDDP, "copies", "")), copies)) copies = 1;
  params.AddValue("Copies", copies);
  std::string mediaType;
  if (rmf.ValueExists(kDDP, "mediaType")) {
    mediaType = rmf.ReadString(kDDP, "mediaType", "");
  } else {
    const std::string id = rmf.ReadString(kMergeMetaData, "dc:identifier", "C");
    mediaType = id.empty() || id[0] == 'C' ? "CDR" : "DVDR";
  }
  params.AddValue("MediaType", mediaType);
  if (retry) params.AddValue(kRetryParam, 1);
}

// Why no producer takes a book that CreateProducers made none for.
std::string NoProducerCause(const TCreatedProducers& made) {
  return made.Failed.empty() ? "No producer is active for the book" : "No producer could be created for the book";
}

// Whether the lock file holds a pickup cut short between its renames. The record stays in the
// lock file for the book's life. A pickup writes it with the producers' entries, none of which has
// a state before the renames end with the RMF file's; an earlier version wrote it with the source's
// entry (`source`, when the file has one).
bool IsCutPickup(const TLockFileContent& content, const std::string& lock, const std::string& source) {
  if (content.PickupJob.empty()) return false;
  if (!source.empty()) return !content.Failed(source);
  if (content.Workers.empty() || !content.States.empty()) return false;
  const std::string stem = fs::path(lock).stem().string();
  if (stem == content.PickupBook) return true;
  const std::string folder = platform::ExtractFileDir(lock);
  return stem == content.PickupJob && !platform::FileExists(platform::JoinPath(folder, content.PickupJob + ".rmf")) &&
         platform::FileExists(platform::FindFileNoCase(platform::JoinPath(folder, content.PickupBook + ".rmf")));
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
  const qzw::ISuperObject& config = Config();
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
  for (const auto& member : config.O("Sources").Members()) FSourceIds.insert(platform::FoldCase(member.Name));
  for (const auto& member : config.O("Producers").Members()) FProducerIds.insert(platform::FoldCase(member.Name));
  // No worker of this service runs yet: what the lock files name is what an earlier run left.
  ScanHeldBooks();
  RemoveLeftovers(config);
}

bool TZIZAvuzeSourceThread::IsOurSource(const std::string& AWorker) const {
  return FSourceIds.count(platform::FoldCase(AWorker)) > 0;
}

bool TZIZAvuzeSourceThread::IsOurProducer(const std::string& AWorker) const {
  return FProducerIds.count(platform::FoldCase(AWorker)) > 0;
}

bool TZIZAvuzeSourceThread::IsActiveProducer(const std::string& AWorker) const {
  for (const auto& id : Producers())
    if (platform::SameText(id, AWorker)) return true;
  return false;
}

bool TZIZAvuzeSourceThread::NamesOurWorker(const std::string& ALockFile) const {
  for (const auto& worker : ReadLockFile(ALockFile).Workers)
    if (IsOurSource(worker) || IsOurProducer(worker)) return true;
  return false;
}

bool TZIZAvuzeSourceThread::IsJobName(const std::string& AName) {
  // "-" and a GUID as the framework writes it: 36 characters, lower-case hexadecimal digits and
  // hyphens at 8, 13, 18 and 23.
  constexpr std::size_t kGuid = 36;
  if (AName.size() < kGuid + 1 || AName[AName.size() - kGuid - 1] != '-') return false;
  const std::string guid = AName.substr(AName.size() - kGuid);
  for (std::size_t i = 0; i < kGuid; ++i) {
    const char c = guid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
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

  // The jobs some book still holds: a job's files stay while its lock file is there.
  std::set<std::string> held;
  for (const auto& folder : bookFolders) {
    std::vector<platform::TDirEntry> entries;
    if (!platform::ListDirectory(folder, entries)) continue;
    for (const auto& e : entries) {
      const std::string extension = platform::FoldCase(fs::path(e.Name).extension().string());
      if (!e.IsFolder && (extension == ".processing" || extension == kRetryExtension))
        held.insert(platform::FoldCase(fs::path(e.Name).stem().string()));
    }
  }
  std::vector<std::string> jobFiles;
  std::set<std::string> hotFolders;
  for (const auto& producer : config.O("Producers").Members()) {
    const std::string type = producer.Value.S("Type");
    if (type == kPrimeraProducerType) hotFolders.insert(platform::LocalPath(kPrimeraHotFolder));
    if (type == kEpsonProducerType) hotFolders.insert(platform::LocalPath(kEpsonOrderFolder));
    const std::string value = producer.Value.S("Work Folder");
    if (platform::IsBlank(value)) continue;
    const std::string folder = platform::LocalPath(value);
    if (!WorkFolderConflict(folder, {{"the books folder", FSourceFolder},
                                     {"the image library", DataModule().LibraryFolder()}})
             .empty())
      continue;
    sweep(folder, "");
    // A job's files lie in the work folder ("<job>.<extension>") or in a folder of its own
    // ("<job>"); those of a job that no lock file holds are left from an earlier run.
    std::vector<platform::TDirEntry> entries;
    if (!platform::ListDirectory(folder, entries)) continue;
    const platform::TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) continue;
    for (const auto& e : entries) {
      const std::string job = e.IsFolder ? e.Name : qzw::ChangeExt(e.Name, "");
      if (e.IsFolderLink || !IsJobName(job) || held.count(platform::FoldCase(job))) continue;
      try {
        if (e.IsFolder)
          DeleteTreeAt(folderFd.Get(), e.Name);
        else if (::unlinkat(folderFd.Get(), e.Name.c_str(), 0) != 0)
          platform::RaiseLastOSError();
        jobFiles.push_back(platform::JoinPath(folder, e.Name));
      } catch (const std::exception& ex) {
        Log().Send(TLogLevel::Warning, "Error deleting file %s, message %s",
                   {platform::JoinPath(folder, e.Name), std::string(ex.what())});
      }
    }
  }
  // Our job files in the publishers' folders are written under such names too.
  for (const auto& folder : hotFolders) {
    sweep(folder, ".JRQ");
    sweep(folder, ".JDF");
  }
  for (const auto& path : removed) Log().Send("Removed a temporary file left by an earlier run", Variant(path));
  for (const auto& path : jobFiles) Log().Send("Removed the file of a job that no book holds", Variant(path));
}

void TZIZAvuzeSourceThread::HoldBook(const std::string& ALockFile, const std::string& AWorker,
                                     const std::string& ACause) {
  try {
    SetLockFileState(ALockFile, AWorker, kStateFailedPrefix + ACause);
  } catch (const std::exception& e) {
    Log().Send("HoldBook", e, false);
  }
  ReportHeld(ALockFile, AWorker, ACause);
}

void TZIZAvuzeSourceThread::HoldPickup(const std::string& ALockFile, const TPickupRecord& APickup,
                                       const std::string& ACause) {
  try {
    HoldPickupInLockFile(ALockFile, false, SourceId(), ACause, APickup);
  } catch (const std::exception& e) {
    // The lock file keeps what it held: the next start completes the pickup from its record.
    Log().SendErrorDetail("HoldPickup", e);
    Log().Send(TLogLevel::Error,
               "The pickup of %s was cut short (%s) and its lock file %s cannot be changed; the next start completes it",
               {APickup.Book, ACause, ALockFile});
    return;
  }
  ReportHeld(ALockFile, SourceId(), ACause);
}

void TZIZAvuzeSourceThread::ReportHeld(const std::string& ALockFile, const std::string& AWorker,
                                       const std::string& ACause) {
  const std::string job = BookName(ALockFile);
  Log().Send(TLogLevel::Error, "Job failed: book %s (job %s), %s %s: %s; the book is held until it is retried",
             {DescribeBook(job + ".rmf"), platform::ExtractFileName(job),
              IsOurSource(AWorker) ? std::string("source") : std::string("producer"), AWorker, ACause});
}

std::string TZIZAvuzeSourceThread::CompletePickup(const std::string& AFolder, const std::string& ABook,
                                                  const std::string& AJob) {
  const std::string book = platform::JoinPath(AFolder, ABook), job = platform::JoinPath(AFolder, AJob);
  const std::string jobRmf = job + ".rmf", jobIso = job + ".iso", jobLock = job + ".processing";
  if (!platform::FileExists(jobIso)) {
    qzw::RenameFile(platform::FindFileNoCase(book + ".iso"), jobIso, 5, kPauseMs);
    if (!platform::FileExists(jobIso)) throw platform::Exception(platform::Format("ISO File rename failed: %s ", {jobIso}));
  }
  if (!platform::PathExists(jobLock)) {
    qzw::RenameFile(book + ".processing", jobLock, 5, kPauseMs);
    if (!platform::FileExists(jobLock))
      throw platform::Exception(platform::Format("Lock File rename failed: %s ", {jobLock}));
  }
  if (!platform::FileExists(jobRmf)) {
    qzw::RenameFile(platform::FindFileNoCase(book + ".rmf"), jobRmf, 5, kPauseMs);
    if (!platform::FileExists(jobRmf)) throw platform::Exception(platform::Format("RMF File rename failed: %s ", {jobRmf}));
  }
  return jobLock;
}

void TZIZAvuzeSourceThread::ScanHeldBooks() {
  std::vector<std::string> locks;
  try {
    locks = qzw::TQZWTPathHelper::Files(FSourceFolder, "*.processing", FSubFolders);
    // A retry asked for while the service was stopped: the first cycle retries the failed
    // producers, and the ones a stop cut short are resumed here as for any held book.
    for (const auto& retry : qzw::TQZWTPathHelper::Files(FSourceFolder, std::string("*") + kRetryExtension, FSubFolders))
      if (!platform::PathExists(qzw::ChangeExt(retry, ".processing"))) locks.push_back(retry);
  } catch (const std::exception& e) {
    Log().Send("ScanHeldBooks", e, false);
    return;
  }
  for (std::string lock : locks) {
    if (!IsPlainFile(lock)) continue;
    try {
      TLockFileContent content = ReadLockFile(lock);
      // The producers take the lock file's own name; their changes reach the ".retry" file while
      // it is named so.
      const bool retrying = platform::SameText(fs::path(lock).extension().string(), kRetryExtension);
      if (retrying) lock = qzw::ChangeExt(lock, ".processing");
      std::string source;  // our source's entry, when there is one
      for (const auto& worker : content.Workers)
        if (IsOurSource(worker)) source = worker;
      if (retrying) source.clear();  // the retry takes a failed hand-over up again
      // A pickup cut between its renames: the record names both names, so it is completed.
      const TPickupRecord pickup{content.PickupBook, content.PickupJob};
      if (IsCutPickup(content, lock, source)) {
        const std::string stem = fs::path(lock).stem().string();
        const bool plainNames =
            platform::SafeFileNamePart(pickup.Book) == pickup.Book && platform::SafeFileNamePart(pickup.Job) == pickup.Job;
        std::string failure;
        if (!plainNames || (stem != pickup.Book && stem != pickup.Job)) {
          failure = "its lock file's pickup record does not name this lock file";
        } else {
          try {
            lock = CompletePickup(platform::ExtractFileDir(lock), pickup.Book, pickup.Job);
          } catch (const std::exception& e) {
            failure = std::string("the pickup could not be completed: ") + e.what();
          }
        }
        // A pickup not completed leaves its book held (or, when even that cannot be written, as
        // it is for the next start): no producer runs on a book without its job names.
        if (!failure.empty()) {
          HoldPickup(lock, pickup, failure);
          continue;
        }
      }
      TResume resume{lock, {}, !source.empty() && !content.Failed(source) && !pickup.Job.empty()};
      std::vector<std::string> held;
      for (const auto& worker : content.Workers) {
        if (content.Failed(worker)) {
          if (IsOurSource(worker) || IsOurProducer(worker))
            held.push_back(worker + " (failed: " + content.FailureCause(worker) + ")");
        } else if (IsOurProducer(worker)) {
          if (IsActiveProducer(worker))
            resume.Producers.push_back(worker);
          else
            held.push_back(worker + " (not active)");
        }
      }
      // A lock file of an earlier version tells nothing of a hand-over cut short: the producers
      // it names go on, and with none the book waits for the operator.
      const bool oldHandOver = !source.empty() && !content.Failed(source) && content.PickupJob.empty();
      if (oldHandOver && resume.Producers.empty()) held.push_back(source + " (a pickup of an earlier version)");
      if (oldHandOver && !resume.Producers.empty()) RemoveFromLockFile(lock, source);
      const std::string book = DescribeBook(BookName(lock) + ".rmf");
      const std::string job = fs::path(lock).stem().string();
      if (resume.HandOver || !resume.Producers.empty()) {
        std::string names;
        for (const auto& p : resume.HandOver ? Producers() : resume.Producers) names += (names.empty() ? "" : ", ") + p;
        Log().Send("Book %s (job %s) was cut short by an earlier stop and is resumed with %s",
                   {book, job, names.empty() ? std::string("no producer") : names});
        FResumes.push_back(std::move(resume));
      }
      if (!held.empty() && !retrying) {
        std::string names;
        for (const auto& h : held) names += (names.empty() ? "" : ", ") + h;
        Log().Send(TLogLevel::Warning,
                   "Book %s (job %s) is held by %s: rename %s to %s to retry it, or delete it to start the book "
                   "anew with every producer",
                   {book, job, names, lock, job + kRetryExtension});
      }
    } catch (const std::exception& e) {
      Log().Send("ScanHeldBooks " + lock, e, false);
    }
  }
}

void TZIZAvuzeSourceThread::HandOver(const std::string& ALockFile, const std::vector<std::string>& AProducers,
                                     bool AHandOver, bool ARetry) {
  const std::string job = BookName(ALockFile);
  qzw::TValueListClass params;
  SetJobParams(params, *LoadRMF(job + ".rmf"), job, ALockFile, ARetry);

  // The producers' registrations and the source's leaving reach the lock file as one write, before
  // any producer runs.
  TLockFileChanges changes(ALockFile);
  const TCreatedProducers made = CreateProducers(params, AHandOver ? nullptr : &AProducers);
  if (AHandOver) {
    if (made.Producers.empty()) {
      // No producer took the book (none could be made, or none is active any more): it stays
      // held rather than being cleared unproduced.
      changes.Commit();
      HoldBook(ALockFile, SourceId(), NoProducerCause(made));
      return;
    }
    // Every producer is registered with it: the source's entry may go before any of them runs.
    RemoveFromLockFile(ALockFile, SourceId());
    changes.Commit();
  } else {
    changes.Commit();
    // A producer that held the book before and cannot be made now keeps it held.
    for (const auto& [id, cause] : made.Failed) HoldBook(ALockFile, id, "the producer could not be created: " + cause);
  }
  StartProducers(made);
}

void TZIZAvuzeSourceThread::RetryBook(const std::string& ARetryFile) {
  const std::string lock = qzw::ChangeExt(ARetryFile, ".processing");
  if (platform::PathExists(lock)) {
    if (FRetryConflicts.insert(ARetryFile).second)
      Log().Send(TLogLevel::Warning, "Both %s and %s are there: the retry waits until one of them is removed",
                 {ARetryFile, lock});
    return;
  }
  FRetryConflicts.erase(ARetryFile);
  TLockFileContent content;
  {
    // Under the lock, so no change of a running producer goes to the file between its reading and
    // its renaming.
    std::lock_guard g(LockFileMutex());
    if (const int error = platform::MoveFileNoReplace(ARetryFile, lock); error != 0) {
      if (FRetryConflicts.insert(ARetryFile).second)
        Log().Send(TLogLevel::Warning, "The retry of %s cannot rename it back to %s: %s",
                   {ARetryFile, lock, platform::SysErrorMessage(error)});
      return;
    }
    content = ReadLockFileLocked(lock);
  }
  std::string source;
  std::vector<std::string> producers;
  for (const auto& worker : content.Workers) {
    if (!content.Failed(worker)) continue;
    if (IsOurSource(worker)) source = worker;
    if (IsOurProducer(worker) && IsActiveProducer(worker)) producers.push_back(worker);
  }
  const std::string book = DescribeBook(BookName(lock) + ".rmf");
  const std::string job = fs::path(lock).stem().string();
  if (source.empty() && producers.empty()) {
    Log().Send(TLogLevel::Warning, "Book %s (job %s): its lock file names no failed producer of this service to retry",
               {book, job});
    return;
  }
  for (const auto& worker : producers) ClearLockFileState(lock, worker);
  std::string names;
  for (const auto& p : source.empty() ? producers : Producers()) names += (names.empty() ? "" : ", ") + p;
  Log().Send("Book %s (job %s) is retried with %s", {book, job, names});
  std::string jobLock = lock;
  try {
    if (!source.empty()) {
      ClearLockFileState(lock, source);
      if (!content.PickupJob.empty()) jobLock = CompletePickup(platform::ExtractFileDir(lock), content.PickupBook, content.PickupJob);
    }
    HandOver(jobLock, producers, !source.empty(), true);
  } catch (const std::exception& e) {
    HoldBook(jobLock, source.empty() ? producers.front() : source, std::string("the retry failed: ") + e.what());
  }
}

void TZIZAvuzeSourceThread::Check() {
  std::vector<std::string> books;
  try {
    if (FCycleFiles) {
      // The clean-up's listing of this cycle serves: a books folder of thousands of files is read
      // once per cycle. A book cleared by the clean-up had its lock file listed, so it is skipped.
      const platform::TFileMask mask(FFileMasks, true);
      for (auto& file : *FCycleFiles)
        if (mask.Matches(platform::ExtractFileName(file))) books.push_back(std::move(file));
      FCycleFiles.reset();
    } else {
      books = qzw::TQZWTPathHelper::Files(FSourceFolder, FFileMasks, FSubFolders);
    }
  } catch (const std::exception& e) {
    Log().Send("Check", e, false);
    return;
  }
  FSeenThisCycle.clear();
  for (const auto& rmf : books) {
    if (Terminated()) return;
    // One book that cannot be read does not hold up the books listed after it.
    try {
      // A book in work or waiting for its retry (its lock file listed at this cycle's start): nothing
      // of it is looked at. One whose lock file appeared since is caught by the look below.
      if (FHeldNames.count(BookName(rmf))) continue;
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
          // Said once while the image stays missing, not in every cycle.
          if (ReportOnce(image)) Log().Send("Isofile not yet present for disk %d", {disc});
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
      // A per-disc image is renamed below, before the hand-over waits for it to settle: it must
      // be settled first, or a writer that opens it again by its name puts the rest into a new file.
      if (perDisc ? !qzw::WaitUntilSettled({image}, kPickupWaitMs) : !qzw::WaitForFile(image, true, kPickupWaitMs)) {
        // An image still being written: a normal wait, looked at again next cycle.
        Log().Send(TLogLevel::Debug, "Failed to get exclusive access for %s", {image});
        continue;
      }
      if (platform::PathExists(name + ".processing") || platform::PathExists(name + kRetryExtension)) continue;
      if (perDisc) {
        qzw::RenameFile(image, plain, 3, kPauseMs);
        if (!platform::FileExists(plain)) {
          Log().Send(TLogLevel::Warning, "Failed to rename iso file to %s", {plain});
          return;
        }
      }
      doAddFileToProduction(rmf);
    } catch (const std::exception& e) {
      // Met again in every cycle while the book stays as it is: said once.
      ReportUntakenBook(rmf, e, "Check");
    }
  }
  // Forget what was reported about files that are gone.
  for (auto it = FReported.begin(); it != FReported.end();)
    it = FSeenThisCycle.count(it->first) ? std::next(it) : FReported.erase(it);
  for (auto it = FUntaken.begin(); it != FUntaken.end();) {
    if (std::find(books.begin(), books.end(), it->first) != books.end()) {
      ++it;
      continue;
    }
    Log().Send("The book %s, which could not be taken over, is no longer in the books folder", {it->first});
    it = FUntaken.erase(it);
  }
}

void TZIZAvuzeSourceThread::ReportUntakenBook(const std::string& ARMFFileName, const std::exception& AError,
                                              const char* AStep) {
  auto it = FUntaken.find(ARMFFileName);
  if (it != FUntaken.end() && it->second == AError.what()) return;
  FUntaken[ARMFFileName] = AError.what();
  Log().Send(std::string(AStep) + " " + ARMFFileName, AError, false);
}

void TZIZAvuzeSourceThread::BookTaken(const std::string& ARMFFileName) {
  if (FUntaken.erase(ARMFFileName))
    Log().Send("The book %s is taken over now, after the failure reported before", {ARMFFileName});
}

bool TZIZAvuzeSourceThread::HasMetaData(const std::string& ARMFFileName) {
  const auto ini = qzw::LoadIniFile(ARMFFileName);
  return ini && ini->SectionExists(kMergeMetaData);
}

bool TZIZAvuzeSourceThread::WaitForImage(const std::string& AImageFileName, platform::SteadyTime APauseStart) {
  // A stop request ends both waits and counts as failing: nothing of the book has changed yet.
  bool ready = false;
  std::chrono::nanoseconds pause =
      std::chrono::milliseconds(kPauseMs) - (platform::Clock().SteadyNow() - APauseStart);
  for (;;) {
    WaitFor(pause);
    pause = std::chrono::milliseconds(kPauseMs);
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
  const std::string name = BookName(ARMFFileName);
  const std::string folder = platform::ExtractFileDir(ARMFFileName);
  const std::string lock = name + ".processing";
  TPickupRecord pickup;
  std::string jobLock;
  TCreatedProducers made;
  std::optional<TLockFileChanges> changes;
  std::string noProducer;  // why no producer takes the book, when none does
  // A book whose pickup failed before is registered by the source alone first, so a fault that
  // stays shows before any producer is made for it, and adds nothing to the log.
  const bool failedBefore = FUntaken.count(ARMFFileName) > 0;
  bool sourceRegistered = false;
  // A pickup that fails once the source's entry or the producers' entries are written: the
  // source's entry then holds the book, so nothing of it is deleted; the operator's retry completes it.
  const auto holdPickup = [&](const std::exception& e) {
    Log().SendErrorDetail("doAddFileToProduction " + ARMFFileName, e);  // HoldPickup's Error reports it
    HoldPickup(platform::PathExists(lock) ? lock : jobLock, pickup, e.what());
  };
  // The job from the RMF file as it is now: its names, and its producers registered under the
  // job's lock name. Their entries and the pickup record reach the book's lock file as one write
  // before the renames, so the next start either finds the book untouched or completes its pickup
  // and resumes them. None of them runs before the renames.
  const auto makeJob = [&] {
    made = {};
    changes.reset();
    const auto rmf = LoadRMF(ARMFFileName);
    const std::string identifier = rmf->ReadString(kMergeMetaData, "dc:identifier", "");
    pickup = {platform::ExtractFileName(name),
              platform::Format("%s-%s", {JobNamePart(identifier), qzw::GuidToText(qzw::NewGuid())})};
    const std::string job = platform::JoinPath(folder, pickup.Job);
    jobLock = job + ".processing";
    if (failedBefore) {
      AddToLockFile(lock, SourceId(), pickup);
      sourceRegistered = true;
    }
    qzw::TValueListClass params;
    SetJobParams(params, *rmf, job, jobLock, false);
    changes.emplace(jobLock);
    made = CreateProducers(params);
  };
  try {
    const std::string image = platform::FindFileNoCase(name + ".iso");
    // While the image is left alone for its pause, the job is made and its lock file written and
    // synced under a temporary name, and finished jobs are cleared: the pause hides that work.
    // Nothing is in place before the pause ends; a job whose RMF file changed meanwhile is made
    // again from it. A book that failed before makes its job after the pause, as its first step
    // writes the book's lock file.
    const auto pauseStart = platform::Clock().SteadyNow();
    std::optional<std::string> rmfBytes;
    if (!failedBefore && !Terminated()) {
      rmfBytes = platform::ReadFileBytes(ARMFFileName);
      makeJob();
      if (!made.Producers.empty()) changes->Prepare(lock, pickup);
    }
    ClearFinishedJobs(pauseStart + std::chrono::milliseconds(kPauseMs));
    if (!WaitForImage(image, pauseStart)) {
      Log().Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file", Variant(image));
      return;
    }
    if (!changes || platform::ReadFileBytes(ARMFFileName) != rmfBytes) makeJob();
    if (made.Producers.empty()) {
      // No producer took the book (none could be made, or none is active any more): it is held
      // rather than cleared unproduced.
      noProducer = NoProducerCause(made);
      HoldPickupInLockFile(lock, true, SourceId(), noProducer, pickup);
    } else {
      if (sourceRegistered) RemoveFromLockFile(jobLock, SourceId());
      changes->Commit(lock, pickup);
    }
    changes.reset();  // from here on the lock files are changed directly
  } catch (const std::exception& e) {
    changes.reset();
    if (sourceRegistered) {
      BookTaken(ARMFFileName);
      holdPickup(e);
      return;
    }
    // Nothing of the book has changed; it is tried again in the next cycle.
    ReportUntakenBook(ARMFFileName, e);
    return;
  }
  BookTaken(ARMFFileName);
  try {
    CompletePickup(folder, pickup.Book, pickup.Job);
  } catch (const std::exception& e) {
    holdPickup(e);
    return;
  }
  if (!noProducer.empty()) {
    ReportHeld(jobLock, SourceId(), noProducer);
  } else {
    StartProducers(made);
    FTakenThisCycle.push_back({jobLock, std::nullopt});
  }
}

std::optional<int> TZIZAvuzeSourceThread::LockFileWorkers(const std::string& ALockFile, const struct stat& AStat,
                                                          std::unordered_map<std::string, TLockFileLook>& ALooks) {
  auto it = FLockLooks.find(ALockFile);
  std::optional<TLockFileLook> look;
  if (it != FLockLooks.end()) look = it->second;
  const std::optional<int> workers = LockFileWorkers(ALockFile, AStat, look);
  if (look) ALooks.emplace(ALockFile, *look);
  return workers;
}

std::optional<int> TZIZAvuzeSourceThread::LockFileWorkers(const std::string& ALockFile, const struct stat& AStat,
                                                          std::optional<TLockFileLook>& ALook) {
  TLockFileLook look;
  look.Inode = AStat.st_ino;
  look.Size = AStat.st_size;
  look.Modified = AStat.st_mtim;
  look.Changed = AStat.st_ctim;
  if (ALook && ALook->Inode == look.Inode && ALook->Size == look.Size &&
      platform::SameFileTime(ALook->Modified, look.Modified) && platform::SameFileTime(ALook->Changed, look.Changed))
    return ALook->Workers;
  ALook.reset();
  const std::optional<int> workers = ExistingLockFileWorkerCount(ALockFile);
  // Kept only when the file was last changed well before this look: a file system stamps times
  // in steps of a few milliseconds, so a change in the same step as the look could leave the
  // stamps as they were.
  const auto changed = std::chrono::seconds(std::max(look.Modified.tv_sec, look.Changed.tv_sec));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock().SystemNow().time_since_epoch());
  if (workers && *workers > 0 && now - changed >= std::chrono::seconds(2)) {
    look.Workers = *workers;
    ALook = look;
  }
  return workers;
}

void TZIZAvuzeSourceThread::ClearJob(const std::string& ALockFile) {
  auto trace = Log().Trace(this, "Clearing complete job " + ALockFile);
  const std::string name = BookName(ALockFile);
  const std::string rmf = platform::FindFileNoCase(name + ".rmf");
  const std::string book = DescribeBook(rmf);
  qzw::DeleteFile(rmf, 5, kPauseMs);
  qzw::DeleteFile(platform::FindFileNoCase(name + ".iso"), 5, kPauseMs);
  qzw::DeleteFile(ALockFile, 5, kPauseMs);
  Log().Send("Book %s is done (job %s)", {book, platform::ExtractFileName(name)});
}

void TZIZAvuzeSourceThread::ClearFinishedJobs(platform::SteadyTime AUntil) {
  // Each look is a stat while a job's lock file stays as it was; the bounds keep a pause's share
  // small however many books one cycle takes.
  constexpr std::size_t kLooksPerPause = 64;
  for (std::size_t n = std::min(kLooksPerPause, FTakenThisCycle.size());
       n > 0 && !Terminated() && platform::Clock().SteadyNow() < AUntil; --n) {
    TTakenJob job = std::move(FTakenThisCycle.front());
    FTakenThisCycle.pop_front();
    try {
      // Only our own regular file clears a book, as in the cycle's clean-up; one that is gone or
      // cannot be read is left to that clean-up.
      struct stat st;
      if (::lstat(job.LockFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::optional<int> workers = LockFileWorkers(job.LockFile, st, job.Look);
      if (!workers) continue;
      if (*workers == 0) {
        ClearJob(job.LockFile);
        continue;
      }
    } catch (const std::exception& e) {
      Log().Send("ClearFinishedJobs", e, false);
      continue;
    }
    FTakenThisCycle.push_back(std::move(job));
  }
}

void TZIZAvuzeSourceThread::Cleanup() {
  try {
    if (!FResumes.empty()) {
      // What an earlier run left cut short: the first cycle takes it up again.
      const std::vector<TResume> resumes = std::move(FResumes);
      FResumes.clear();
      for (const auto& resume : resumes) {
        try {
          HandOver(resume.LockFile, resume.Producers, resume.HandOver, false);
        } catch (const std::exception& e) {
          Log().Send("Resume " + resume.LockFile, e, false);
        }
      }
    }
    // The listing below finds every job the last cycle took.
    FTakenThisCycle.clear();
    std::vector<std::string> retries, locks;
    std::unordered_set<std::string> rmfs;  // the RMF files listed, by their book name, letter case folded
    FHeldNames.clear();
    FCycleFiles.reset();
    FCycleFiles = qzw::TQZWTPathHelper::Files(FSourceFolder, "*", FSubFolders);
    for (const auto& file : *FCycleFiles) {
      const std::string extension = platform::FoldCase(std::string(Extension(file)));
      if (extension == kRetryExtension) {
        retries.push_back(file);
        FHeldNames.insert(BookName(file));
      } else if (extension == ".processing") {
        locks.push_back(file);
        FHeldNames.insert(BookName(file));
      } else if (extension == ".rmf") {
        rmfs.insert(platform::NoCaseKey(BookName(file)));
      }
    }
    std::unordered_map<std::string, TLockFileLook> looks;
    for (const auto& file : locks) {
      // Only a lock file we wrote (a regular file) clears a book; a FIFO or link of that name does
      // not, nor one that is gone by the time it is read.
      struct stat st;
      if (::lstat(file.c_str(), &st) != 0) continue;
      const bool plain = S_ISREG(st.st_mode);
      if (plain) {
        const std::optional<int> workers = LockFileWorkers(file, st, looks);
        if (workers.value_or(-1) == 0) {
          ClearJob(file);
          continue;
        }
      }
      // An orphan: a lock file untouched for an hour whose book has no RMF file and that names no
      // worker of ours. The listing answers for the RMF files of books held as usual.
      platform::TFileTimes times;
      if (plain) {
        times.LastAccess = platform::SystemTime(std::chrono::seconds(st.st_atim.tv_sec) +
                                      std::chrono::duration_cast<platform::SystemTime::duration>(std::chrono::nanoseconds(st.st_atim.tv_nsec)));
      } else if (!platform::GetFileTimesUtc(file, times)) {
        continue;
      }
      if (platform::Clock().SystemNow() - times.LastAccess < std::chrono::hours(1)) continue;
      if (rmfs.count(platform::NoCaseKey(BookName(file)))) continue;
      if (platform::PathExists(platform::FindFileNoCase(BookName(file) + ".rmf"))) continue;
      // A lock file that names a worker of this service holds a book of ours, whatever became of
      // its RMF file: never an orphan.
      if (NamesOurWorker(file)) continue;
      auto trace = Log().Trace(this, "Deleting orphan " + file);
      qzw::DeleteFile(file, 5, kPauseMs);
    }
    FLockLooks = std::move(looks);
    for (auto it = FRetryConflicts.begin(); it != FRetryConflicts.end();)
      it = std::find(retries.begin(), retries.end(), *it) != retries.end() ? std::next(it) : FRetryConflicts.erase(it);
    for (const auto& retry : retries)
      if (IsPlainFile(retry)) RetryBook(retry);
  } catch (const std::exception& e) {
    Log().Send("Cleanup", e, false);
  }
}

}  // namespace varnor
