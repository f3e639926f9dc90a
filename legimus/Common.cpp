#include "Common.h"

#include <atomic>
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
}

void TVarnorFolders::SetLogConfigFileName(bool value) { gLogConfigFileName = value; }

void TVarnorFolders::GetFolders() {
  std::string previousDownload, previousBooks;
  {
    std::lock_guard g(gLock);
    previousDownload = gDownloadPath;
    previousBooks = gBooksPath;
  }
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
  bool fileChanged;
  {
    std::lock_guard g(gLock);
    fileChanged = fileState != gFileState;
    gFileState = fileState;
  }
  bool named = false;
  const auto nameFile = [&] {
    if (gLogConfigFileName && !named) Log().Send("Using config file", platform::Variant(configFile));
    named = true;
  };
  if (fileChanged) nameFile();
  if (!platform::FileExists(configFile)) {
    if (fileChanged) Log().Send("Config file not found, using defaults");
    store();
    return;
  }
  qzw::Retry(kReadAttempts, kReadPauseMs, [&](int, bool& done) {
    try {
      std::string why;
      const auto config = qzw::TryReadConfigFile(&why);
      if (!config) throw platform::EFOpenError(why);
      const qzw::ISuperObject paths = config->O("Paths");
      if (paths.Contains("Books Folder")) books = paths.S("Books Folder");
      if (paths.Contains("Download Folder")) download = paths.S("Download Folder");
      done = true;
    } catch (const std::exception& e) {
      Log().Send("Load config", e, false);
    }
  });
  store();
  const bool downloadChanged = !platform::SameText(downloadPath, previousDownload);
  const bool booksChanged = !platform::SameText(booksPath, previousBooks);
  if (downloadChanged || booksChanged) nameFile();
  if (downloadChanged) Log().Send("Using download folder %s", {downloadPath});
  if (booksChanged) Log().Send("Using books folder %s", {booksPath});
}

}  // namespace legimus
