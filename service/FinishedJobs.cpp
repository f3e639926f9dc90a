#include "FinishedJobs.h"

#include <algorithm>

#include "BookFiles.h"
#include "LockFile.h"
#include "RMF.h"
#include "WorkLeftovers.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/FileTimes.h"
#include "platform/NoCase.h"
#include "qzw/IOUtils.h"
#include "qzw/Log.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {

TFinishedJobs::TFinishedJobs(const qzw::TBasicThread& owner, std::function<bool(const std::string&)> namesOurWorker)
    : FOwner(owner), FNamesOurWorker(std::move(namesOurWorker)) {}

std::optional<TFinishedJobs::TShows> TFinishedJobs::Shows(const std::string& lockFile, const struct stat& st,
                                                           std::optional<TLook>& look) {
  const TLook now{st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (look && look->Inode == now.Inode && look->Size == now.Size && platform::SameFileTime(look->Modified, now.Modified) &&
      platform::SameFileTime(look->Changed, now.Changed))
    return TShows::Held;
  look.reset();
  const TLockFileContent content = ReadLockFile(lockFile);
  // Gone by the time it is read (a held book released by hand): never taken for a finished job.
  if (!content.Found) return std::nullopt;
  if (content.ShowsFinished()) return TShows::Finished;
  if (content.Workers.empty()) return TShows::Nothing;
  // Kept only when the file was last changed well before this look: a file system stamps times
  // in steps of a few milliseconds, so a change in the same step as the look could leave the
  // stamps as they were.
  const auto changed = std::chrono::seconds(std::max(now.Modified.tv_sec, now.Changed.tv_sec));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(platform::Clock().SystemNow().time_since_epoch());
  if (seconds - changed >= std::chrono::seconds(2)) look = now;
  return TShows::Held;
}

namespace {

// Deletes one file of a job, in one try; the fault names the file and the system's reason.
void DeleteJobFile(const std::string& file) {
  try {
    qzw::DeleteFile(file, 1, 0);
  } catch (const platform::EOSError& e) {
    throw platform::Exception(
        e.ErrorCode() ? platform::Format("%s: %s (%s)", {file, std::string(e.what()), platform::SysErrorMessage(e.ErrorCode())})
                      : platform::Format("%s: %s", {file, std::string(e.what())}));
  }
}

}  // namespace

std::string TFinishedJobs::DescribeJob(const std::string& rmf, const std::string& job) {
  const std::string book = DescribeBook(rmf);
  if (book != rmf) return book;
  // No RMF file to describe it (gone, unreadable, a folder in its place): the identifier its job
  // name was made of, before "-" and the job's GUID.
  const std::string name = platform::ExtractFileName(job);
  if (!IsJobName(name)) return book;
  return platform::Format("%s \"\"", {name.substr(0, name.size() - kJobGuidLength - 1)});
}

bool TFinishedJobs::ClearJob(const std::string& lockFile) {
  // One try a cycle, without a pause: what holds a job's files rarely goes within seconds, and
  // neither the cycle's other work nor a stop waits for it.
  const auto failing = FClearFailures.find(lockFile);
  // Described while its RMF file is there: a try may delete it and fail on the image.
  std::string book = failing != FClearFailures.end() ? failing->second.Book : std::string();
  try {
    auto trace = Log().Trace(&FOwner, "Clearing complete job " + lockFile);
    const std::string name = BookName(lockFile);
    const std::string rmf = platform::FindFileNoCase(name + ".rmf");
    const std::string image = platform::FindFileNoCase(name + ".iso");
    if (failing == FClearFailures.end()) book = DescribeJob(rmf, name);
    // A folder in place of the RMF file or the image is nothing of ours to delete, and deleting
    // the rest would leave it unexplained: the job waits, named, until it is moved away.
    for (const auto& file : {rmf, image}) {
      struct stat st;
      if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw platform::Exception(platform::Format("%s is a folder, not a file of the job", {file}));
    }
    DeleteJobFile(rmf);
    DeleteJobFile(image);
    DeleteJobFile(lockFile);
    FClearFailures.erase(lockFile);
    if (FClearFaults.Forget(lockFile))
      Log().Send("The finished job %s is cleared now, after the fault reported before", {lockFile});
    Log().Send("Book %s is done (job %s)", {book, platform::ExtractFileName(name)});
    return true;
  } catch (const std::exception& e) {
    TFailing& failed = FClearFailures[lockFile];
    failed.Book = book;
    if (++failed.Cycles >= kFailedCyclesBeforeSaid && FClearFaults.Say(lockFile, {e.what(), book}))
      Log().Send(TLogLevel::Error,
                 "The finished job %s cannot be cleared: %s; its files stay, and it is tried again in every cycle",
                 {lockFile, std::string(e.what())});
    return false;
  }
}

void TFinishedJobs::DeleteOrphan(const std::string& lockFile) {
  // As a job that cannot be cleared: one try a cycle, its fault said once it stays.
  try {
    auto trace = Log().Trace(&FOwner, "Deleting orphan " + lockFile);
    DeleteJobFile(lockFile);
    FOrphanFailures.erase(lockFile);
    FOrphanFaults.Forget(lockFile);
  } catch (const std::exception& e) {
    if (++FOrphanFailures[lockFile].Cycles >= kFailedCyclesBeforeSaid && FOrphanFaults.Say(lockFile, e.what()))
      Log().Send("Cleanup " + lockFile, e, false);
  }
}

void TFinishedJobs::ReportProvesNothing(const std::string& lockFile) {
  if (!FProveNothing.Say(lockFile, FileSignature(lockFile))) return;
  const std::string job = BookName(lockFile);
  Log().Send(TLogLevel::Error,
             "Book %s (job %s) is held: its lock file %s names no worker and none that finished (it is empty, cut "
             "short or written by hand), so nothing shows the book was produced; delete the lock file to produce the "
             "book anew, or the book's files if it was produced",
             {DescribeBook(platform::FindFileNoCase(job + ".rmf")), platform::ExtractFileName(job), lockFile});
}

bool TFinishedJobs::Orphan(const std::string& lockFile, const struct stat& st, bool plain,
                           const std::unordered_set<std::string>& rmfs) const {
  // An orphan: a lock file untouched for an hour whose book has no RMF file and that names no
  // worker of ours. The listing answers for the RMF files of books held as usual.
  platform::TFileTimes times;
  if (plain) {
    times.LastAccess = platform::SystemTime(
        std::chrono::seconds(st.st_atim.tv_sec) +
        std::chrono::duration_cast<platform::SystemTime::duration>(std::chrono::nanoseconds(st.st_atim.tv_nsec)));
  } else if (!platform::GetFileTimesUtc(lockFile, times)) {
    return false;
  }
  if (platform::Clock().SystemNow() - times.LastAccess < std::chrono::hours(1)) return false;
  if (rmfs.count(platform::NoCaseKey(BookName(lockFile)))) return false;
  if (platform::PathExists(platform::FindFileNoCase(BookName(lockFile) + ".rmf"))) return false;
  // A lock file that names a worker of this service holds a book of ours, whatever became of its
  // RMF file: never an orphan.
  return !FNamesOurWorker(lockFile);
}

void TFinishedJobs::ClearListed(const std::vector<std::string>& lockFiles,
                                const std::unordered_set<std::string>& rmfs) {
  // The jobs taken in the last cycle are among the files listed.
  FTaken.clear();
  std::unordered_map<std::string, TLook> looks;
  for (const auto& file : lockFiles) {
    if (FOwner.Terminated()) break;
    try {
      struct stat st;
      if (::lstat(file.c_str(), &st) != 0) continue;
      // Only a lock file we wrote (a regular file) clears a book; a FIFO or link of that name does
      // not, nor one that is gone by the time it is read.
      const bool plain = S_ISREG(st.st_mode);
      std::optional<TShows> shows;
      if (plain) {
        std::optional<TLook> look;
        if (auto it = FLooks.find(file); it != FLooks.end()) look = it->second;
        shows = Shows(file, st, look);
        if (look) looks.emplace(file, *look);
        if (shows == TShows::Finished) {
          ClearJob(file);
          continue;
        }
      }
      if (Orphan(file, st, plain, rmfs)) {
        DeleteOrphan(file);
      } else if (shows == TShows::Nothing && platform::PathExists(platform::FindFileNoCase(BookName(file) + ".rmf"))) {
        ReportProvesNothing(file);
      }
    } catch (const std::exception& e) {
      // This lock file waits for the next cycle; the others go on.
      Log().Send("Cleanup " + file, e, false);
    }
  }
  FLooks = std::move(looks);
  // Forget what was said of lock files that are gone (rarely any: looked up only then).
  if (FClearFailures.empty() && FOrphanFailures.empty() && FClearFaults.Empty() && FOrphanFaults.Empty() &&
      FProveNothing.Empty())
    return;
  const std::unordered_set<std::string> listed(lockFiles.begin(), lockFiles.end());
  const auto isListed = [&listed](const std::string& file) { return listed.count(file) > 0; };
  std::erase_if(FClearFailures, [&](const auto& failing) { return !isListed(failing.first); });
  std::erase_if(FOrphanFailures, [&](const auto& failing) { return !isListed(failing.first); });
  FClearFaults.ForgetUnless(isListed, [](const std::string& file, const TClearFault&) {
    Log().Send("The finished job %s, which could not be cleared, is gone from the books folder", {file});
  });
  FOrphanFaults.ForgetUnless(isListed);
  FProveNothing.ForgetUnless(isListed);
}

void TFinishedJobs::ClearTaken(platform::SteadyTime until) {
  // Each look is a stat while a job's lock file stays as it was; the bounds keep a pause's share
  // small however many books one cycle takes.
  constexpr std::size_t kLooksPerPause = 64;
  for (std::size_t n = std::min(kLooksPerPause, FTaken.size());
       n > 0 && !FOwner.Terminated() && platform::Clock().SteadyNow() < until; --n) {
    TTakenJob job = std::move(FTaken.front());
    FTaken.pop_front();
    try {
      // Only our own regular file clears a book, as in the cycle's pass; one that is gone, cannot
      // be read, proves nothing or cannot be cleared is left to that pass.
      struct stat st;
      if (::lstat(job.LockFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::optional<TShows> shows = Shows(job.LockFile, st, job.Look);
      if (shows != TShows::Held) {
        if (shows == TShows::Finished && !FClearFailures.count(job.LockFile)) ClearJob(job.LockFile);
        continue;
      }
    } catch (const std::exception& e) {
      Log().Send("ClearFinishedJobs", e, false);
      continue;
    }
    FTaken.push_back(std::move(job));
  }
}

}  // namespace varnor
