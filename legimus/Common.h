// The two folders of the transfer tools: the download folder, where a browser leaves the book
// files fetched from the Legimus library service, and the books folder that VarnorService
// watches. TVarnorFolders::GetFolders sets both to their defaults and then takes "Download Folder"
// and "Books Folder" of "Paths" in "varnor.conf" (the framework's configuration file, read by its
// rule: a byte-order mark decides, else valid UTF-8 is UTF-8, else Windows-1252).
//
// Defaults: the account's download folder (platform::DownloadsFolder) and "C:\ZIZAvuze". The
// configured texts are kept as written (the configurator shows and saves them); DownloadFolder and
// BooksFolder give them through the drive mapping, as the local paths the worker uses. A value
// configured as an empty text stays empty.
//
// Thread-safety: the values are kept under a lock, so GetFolders and the accessors may run on any
// thread; a program has one caller of GetFolders (the worker thread, or the configurator's window).
#pragma once

#include <string>

namespace legimus {

class TVarnorFolders {
public:
  TVarnorFolders() = delete;

  // Refreshes DownloadFolder and BooksFolder; true when books may be moved with them. Raises
  // nothing. A missing file gives the defaults. A file that cannot be read is tried three times,
  // 500 ms apart; when it still cannot, the folders of the last good read stay in use, and without
  // one (none yet in this run, or the file was missing before) the result is false: the values
  // are the defaults, to be shown, and nothing may be moved. The failure is said once, as an Error
  // with the reason (the attempts' exception lines "Load config" detail it beside), and its end
  // once: "The configuration file %s can be read again".
  // Logs "Using download folder %s" / "Using books folder %s" when a folder in use changed (letter
  // case ignored), "Config file not found, using defaults" when the file is found missing (once,
  // until it appears).
  static bool GetFolders();

  // Whether GetFolders logs "Using config file" with the file's path first, when the file or a
  // folder changed since the last call (the tray client and the configurator do; the transfer
  // service does not). Off until set.
  static void SetLogConfigFileName(bool value);
};

// The current values as local paths (copies).
std::string DownloadFolder();
std::string BooksFolder();
// The current values as configured ("C:\ZIZAvuze" stays so), for showing and saving them.
std::string ConfiguredDownloadFolder();
std::string ConfiguredBooksFolder();

// Empties both, as at the end of the program; the next GetFolders compares against empty texts
// and names the file again, as the first one of a run does.
void ClearFolders();

// The books folder's default as configured text.
inline constexpr const char* kDefaultBooksFolder = "C:\\ZIZAvuze";

}  // namespace legimus
