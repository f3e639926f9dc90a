// Moving a file without ever replacing its target. Within one volume the move is one rename
// (renameat2 with RENAME_NOREPLACE). Across volumes the file is copied under a temporary name in
// the target's folder that no reader of that folder matches (a leading "."), with its mode and
// times, flushed, renamed to the target without replacing, and then the source is deleted; a
// source that cannot be deleted afterwards is left, and the move still counts as done unless the
// options say otherwise. A symbolic link or a folder is moved across volumes by no one: that
// move fails with EXDEV.
//
// Thread-safety: may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "FileCopy.h"

namespace platform {

struct TMoveOptions {
  // Across volumes: a source that cannot be deleted after the copy fails the move with the
  // errno of the deletion; the copy stays under the target name.
  bool SourceMustGo = false;
  // Across volumes: called after each block copied into the temporary file, with the bytes so
  // far and the temporary file's path.
  std::function<void(std::uint64_t copied, const std::string& temporaryFile)> OnCopied;
};

// 0 on success, else the errno of the failure (EEXIST when the target exists).
int MoveFileNoReplace(const std::string& from, const std::string& to);
int MoveFileNoReplace(const std::string& from, const std::string& to, const TMoveOptions& options);

// The temporary name under which `finalName` is written in `folder` before it takes its name:
// "." + the final name + "." + `randomPart` + ".tmp". Where that would pass the folder's limit
// for a name, the final name is shortened before its extension (on a character boundary), so
// every name that fits the folder has a temporary name that fits too and that IsTemporaryFileName
// still tells by the final name's extension.
std::string TemporaryFileName(const std::string& folder, const std::string& finalName, const std::string& randomPart);

// Whether a file name is one of the temporary names that a move across volumes (and a replacing
// write, FileContent.h) gives a file while it is written: "." + the final name + "." + 8
// hexadecimal digits or 10 lower-case letters and digits + ".tmp". With `finalExtension` the
// final name must end with it (letter case ignored).
bool IsTemporaryFileName(const std::string& name, const std::string& finalExtension = "");

// Deletes such temporary files directly in `folder` (regular files only, never through a link;
// with `skipOpen` none that a process still holds open) and returns their paths. A folder that
// cannot be listed gives nothing.
std::vector<std::string> RemoveTemporaryFiles(const std::string& folder, const std::string& finalExtension,
                                              bool skipOpen);

}  // namespace platform
