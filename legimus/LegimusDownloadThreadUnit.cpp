#include "LegimusDownloadThreadUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "Common.h"
#include "platform/Exception.h"
#include "platform/FileBusy.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/MoveFile.h"
#include "platform/Text.h"
#include "qzw/IOUtils.h"
#include "qzw/IniLoader.h"
#include "qzw/Log.h"
#include "qzw/Misc.h"
#include "qzw/TypesHelpers.h"

namespace fs = std::filesystem;
using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace legimus {
namespace {

constexpr int kExclusiveWaitMs = 5000;

// The file named `path` regardless of letter case in its folder, with what lstat says of it in
// `st`; "" when there is none.
std::string FindNoCase(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) == 0) return path;
  const std::string found = platform::FindFileNoCase(path);
  return found != path && ::lstat(found.c_str(), &st) == 0 ? found : "";
}

}  // namespace

const std::vector<platform::TMethodInfo>* TLegimusDownloadThread::MethodInfos() const {
  static const std::vector<platform::TMethodInfo> methods = {
      {"ProcessFiles", {{"ARMFFiles", "array of string"}}, ""},
      {"ReadDiscNumber", {{"ARMFFileName", "string"}}, "Integer"},
  };
  return &methods;
}

void TLegimusDownloadThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  auto trace = Log().Trace(this, "doCreateThread");
  SetIntervalMilliSecs(kIntervalMs);
}

void TLegimusDownloadThread::StopThread() { StopThreadLegacy(); }

int TLegimusDownloadThread::ReadDiscNumber(const std::string& ARMFFileName) {
  // Decoded by the one rule every reader of RMF files follows, so the worker takes the disc the
  // service will look for.
  const platform::TIniFile rmf = qzw::ReadIniFile(ARMFFileName);
  const std::string setInfo = qzw::Trim(rmf.ReadString("MergeMetaData", "ncc:setInfo", "1 of 1"));
  return qzw::ToInteger(qzw::Before(setInfo, " of"));
}

void TLegimusDownloadThread::DoWork() {
  try {
    // No folders to move books to while the configuration cannot be read (said once, as an Error).
    if (!TVarnorFolders::GetFolders()) return;
    const std::string download = DownloadFolder();
    if (platform::IsBlank(download) || !platform::DirectoryExists(download)) {
      if (Blocked("download folder " + download))
        Log().Send(TLogLevel::Warning, "Download folder [%s] is unassigned or doesn't exists. Skipping out", {download});
      return;
    }
    const std::string books = BooksFolder();
    if (platform::IsBlank(books)) {
      // An empty setting would make every target a file in the root folder.
      if (Blocked("books folder"))
        Log().Send(TLogLevel::Warning,
                   "Books folder is unassigned: no book is moved until \"Books Folder\" of \"Paths\" names the folder "
                   "that VarnorService watches");
      return;
    }
    if (FBlockedBy.rfind("download folder ", 0) == 0)
      Log().Send("Download folder [%s] exists again", {download});
    else if (!FBlockedBy.empty())
      Log().Send("Books folder is assigned again: %s", {books});
    FBlockedBy.clear();
    if (books != FSweptFolder) {
      RemoveLeftovers(books);
      FSweptFolder = books;
    }
    ProcessFiles(qzw::TQZWTPathHelper::Files(download, "*.rmf", false));
  } catch (...) {
    Log().Send("Failed to check for new files", std::current_exception(), false);
  }
}

bool TLegimusDownloadThread::Blocked(const std::string& ACondition) {
  if (FBlockedBy == ACondition) return false;
  FBlockedBy = ACondition;
  return true;
}

void TLegimusDownloadThread::RemoveLeftovers(const std::string& ABooksFolder) {
  // Only files no process holds open: a move of another transfer tool on this books folder may be
  // writing its temporary file right now.
  for (const char* extension : {".iso", ".rmf"})
    for (const auto& path : platform::RemoveTemporaryFiles(ABooksFolder, extension, true))
      Log().Send("Removed a temporary file left by an earlier run", Variant(path));
}

