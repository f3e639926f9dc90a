// TCleanupThread: the clean-up process. Producers leave one sub-folder per job in their work
// folders; once an hour this process deletes every sub-folder of a configured work folder that
// was created at least a whole day before, with everything in it.
//
// - Work folders: the "Work Folder" values of all "Producers" entries (active or not), in the
//   file's order, read once when the process is created and mapped to local paths. A work folder
//   that resolves to a file-system root (also a drive root), or that is or lies above the books
//   folder, the image library, the films folder or the database folder, is refused with a
//   warning, and nothing in it is touched.
// - Entries: only names without an extension (no dot) are looked at; names beginning with "."
//   never, nor the name of a job that a lock file of the books folder holds ("<job>.processing"
//   or "<job>.retry", letter case aside; below the books folder too when a "Sources" entry sets
//   "Sub Folders"), whatever its age: a job queued at a publisher for days is still followed.
//   The lock files are read afresh at every clean-up; when the books folder cannot be listed,
//   nothing is deleted that time (with a warning). A real folder is deleted when its creation
//   time (the last write time where the file system keeps none) lies a whole day or more before
//   platform::Clock()'s now, and named in a line: a work folder is one installation's, and one
//   shared by mistake shows so. Anything else (a file, a symbolic link) gives the warning
//   "Error deleting file %s, message %s" and stays; a symbolic link, which is never deleted, is
//   warned of once while it stays as it is, a file at every clean-up.
//   Symbolic links are never followed, neither at the entry nor inside a folder being deleted:
//   a link is removed as a link, never what it leads to.
// - Schedule: the first cycle cleans at once, later cycles only when a whole hour has passed
//   since the last clean-up (read from platform::Clock()). A stop request ends a clean-up after
//   the entry in hand.
//
// Thread-safety: created on the manager's thread; Check and the clean-up run on the process's
// own thread. The getters are for tests and diagnostics and must not race with creation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProcessThreadUnit.h"
#include "SaidOnce.h"
#include "platform/Clock.h"

namespace varnor {

class TCleanupThread : public TProcessThread {
public:
  using TProcessThread::TProcessThread;
  std::string ClassName() const override { return "TCleanupThread"; }

  // "Paths" / "Image File Folder" and "Books Folder" as configured (logged only).
  const std::string& ImageFileFolder() const { return FImageFileFolder; }
  const std::string& BooksFolder() const { return FBooksFolder; }
  // The work folders to clean, as local paths.
  const std::vector<std::string>& WorkFolders() const { return FWorkFolders; }
  // The books folder whose lock files hold jobs, as a local path ("" when none is set), and
  // whether its sub-folders hold lock files too.
  const std::string& LockFileFolder() const { return FLockFileFolder; }
  bool LockFileSubFolders() const { return FLockFileSubFolders; }

protected:
  void DoCreateThread() override;
  void DoDestroyThread() override;
  void Check() override;
  // One clean-up of every work folder.
  void CleanHouse();

private:
  // False (with a warning) for a work folder that resolves to a file-system root or holds one of
  // the protected folders.
  bool WorkFolderAllowed(const std::string& folder) const;
  // Deletes the old job folders of one work folder but those of the held jobs (names folded).
  void CleanFolder(const std::string& folder, const std::set<std::string>& heldJobs);

  std::string FImageFileFolder;
  std::string FBooksFolder;
  std::vector<std::string> FWorkFolders;
  std::string FLockFileFolder;
  bool FLockFileSubFolders = false;
  std::optional<platform::SystemTime> FLastCheck;  // empty until the first clean-up
  std::vector<std::pair<std::string, std::string>> FProtectedFolders;  // what, local path
  // Work folder -> the symbolic links in it warned of, by path, with their signatures.
  std::map<std::string, TSaidOnce<>> FLinksSaid;
};

}  // namespace varnor
