#include "HeldBooks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "BookFiles.h"
#include "ProducerThreadUnit.h"
#include "RMF.h"
#include "WorkLeftovers.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/FileSystem.h"
#include "platform/MoveFile.h"
#include "platform/NoCase.h"
#include "platform/TextCase.h"
#include "qzw/IOUtils.h"
#include "qzw/Log.h"
#include "qzw/TypesHelpers.h"

namespace fs = std::filesystem;
using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// A name of a file in its folder: "/" is the only separator here ("\" is a letter of a name), and
// a NUL ends every path made of it, so it is never part of a name. Each of the book's and the
// job's files must fit a file name, the lock file's longest extension included.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}
bool FitsFileName(const std::string& name) { return name.size() + std::strlen(".processing") <= NAME_MAX; }

// The path of the file when it is there, letter case aside; "" when it is not.
std::string Present(const std::string& path) {
  const std::string found = platform::FindFileNoCase(path);
  return platform::PathExists(found) ? found : "";
}

// Whether the lock file holds a pickup cut short between its renames. The record stays in the
// lock file for the book's life. A pickup writes it with the producers' entries, none of which has
// a state before the renames end with the RMF file's; an earlier version wrote it with the source's
// entry (`source`, when the file has one).
bool IsCutPickup(const TLockFileContent& content, const std::string& lock, const std::string& source) {
  const TPickupRecord& pickup = content.Pickup;
  if (pickup.Empty()) return false;
  if (!source.empty()) return !content.Failed(source);
  if (content.Workers.empty() || !content.States.empty()) return false;
  // A record that cannot be read tells nothing: checked, it holds the book.
  if (pickup.Garbled) return true;
  const std::string stem = BookStem(lock);
  if (stem == pickup.Book) return true;
  const std::string folder = platform::ExtractFileDir(lock);
  return stem == pickup.Job && !platform::FileExists(platform::JoinPath(folder, pickup.Job + ".rmf")) &&
         platform::FileExists(BookFile(platform::JoinPath(folder, pickup.Book), ".rmf"));
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// The names a pickup record claims in its folder: its job's name for the job's life, and its
// book's name while the book's RMF file is not under the job's name yet, as that file is still the
// record's to rename. Each with whether it is the job's.
std::vector<std::pair<std::string, bool>> Claims(const std::string& folder, const TPickupRecord& record) {
  if (PlainName(record.Job) && platform::FileExists(platform::JoinPath(folder, record.Job + ".rmf")))
    return {{record.Job, true}};
  return {{record.Job, true}, {record.Book, false}};
}

// The pickup records of the lock and retry files of each folder as last read, by file name, with
// the file's signature then: every check looks at all of them, so a file is read again only once
// it changed. Checks of several sources' threads share it.
struct TReadRecord {
  std::string Signature;
  TPickupRecord Record;
};
std::mutex gReadRecordsLock;
std::map<std::string, std::map<std::string, TReadRecord>> gReadRecords;  // by folder, then name

// The lock or retry file beside `lockFile` (another book's) whose pickup record claims a name that
// `record` claims too; "" when there is none. A job's name is the same in any letter case, as the
// work folders and the publishers take it; a book's name is one byte for byte, as its renames take it.
std::string ClaimedElsewhere(const std::string& folder, const std::string& lockFile, const TPickupRecord& record) {
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) throw platform::Exception("the folder " + folder + " cannot be listed");
  const std::string own = BookStem(lockFile);
  std::lock_guard<std::mutex> guard(gReadRecordsLock);
  std::map<std::string, TReadRecord>& known = gReadRecords[folder];
  std::map<std::string, TReadRecord> listed;  // what the folder holds now
  for (const auto& e : entries) {
    if (e.IsFolder || e.IsFolderLink) continue;
    const std::string extension = platform::FoldCase(std::string(Extension(e.Name)));
    if (extension != ".processing" && extension != kRetryExtension) continue;
    const std::string other = platform::JoinPath(folder, e.Name);
    if (!IsPlainFile(other)) continue;
    TReadRecord read{FileSignature(other), {}};
    if (const auto before = known.find(e.Name); before != known.end() && before->second.Signature == read.Signature)
      read.Record = before->second.Record;
    else
      read.Record = ReadLockFile(other).Pickup;
    listed.emplace(e.Name, std::move(read));
  }
  known = std::move(listed);
  const auto claims = Claims(folder, record);
  for (const auto& [name, read] : known) {
    const TPickupRecord& theirs = read.Record;
    if (BookStem(name) == own || theirs.Empty() || theirs.Garbled) continue;
    for (const auto& [claimed, job] : Claims(folder, theirs))
      for (const auto& [ownName, ownJob] : claims)
        if (job || ownJob ? platform::SameTextNoCase(ownName, claimed) : ownName == claimed)
          return platform::JoinPath(folder, name);
  }
  return "";
}

