#include "CleanupThreadUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "BookFiles.h"
#include "FolderGuard.h"
#include "WorkLeftovers.h"
#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/Text.h"
#include "platform/TextCase.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace fs = std::filesystem;

namespace varnor {
namespace {

constexpr auto kCleanupEvery = std::chrono::hours(1);

// Whether the clean-up looks at an entry of a work folder at all: names without an extension,
// never hidden ones.
bool IsCandidate(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('.') == std::string::npos;
}

}  // namespace

void TCleanupThread::DoCreateThread() {
  Log().EnterMethod(this, "DoCreateThread");
  qzw::TExitMethod exitLine;
  TProcessThread::DoCreateThread();
  FWorkFolders.clear();
  const qzw::ISuperObject& config = Config();
  const qzw::ISuperObject paths = config.O("Paths");
  FImageFileFolder = paths.S("Image File Folder");
  FBooksFolder = paths.S("Books Folder");
  Log().Send("Image File Folder", Variant(FImageFileFolder));
  Log().Send("Books Folder", Variant(FBooksFolder));
  FLockFileFolder = platform::IsBlank(FBooksFolder) ? std::string() : platform::LocalPath(FBooksFolder);
  // Any source entry that looks below the books folder: reading more lock files only keeps more.
  FLockFileSubFolders = false;
  for (const auto& source : config.O("Sources").Members()) FLockFileSubFolders |= source.Value.B("Sub Folders");
  FProtectedFolders = {{"the books folder", DataModule().BooksFolder()},
                       {"the image library", DataModule().LibraryFolder()},
                       {"the films folder", DataModule().MoviesFolder()},
                       {"the database folder", platform::ExtractFileDir(DataModule().DatabaseFileName())}};
  for (const auto& producer : config.O("Producers").Members()) {
    if (!producer.Value.Contains("Work Folder")) continue;
    const std::string value = producer.Value.S("Work Folder");
    if (platform::IsBlank(value)) continue;
    const std::string folder = platform::LocalPath(value);
    if (WorkFolderAllowed(folder)) FWorkFolders.push_back(folder);
  }
}

void TCleanupThread::DoDestroyThread() {
  FWorkFolders.clear();
  TProcessThread::DoDestroyThread();
}

void TCleanupThread::Check() {
  const platform::SystemTime now = platform::Clock().SystemNow();
  if (FLastCheck) {
    const auto since = now >= *FLastCheck ? now - *FLastCheck : *FLastCheck - now;
    if (since < kCleanupEvery) return;
  }
  FLastCheck = now;
  if (!Terminated()) CleanHouse();
}

void TCleanupThread::CleanHouse() {
  Log().EnterMethod(this, "CleanHouse");
  qzw::TExitMethod exitLine;
  if (FWorkFolders.empty()) return;
  // Read afresh: a job taken since the last clean-up is held as well.
  const std::optional<std::set<std::string>> held = LockedJobNames(FLockFileFolder, FLockFileSubFolders);
  if (!held) {
    Log().Send(TLogLevel::Warning,
               "The lock files of the books folder %s cannot be read; no work folder is cleaned this time",
               {FLockFileFolder});
    return;
  }
  for (const auto& folder : FWorkFolders) {
    if (Terminated()) return;
    CleanFolder(folder, *held);
  }
}

bool TCleanupThread::WorkFolderAllowed(const std::string& folder) const {
  const std::string conflict = WorkFolderConflict(folder, FProtectedFolders);
  if (conflict.empty()) return true;
  Log().Send(TLogLevel::Warning, "Work Folder %s refused: %s; nothing in it is cleaned", {folder, conflict});
  return false;
}

void TCleanupThread::CleanFolder(const std::string& folder, const std::set<std::string>& heldJobs) {
  // Checked again on every clean-up: the folder may have been replaced since the start.
  if (!WorkFolderAllowed(folder)) return;
  // A work folder that is missing or cannot be listed is passed over without a line.
  platform::TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) return;
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;

  TSaidOnce<>& linksSaid = FLinksSaid[folder];
  std::set<std::string> links;  // the links met in this folder
  for (const auto& entry : entries) {
    if (Terminated()) return;
    if (!IsCandidate(entry.Name)) continue;
    // A job that a lock file holds is still in work or waits for the operator, however old.
    if (heldJobs.count(platform::FoldCase(entry.Name))) continue;
    const std::string path = platform::JoinPath(folder, entry.Name);
    try {
      struct stat st;
      if (::fstatat(folderFd.Get(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) platform::RaiseLastOSError();
      if (S_ISLNK(st.st_mode)) {
        // Never deleted, so said once while it stays as it is, not at every clean-up.
        links.insert(path);
        if (linksSaid.Say(path, FileSignature(path)))
          Log().Send(TLogLevel::Warning, "Error deleting file %s, message %s",
                     {path, std::string("The entry is a symbolic link; it is not followed")});
        continue;
      }
      if (!S_ISDIR(st.st_mode)) throw platform::EInOutError("The entry is not a folder");
      platform::TFileTimes times;
      if (!platform::GetFileTimesUtc(path, times)) platform::RaiseLastOSError();
      if (platform::Clock().SystemNow() - times.Created < kJobWorkAge) continue;
      DeleteTreeAt(folderFd.Get(), entry.Name);
      // Named, so that the jobs of a work folder shared by mistake do not go unseen.
      Log().Send("Removed the work folder of a job created more than a day ago", Variant(path));
    } catch (const std::exception& e) {
      Log().Send(TLogLevel::Warning, "Error deleting file %s, message %s", {path, std::string(e.what())});
    }
  }
  // A link that is gone is said again should it come back.
  linksSaid.ForgetUnless([&](const std::string& path) { return links.count(path) > 0; });
}

}  // namespace varnor
