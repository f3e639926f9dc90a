// Listing files by mask and predicate, joining path parts, and deleting and renaming files with
// retries. Renames never replace an existing file. Pauses go through platform::Sleep and do not
// watch for a stop request; nothing is logged.
//
// Thread-safety: every routine may run on several threads at once; none takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace qzw {

// A folder that was to be listed does not exist.
class EDirectoryNotFoundException : public platform::EInOutError {
public:
  using EInOutError::EInOutError;
  const char* ClassName() const noexcept override { return "EDirectoryNotFoundException"; }
};

// One entry of a folder as a predicate sees it.
struct TDirectoryEntry {
  std::string Name;
  std::int64_t Size = 0;
  std::uint32_t Attributes = 0;  // the file mode (type and permission bits)
  platform::TDateTime CreationTime = 0;
  platform::TDateTime LastAccessTime = 0;
  platform::TDateTime LastWriteTime = 0;
};

// Answers whether an entry of the folder being listed is wanted.
using TQZWFilterPredicate = std::function<bool(const std::string& folder, const TDirectoryEntry& entry)>;

struct TQZWTPathHelper {
  // The full paths of the files in `folder` (and, with `recursive`, in every folder below it;
  // links to folders are not followed) whose names match `fileMask` regardless of letter case
  // and that the predicate, when given, accepts. The mask is one pattern: "*", "?" and sets in
  // square brackets; "*.*" matches every name. Raises EArgumentException for an empty or
  // invalid folder path and EDirectoryNotFoundException for a missing folder.
  static std::vector<std::string> Files(const std::string& folder, const std::string& fileMask, bool recursive,
                                        const TQZWFilterPredicate& predicate = nullptr);
};

// Joins b and c, then a with the result: an empty part adds nothing, a part beginning with "/"
// replaces what precedes it, otherwise one "/" separates the parts. A part holding a character
// that paths may not contain raises EArgumentException.
std::string Combine(const std::string& a, const std::string& b, const std::string& c);

// Deletes the file, trying up to `attempts` times with a pause before every try after the first
// and before the final check (none with a pause of 0); raises "Failed to delete file." when it is
// still there, as an EOSError with the last attempt's system error (0 when the file came back
// after it went). A missing file returns at once.
void DeleteFile(const std::string& fileName, int attempts, std::uint32_t pauseMs);
// The pause between two tries of a file operation (a deletion, a rename) that another program (a
// publisher, a virus scanner, a client of a share) may hold up for a moment.
inline constexpr std::uint32_t kRetryPauseMs = 500;
// The tries the service deletes a job's or a book's file with, kRetryPauseMs apart.
inline constexpr int kDeleteAttempts = 5;

// Renames (moves, also across volumes) a file. Raises "A file with the new name already exists"
// at once when the new name exists; otherwise makes retries + 1 attempts, each failed one
// followed by the pause, and then raises the system error of the last failure (EOSError).
void RenameFile(const std::string& oldName, const std::string& newName, int retries, std::uint32_t pauseMs);

}  // namespace qzw