// Gives a file of the pickup its job's name; a failure names the file, its new name and why.
void RenameForJob(const std::string& from, const std::string& to, const char* failed) {
  // A file that is not there is not waited for: nothing but this pickup gives it its name.
  if (!platform::PathExists(from))
    throw platform::Exception(platform::Format("%s(%s to rename to %s is not there)", {platform::Format(failed, {to}), from, to}));
  try {
    qzw::RenameFile(from, to, 5, qzw::kRetryPauseMs);
  } catch (const std::exception& e) {
    throw platform::Exception(platform::Format("%s(renaming %s to %s: %s)", {platform::Format(failed, {to}), from, to,
                                                                            std::string(e.what())}));
  }
  if (!platform::FileExists(to)) throw platform::Exception(platform::Format(failed, {to}));
}

}  // namespace

TCheckedPickup TCheckedPickup::Check(const std::string& lockFile, const TPickupRecord& record) {
  TCheckedPickup checked;
  checked.FFolder = platform::ExtractFileDir(lockFile);
  checked.FRecord = record;
  std::string& fault = checked.FFault;
  const std::string& book = record.Book;
  const std::string& job = record.Job;
  const auto named = [&](const std::string& text) {
    return platform::Format("its lock file's pickup record (Book=%s, Job=%s) %s", {book, job, text});
  };
  if (record.Garbled) {
    fault = "its lock file's pickup record cannot be read: an escaped name in it is broken";
    return checked;
  }
  for (const std::string* name : {&book, &job})
    if (!PlainName(*name)) {
      fault = platform::Format("its lock file's pickup record names \"%s\", which is no plain file name in its folder",
                               {*name});
      return checked;
    }
  for (const std::string* name : {&book, &job})
    if (!FitsFileName(*name)) {
      fault = named("names a name too long for the files of a book");
      return checked;
    }
  if (!IsJobName(job)) {
    fault = named("names no job: \"" + job + "\" is not a job's name");
    return checked;
  }
  if (platform::SameText(book, job)) {
    fault = named("names the same file as the book and as the job");
    return checked;
  }
  const std::string stem = BookStem(lockFile);
  const std::string bookPath = platform::JoinPath(checked.FFolder, book);
  const std::string jobPath = platform::JoinPath(checked.FFolder, job);
  if (stem == book) {
    // The pickup was cut before its lock file took the job's name: of the job only the image may
    // be there, and then no longer under the book's name.
    for (const char* extension : {".rmf", ".processing", kRetryExtension})
      if (const std::string other = Present(jobPath + extension); !other.empty()) {
        fault = named("names another book's job: " + other + " is there already");
        return checked;
      }
    const std::string image = Present(jobPath + ".iso");
    if (!image.empty() && !Present(bookPath + ".iso").empty()) {
      fault = named("names another book's job: " + image + " is there already");
      return checked;
    }
  } else if (stem == job) {
    // The image took the job's name first; an image, lock or retry file under the book's name is
    // another book's (one placed since, waiting to be taken, or held).
    if (!platform::FileExists(jobPath + ".iso")) {
      fault = named("names a job whose image " + jobPath + ".iso is not there");
      return checked;
    }
    if (const std::string other = Present(bookPath + ".iso"); !other.empty()) {
      fault = named("names another book: " + other + " is there");
      return checked;
    }
    for (const char* extension : {".processing", kRetryExtension})
      if (const std::string other = Present(bookPath + extension); !other.empty()) {
        fault = named("names another book, held by " + other);
        return checked;
      }
  } else {
    fault = "its lock file's pickup record does not name this lock file";
    return checked;
  }
  // A name is one record's at most: a book or job that another book's record claims is that book's.
  if (const std::string other = ClaimedElsewhere(checked.FFolder, lockFile, record); !other.empty())
    fault = named("names a book or job that the pickup record of " + other + " claims");
  return checked;
}

