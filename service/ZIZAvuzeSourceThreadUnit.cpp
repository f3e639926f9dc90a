#include "ZIZAvuzeSourceThreadUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "BookFiles.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "RMF.h"
#include "WorkLeftovers.h"
#include "platform/Convert.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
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

constexpr int kPickupWaitMs = 5000;
constexpr int kHandOverWaitMs = 600000;
// How long a book's image is left alone before its book is taken: a writer that is not done yet
// shows itself in that time.
constexpr std::uint32_t kHandOverPauseMs = 500;
// The identifier's part of a job name, in bytes: the job name with a GUID, an extension and a
// temporary-name wrapping stays well within a file name's 255 bytes.
constexpr std::size_t kMaxIdentifierPartBytes = 100;

// The job parameter "Copies" of the RMF file's count (TProducerThread::ReadCopies): the count, or,
// when it is more than a job may have, the number as written, so that the refusal names it.
platform::Variant CopiesParam(const std::string& text) {
  const TProducerThread::TCopies copies = TProducerThread::ReadCopies(text);
  return copies.TooMany() ? platform::Variant(copies.Written) : platform::Variant(copies.Count);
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
  return FReported.Say(APath, FileSignature(APath));
}

bool TZIZAvuzeSourceThread::Reported(const std::string& APath) {
  FSeenThisCycle.insert(APath);
  return FReported.Said(APath, FileSignature(APath));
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
  if (fs::create_directories(FSourceFolder, ec))
    Log().Send(TLogLevel::Warning, "The books folder %s did not exist and was created", {FSourceFolder});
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
  FHeldBooks.ScanAtStart(FSourceFolder, FSubFolders);
  RemoveWorkLeftovers(FSourceFolder, FSubFolders, config, DataModule());
}

bool TZIZAvuzeSourceThread::IsOurSource(const std::string& AWorker) const {
  return FSourceIds.count(platform::FoldCase(AWorker)) > 0;
}

bool TZIZAvuzeSourceThread::IsOurProducer(const std::string& AWorker) const {
  return FProducerIds.count(platform::FoldCase(AWorker)) > 0;
}

bool TZIZAvuzeSourceThread::NamesOurWorker(const std::string& ALockFile) const {
  for (const auto& worker : ReadLockFile(ALockFile).Workers)
    if (IsOurSource(worker) || IsOurProducer(worker)) return true;
  return false;
}

std::unique_ptr<platform::TIniFile> TZIZAvuzeSourceThread::LoadRMF(const std::string& AFileName) {
  auto ini = qzw::LoadIniFile(AFileName);
  if (!ini) throw platform::Exception("Failed to load RMF file " + AFileName);
  return ini;
}

void TZIZAvuzeSourceThread::SetJobParams(qzw::TValueListClass& AParams, const platform::TIniFile& ARMF,
                                         const std::string& AJob, const std::string& ALockFile) {
  AParams.AddValue("RMFFileName", AJob + ".rmf");
  AParams.AddValue("ISOFileName", AJob + ".iso");
  AParams.AddValue("LockFileName", ALockFile);
  AParams.AddValue("Copies", CopiesParam(ARMF.ReadString(kDDP, "copies", "")));
  std::string mediaType;
  if (ARMF.ValueExists(kDDP, "mediaType")) {
    mediaType = ARMF.ReadString(kDDP, "mediaType", "");
  } else {
    const std::string id = ARMF.ReadString(kMergeMetaData, "dc:identifier", "C");
    mediaType = id.empty() || id[0] == 'C' ? "CDR" : "DVDR";
  }
  AParams.AddValue("MediaType", mediaType);
}

std::string TZIZAvuzeSourceThread::NoProducerCause(bool AAnyFailed) {
  return AAnyFailed ? "No producer could be created for the book" : "No producer is active for the book";
}

