// The folder configurator's behaviour without its widgets: the two folder boxes filled from the
// folder settings (with a word when the configuration file could not be read, so the boxes show
// the defaults), the folder chooser, which writes a folder inside a drive's folder back as its
// drive path, and "OK" writing the boxes into "Paths" of the configuration file with every
// other member kept. The window (MainForm) implements IMainFormView and calls the handlers
// below; tests drive the same handlers over a view of their own.
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Exception.h"

namespace legimus::konfig {

// What the logic needs of the window.
class IMainFormView {
public:
  enum class TFolderBox { Download, Book };

  virtual ~IMainFormView() = default;
  virtual std::string Text(TFolderBox box) const = 0;
  virtual void SetText(TFolderBox box, const std::string& text) = 0;
  // The error and the warning message box.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowWarning(const std::string& text) = 0;
  // The folder chooser, opened at `start` (a local path); the chosen folder as a local path, or
  // nothing when the user cancels.
  virtual std::optional<std::string> ChooseFolder(const std::string& start) = 0;
  // Closes the window, which ends the program.
  virtual void Close() = 0;
};

// The folders in force as configured (a drive path stays one): the download folder, then the
// books folder; and, when the configuration file exists but could not be read (so the folders
// are the defaults), why, in Swedish.
struct TFolders {
  std::string DownloadFolder;
  std::string BooksFolder;
  std::string ReadProblem;
};

// The folder settings refreshed from the configuration file (TVarnorFolders::GetFolders), with
// ConfigReadProblem of the file.
TFolders FoldersInForce();

class TMainFormLogic {
public:
  // `getFolders` refreshes the folder settings and returns them (tests give their own).
  TMainFormLogic(IMainFormView& view, std::function<TFolders()> getFolders = FoldersInForce);

  // The window's handlers.
  void FormCreate() { LoadFolders(); }
  // The window is on the screen: a configuration file that could not be read is said now, as
  // the boxes show the defaults and not the file's folders.
  void FormShow();
  // "..." beside a box: the chooser opens where the box's folder lies on this machine, and the
  // choice goes into the box, as its drive path when it lies inside a drive's folder.
  void ChooseFolderClick(IMainFormView::TFolderBox box);
  // Saves and closes; an error is shown and the window stays open.
  void OkClick();
  void CancelClick() { FView.Close(); }

  void LoadFolders();
  // Writes the two boxes' texts, exactly as shown, into the configuration file. Raises on a file
  // that cannot be parsed (nothing written), a folder that cannot be created or a file that
  // cannot be written.
  void SaveFolders();

private:
  IMainFormView& FView;
  std::function<TFolders()> FGetFolders;
  std::string FReadProblem;
};

// The second line of the word said when the window opens over a file that could not be read.
inline constexpr const char* kDefaultsShown = "Mapparna nedan är standardvärdena, inte de som står i filen.";

// The configuration file `fileName` with "Paths" / "Download Folder" and "Books Folder" set to the
// given texts, every other member kept with its value and order (a new member goes last). The
// file is read by the framework's configuration rule (a byte-order mark decides, else valid UTF-8
// as UTF-8, else Windows-1252); a missing file starts from an empty object. It is written whole,
// indented by two blanks, with CR LF line ends, under a temporary name renamed over the file (or,
// in a folder that takes no new file, over the file itself in place when that may be written), in
// Windows-1252 without a mark, or in UTF-8 with a mark when a text does not fit Windows-1252 (or
// its Windows-1252 bytes would read back as UTF-8).
// Its folder is created when missing. Every failure is said in Swedish and names the file:
// platform::Exception when the file is not a JSON object (with the line and column where the
// text stops being JSON), EFOpenError when it cannot be read, EFCreateError when it or its
// folder cannot be written (each with the system's reason).
void WriteFoldersToConfig(const std::string& fileName, const std::string& downloadFolder, const std::string& booksFolder);

// Why the configuration file `fileName` cannot be read as a JSON object, in the words
// WriteFoldersToConfig raises; "" when it can or does not exist.
std::string ConfigReadProblem(const std::string& fileName);

// The system's reason for an error code (errno), in Swedish, as a message goes on after a colon.
using platform::SystemReason;

}  // namespace legimus::konfig
