// Whole-file reads and whole-file replacing writes for the files the system shares with other
// programs (INI files, job files): a reader never sees half a file.
//
// Thread-safety: the functions keep no state; concurrent writes of one file leave one whole
// version of it (the last rename wins).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "FileSystem.h"

namespace platform {

// Opens a file named by outside input for reading, only as a regular file: the open never blocks
// (a FIFO or a device in its place never holds it) and what it opened is checked to be a regular
// file. `flags` adds to O_RDONLY (O_NOFOLLOW, O_NOATIME). An invalid descriptor when it fails, with
// `error` set: the system's code of the failed open, EISDIR for a folder, or kNotRegularFile for
// anything else that is no regular file (a FIFO, a device, a socket). `opened`, when given, gets
// what fstat saw of the file.
TFd OpenRegularFile(const std::string& fileName, int flags, int& error, struct stat* opened = nullptr);
// The code OpenRegularFile gives for a file that is neither a regular file nor a folder.
constexpr int kNotRegularFile = EINVAL;
// The reason for a code of OpenRegularFile, for a message: the system's words, or "Not a regular
// file" for kNotRegularFile.
std::string OpenErrorReason(int code);

// The file's bytes, or std::nullopt when no file of that name exists. Only a regular file is read
// (OpenRegularFile). The read does not change the file's access time where the process may ask for
// that (its own files, or as root). Any other failure (no right to read, a folder, a FIFO or a
// device of that name, an I/O error) raises EFOpenError with the reason and the system's code.
std::optional<std::string> ReadFileBytes(const std::string& fileName);

// Creates or replaces the file with exactly these bytes. The bytes are written and synced under a
// temporary name in the same folder (a hidden ".<name>.<random>.tmp", which no reader's mask
// matches) and then renamed over the file. A replaced file keeps its permission bits; a new one
// gets 0666 less the umask. On failure the temporary file is removed, the file is left as it was
// and EFCreateError is raised with the system's reason and code. Without `sync` the bytes are not synced
// before the rename: for a content whose loss in a crash (the old file, or an empty one, in its
// place) harms nothing.
void WriteFileReplacing(const std::string& fileName, std::string_view bytes, bool sync = true);

// The same for a file that must be there still: the new content takes the place of the file only
// while it exists under its name, in one atomic exchange, so a file renamed away meanwhile (by
// another process) is not made again under its old name. False, with nothing changed, when the file
// is gone. A file system without the exchange gets the plain replacement.
bool WriteExistingFileReplacing(const std::string& fileName, std::string_view bytes, bool sync = true);

// The same where the folder takes a new file. Where it does not (a read-only program folder) but
// the file itself may be written, the file is overwritten in place instead: the bytes from its
// start, the rest cut off, then synced; a reader may meet it half-written meanwhile, so this
// serves files whose readers try again. Otherwise as WriteFileReplacing.
void WriteFileReplacingOrInPlace(const std::string& fileName, std::string_view bytes);

// The same, written piece by piece: the bytes go to the temporary file as they are written, and
// Commit syncs it and renames it over the file. Without Commit the temporary file is removed and
// the file is left as it was. Failures raise EFCreateError with the system's reason and code.
class TReplacingFile {
public:
  explicit TReplacingFile(const std::string& fileName);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;
  void Write(std::string_view bytes);
  // Syncs (unless told not to) and renames.
  void Commit(bool sync = true);
  // The same, only over the file while it exists (WriteExistingFileReplacing); false when it is gone.
  bool CommitOverExisting(bool sync = true);
  // Syncs what was written so far, so that a Commit after it has nothing left to sync: the
  // durable write can be done ahead of the moment the file takes its place.
  void Sync();
  // Syncs and renames only where no file of that name is there yet, in one step that never
  // replaces one. False when one is there or the file system cannot rename that way; the
  // temporary file is then removed and nothing else changed.
  bool CommitIfAbsent();

private:
  [[noreturn]] void Fail(int code);
  enum class TCommitMode { Replace, OverExisting, IfAbsent };
  bool CommitAs(bool sync, TCommitMode mode);
  std::string FFileName;
  std::string FTemp;
  int FFd = -1;
  bool FCommitted = false;
  bool FSynced = false;  // nothing written since the last sync
};

// Whether two regular files hold the same bytes (links are not followed); false when either cannot
// be read. Files of different sizes are not read.
bool SameFileContent(const std::string& a, const std::string& b);

// Writes all the bytes to the open file, going on after partial writes and interruptions; false
// (with errno set) when the file takes no more.
bool WriteAll(int fd, std::string_view bytes);
// Appends everything left to read from the descriptor to `bytes`; false (errno set) on an error.
bool ReadAll(int fd, std::string& bytes);

}  // namespace platform
