// TLegimusDownloadThread: the worker of the transfer tools. Every 5000 ms it looks into the download
// folder for RMF book files, finds each book's disc image beside it (the plain image "<name>.iso",
// else the per-disc image "<name>_<disc>.iso"), and moves the image and then the RMF file into the
// books folder, where VarnorService's books-folder source picks the book up. The image goes
// first, so the source never sees an RMF file whose image is missing or incomplete.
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
#include <string>
#include <vector>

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
  void RemoveLeftovers(const std::string& ABooksFolder);

  std::string FSweptFolder;  // the books folder whose leftover temporary files were removed
};

}  // namespace legimus