std::string TCheckedPickup::JobLockFile() const {
  return platform::JoinPath(FFolder, FRecord.Job) + ".processing";
}

std::string TCheckedPickup::Complete() const {
  if (!Usable()) throw platform::Exception(FFault);
  const std::string book = platform::JoinPath(FFolder, FRecord.Book), job = platform::JoinPath(FFolder, FRecord.Job);
  const std::string jobRmf = job + ".rmf", jobIso = job + ".iso", jobLock = job + ".processing";
  // The book's files by its name exactly (the extension in any letter case), never a namesake's.
  if (!platform::FileExists(jobIso)) RenameForJob(BookFile(book, ".iso"), jobIso, "ISO File rename failed: %s ");
  if (!platform::PathExists(jobLock)) RenameForJob(book + ".processing", jobLock, "Lock File rename failed: %s ");
  if (!platform::FileExists(jobRmf)) RenameForJob(BookFile(book, ".rmf"), jobRmf, "RMF File rename failed: %s ");
  return jobLock;
}

bool THeldBooks::IsActiveProducer(const std::string& worker) const {
  for (const auto& id : FSource.ActiveProducers())
    if (platform::SameText(id, worker)) return true;
  return false;
}

void THeldBooks::Hold(const std::string& lockFile, const std::string& worker, const std::string& cause) {
  try {
    SetLockFileState(lockFile, worker, kStateFailedPrefix + cause);
  } catch (const std::exception& e) {
    Log().SendErrorDetail("HoldBook", e);
  }
  ReportHeld(lockFile, worker, cause);
}

namespace {

// The book a lock file holds, described by its RMF file (identifier and title), and its job's
// name. A pickup cut short leaves the book's files under both names: its record, while it names
// this book's files only, tells where the RMF file is and what the job is called.
std::pair<std::string, std::string> HeldBook(const std::string& lockFile) {
  std::string rmf = BookName(lockFile) + ".rmf", job = BookStem(lockFile);
  try {
    const TPickupRecord record = ReadLockFile(CurrentLockFile(lockFile)).Pickup;
    if (!record.Empty() && TCheckedPickup::Check(lockFile, record).Usable()) {
      const std::string folder = platform::ExtractFileDir(lockFile);
      job = record.Job;
      rmf = platform::JoinPath(folder, job + ".rmf");
      if (!platform::FileExists(rmf)) rmf = BookFile(platform::JoinPath(folder, record.Book), ".rmf");
    }
  } catch (const std::exception&) {
    // named by the lock file's own name
  }
  return {DescribeBook(rmf), job};
}

}  // namespace

void THeldBooks::HoldPickup(const std::string& lockFile, const TPickupRecord& pickup, const std::string& cause) {
  try {
    HoldPickupInLockFile(lockFile, false, FSource.HeldBooksSourceId(), cause, pickup);
  } catch (const std::exception& e) {
    // The lock file keeps what it held: the next start completes the pickup from its record.
    Log().SendErrorDetail("HoldPickup", e);
    const auto [book, job] = HeldBook(lockFile);
    Log().Send(TLogLevel::Error,
               "The pickup of book %s (job %s) was cut short (%s) and its lock file %s cannot be written (%s); the "
               "next start completes it",
               {book, job, cause, lockFile, std::string(e.what())});
    return;
  }
  ReportHeld(lockFile, FSource.HeldBooksSourceId(), cause);
}