std::vector<std::string> TZIZAvuzeSourceThread::PickupProducers(std::string& ACause) {
  // Asked without a line: the factory names an entry it cannot make once the book is taken.
  std::vector<std::string> ids;
  bool unknown = false;
  const qzw::ISuperObject& config = CycleConfig();
  for (const auto& id : Producers()) {
    const qzw::ISuperObject entry = config.O("Producers").O(id);
    if (!entry.B("Active")) continue;
    if (ProducerTypes().Find(entry.S("Type")))
      ids.push_back(id);
    else
      unknown = true;
  }
  ACause = ids.empty() ? NoProducerCause(unknown) : "";
  return ids;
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
  // The books taken last get their producers when the look ends, however it ends.
  struct TMakeAtEnd {
    TZIZAvuzeSourceThread& Source;
    ~TMakeAtEnd() { Source.MakeProducers(); }
  } makeAtEnd{*this};
  for (const auto& rmf : books) {
    if (Terminated()) return;
    // One book that cannot be read does not hold up the books listed after it.
    try {
      // A book in work or waiting for its retry (its lock file listed at this cycle's start): nothing
      // of it is looked at. One whose lock file appeared since is caught by the look below.
      if (FHeldNames.count(BookName(rmf))) continue;
      // Gone since the listing: a retry of this cycle gave it its job's name, or it was removed.
      if (!platform::PathExists(rmf)) continue;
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
      // The image by the book's name exactly: one whose name differs in letter case is another book's.
      std::string image = BookFile(name, ".iso");
      const bool perDisc = !platform::PathExists(image);
      if (perDisc) {
        const int disc = ReadDiscNumber(rmf);
        image = BookFile(platform::Format("%s_%d", {name, disc}), ".iso");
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
        qzw::RenameFile(image, plain, 3, qzw::kRetryPauseMs);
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
  FReported.ForgetUnless([this](const std::string& path) { return FSeenThisCycle.count(path) > 0; });
  if (FUntaken.Empty()) return;
  const std::unordered_set<std::string> listed(books.begin(), books.end());
  FUntaken.ForgetUnless([&](const std::string& rmf) { return listed.count(rmf) > 0; },
                        [](const std::string& rmf, const std::string&) {
                          Log().Send("The book %s, which could not be taken over, is no longer in the books folder",
                                     {rmf});
                        });
}

void TZIZAvuzeSourceThread::ReportUntakenBook(const std::string& ARMFFileName, const std::exception& AError,
                                              const char* AStep) {
  if (!FUntaken.Say(ARMFFileName, AError.what())) return;
  Log().Send(std::string(AStep) + " " + ARMFFileName, AError, false);
}

void TZIZAvuzeSourceThread::BookTaken(const std::string& ARMFFileName) {
  if (FUntaken.Forget(ARMFFileName))
    Log().Send("The book %s is taken over now, after the failure reported before", {ARMFFileName});
}

bool TZIZAvuzeSourceThread::HasMetaData(const std::string& ARMFFileName) {
  const auto ini = qzw::LoadIniFile(ARMFFileName);
  return ini && ini->SectionExists(kMergeMetaData);
}

bool TZIZAvuzeSourceThread::WaitForImage(const std::string& AImageFileName, platform::SteadyTime APauseStart) {
  // A stop request ends both waits quietly: nothing of the book has changed yet, and the next
  // start takes it up.
  WaitFor(std::chrono::milliseconds(kHandOverPauseMs) - (platform::Clock().SteadyNow() - APauseStart));
  if (Terminated()) return false;
  // Removed, renamed or replaced while it was left alone: the pickup ends, and the book stays as it
  // is until its image is there again.
  const auto imageGone = [&] {
    if (IsPlainFile(AImageFileName)) return false;
    Log().Send(TLogLevel::Warning,
               platform::PathExists(AImageFileName)
                   ? "The image %s is no longer a regular file; the book is left as it is"
                   : "The image %s went away before its book was taken; the book is left as it is",
               {AImageFileName});
    return true;
  };
  if (imageGone()) return false;
  // The exclusive wait poll by poll, as qzw::WaitForFile counts it, watching for a stop. The image
  // must also be settled: a writer that closes it between its parts leaves it free while it still
  // grows. Check's look before the pause above usually settles it at once.
  for (int poll = 0; poll <= kHandOverWaitMs / 105 && !Terminated(); ++poll) {
    if (qzw::WaitUntilSettled({AImageFileName}, 0)) return !Terminated();
    if (imageGone()) return false;
  }
  if (Terminated()) return false;
  Log().Send(TLogLevel::Warning,
             "Unable to get exclusive lock on image file, skipping. The book will get picked up later on.");
  Log().Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file", Variant(AImageFileName));
  return false;
}

void TZIZAvuzeSourceThread::doAddFileToProduction(const std::string& ARMFFileName) {
  auto trace = Log().Trace(this, "doAddFileToProduction " + ARMFFileName);
  const std::string name = BookName(ARMFFileName);
  const std::string folder = platform::ExtractFileDir(ARMFFileName);
  const std::string lock = name + ".processing";
  // The job as the RMF file names it: its names, its parameters, and the lock file that holds it
  // for its producers, with the pickup record, so that the next start either finds the book
  // untouched or completes its pickup and resumes them.
  TTakenBook taken;
  std::string noProducer;
  platform::TIniFile lockContent;
  const auto makeJob = [&] {
    const auto rmf = LoadRMF(ARMFFileName);
    const std::string identifier = rmf->ReadString(kMergeMetaData, "dc:identifier", "");
    taken.Pickup = {BookStem(ARMFFileName),
                    platform::Format("%s-%s", {JobNamePart(identifier), qzw::GuidToText(qzw::NewGuid())})};
    const std::string job = platform::JoinPath(folder, taken.Pickup.Job);
    taken.LockFile = job + ".processing";
    taken.Producers = PickupProducers(noProducer);
    taken.Params = std::make_unique<qzw::TValueListClass>();
    SetJobParams(*taken.Params, *rmf, job, taken.LockFile);
    taken.Params->AddValue(kRegisteredParam, 1);
    lockContent = platform::TIniFile();
    lockContent.SetFileName(lock);
    if (taken.Producers.empty()) {
      HoldPickupInLockFile(lockContent, SourceId(), noProducer, taken.Pickup);
    } else {
      const std::string time = LockFileEntryTime();
      for (const auto& id : taken.Producers) WriteLockFileEntry(lockContent, id, time);
      WritePickupRecord(lockContent, taken.Pickup);
    }
  };
  try {
    const std::string image = BookFile(name, ".iso");
    // While the image is left alone for its pause, the lock file is written and synced under a
    // temporary name, the books taken before get their producers, and finished jobs are cleared:
    // the pause hides that work. Nothing of this book is in place before the pause ends; a job
    // whose RMF file changed meanwhile is made again from it.
    const auto pauseStart = platform::Clock().SteadyNow();
    const std::optional<std::string> rmfBytes = platform::ReadFileBytes(ARMFFileName);
    makeJob();
    std::unique_ptr<platform::TReplacingFile> prepared = lockContent.WriteAhead();
    MakeProducers();
    FFinishedJobs.ClearTaken(pauseStart + std::chrono::milliseconds(kHandOverPauseMs));
    if (!WaitForImage(image, pauseStart)) return;
    if (platform::ReadFileBytes(ARMFFileName) != rmfBytes) {
      prepared.reset();
      makeJob();
    }
    PutLockFileInPlace(lockContent, std::move(prepared));
  } catch (const std::exception& e) {
    // Nothing of the book has changed; it is tried again in the next cycle.
    ReportUntakenBook(ARMFFileName, e);
    return;
  }
  BookTaken(ARMFFileName);
  try {
    // The record is checked as any record read back would be: it names this book's files only.
    TCheckedPickup::Check(lock, taken.Pickup).Complete();
  } catch (const std::exception& e) {
    // The lock file in place holds the book: the operator's retry completes the pickup.
    Log().SendErrorDetail("doAddFileToProduction " + ARMFFileName, e);  // the hold's Error reports it
    FHeldBooks.HoldPickup(platform::PathExists(lock) ? lock : taken.LockFile, taken.Pickup, e.what());
    return;
  }
  if (taken.Producers.empty()) {
    FHeldBooks.ReportHeld(taken.LockFile, SourceId(), noProducer);
    return;
  }
  // The book is taken: its producers, each finding its entry in the lock file, are made in the
  // next book's pause or when the cycle's look at the books ends.
  FTakenBooks.push_back(std::move(taken));
}

void TZIZAvuzeSourceThread::MakeProducers() noexcept {
  std::vector<TTakenBook> books = std::move(FTakenBooks);
  FTakenBooks.clear();
  // A book left for a stop: the next start takes it up from its lock file.
  if (Terminated()) return;
  for (auto& book : books) {
    TCreatedProducers made;
    try {
      // Every active entry is asked, so that one of a type that is not registered is named.
      made = CreateProducers(*book.Params);
      if (made.Producers.empty()) {
        FHeldBooks.HoldPickup(book.LockFile, book.Pickup, NoProducerCause(true));
        continue;
      }
      // The job goes on without a producer that could not be made: its entry goes.
      TLockFileChanges changes(book.LockFile);
      for (const auto& [id, cause] : made.Failed)
        if (std::find(book.Producers.begin(), book.Producers.end(), id) != book.Producers.end())
          RemoveFromLockFile(book.LockFile, id);
      changes.Commit();
    } catch (const std::exception& e) {
      // Nothing was started: each producer the lock file names holds the book, for the operator's
      // retry once the cause is mended (a lock file that cannot take that keeps them for the next
      // start, which resumes them).
      Log().SendErrorDetail("MakeProducers " + book.LockFile, e);
      const std::string cause = std::string("the producers could not be made: ") + e.what();
      for (const auto& id : book.Producers) FHeldBooks.Hold(book.LockFile, id, cause);
      continue;
    }
    try {
      StartProducers(made);
      FFinishedJobs.Taken(book.LockFile);
    } catch (const std::exception& e) {
      // Some may run already: what is not started is taken up by the next start, as after a stop.
      Log().Send("MakeProducers " + book.LockFile, e, false);
    }
  }
}

void TZIZAvuzeSourceThread::Cleanup() {
  // What an earlier run left cut short: the first cycle takes it up again.
  FHeldBooks.Resume();
  std::vector<std::string> retries, locks;
  std::unordered_set<std::string> rmfs;  // the RMF files listed, by their book name, letter case folded
  FHeldNames.clear();
  FCycleFiles.reset();
  try {
    FCycleFiles = qzw::TQZWTPathHelper::Files(FSourceFolder, "*", FSubFolders);
  } catch (const std::exception& e) {
    Log().Send("Cleanup", e, false);
    return;
  }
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
  FFinishedJobs.ClearListed(locks, rmfs);
  FHeldBooks.Retry(retries);
}

}  // namespace varnor
