// File, folder and retry helpers of the framework: a retry loop, waiting for a file, copying
// with optional verification, finding and deleting files by masks, folder size, the label merge
// file, a choice helper and the table of file extensions to media types.
//
// No routine logs; failures reach the caller as exceptions or results. Pauses go through
// platform::Sleep and do not watch for a stop request. Paths are local (POSIX) paths; masks
// match regardless of letter case, "*" and "?" being the only wildcards.
//
// Thread-safety: every routine may run on several threads at once; none takes a lock.
// MimeTypes() is built once, on first use, and never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TypesHelpers.h"
#include "platform/Variant.h"

namespace qzw {

using platform::Variant;

struct TMime {
  std::string Mime;
  std::string FriendlyName;
  static TMime Create(std::string AMime, std::string AFriendlyName) { return {std::move(AMime), std::move(AFriendlyName)}; }
};

// File extension (lower case, no dot) to its media type.
using TMimesDictionary = std::map<std::string, TMime>;
const TMimesDictionary& MimeTypes();

// A copy of `a` when the condition holds, else of `b`.
Variant IIF(bool condition, const Variant& a, const Variant& b);

// Calls `procedure` with the attempt number 1, 2, ... up to `count` until it sets `done`; each
// attempt that does not set it is followed by a pause of `pauseMs`, the last one too. True when
// an attempt set `done`. A count of 0 or less calls nothing. Exceptions pass through.
using TRetryProc = std::function<void(int attempt, bool& done)>;
bool Retry(int count, std::uint32_t pauseMs, const TRetryProc& procedure);
bool Retry(int count, const TRetryProc& procedure);

// Polls every 100 ms, counting each poll as 105 ms, until the file exists (and, with
// `exclusive`, no one else has it open or locked) or the count passes `timeoutMs`:
// timeoutMs div 105 + 1 polls. At least one poll and one pause are made.
// Each exclusive poll is a look of platform::LookAtFile, remembered for later waits.
bool WaitForFile(const std::string& fileName, bool exclusive, int timeoutMs);

// Polls as WaitForFile until every file is settled (platform::LookAtFile: free, and free and
// unchanged since a look at least platform::kFileSettleTime ago). False when the count passes
// `timeoutMs`, with the first file not settled at the last poll in `pending`.
bool WaitUntilSettled(const std::vector<std::string>& fileNames, int timeoutMs, std::string* pending = nullptr);

// Copies the bytes the source holds when the copy starts into `target`, created anew (an
// existing target is overwritten, or first moved to the recycle bin, else deleted, with
// `recycleExisting`). With `verify` the MD5 digests of both files must be equal and readable.
// Always returns true; failures raise: EFOpenError (source), EFCreateError (target),
// "QZW.Misc.CopyFile failed, failed to delete existing destination file",
// "QZW.Misc.CopyFile failed, checksum mismatch on verify", or the system error of the copy.
// Without `followLinks` a source that is a symbolic link is refused (EFOpenError): a file someone
// else may place, such as a book's image, never brings another file in by a link.
bool CopyFile(const std::string& source, const std::string& target, bool recycleExisting, bool verify,
              bool followLinks = true);

// The MD5 digest of the whole file as 32 lower-case hexadecimal digits; "" when the file cannot
// be read.
std::string GetFileMD5(const std::string& fileName);

// Appends to `list` the files of `folder` that match the ";"-separated masks, mask by mask (a
// file matching two masks is added twice), skipping folders and names beginning with ".".
// Names are bare, or joined to their folder with `fullPath`, and without their last extension
// with `stripExtension`. With `recursive` the sub-folders are searched too, after the folder
// itself. False when the folder is blank or missing (the list untouched); otherwise whether the
// list holds any entry.
bool FindFiles(const std::string& folder, const std::string& masks, std::vector<std::string>& list, bool fullPath,
               bool recursive, bool stripExtension = false);
// Appends the sub-folders of `folder` (not links to folders, no names beginning with "."), as
// absolute paths with `fullPath` else bare names; with `recursive` a folder's own sub-folders
// come before it. False when the folder cannot be listed.
bool GetSubFolders(const std::string& folder, std::vector<std::string>& list, bool fullPath, bool recursive);
// Deletes every file FindFiles finds for the masks in the folder and all its sub-folders; files
// that cannot be deleted are skipped. Links are removed, never what they lead to.
void DeleteFiles(const std::string& folder, const std::string& masks);
// The total size of the entries matching the mask (a path whose last part may hold wildcards);
// folders count 0. With `recursive` the matching entries of all sub-folders count too.
std::int64_t FolderSize(const std::string& fileMask, bool recursive);

// One value of a label merge line as its Windows-1252 bytes, to be written between double quotes:
// control characters become blanks, so the value stays on its line, and a double quote becomes
// the typographic closing quote (byte 0x94), so the value can never end its field early; every
// other character is converted as platform::Utf8ToAnsi converts it.
std::string MergeFieldValue(std::string_view value);

// Writes the label merge file: Windows-1252, CR LF after every line; line 1 the quoted names of
// the name=value entries joined by ", ", then 1 + copies lines of the quoted values; names and
// values are written as MergeFieldValue gives them. The file is written under a temporary name and
// renamed into place, replacing an older one.
void SaveMergeFile(const std::string& fileName, const std::vector<std::string>& entries, int copies);

}  // namespace qzw