void THeldBooks::ReportHeld(const std::string& lockFile, const std::string& worker, const std::string& cause) {
  const auto [book, job] = HeldBook(lockFile);
  Log().Send(TLogLevel::Error, "Job failed: book %s (job %s), %s %s: %s; the book is held until it is retried",
             {book, job, FSource.IsOurSource(worker) ? std::string("source") : std::string("producer"), worker, cause});
}

void THeldBooks::ScanAtStart(const std::string& folder, bool subFolders) {
  std::vector<std::string> locks;
  try {
    locks = qzw::TQZWTPathHelper::Files(folder, "*.processing", subFolders);
    // A retry asked for while the service was stopped: the first cycle retries the failed
    // producers, and the ones a stop cut short are resumed here as for any held book.
    for (const auto& retry : qzw::TQZWTPathHelper::Files(folder, std::string("*") + kRetryExtension, subFolders))
      if (!platform::PathExists(WithExtension(retry, ".processing"))) locks.push_back(retry);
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
      const bool retrying = platform::SameText(std::string(Extension(lock)), kRetryExtension);
      if (retrying) lock = WithExtension(lock, ".processing");
      std::string source;  // our source's entry, when there is one
      for (const auto& worker : content.Workers)
        if (FSource.IsOurSource(worker)) source = worker;
      if (retrying) source.clear();  // the retry takes a failed hand-over up again
      // A pickup cut between its renames: the record names both names, so it is completed.
      const TPickupRecord& record = content.Pickup;
      if (IsCutPickup(content, lock, source)) {
        const TCheckedPickup pickup = TCheckedPickup::Check(lock, record);
        std::string failure = pickup.Fault();
        if (failure.empty()) {
          try {
            lock = pickup.Complete();
          } catch (const std::exception& e) {
            failure = std::string("the pickup could not be completed: ") + e.what();
          }
        }
        // A pickup not completed leaves its book held (or, when even that cannot be written, as
        // it is for the next start): no producer runs on a book without its job names.
        if (!failure.empty()) {
          HoldPickup(lock, record, failure);
          continue;
        }
      }
      const bool handOverCut = !source.empty() && !content.Failed(source) && !record.Empty();
      TResume resume{lock, {}, handOverCut ? TTakers::SourceHandOver : TTakers::NamedProducers};
      std::vector<std::string> held;
      for (const auto& worker : content.Workers) {
        if (content.Failed(worker)) {
          if (FSource.IsOurSource(worker) || FSource.IsOurProducer(worker))
            held.push_back(worker + " (failed: " + content.FailureCause(worker) + ")");
        } else if (FSource.IsOurProducer(worker)) {
          // One the operator marked "done" in a retry file is the retry's to release.
          if (retrying && content.State(worker) == kStateDone) continue;
          if (IsActiveProducer(worker))
            resume.Producers.push_back(worker);
          else
            held.push_back(worker + " (not active)");
        }
      }
      // A lock file of an earlier version tells nothing of a hand-over cut short: the producers
      // it names go on, and with none the book waits for the operator.
      const bool oldHandOver = !source.empty() && !content.Failed(source) && record.Empty();
      if (oldHandOver && resume.Producers.empty()) held.push_back(source + " (a pickup of an earlier version)");
      if (oldHandOver && !resume.Producers.empty()) FSource.LeaveLockFile(lock, source);
      const std::string book = DescribeBook(BookName(lock) + ".rmf");
      const std::string job = BookStem(lock);
      const bool handOver = resume.Takers == TTakers::SourceHandOver;
      if (handOver || !resume.Producers.empty()) {
        const std::string names = Joined(handOver ? FSource.ActiveProducers() : resume.Producers);
        Log().Send("Book %s (job %s) was cut short by an earlier stop and is resumed with %s",
                   {book, job, names.empty() ? std::string("no producer") : names});
        FResumes.push_back(std::move(resume));
      }
      if (!held.empty() && !retrying)
        Log().Send(TLogLevel::Warning,
                   "Book %s (job %s) is held by %s: rename %s to %s to retry it, or delete it to start the book "
                   "anew with every producer",
                   {book, job, Joined(held), lock, job + kRetryExtension});
    } catch (const std::exception& e) {
      Log().Send("ScanHeldBooks " + lock, e, false);
    }
  }
}

