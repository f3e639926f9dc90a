// Small file-system pieces the framework builds on: an owning file descriptor, existence tests,
// sorted folder listings, path joining, and the case-insensitive look-up of a file beside
// another (the system expects a case-insensitive file system: an image beside its RMF file is
// found whatever the letter case of its name).
//
// Thread-safety: all functions may run on any thread; TFd is a plain owning value.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Whether two file times (a stat's modification or change time) are the same to the nanosecond.
inline bool SameFileTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Owns one file descriptor; closes it on destruction (errors of that close are ignored; call
// Close() to see them).
class TFd {
public:
  TFd() = default;
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd();
  TFd(TFd&& other) noexcept : FFd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  // Closes now; 0, or the errno of a failed close.
  int Close();

private:
  int FFd = -1;
};

// A file (anything but a folder) exists at the path; links are followed.
bool FileExists(const std::string& path);
// A folder exists at the path; links are followed.
bool DirectoryExists(const std::string& path);
// Anything, a dangling link included, exists at the path.
bool PathExists(const std::string& path);

struct TDirEntry {
  std::string Name;
  bool IsFolder = false;      // a real folder, not a link to one
  bool IsFolderLink = false;  // a symbolic link that leads to a folder
};

// A text that changes whenever the file is written, replaced or removed: its inode, size and
// modification time (links followed); "" when there is no file.
std::string FileState(const std::string& path);

// The order of names in a listing: by their ASCII letters regardless of case, then byte by byte.
bool ListedBefore(std::string_view a, std::string_view b);

// The entries of a folder without "." and "..", sorted by name regardless of letter case.
// False when the folder cannot be opened.
bool ListDirectory(const std::string& folder, std::vector<TDirEntry>& entries);

// The folder with a trailing "/" (also for an empty text, which becomes "/").
std::string IncludeTrailingPathDelimiter(std::string folder);
// `folder` and `name` with exactly one "/" between them (none added when `folder` is empty).
std::string JoinPath(std::string_view folder, std::string_view name);
// The folder part of a path without its trailing "/" ("." when there is none), and the last part.
std::string ExtractFileDir(std::string_view path);
std::string ExtractFileName(std::string_view path);
// The absolute form of a path with "." and ".." resolved lexically, without a trailing "/".
std::string ExpandFileName(std::string_view path);
// The absolute form of a path with links and "." / ".." resolved as far as the path exists (the
// rest lexically), without a trailing "/" (except for the root itself).
std::string ResolvedPath(std::string_view path);

// The path of the file named like `path`: `path` itself when something exists there, else the
// one entry of its folder whose name equals the last part regardless of letter case (the first
// in listing order when there are several), else `path` unchanged.
std::string FindFileNoCase(const std::string& path);

// The names of one folder, listed once and then looked up regardless of letter case as
// FindFileNoCase does, without listing the folder again: for many look-ups in a large folder.
// A name that another program puts into the folder after the listing is not found; one that
// went away is no longer found.
class TNoCaseFolder {
public:
  // Lists the folder ("" is the current folder); one that cannot be listed holds no names.
  explicit TNoCaseFolder(const std::string& folder);
  // The path (folder joined with the entry's name) of the entry named `name` regardless of
  // letter case that still exists (the first in the order ListDirectory gives when several
  // do); "" when there is none.
  std::string Find(const std::string& name) const;
  // Records a name put into the folder since the listing, or one taken out of it.
  void Add(const std::string& name);
  void Remove(const std::string& name);
  // Bytes held for names that were removed since the listing.
  std::size_t RemovedBytes() const { return FNames.size() - FLiveBytes; }

private:
  std::size_t Hash(const std::string& name);

  std::string FFolder;
  std::string FNames;                                        // every name, each ended by a NUL
  std::size_t FLiveBytes = 0;                                // of those not removed
  std::unordered_multimap<std::size_t, std::size_t> FIndex;  // hash of NoCaseKey -> offset in FNames
  std::string FKey;                                          // reused while keys are made
};

// The names of one folder as TNoCaseFolder gives them, listed once and then kept up to date by
// the kernel's notices of names that come and go (inotify), so a look-up costs what changed in
// the folder since the last one, not what the folder holds. Where no notices can be had, or some
// were lost, the folder is listed again.
class TWatchedNoCaseFolder {
public:
  explicit TWatchedNoCaseFolder(std::string folder);
  TWatchedNoCaseFolder(const TWatchedNoCaseFolder&) = delete;
  TWatchedNoCaseFolder& operator=(const TWatchedNoCaseFolder&) = delete;
  const std::string& Folder() const { return FFolder; }
  // The names as they are now.
  TNoCaseFolder& Names();

private:
  void Relist();

  std::string FFolder;
  TFd FNotices;
  int FWatch = -1;  // the folder's watch, -1 while it has none
  std::unique_ptr<TNoCaseFolder> FNames;
};

// Outside text reduced to one safe part of a file name: the characters \ / : * ? " < > | and
// control characters (C0, DEL and, in UTF-8, U+0080 to U+009F) become "_", "." and ".." become "_", and a leading dot becomes "_", so the
// result never names another folder and is never a hidden file.
std::string SafeFileNamePart(std::string_view text);

}  // namespace platform
