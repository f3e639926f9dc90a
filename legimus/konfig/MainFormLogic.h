// The folder configurator's behaviour without its widgets: the two folder boxes filled from the
// folder settings, and "OK" writing them into "Paths" of the configuration file with every other
// member kept. The window (MainForm) implements IMainFormView and calls the handlers below;
// tests drive the same handlers over a view of their own.
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <string>

namespace legimus::konfig {

// What the logic needs of the window.
class IMainFormView {
public:
  enum class TFolderBox { Download, Book };

  virtual ~IMainFormView() = default;
  virtual std::string Text(TFolderBox box) const = 0;
  virtual void SetText(TFolderBox box, const std::string& text) = 0;
  // The error message box.
  virtual void ShowError(const std::string& text) = 0;
  // Closes the window, which ends the program.
  virtual void Close() = 0;
};

// The folders in force as configured (a drive path stays one): the download folder, then the
// books folder.
struct TFolders {
  std::string DownloadFolder;
  std::string BooksFolder;
};

// The folder settings refreshed from the configuration file (TVarnorFolders::GetFolders).
TFolders FoldersInForce();

class TMainFormLogic {
public:
  // `getFolders` refreshes the folder settings and returns them (tests give their own).
  TMainFormLogic(IMainFormView& view, std::function<TFolders()> getFolders = FoldersInForce);

  // The window's handlers.
  void FormCreate() { LoadFolders(); }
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
};

// The configuration file `fileName` with "Paths" / "Download Folder" and "Books Folder" set to the
// given texts, every other member kept with its value and order (a new member goes last). The
// file is read by the framework's configuration rule (a byte-order mark decides, else valid UTF-8
// as UTF-8, else Windows-1252); a missing file starts from an empty object. It is written whole,
// indented by two blanks, with CR LF line ends, under a temporary name renamed over the file (or,
// in a folder that takes no new file, over the file itself in place when that may be written), in
// Windows-1252 without a mark, or in UTF-8 with a mark when a text does not fit Windows-1252 (or
// its Windows-1252 bytes would read back as UTF-8).
// Its folder is created when missing. Raises platform::Exception when the file cannot be read or
// is not a JSON object (in Swedish, naming the file, and the line and column where the text
// stops being JSON), EFCreateError when it cannot be written.
void WriteFoldersToConfig(const std::string& fileName, const std::string& downloadFolder, const std::string& booksFolder);

}  // namespace legimus::konfig
