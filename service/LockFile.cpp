#include "LockFile.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"
#include "qzw/TypesHelpers.h"

namespace varnor {

std::mutex& LockFileMutex() {
  static std::mutex lock;
  return lock;
}

std::string TLockFileContent::State(const std::string& worker) const {
  auto it = States.find(platform::FoldCase(worker));
  return it == States.end() ? std::string() : it->second;
}

bool TLockFileContent::Failed(const std::string& worker) const {
  return State(worker).rfind(kStateFailedPrefix, 0) == 0;
}

std::string TLockFileContent::FailureCause(const std::string& worker) const {
  return Failed(worker) ? State(worker).substr(std::char_traits<char>::length(kStateFailedPrefix)) : std::string();
}

std::string CurrentLockFile(const std::string& lockFile) {
  if (platform::PathExists(lockFile)) return lockFile;
  const std::string retry = qzw::ChangeExt(lockFile, kRetryExtension);
  return platform::PathExists(retry) ? retry : lockFile;
}

TLockFileContent ReadLockFileLocked(const std::string& lockFile) {
  TLockFileContent content;
  const platform::TIniFile ini(lockFile);
  content.Found = ini.FileFound();
  if (!content.Found) return content;
  content.Workers = ini.ReadSection(kWorkersSection);
  for (const auto& worker : ini.ReadSection(kStateSection))
    content.States[platform::FoldCase(worker)] = ini.ReadString(kStateSection, worker, "");
  content.PickupBook = ini.ReadString(kPickupSection, "Book", "");
  content.PickupJob = ini.ReadString(kPickupSection, "Job", "");
  return content;
}

TLockFileContent ReadLockFile(const std::string& lockFile) {
  std::lock_guard g(LockFileMutex());
  return ReadLockFileLocked(lockFile);
}

bool ChangeLockFile(const std::string& lockFile, bool create, const std::function<bool(platform::TIniFile&)>& change) {
  std::lock_guard g(LockFileMutex());
  // The operator may rename the file (to retry its book) while it is changed: the change then
  // goes to the file under its new name, and the old name is not made again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    platform::TIniFile ini(CurrentLockFile(lockFile));
    if (!ini.FileFound() && !create) return false;
    if (!change(ini)) return false;
    // A file that names a worker reaches the disk whole before it takes the old one's place: a
    // crash never leaves an empty file where an entry that holds a book stood. One that names no
    // worker any more frees its book whatever a crash makes of it (the old file holds the book
    // until its worker is resumed, an empty one frees it as the new one would), so it is not synced.
    const bool sync = !ini.ReadSection(kWorkersSection).empty();
    if (!ini.FileFound() || attempt == kAttempts) {
      ini.UpdateFile(sync);
      return true;
    }
    if (ini.UpdateExistingFile(sync)) return true;
  }
}

std::string LockFileEntryTime() { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()); }

void WritePickupRecord(platform::TIniFile& ini, const TPickupRecord& pickup) {
  if (pickup.Book.empty()) return;
  ini.WriteString(kPickupSection, "Book", pickup.Book);
  ini.WriteString(kPickupSection, "Job", pickup.Job);
}

void WriteLockFileEntry(platform::TIniFile& ini, const std::string& worker, const std::string& time,
                        const TPickupRecord& pickup) {
  ini.WriteString(kWorkersSection, worker, time);
  WritePickupRecord(ini, pickup);
}

void HoldPickupInLockFile(const std::string& lockFile, bool create, const std::string& source,
                          const std::string& cause, const TPickupRecord& pickup) {
  ChangeLockFile(lockFile, create, [&](platform::TIniFile& ini) {
    ini.EraseSection(kWorkersSection);
    ini.EraseSection(kStateSection);
    WriteLockFileEntry(ini, source, LockFileEntryTime(), pickup);
    ini.WriteString(kStateSection, source, kStateFailedPrefix + cause);
    return true;
  });
}

bool SetLockFileState(const std::string& lockFile, const std::string& worker, const std::string& state) {
  return ChangeLockFile(lockFile, false, [&](platform::TIniFile& ini) {
    if (!ini.ValueExists(kWorkersSection, worker)) return false;
    if (ini.ValueExists(kStateSection, worker) && ini.ReadString(kStateSection, worker, "") == state) return false;
    ini.WriteString(kStateSection, worker, state);
    return true;
  });
}

bool ClearLockFileState(const std::string& lockFile, const std::string& worker) {
  return ChangeLockFile(lockFile, false, [&](platform::TIniFile& ini) {
    if (!ini.ValueExists(kStateSection, worker)) return false;
    ini.DeleteKey(kStateSection, worker);
    return true;
  });
}

}  // namespace varnor
