/*
 * Lists files under a folder by name mask and optional predicate, joins path parts, and deletes or
 * renames files with retries. Files checks the folder, then Walk descends it depth-first and fills
 * one output vector. The predicate sees each candidate's name, size, mode and times. Combine folds
 * right to left through Join. DeleteFile and RenameFile loop with platform::Sleep between
 * attempts, judging success by an existence check or by the move's error code.
 */
#include "IOUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Windows.h"
#include "platform/Clock.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/MoveFile.h"

namespace qzw {
namespace {

// Only a NUL character is refused; any other path text is passed on unchanged.
void CheckPathChars(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw platform::EArgumentException("Invalid characters in path");
}

// The join of two parts by the path rules.
std::string Join(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  // An absolute b discards a, so Join("/var", "/tmp") gives "/tmp"; an empty a gives b as it is.
  if (a.empty() || b.front() == '/') return b;
  return platform::JoinPath(a, b);
}

// A file, or a link of any kind, is at the path (a folder is no file).
bool FileThere(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as a file.
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void Walk(const std::string& folder, const platform::TFileMask& mask, bool recursive,
          const TQZWFilterPredicate& predicate, std::vector<std::string>& out) {
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  for (const auto& e : entries) {
    std::string path = platform::JoinPath(folder, e.Name);
    if (e.IsFolder) {
      if (recursive) Walk(path, mask, recursive, predicate, out);
      continue;
    }
    // Links to folders are neither descended nor listed, and a name the mask rejects is skipped
    // before any stat call.
    if (e.IsFolderLink || !mask.Matches(e.Name)) continue;
    if (predicate) {
      TDirectoryEntry entry;
      entry.Name = e.Name;
      struct stat st;
      // stat follows links; when it fails, Size and Attributes stay 0 and the predicate still sees
      // the entry.
      if (::stat(path.c_str(), &st) == 0) {
        entry.Size = st.st_size;
        entry.Attributes = st.st_mode;
      }
      GetFileTimes(path, entry.CreationTime, entry.LastAccessTime, entry.LastWriteTime);
      if (!predicate(folder, entry)) continue;
    }
    out.push_back(std::move(path));
  }
}

}  // namespace

std::vector<std::string> TQZWTPathHelper::Files(const std::string& folder, const std::string& fileMask, bool recursive,
                                                const TQZWFilterPredicate& predicate) {
  if (folder.empty()) throw platform::EArgumentException("Invalid characters in path");
  CheckPathChars(folder);
  if (!platform::DirectoryExists(folder)) throw EDirectoryNotFoundException("The specified path was not found");
  std::vector<std::string> out;
  Walk(folder, platform::TFileMask(fileMask, true), recursive, predicate, out);
  return out;
}

std::string Combine(const std::string& a, const std::string& b, const std::string& c) {
  CheckPathChars(a);
  CheckPathChars(b);
  CheckPathChars(c);
  return Join(a, Join(b, c));
}

void DeleteFile(const std::string& fileName, int attempts, std::uint32_t pauseMs) {
  if (!FileThere(fileName)) return;
  int counter = 0;
  int error = 0;
  // With attempts 2, the first pass unlinks, the second pauses and unlinks again, and the third
  // pauses and, with the file still there, throws with the errno of the second unlink.
  while (FileThere(fileName)) {
    if (counter > 0 && pauseMs > 0) platform::Sleep(pauseMs);
    ++counter;
    if (counter > attempts) throw platform::EOSError("Failed to delete file.", error);
    // A failure is judged by the next existence check; its reason goes with the exception.
    error = ::unlink(fileName.c_str()) == 0 ? 0 : errno;
  }
}

void RenameFile(const std::string& oldName, const std::string& newName, int retries, std::uint32_t pauseMs) {
  if (platform::PathExists(newName)) throw platform::Exception("A file with the new name already exists");
  int err = 0;
  // A negative retries count gives one attempt; a pause follows every failure, the last included,
  // before the error is raised.
  for (int attempt = 0; attempt <= (retries < 0 ? 0 : retries); ++attempt) {
    err = platform::MoveFileNoReplace(oldName, newName);
    if (err == 0) return;
    platform::Sleep(pauseMs);
  }
  platform::RaiseLastOSError(err);
}

}  // namespace qzw
