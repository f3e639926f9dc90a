// Exclusive access to a file. Windows programs wait until a file can be opened without sharing;
// here a file counts as busy while any process on this machine, ours included, holds it open
// (found by scanning /proc/*/fd) or while an advisory lock (flock, POSIX or OFD) is held on it
// (found in /proc/locks). Processes whose descriptors we may not read are not seen.
//
// Thread-safety: all functions may run on any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Some process holds the file (device and inode) open.
bool IsFileOpenAnywhere(dev_t device, ino_t inode);
// An advisory lock is held on the file.
bool IsFileLocked(dev_t device, ino_t inode);
// Whether this process may read the open files of other users' processes (the scan sees them).
bool CanInspectOtherUsersProcesses();

// The file exists and is neither open anywhere nor locked, and we can open it for reading:
// the stand-in for opening it for reading without any sharing.
bool CanOpenExclusive(const std::string& path);

}  // namespace platform
