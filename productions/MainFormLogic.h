// The exporter window's behaviour without its widgets: finding and opening the production
// database read-only, the default period (the previous month), the productions query, the
// suggested file name, and the export with its checks, dialogs and status line. The window
// (MainFormUnit) implements IMainFormView; message boxes, the save dialog and opening a file
// with the desktop's program go through that view, so tests answer them without a screen.
//
// Thread-safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Sqlite.h"

namespace productions {

class IMainFormView {
public:
  enum class TMessageKind { Error, Warning, Information };

  virtual ~IMainFormView() = default;
  virtual platform::TDateTime FromDate() const = 0;
  virtual void SetFromDate(platform::TDateTime date) = 0;
  virtual platform::TDateTime ToDate() const = 0;
  virtual void SetToDate(platform::TDateTime date) = 0;
  virtual bool OpenInExcel() const = 0;
  virtual void SetExportEnabled(bool enabled) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void FocusFromDate() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // A message box with an OK button.
  virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
  // The user's Documents folder.
  virtual std::string DocumentsFolder() const = 0;
  // The save dialog, opened in `folder` with `fileName`; the chosen path, or nothing on cancel.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& folder, const std::string& fileName) = 0;
  // Opens the file with the desktop's default program for it.
  virtual void OpenDocument(const std::string& fileName) = 0;
};

// The database's place under a folder searched.
inline constexpr const char* kDatabaseSubPath = "Library/varnor.sqlite";

// The database file in the program folder or one of the four folders above it; when there is
// none, the path it would have in the program folder.
std::string FindDatabase(const std::string& AProgramFolder);
// "Produktioner yyyy-mm-dd - yyyy-mm-dd.xlsx".
std::string DefaultFileName(platform::TDateTime AFrom, platform::TDateTime ATo);
// The chosen name with ".xlsx" appended unless it ends in it already (in any letter case).
std::string WithXlsxExtension(const std::string& AFileName);
// The first and last day of the month before the one of ADay.
void PreviousMonth(platform::TDateTime ADay, platform::TDateTime& AFirst, platform::TDateTime& ALast);

// The productions of a period with their books' data, in production order.
extern const char* const kProductionsSql;

class TMainFormLogic {
public:
  TMainFormLogic(IMainFormView& AView, std::string AProgramFolder);
  ~TMainFormLogic();
  TMainFormLogic(const TMainFormLogic&) = delete;
  TMainFormLogic& operator=(const TMainFormLogic&) = delete;

  void FormCreate();
  void FormDestroy();
  // Raises what the query or the export raises (the window shows it), after restoring the cursor.
  void ExportClick();

  void OpenDatabase();
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }

private:
  IMainFormView& FView;
  std::string FProgramFolder;
  std::string FDatabaseFileName;
  std::unique_ptr<platform::TSqliteConnection> FConnection;
};

}  // namespace productions