void THeldBooks::Resume() {
  const std::vector<TResume> resumes = std::move(FResumes);
  FResumes.clear();
  for (const auto& resume : resumes) {
    try {
      HandOver(resume.LockFile, resume.Producers, resume.Takers, TOccasion::Resume);
    } catch (const std::exception& e) {
      // Held, so the operator's retry takes it up once the cause is mended.
      Log().SendErrorDetail("Resume " + resume.LockFile, e);
      const std::string cause = std::string("the book could not be taken up again: ") + e.what();
      if (resume.Takers == TTakers::SourceHandOver) Hold(resume.LockFile, FSource.HeldBooksSourceId(), cause);
      else
        for (const auto& producer : resume.Producers) Hold(resume.LockFile, producer, cause);
    }
  }
}

void THeldBooks::HandOver(const std::string& lockFile, const std::vector<std::string>& producers, TTakers takers,
                          TOccasion occasion) {
  const bool handOver = takers == TTakers::SourceHandOver;
  const std::string job = BookName(lockFile);
  // A link, folder or special file in place of the book's image or RMF file never becomes a job.
  for (const char* extension : {".rmf", ".iso"}) {
    const std::string file = BookFile(job, extension);
    if (platform::PathExists(file) && !IsPlainFile(file))
      throw platform::Exception(
          platform::Format("%s is not a regular file, but a link, a folder or a special file", {file}));
  }
  qzw::TValueListClass params;
  TZIZAvuzeSourceThread::SetJobParams(params, *TZIZAvuzeSourceThread::LoadRMF(job + ".rmf"), job, lockFile);
  if (occasion == TOccasion::Retry) params.AddValue(kRetryParam, 1);

  // The producers' registrations and the source's leaving reach the lock file as one write, before
  // any producer runs.
  TLockFileChanges changes(lockFile);
  const TCreatedProducers made = FSource.MakeJobProducers(params, handOver ? nullptr : &producers);
  if (handOver) {
    if (made.Producers.empty()) {
      // No producer took the book (none could be made, or none is active any more): it stays
      // held rather than being cleared unproduced.
      changes.Commit();
      Hold(lockFile, FSource.HeldBooksSourceId(), TZIZAvuzeSourceThread::NoProducerCause(!made.Failed.empty()));
      return;
    }
    // Every producer is registered with it: the source's entry may go before any of them runs.
    FSource.LeaveLockFile(lockFile, FSource.HeldBooksSourceId());
    changes.Commit();
  } else {
    changes.Commit();
    // A producer that held the book before and cannot be made now keeps it held, and so does one
    // that is not active any more.
    for (const auto& [id, cause] : made.Failed) Hold(lockFile, id, "the producer could not be created: " + cause);
    for (const auto& id : producers) {
      const auto matches = [&](const auto& p) { return platform::SameText(p->ProducerId(), id); };
      const auto failed = [&](const auto& f) { return platform::SameText(f.first, id); };
      if (std::none_of(made.Producers.begin(), made.Producers.end(), matches) &&
          std::none_of(made.Failed.begin(), made.Failed.end(), failed))
        Hold(lockFile, id, "the producer is not active in the configuration");
    }
  }
  FSource.StartJobProducers(made);
}

void THeldBooks::Retry(const std::vector<std::string>& retryFiles) {
  FRetryFaults.ForgetUnless([&retryFiles](const std::string& retry) {
    return std::find(retryFiles.begin(), retryFiles.end(), retry) != retryFiles.end();
  });
  for (const auto& retry : retryFiles) {
    try {
      if (IsPlainFile(retry)) RetryBook(retry);
    } catch (const std::exception& e) {
      Log().Send("Retry " + retry, e, false);
    }
  }
}

