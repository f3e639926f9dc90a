// Exclusive access to a file. Windows programs wait until a file can be opened without sharing;
// here a file counts as busy while any process on this machine, ours included, holds it open or
// while an advisory lock (flock, POSIX or OFD) is held on it.
//
// Two ways to answer, with the same meaning:
// - the lease test asks the kernel on the file itself: a write lease is granted only while no
//   other descriptor on the machine has the file open; it is released at once, and lock tests on
//   the same descriptor cover files another process holds locked. It needs to own the file (or
//   CAP_LEASE) and a local file system.
// - the scan looks through /proc/*/fd of every process and /proc/locks; it sees only the
//   processes whose descriptors we may read, and costs time with every process and open file.
// `CanOpenExclusive` takes the lease test and falls back to the scan where a lease cannot be had.
//
// Free is not yet done: a writer may close a file between its parts and open it again for the
// next. `LookAtFile` therefore remembers every look at a file (process-wide, by device and inode,
// on the steady time line of Clock()) and calls a file settled once it is free and was free with
// the same size, modification time and change time at every look since one made kFileSettleTime
// or more before (looks made only to wait for that test who holds it only at the look that
// settles it). A file looked at again a cycle later, unchanged, is settled at once; one first seen
// now is settled after kFileSettleTime, so an owner that looks at all its files first waits that
// time once for all of them.
//
// Thread-safety: all functions may run on any thread.
#pragma once

#include <chrono>
#include <string>

#include "FileSystem.h"
#include <sys/types.h>

namespace platform {

// Some process holds the file (device and inode) open.
bool IsFileOpenAnywhere(dev_t device, ino_t inode);
// An advisory lock is held on the file.
bool IsFileLocked(dev_t device, ino_t inode);
// The same, and the process id of the first holder listed (-1 for an open-file-description lock).
bool FindFileLock(dev_t device, ino_t inode, long* holder);

// An exclusive hold on a folder for as long as the object lives (flock on the folder itself, so
// nothing is written into it): one owner at a time, whichever process or thread asks. The hold
// ends with the object or with the process.
class TFolderLock {
public:
  explicit TFolderLock(const std::string& folder);
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Held() const { return static_cast<bool>(FFd); }
  // Why the hold was not had: EWOULDBLOCK when another holds it, or the error of opening the folder.
  int Error() const { return FError; }
  // The process that holds the folder when Error() is EWOULDBLOCK (0 when it cannot be told).
  long Holder() const { return FHolder; }

private:
  TFd FFd;
  int FError = 0;
  long FHolder = 0;
};

// "name (process 1234)" from the process's command name, or "process 1234".
std::string ProcessDescription(long pid);
// Whether this process may read the open files of other users' processes (the scan sees them).
bool CanInspectOtherUsersProcesses();

enum class TExclusiveTest {
  None,   // nothing could be tested: the file is missing, a folder, a special file or unreadable
  Lease,  // answered by the lease and lock tests on the file itself
  Scan    // answered by scanning /proc
};

// The file exists, is a regular file, and is neither open anywhere nor locked, and we can open
// it for reading: the stand-in for opening it for reading without any sharing. `used`, when
// given, tells which test answered.
bool CanOpenExclusive(const std::string& path, TExclusiveTest* used = nullptr);
// The same by the scan alone (the fallback, and a measure beside the lease test).
bool CanOpenExclusiveByScan(const std::string& path);

// How long a file must stay free and unchanged before it counts as settled.
inline constexpr std::chrono::milliseconds kFileSettleTime{500};

struct TFileLook {
  bool Free = false;     // as CanOpenExclusive
  bool Settled = false;  // free, and free and unchanged since a look kFileSettleTime or more ago
};
// One look at the file, remembered for the next. A missing file or one that is no regular file
// is neither free nor settled and leaves no record. With `settlingOnly` (for a caller that waits for
// Settled alone), only a look that can settle the file (unchanged since a look kFileSettleTime or
// more ago) tests who holds it; a look before that compares the file's size and time, starts the
// settle time anew on a change and answers Free without a test.
TFileLook LookAtFile(const std::string& path, TExclusiveTest* used = nullptr, bool settlingOnly = false);

}  // namespace platform
