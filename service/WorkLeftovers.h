// What the service's clean-ups may know of the jobs in the work folders: which jobs the lock files
// of the books folder hold, and the start-up sweep of what earlier runs left behind.
//
// A job's files in a work folder are "<job>.<extension>" (the producers that work side by side)
// or a folder "<job>" (the producers that work in a folder of the job's own). A job is held while
// a lock file of the books folder names it: "<job>.processing", or "<job>.retry" while the
// operator has it retried, in the books folder, and below it when the books-folder source looks
// into sub-folders. Names are compared regardless of letter case (platform::FoldCase).
//
// The start-up sweep runs before any worker of the service does, so nothing of ours is in hand:
// - temporary files of ours (written under a name no reader matches, then renamed) are removed
//   from the books folder (and its sub-folders), the image library, every producer's work folder
//   and the Primera and Epson hot folders;
// - in the work folder of every "Producers" entry, active or not, a job's files and folder are
//   removed when no lock file holds the job and either this installation handed the job over to
//   that producer (the database's "handovers") or the entry was made kJobWorkAge or more ago (a
//   job cut before its hand-over, whose lock file went since). A work folder is one
//   installation's; anything not named as a job stays. When the lock files or the hand-overs
//   cannot be read, no job's files are removed.
// A work folder that is or holds the books folder or the image library is not swept.
//
// Thread-safety: the functions keep no state; RemoveWorkLeftovers uses the data module, which
// belongs to the calling thread.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "qzw/ConfigFile.h"

namespace varnor {

class TVarnorDataModule;

// How old a job's entry in a work folder is (from its making) before a clean-up may remove it
// without knowing more of the job than that no lock file holds it.
inline constexpr auto kJobWorkAge = std::chrono::hours(24);

// Whether a file name (without folder and extension) is a job name: "<identifier>-<guid>", the
// GUID in lower case as a pickup writes it. The one rule for a job's name: the start-up sweep
// and the check of a lock file's pickup record both go by it.
bool IsJobName(const std::string& AName);
// The length of a job name's GUID, which follows its identifier and a "-".
inline constexpr std::size_t kJobGuidLength = 36;

// The job names (letter case folded) that the lock files of the books folder name; with
// `ASubFolders` those of every folder below it too (links to folders are not followed). Nothing
// when the books folder, or a folder below it that is still there, cannot be listed: the caller
// then cannot tell which jobs are held.
std::optional<std::set<std::string>> LockedJobNames(const std::string& ABooksFolder, bool ASubFolders);

// The start-up sweep (see above): `ABooksFolder` as a local path, `ASubFolders` the source's
// "Sub Folders", `AConfig` the configuration (its "Producers"), `ADataModule` the caller's. Each
// file removed is logged; a file that cannot be removed gives a warning and stays.
void RemoveWorkLeftovers(const std::string& ABooksFolder, bool ASubFolders, const qzw::ISuperObject& AConfig,
                         TVarnorDataModule& ADataModule);

}  // namespace varnor