void THeldBooks::RetryBook(const std::string& retryFile) {
  const std::string lock = WithExtension(retryFile, ".processing");
  // What keeps a retry waiting is said once until it changes; the retry is tried in every cycle.
  if (platform::PathExists(lock)) {
    if (FRetryFaults.Say(retryFile, "both"))
      Log().Send(TLogLevel::Warning, "Both %s and %s are there: the retry waits until one of them is removed",
                 {retryFile, lock});
    return;
  }
  TLockFileContent content;
  {
    // Under the lock, so no change of a running producer goes to the file between its reading and
    // its renaming.
    std::lock_guard g(LockFileMutex());
    if (const int error = platform::MoveFileNoReplace(retryFile, lock); error != 0) {
      const std::string why = platform::SysErrorMessage(error);
      if (FRetryFaults.Say(retryFile, "rename: " + why))
        Log().Send(TLogLevel::Warning, "The retry of %s cannot rename it back to %s: %s", {retryFile, lock, why});
      return;
    }
    FRetryFaults.Forget(retryFile);
    content = ReadLockFileLocked(lock);
  }
  // A file that names no worker shows nothing to retry; the cycle's clearing names its book.
  if (content.Workers.empty()) return;
  std::string source;
  std::vector<std::string> producers;
  for (const auto& worker : content.Workers) {
    // A producer the operator marked "done" (the publisher made the disc) only tidies up.
    const bool done = content.State(worker) == kStateDone;
    if (!content.Failed(worker) && !done) continue;
    if (FSource.IsOurSource(worker) && !done) source = worker;
    if (FSource.IsOurProducer(worker) && IsActiveProducer(worker)) producers.push_back(worker);
  }
  const std::string book = DescribeBook(BookName(lock) + ".rmf");
  const std::string job = BookStem(lock);
  if (source.empty() && producers.empty()) {
    Log().Send(TLogLevel::Warning, "Book %s (job %s): its lock file names no failed producer of this service to retry",
               {book, job});
    return;
  }
  // The record decides which files the retry moves: one that names anything but this book's own
  // files holds the book and moves nothing.
  std::optional<TCheckedPickup> pickup;
  if (!source.empty() && !content.Pickup.Empty()) {
    pickup = TCheckedPickup::Check(lock, content.Pickup);
    if (!pickup->Usable()) {
      Hold(lock, source, pickup->Fault());
      return;
    }
  }
  for (const auto& worker : producers)
    if (content.Failed(worker)) ClearLockFileState(lock, worker);
  Log().Send("Book %s (job %s) is retried with %s",
             {book, job, Joined(source.empty() ? producers : FSource.ActiveProducers())});
  try {
    std::string jobLock = lock;
    if (!source.empty()) {
      ClearLockFileState(lock, source);
      if (pickup) jobLock = pickup->Complete();
    }
    HandOver(jobLock, producers, source.empty() ? TTakers::NamedProducers : TTakers::SourceHandOver, TOccasion::Retry);
  } catch (const std::exception& e) {
    // No producer was started: each worker the retry took up holds the book again, in its lock
    // file as it is named now (the renames of a pickup may have got part of the way).
    Log().SendErrorDetail("Retry " + retryFile, e);
    const std::string jobLock = pickup ? pickup->JobLockFile() : lock;
    const std::string held = !source.empty() && platform::PathExists(jobLock) ? jobLock : lock;
    const std::string cause = std::string("the retry failed: ") + e.what();
    bool reported = false;
    if (!source.empty()) {
      Hold(held, source, cause);
      reported = true;
    }
    for (const auto& producer : producers)
      if (source.empty() && content.Failed(producer)) {  // one marked "done" stays so
        Hold(held, producer, cause);
        reported = true;
      }
    if (!reported) ReportHeld(held, producers.front(), cause);
  }
}

}  // namespace varnor
