#include "FinishedJobs.h"

#include <algorithm>

#include "BookFiles.h"
#include "LockFile.h"
#include "RMF.h"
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

bool TFinishedJobs::ClearJob(const std::string& lockFile) {
  // A job that could not be cleared before is tried once a cycle, not with every pause between.
  const int attempts = FClearFaults.count(lockFile) ? 1 : qzw::kDeleteAttempts;
  const auto remove = [attempts](const std::string& file) {
    try {
      qzw::DeleteFile(file, attempts, qzw::kDeletePauseMs);
    } catch (const platform::EOSError& e) {
      throw platform::Exception(
          e.ErrorCode() ? platform::Format("%s: %s (%s)", {file, std::string(e.what()), platform::SysErrorMessage(e.ErrorCode())})
                        : platform::Format("%s: %s", {file, std::string(e.what())}));
    }
  };
  try {
    auto trace = Log().Trace(&FOwner, "Clearing complete job " + lockFile);
    const std::string name = BookName(lockFile);
    const std::string rmf = platform::FindFileNoCase(name + ".rmf");
    const std::string book = DescribeBook(rmf);
    remove(rmf);
    remove(platform::FindFileNoCase(name + ".iso"));
    remove(lockFile);
    if (FClearFaults.erase(lockFile))
      Log().Send("The finished job %s is cleared now, after the fault reported before", {lockFile});
    Log().Send("Book %s is done (job %s)", {book, platform::ExtractFileName(name)});
    return true;
  } catch (const std::exception& e) {
    auto [it, added] = FClearFaults.emplace(lockFile, e.what());
    if (added || it->second != e.what()) {
      it->second = e.what();
      Log().Send(TLogLevel::Error,
                 "The finished job %s cannot be cleared: %s; its files stay, and it is tried again in every cycle",
                 {lockFile, std::string(e.what())});
    }
    return false;
  }
}

void TFinishedJobs::ReportProvesNothing(const std::string& lockFile) {
  const std::string signature = FileSignature(lockFile);
  auto [it, added] = FProveNothing.emplace(lockFile, signature);
  if (!added && it->second == signature) return;
  it->second = signature;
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
        auto trace = Log().Trace(&FOwner, "Deleting orphan " + file);
        qzw::DeleteFile(file, qzw::kDeleteAttempts, qzw::kDeletePauseMs);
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
  if (FClearFaults.empty() && FProveNothing.empty()) return;
  const std::unordered_set<std::string> listed(lockFiles.begin(), lockFiles.end());
  for (auto* reported : {&FClearFaults, &FProveNothing})
    for (auto it = reported->begin(); it != reported->end();) {
      if (listed.count(it->first)) {
        ++it;
        continue;
      }
      if (reported == &FClearFaults)
        Log().Send("The finished job %s, which could not be cleared, is gone from the books folder", {it->first});
      it = reported->erase(it);
    }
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
        if (shows == TShows::Finished && !FClearFaults.count(job.LockFile)) ClearJob(job.LockFile);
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
