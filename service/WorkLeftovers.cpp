#include "WorkLeftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include "EpsonThreadUnit.h"
#include "FolderGuard.h"
#include "LockFile.h"
#include "PrimeraThreadUnit.h"
#include "VarnorDataModuleUnit.h"
#include "platform/Clock.h"
#include "platform/DrivePath.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/MoveFile.h"
#include "platform/Text.h"
#include "platform/TextCase.h"
#include "qzw/Log.h"
#include "qzw/Misc.h"
#include "qzw/TypesHelpers.h"

namespace fs = std::filesystem;
using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// Adds the job names of the lock files in `folder` (and below it with `recursive`). False when a
// folder could not be listed; below the top one, a folder that is gone meanwhile counts as empty.
bool AddLockedJobNames(const std::string& folder, bool recursive, bool top, std::set<std::string>& names) {
  std::vector<platform::TDirEntry> entries;
  // ListDirectory fails only where the folder cannot be opened, which leaves errno telling why.
  if (!platform::ListDirectory(folder, entries)) return !top && (errno == ENOENT || errno == ENOTDIR);
  for (const auto& e : entries) {
    if (e.IsFolder) {
      if (recursive && !AddLockedJobNames(platform::JoinPath(folder, e.Name), true, false, names)) return false;
      continue;
    }
    if (e.IsFolderLink) continue;
    const fs::path name(e.Name);
    const std::string extension = platform::FoldCase(name.extension().string());
    if (extension == ".processing" || extension == kRetryExtension) names.insert(platform::FoldCase(name.stem().string()));
  }
  return true;
}

// Whether this installation handed the job over to the producer, by the database's "handovers";
// the answers are kept per job for the sweep's other files of the same job.
class THandOvers {
public:
  explicit THandOvers(TVarnorDataModule& dataModule) : FDataModule(dataModule) {}
  bool HandedOver(const std::string& job, const std::string& producer) {
    auto it = FProducers.find(job);
    if (it == FProducers.end()) {
      std::set<std::string> folded;
      for (const auto& p : FDataModule.HandOverProducers(job)) folded.insert(platform::FoldCase(p));
      it = FProducers.emplace(job, std::move(folded)).first;
    }
    return it->second.count(platform::FoldCase(producer)) > 0;
  }

private:
  TVarnorDataModule& FDataModule;
  std::map<std::string, std::set<std::string>> FProducers;  // job -> its producers, folded
};

// Whether the entry of the folder was made kJobWorkAge or more ago (its last change where the
// file system keeps no birth time); a link is judged by itself, not by what it leads to.
bool MadeLongAgo(int folderFd, const std::string& name) {
  platform::TFileTimes times;
  return platform::GetEntryTimesUtc(folderFd, name, times) && platform::Clock().SystemNow() - times.Created >= kJobWorkAge;
}

}  // namespace

bool IsJobName(const std::string& AName) {
  // "-" and a GUID as the framework writes it: 36 characters, lower-case hexadecimal digits and
  // hyphens at 8, 13, 18 and 23.
  constexpr std::size_t kGuid = kJobGuidLength;
  if (AName.size() < kGuid + 1 || AName[AName.size() - kGuid - 1] != '-') return false;
  for (std::size_t i = 0; i < kGuid; ++i) {
    const char c = AName[AName.size() - kGuid + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::set<std::string>> LockedJobNames(const std::string& ABooksFolder, bool ASubFolders) {
  // A blank folder would list the current folder.
  if (platform::IsBlank(ABooksFolder)) return std::nullopt;
  std::set<std::string> names;
  if (!AddLockedJobNames(ABooksFolder, ASubFolders, true, names)) return std::nullopt;
  return names;
}

void RemoveWorkLeftovers(const std::string& ABooksFolder, bool ASubFolders, const qzw::ISuperObject& AConfig,
                         TVarnorDataModule& ADataModule) {
  // No worker of this service runs yet, so every temporary file of ours is left from a run that
  // ended before it could rename or remove it.
  std::vector<std::string> removed;
  auto sweep = [&removed](const std::string& folder, const std::string& finalExtension) {
    for (auto& path : platform::RemoveTemporaryFiles(folder, finalExtension, false)) removed.push_back(std::move(path));
  };
  std::vector<std::string> bookFolders{ABooksFolder};
  if (ASubFolders) qzw::GetSubFolders(ABooksFolder, bookFolders, true, true);
  for (const auto& folder : bookFolders) sweep(folder, ".processing");
  sweep(ADataModule.LibraryFolder(), ".iso");

  // A job's files stay while a lock file holds the job; when that cannot be told, they all stay.
  const std::optional<std::set<std::string>> held = LockedJobNames(ABooksFolder, ASubFolders);
  if (!held)
    Log().Send(TLogLevel::Warning,
               "The lock files of the books folder %s cannot be read; no job's files are removed from the work folders",
               {ABooksFolder});
  bool sweepJobs = held.has_value();
  THandOvers handOvers(ADataModule);

  std::vector<std::string> jobFiles, oldJobFiles;
  std::set<std::string> hotFolders;
  for (const auto& producer : AConfig.O("Producers").Members()) {
    const std::string type = producer.Value.S("Type");
    if (type == kPrimeraProducerType) hotFolders.insert(platform::LocalPath(kPrimeraHotFolder));
    if (type == kEpsonProducerType) hotFolders.insert(platform::LocalPath(kEpsonOrderFolder));
    const std::string value = producer.Value.S("Work Folder");
    if (platform::IsBlank(value)) continue;
    const std::string folder = platform::LocalPath(value);
    if (!WorkFolderConflict(folder, {{"the books folder", ABooksFolder}, {"the image library", ADataModule.LibraryFolder()}})
             .empty())
      continue;
    sweep(folder, "");
    if (!sweepJobs) continue;
    std::vector<platform::TDirEntry> entries;
    if (!platform::ListDirectory(folder, entries)) continue;
    const platform::TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) continue;
    for (const auto& e : entries) {
      const std::string job = e.IsFolder ? e.Name : qzw::ChangeExt(e.Name, "");
      if (e.IsFolderLink || !IsJobName(job) || held->count(platform::FoldCase(job))) continue;
      bool handedOver = false;
      try {
        handedOver = handOvers.HandedOver(job, producer.Name);
      } catch (const std::exception& ex) {
        Log().Send("RemoveWorkLeftovers", ex, false);
        Log().Send(TLogLevel::Warning,
                   "The hand-overs of this installation cannot be read; no job's files are removed from the work folders");
        sweepJobs = false;
        break;
      }
      // A job never handed over to this producer was cut before its hand-over, and no lock file
      // will take it up again: its work goes once it is a day old, as the hourly clean-up takes
      // job folders, so that nothing written a moment ago by hand or by a peer goes unseen.
      if (!handedOver && !MadeLongAgo(folderFd.Get(), e.Name)) continue;
      try {
        if (e.IsFolder)
          DeleteTreeAt(folderFd.Get(), e.Name);
        else if (::unlinkat(folderFd.Get(), e.Name.c_str(), 0) != 0)
          platform::RaiseLastOSError();
        (handedOver ? jobFiles : oldJobFiles).push_back(platform::JoinPath(folder, e.Name));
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
  for (const auto& path : oldJobFiles)
    Log().Send("Removed the file of a job that no book holds and that was not handed over, made more than a day ago",
               Variant(path));
}

}  // namespace varnor