void TLegimusDownloadThread::ProcessFiles(const std::vector<std::string>& ARMFFiles) {
  // Each book's image first, and a first look at its files: the time a file must stay
  // unchanged before it is moved then runs for all the books of this call at once.
  struct TBook {
    std::string RMF;
    std::string Name;   // the RMF path without its extension
    std::string Image;  // in the download folder; "" when it is not there
    bool ImageIsRegular = false;
    int Disc = 0;  // read only when the plain image is missing
  };
  std::vector<TBook> found;
  std::set<std::string> seen;
  for (const auto& rmf : ARMFFiles) {
    struct stat st;
    if (::lstat(rmf.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links are never moved
    const fs::path rmfPath(rmf);
    TBook book{rmf, (rmfPath.parent_path() / rmfPath.stem()).string(), "", false, 0};
    book.Image = FindNoCase(book.Name + ".iso", st);
    if (book.Image.empty()) {
      try {
        book.Disc = ReadDiscNumber(rmf);
      } catch (const std::exception& e) {
        // One unreadable book does not hold up the books listed after it; it is named once
        // until its RMF file changes.
        seen.insert(rmf);
        if (ReportOnce(rmf, {rmf})) Log().Send("ReadDiscNumber " + rmf, e, false);
        continue;
      }
      book.Image = FindNoCase(platform::Format("%s_%d.iso", {book.Name, book.Disc}), st);
    }
    book.ImageIsRegular = !book.Image.empty() && S_ISREG(st.st_mode);
    platform::LookAtFile(rmf, nullptr, true);
    if (book.ImageIsRegular) platform::LookAtFile(book.Image, nullptr, true);
    found.push_back(std::move(book));
  }

  // The books folder's names, brought up to date when the first book needs them; the folder is
  // listed only when the worker first meets it.
  const std::string folder = BooksFolder();
  platform::TNoCaseFolder* names = nullptr;
  bool folderThere = false;
  const auto books = [&]() -> platform::TNoCaseFolder& {
    if (!names) {
      folderThere = platform::DirectoryExists(folder);
      if (!FBooks || FBooks->Folder() != folder) FBooks = std::make_unique<platform::TWatchedNoCaseFolder>(folder);
      names = &FBooks->Names();
    }
    return *names;
  };
  for (const auto& book : found) {
    if (Terminated()) return;
    seen.insert(book.RMF);
    const std::string rmfName = platform::ExtractFileName(book.RMF);
    std::string imageName, imageThere;
    if (book.Image.empty()) {
      // Not in the download folder: a move cut short may have left it in the books folder.
      const std::string stem = fs::path(book.RMF).stem().string();
      imageThere = books().Find(stem + ".iso");
      if (imageThere.empty()) imageThere = books().Find(platform::Format("%s_%d.iso", {stem, book.Disc}));
      if (imageThere.empty()) {
        // Said once while the book waits unchanged, not in every cycle.
        if (ReportOnce(book.RMF, {book.RMF})) Log().Send("Isofile not yet present for disk %d", {book.Disc});
        continue;
      }
    } else if (!book.ImageIsRegular) {
      Log().Send("Skipping %s: only regular files are moved, not links, folders or special files", {book.Image});
      continue;
    } else {
      imageName = platform::ExtractFileName(book.Image);
    }
    std::vector<std::string> files{book.RMF};
    if (!book.Image.empty()) files.insert(files.begin(), book.Image);
    std::string pending;
    if (!qzw::WaitUntilSettled(files, kExclusiveWaitMs, &pending)) {
      // Still being written: a normal wait, looked at again next cycle.
      Log().Send(TLogLevel::Debug, "Failed to get exclusive access for %s", {pending});
      continue;
    }
    try {
      const std::string rmfThere = books().Find(rmfName);
      if (!book.Image.empty()) imageThere = books().Find(imageName);
      // A name already in the books folder is the book's own file only when it holds the same
      // bytes (left there by a move cut short); anything else stays where it is, said once.
      std::string other;
      if (!rmfThere.empty() && !platform::SameFileContent(book.RMF, rmfThere)) other = rmfThere;
      else if (!book.Image.empty() && !imageThere.empty() && !platform::SameFileContent(book.Image, imageThere))
        other = imageThere;
      if (!other.empty()) {
        if (ReportOnce(book.RMF, {book.RMF, book.Image, rmfThere, imageThere}))
          Log().Send(TLogLevel::Warning,
                     "The book %s stays in the download folder: %s already lies in the books folder with other "
                     "content",
                     {book.RMF, other});
        continue;
      }
      if (!folderThere)
        throw platform::Exception(
            platform::Format("Target folder %s doesn't exists", {platform::IncludeTrailingPathDelimiter(folder)}));
      if (book.Image.empty()) {
        Log().Send("Completing a move cut short: the image of %s already lies in the books folder as %s",
                   {book.RMF, imageThere});
      } else {
        auto trace = Log().Trace(this, "Moving ISO file %s", {book.Image});
        if (!PlaceFile(book.Image, imageThere, folder, imageName, books())) {
          Log().Send("ISO file not deleted from source, terminating thread");
          Terminate();
          return;
        }
      }
      Log().Send("Moving RMF file ", Variant(book.RMF));
      if (!PlaceFile(book.RMF, rmfThere, folder, rmfName, books())) {
        Log().Send("RMF file not deleted from source, terminating thread");
        Terminate();
        return;
      }
    } catch (const std::exception& e) {
      Log().Send("Error moving file", e, false);
    }
  }
  // Forget what was said about books that are gone.
  std::erase_if(FReported, [&](const auto& entry) { return !seen.count(entry.first); });
}

bool TLegimusDownloadThread::PlaceFile(const std::string& AFrom, const std::string& AThere,
                                       const std::string& ABooksFolder, const std::string& AName,
                                       platform::TNoCaseFolder& ABooks) {
  if (!AThere.empty()) {
    // The same bytes already lie in the books folder: only the download copy is left to go.
    Log().Send("%s already lies in the books folder with the same bytes: removing its copy %s", {AThere, AFrom});
    if (::unlink(AFrom.c_str()) != 0) platform::RaiseLastOSError(errno);
  } else {
    MoveOne(AFrom, platform::JoinPath(ABooksFolder, AName));
    ABooks.Add(AName);
  }
  return !platform::PathExists(AFrom);
}

bool TLegimusDownloadThread::ReportOnce(const std::string& ABook, const std::vector<std::string>& AFiles) {
  std::string state;
  for (const auto& file : AFiles) state += file + "|" + platform::FileState(file) + "|";
  auto [entry, first] = FReported.try_emplace(ABook, state);
  if (!first && entry->second == state) return false;
  entry->second = state;
  return true;
}

void TLegimusDownloadThread::MoveOne(const std::string& AFrom, const std::string& ATo) {
  // The caller found a regular file; a rename never follows a link, and a copy to another
  // volume refuses anything but a regular file.
  platform::TMoveOptions options;
  options.SourceMustGo = true;
  options.OnCopied = [this](std::uint64_t copied, const std::string& temp) { CopyProgress(copied, temp); };
  if (const int err = platform::MoveFileNoReplace(AFrom, ATo, options)) platform::RaiseLastOSError(err);
}

void TLegimusDownloadThread::CopyProgress(std::uint64_t, const std::string&) {}

}  // namespace legimus
