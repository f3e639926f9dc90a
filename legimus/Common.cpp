#include "Common.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/KnownFolders.h"
#include "platform/TextCase.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"
#include "qzw/Misc.h"

using qzw::Log;
using qzw::TLogLevel;

namespace legimus {
namespace {

constexpr int kReadAttempts = 3;
constexpr std::uint32_t kReadPauseMs = 500;

std::mutex gLock;
// As configured; the local paths are these through the drive mapping.
std::string gDownloadFolder;
std::string gBooksFolder;
std::string gDownloadPath;
std::string gBooksPath;
std::atomic<bool> gLogConfigFileName{false};
std::string gFileState;  // the configuration file's path and state when it was last read
// Where the folders in force come from: nowhere yet (nothing may be moved), the defaults of a
// missing file, or a good read of the file.
enum class TOrigin { None, Defaults, File };
TOrigin gOrigin = TOrigin::None;
bool gReadFailing = false;  // the file cannot be read, and the Error has said so
// The local paths last said to be in use ("Using ... folder"), against which a change is said.
std::string gUsedDownloadPath;
std::string gUsedBooksPath;

}  // namespace

std::string DownloadFolder() {
  std::lock_guard g(gLock);
  return gDownloadPath;
}

std::string BooksFolder() {
  std::lock_guard g(gLock);
  return gBooksPath;
}

std::string ConfiguredDownloadFolder() {
  std::lock_guard g(gLock);
  return gDownloadFolder;
}

std::string ConfiguredBooksFolder() {
  std::lock_guard g(gLock);
  return gBooksFolder;
}

void ClearFolders() {
  std::lock_guard g(gLock);
  gDownloadFolder.clear();
  gBooksFolder.clear();
  gDownloadPath.clear();
  gBooksPath.clear();
  gFileState.clear();
  gOrigin = TOrigin::None;
  gReadFailing = false;
  gUsedDownloadPath.clear();
  gUsedBooksPath.clear();
}

void TVarnorFolders::SetLogConfigFileName(bool value) { gLogConfigFileName = value; }

bool TVarnorFolders::GetFolders() {
  std::string download = platform::DownloadsFolder();
  std::string books = kDefaultBooksFolder;
  std::string downloadPath, booksPath;
  // The texts as configured, and the local paths they name.
  auto store = [&] {
    downloadPath = platform::LocalPath(download);
    booksPath = platform::LocalPath(books);
    std::lock_guard g(gLock);
    gDownloadFolder = download;
    gBooksFolder = books;
    gDownloadPath = downloadPath;
    gBooksPath = booksPath;
  };

  // The file is named, and its absence said, only when it or the folders read from it change:
  // the worker reads it every few seconds.
  const std::string configFile = qzw::ConfigFileName();
  const std::string fileState = configFile + "|" + platform::FileState(configFile);
  bool fileChanged, failing;
  TOrigin origin;
  std::string usedDownload, usedBooks;
  {
    std::lock_guard g(gLock);
    fileChanged = fileState != gFileState;
    gFileState = fileState;
    failing = gReadFailing;
    origin = gOrigin;
    usedDownload = gUsedDownloadPath;
    usedBooks = gUsedBooksPath;
  }
  bool named = false;
  const auto nameFile = [&] {
    if (gLogConfigFileName && !named) Log().Send("Using config file", platform::Variant(configFile));
    named = true;
  };
  if (fileChanged) nameFile();
  // Only a file that is not there means the defaults: a folder or a dangling link in its place,
  // or a folder that cannot be searched, is a file that cannot be read.
  struct stat st;
  if (::lstat(configFile.c_str(), &st) != 0 && errno == ENOENT) {
    if (fileChanged) Log().Send("Config file not found, using defaults");
    store();
    std::lock_guard g(gLock);
    gOrigin = TOrigin::Defaults;
    gReadFailing = false;
    gUsedDownloadPath = downloadPath;
    gUsedBooksPath = booksPath;
    return true;
  }
  std::string why;
  const bool read = qzw::Retry(kReadAttempts, kReadPauseMs, [&](int, bool& done) {
    try {
      const auto config = qzw::TryReadConfigFile(&why);
      if (!config) throw platform::EFOpenError(why);
      const qzw::ISuperObject paths = config->O("Paths");
      if (paths.Contains("Books Folder")) books = paths.S("Books Folder");
      if (paths.Contains("Download Folder")) download = paths.S("Download Folder");
      done = true;
    } catch (const std::exception& e) {
      why = e.what();
      // Detail beside the Error below, said with it; the folders stay as they were meanwhile.
      if (!failing) Log().SendErrorDetail("Load config", e);
    }
  });
  if (!read) {
    // A file that cannot be read is no reason to move books anywhere else: the folders of the
    // last good read stay in use; without one (this run has not read it yet, or it was missing),
    // nothing is moved. The configurator shows the defaults then.
    const bool keep = origin == TOrigin::File;
    if (!keep) {
      download = platform::DownloadsFolder();
      books = kDefaultBooksFolder;
      store();
    }
    if (!failing) {
      if (keep)
        Log().Send(TLogLevel::Error,
                   "The configuration file %s cannot be read (%s); the folders read before stay in use: download "
                   "folder %s, books folder %s",
                   {configFile, why, usedDownload, usedBooks});
      else
        Log().Send(TLogLevel::Error, "The configuration file %s cannot be read (%s); no book is moved until it can be read",
                   {configFile, why});
    }
    std::lock_guard g(gLock);
    gReadFailing = true;
    if (!keep) gOrigin = TOrigin::None;
    return keep;
  }
  store();
  if (failing) Log().Send("The configuration file %s can be read again", {configFile});
  {
    std::lock_guard g(gLock);
    gOrigin = TOrigin::File;
    gReadFailing = false;
    gUsedDownloadPath = downloadPath;
    gUsedBooksPath = booksPath;
  }
  const bool downloadChanged = !platform::SameText(downloadPath, usedDownload);
  const bool booksChanged = !platform::SameText(booksPath, usedBooks);
  if (downloadChanged || booksChanged) nameFile();
  if (downloadChanged) Log().Send("Using download folder %s", {downloadPath});
  if (booksChanged) Log().Send("Using books folder %s", {booksPath});
  return true;
}

}  // namespace legimus
