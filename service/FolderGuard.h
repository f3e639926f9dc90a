// Rules that keep the service's own housekeeping away from the folders that hold books: which
// folders a producer may work in and the clean-up process may clean.
//
// Folders are compared as absolute paths with links and "." / ".." resolved as far as they exist.
//
// Thread-safety: every function may run on any thread; none keeps state.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnor {

// The absolute path with links and "." / ".." resolved as far as the path exists, without a
// trailing "/" (except for the root itself).
std::string ResolvedFolder(const std::string& path);

// "/", the folder of the drive mapping, or one of its drive folders (a drive's root).
bool IsFileSystemRoot(const std::string& path);

// Whether `folder` is `other` or one of the folders above it.
bool IsSameOrAbove(const std::string& folder, const std::string& other);

// A protected folder: what it is ("the books folder") and its path.
using TProtectedFolder = std::pair<std::string, std::string>;

// Why `folder` may not be a work folder: "it is a file-system root", "it is <what>" or "<what> lies
// in it" for the first protected folder that is `folder` or lies below it; "" when it may.
std::string WorkFolderConflict(const std::string& folder, const std::vector<TProtectedFolder>& protectedFolders);

// Deletes the folder `name` of the folder open as `parentFd` with everything in it. Links are
// removed as links; nothing is opened through one. Raises EOSError on the first failure (what
// was deleted before it stays deleted).
void DeleteTreeAt(int parentFd, const std::string& name);
// The same for a folder given by its path; the folder itself must not be a link.
void DeleteTree(const std::string& folder);

}  // namespace varnor
