// TLegimusDownloadThread: the worker of the transfer tools. Every 5000 ms it looks into the download
// folder for RMF book files, finds each book's disc image beside it (the plain image "<name>.iso",
// else the per-disc image "<name>_<disc>.iso"), and moves the image and then the RMF file into the
// books folder, where VarnorService's books-folder source picks the book up. The image goes
// first, so the source never sees an RMF file whose image is missing or incomplete.
//
// A book moves only once both its files are settled (platform::LookAtFile: no one holds them open
// and they stayed unchanged for a while), so a file still being written, also by a writer that
// closes it between its parts, never reaches the books folder in part. All books of a cycle are
// looked at first, so that wait runs once for all of them.
//
// A move cut short (the worker ended between the image's move and the RMF file's, or between a
// copy to another volume and the deletion of its source) is completed by a later cycle: an RMF
// file whose image already lies in the books folder follows it, and a download file whose same
// bytes already lie in the books folder is deleted. A name in the books folder with other content
// keeps the book in the download folder, with one warning per state of its files. The
// case-insensitive name checks in the books folder cost what changed there since the last cycle,
// not what it holds (platform::TWatchedNoCaseFolder).
//
// Moves never replace a file, never follow a symbolic link and take regular files only. A move to
// another volume copies into a hidden temporary name in the books folder (".<name>.<hex>.tmp",
// which the books-folder source never matches), syncs it, renames it to its name without
// replacing and then deletes the source, so the books folder never shows part of a file under
// a real name. Temporary files left there by a move that was cut off are removed when the worker
// first sees the books folder.
//
// Thread-safety: the owner creates, starts and stops the worker; everything else runs on the
// worker's own thread. ProcessFiles and ReadDiscNumber may also be called directly (tests) while
// the worker does not run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "qzw/BasicThread.h"

namespace legimus {

class TLegimusDownloadThread : public qzw::TBasicThread {
public:
  static constexpr std::uint32_t kIntervalMs = 5000;

  std::string ClassName() const override { return "TLegimusDownloadThread"; }
  // ProcessFiles and ReadDiscNumber; a traced step of another name shows no step text.
  const std::vector<platform::TMethodInfo>* MethodInfos() const override;

  // Handles the RMF files in the order given; a book that cannot be moved stays where it is and
  // the next one follows. Returns at once when the worker stopped itself (a source file still
  // present after its move).
  void ProcessFiles(const std::vector<std::string>& ARMFFiles);

  // The disc number of a book: "ncc:setInfo" of section "MergeMetaData" ("1 of 1" when missing),
  // trimmed, up to " of". Raises EConvertError when that is not an integer, EFOpenError when the
  // file cannot be read.
  static int ReadDiscNumber(const std::string& ARMFFileName);

  // The stop of the transfer tools: resumes a suspended worker, requests the stop and waits at
  // most 5000 ms for it to end; logs nothing when the time runs out. A running interval wait
  // notices the request at once; a move in progress is finished first.
  void StopThread();

protected:
  void DoCreateThread() override;
  void DoWork() override;

  // Called after each block that a move across volumes has copied into its temporary file.
  virtual void CopyProgress(std::uint64_t ACopied, const std::string& ATemporaryFile);

private:
  void MoveOne(const std::string& AFrom, const std::string& ATo);
  // Puts one file of a book into the books folder under `AName`: moves it there, or, when the
  // same bytes already lie there as `AThere`, deletes the download copy. False when the file is
  // still at its old place afterwards.
  bool PlaceFile(const std::string& AFrom, const std::string& AThere, const std::string& ABooksFolder,
                 const std::string& AName, platform::TNoCaseFolder& ABooks);
  void RemoveLeftovers(const std::string& ABooksFolder);
  // Whether a condition that stops every cycle starts now; it is then the one in force.
  bool Blocked(const std::string& ACondition);
  // Whether the book's files are in another state than when it was last reported (then recorded).
  bool ReportOnce(const std::string& ABook, const std::vector<std::string>& AFiles);

  std::string FSweptFolder;  // the books folder whose leftover temporary files were removed
  std::string FBlockedBy;    // the condition that stopped the last cycle, "" when none did
  std::map<std::string, std::string> FReported;  // book (its RMF file) -> the state it was reported in
  std::unique_ptr<platform::TWatchedNoCaseFolder> FBooks;  // the books folder's names
};

}  // namespace legimus
