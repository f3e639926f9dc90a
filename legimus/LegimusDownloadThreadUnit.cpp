#include "LegimusDownloadThreadUnit.h"

#include <sys/stat.h>

#include <filesystem>

#include "Common.h"
#include "platform/Exception.h"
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

// A regular file itself: not a link, a folder or a special file.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    TVarnorFolders::GetFolders();
    const std::string download = DownloadFolder();
    if (platform::IsBlank(download) || !platform::DirectoryExists(download)) {
      Log().Send(TLogLevel::Warning, "Download folder [%s] is unassigned or doesn't exists. Skipping out", {download});
      return;
    }
    const std::string books = BooksFolder();
    if (platform::IsBlank(books)) {
      // An empty setting would make every target a file in the root folder.
      Log().Send(TLogLevel::Warning,
                 "Books folder is unassigned: no book is moved until \"Books Folder\" of \"Paths\" names the folder "
                 "that VarnorService watches");
      return;
    }
    if (books != FSweptFolder) {
      RemoveLeftovers(books);
      FSweptFolder = books;
    }
    ProcessFiles(qzw::TQZWTPathHelper::Files(
        download, "*.rmf", false,
        [](const std::string& folder, const qzw::TDirectoryEntry& entry) {
          return IsRegularFile(platform::JoinPath(folder, entry.Name));
        }));
  } catch (...) {
    Log().Send("Failed to check for new files", std::current_exception(), false);
  }
}

void TLegimusDownloadThread::RemoveLeftovers(const std::string& ABooksFolder) {
  // Only files no process holds open: a move of another transfer tool on this books folder may be
  // writing its temporary file right now.
  for (const char* extension : {".iso", ".rmf"})
    for (const auto& path : platform::RemoveTemporaryFiles(ABooksFolder, extension, true))
      Log().Send("Removed a temporary file left by an earlier run", Variant(path));
}

void TLegimusDownloadThread::ProcessFiles(const std::vector<std::string>& ARMFFiles) {
  for (const auto& rmf : ARMFFiles) {
    if (Terminated()) return;
    const fs::path rmfPath(rmf);
    const std::string name = (rmfPath.parent_path() / rmfPath.stem()).string();
    std::string image = platform::FindFileNoCase(name + ".iso");
    if (!platform::PathExists(image)) {
      int disc = 0;
      try {
        disc = ReadDiscNumber(rmf);
      } catch (const std::exception& e) {
        // One unreadable book does not hold up the books listed after it.
        Log().Send("ReadDiscNumber " + rmf, e, false);
        continue;
      }
      image = platform::FindFileNoCase(platform::Format("%s_%d.iso", {name, disc}));
      if (!platform::PathExists(image)) {
        Log().Send("Isofile not yet present for disk %d", {disc});
        continue;
      }
    }
    if (!IsRegularFile(image)) {
      Log().Send("Skipping %s: only regular files are moved, not links, folders or special files", {image});
      continue;
    }
    if (!qzw::WaitForFile(image, true, kExclusiveWaitMs)) {
      Log().Send(TLogLevel::Warning, "Failed to get exclusive access for %s", {image});
      continue;
    }
    try {
      const std::string books = BooksFolder();
      const std::string rmfTarget = platform::JoinPath(books, platform::ExtractFileName(rmf));
      const std::string imageTarget = platform::JoinPath(books, platform::ExtractFileName(image));
      if (platform::PathExists(platform::FindFileNoCase(rmfTarget)))
        throw platform::Exception("RMF file already exists in destination: " + rmfTarget);
      if (platform::PathExists(platform::FindFileNoCase(imageTarget)))
        throw platform::Exception("ISO file already exists in destination: " + imageTarget);
      if (!platform::DirectoryExists(platform::ExtractFileDir(rmfTarget)))
        throw platform::Exception(
            platform::Format("Target folder %s doesn't exists", {platform::IncludeTrailingPathDelimiter(books)}));
      {
        auto trace = Log().Trace(this, "Moving ISO file %s", {image});
        MoveOne(image, imageTarget);
      }
      if (platform::PathExists(image)) {
        Log().Send("ISO file not deleted from source, terminating thread");
        Terminate();
        return;
      }
      Log().Send("Moving RMF file ", Variant(rmf));
      MoveOne(rmf, rmfTarget);
      if (platform::PathExists(rmf)) {
        Log().Send("RMF file not deleted from source, terminating thread");
        Terminate();
        return;
      }
    } catch (const std::exception& e) {
      Log().Send("Error moving file", e, false);
    }
  }
}

void TLegimusDownloadThread::MoveOne(const std::string& AFrom, const std::string& ATo) {
  if (!IsRegularFile(AFrom))
    throw platform::Exception("Only regular files are moved, not links, folders or special files: " + AFrom);
  platform::TMoveOptions options;
  options.SourceMustGo = true;
  options.OnCopied = [this](std::uint64_t copied, const std::string& temp) { CopyProgress(copied, temp); };
  if (const int err = platform::MoveFileNoReplace(AFrom, ATo, options)) platform::RaiseLastOSError(err);
}

void TLegimusDownloadThread::CopyProgress(std::uint64_t, const std::string&) {}

}  // namespace legimus
