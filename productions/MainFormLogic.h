// The exporter window's behaviour without its widgets: finding and opening the production
// database read-only, the default period (the previous month), the productions query, the
// suggested file name, and the export with its checks, dialogs and status line. The window
// (MainFormUnit) implements IMainFormView; message boxes, the save dialog and opening a file
// with the desktop's program go through that view, so tests answer them without a screen.
//
// The export walks the rows on a worker thread of its own, in one read of the database, so the
// window stays responsive (with the busy cursor) and the workbook holds the rows the period had
// when the walk began. The service keeps the database in write-ahead-log mode, where that read
// never makes the service's writes wait.
//
// Thread-safety: main thread only; the worker uses the connection only while it runs and hands
// its end back through IMainFormView::RunOnMainThread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"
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
  // The status line; `path`, when the text holds it, is what may be shortened for the text to
  // fit.
  virtual void SetStatus(const std::string& text, const std::string& path) = 0;
  void SetStatus(const std::string& text) { SetStatus(text, ""); }
  virtual void FocusFromDate() = 0;
  virtual void FocusExport() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // A message box with an OK button.
  virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
  // The user's Documents folder.
  virtual std::string DocumentsFolder() const = 0;
  // The save dialog, opened in `folder` with `fileName`; the chosen path, or nothing on cancel.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& folder, const std::string& fileName) = 0;
  // Opens the file with the desktop's default program for it; false when there is none.
  virtual bool OpenDocument(const std::string& fileName) = 0;
  // A yes/no question, "no" first; true for "yes".
  virtual bool Confirm(const std::string& text) = 0;
  // Runs the work on the main thread once control returns to its event loop (from any thread);
  // work still queued when the window goes is dropped.
  virtual void RunOnMainThread(std::function<void()> work) = 0;
};

// The database's place under a folder searched.
inline constexpr const char* kDatabaseSubPath = "Library/varnor.sqlite";

// Where the database is looked for: its place in the program folder and in each of the (at
// most) four folders above it, nearest first.
std::vector<std::string> DatabaseCandidates(const std::string& AProgramFolder);
// The database file in the program folder or one of the four folders above it; when there is
// none, the path it would have in the program folder.
std::string FindDatabase(const std::string& AProgramFolder);

// The database cannot be used: the whole message (for the error box) and a short one for the
// status line, with the path in it that may be shortened there.
class EDatabaseUnusable : public platform::Exception {
public:
  EDatabaseUnusable(const std::string& AMessage, std::string AStatus, std::string APath)
      : platform::Exception(AMessage), FStatus(std::move(AStatus)), FPath(std::move(APath)) {}
  const char* ClassName() const noexcept override { return "EDatabaseUnusable"; }
  [[noreturn]] void Raise() const override { throw *this; }
  const std::string& Status() const { return FStatus; }
  const std::string& Path() const { return FPath; }

private:
  std::string FStatus;
  std::string FPath;
};

// A failure to write the workbook: the whole message (for the error box: what failed, on which
// file or folder, why, and where the folder refuses, what the user can do) and the short one for
// the status line (what failed, on which file or folder, and why), with the path in it that may be
// shortened there.
struct TWriteFailure {
  std::string Message;
  std::string Status;
  std::string Path;
};
// The failure to write the workbook AFileName, in Swedish; nothing for an error that is no file
// system's.
std::optional<TWriteFailure> WriteFailure(const std::string& AFileName, const std::exception& AError);
// "Produktioner yyyy-mm-dd - yyyy-mm-dd.xlsx".
std::string DefaultFileName(platform::TDateTime AFrom, platform::TDateTime ATo);
// The chosen name with ".xlsx" appended unless it ends in it already (in any letter case).
std::string WithXlsxExtension(const std::string& AFileName);
// The first and last day of the month before the one of ADay.
void PreviousMonth(platform::TDateTime ADay, platform::TDateTime& AFirst, platform::TDateTime& ALast);

// The productions of a period with their books' data, in production order.
extern const char* const kProductionsSql;
// One row (1) when the period has a production, else 0; quick, as it needs no order.
extern const char* const kAnyProductionSql;

class TMainFormLogic {
public:
  TMainFormLogic(IMainFormView& AView, std::string AProgramFolder);
  ~TMainFormLogic();
  TMainFormLogic(const TMainFormLogic&) = delete;
  TMainFormLogic& operator=(const TMainFormLogic&) = delete;

  void FormCreate();
  // Stops an export still running (its workbook is not written) and closes the database.
  void FormDestroy();
  // The window is asked to close: while an export runs, only when the user confirms it, and the
  // export is then stopped without a workbook. True when the window may close.
  bool CloseQuery();
  // The checks, the save dialog, then the export started on its worker: the busy cursor is on
  // and the export button off until it ends, when the focus goes back to the button. A failure,
  // of the checks' query or of the export itself, is shown in an error box and in the status
  // line.
  void ExportClick();
  bool Exporting() const { return FExport.joinable(); }
  // Runs on the export's worker before it reads the rows (tests hold an export running with it).
  void SetBeforeExportWalk(std::function<void()> AHook) { FBeforeExportWalk = std::move(AHook); }
  // Runs on the export's worker once the rows are written, just before the workbook is put in
  // place (tests hold an export there, after its rows were read).
  void SetBeforeExportPlacing(std::function<void()> AHook) { FBeforeExportPlacing = std::move(AHook); }
  // The running export has been told to stop (any thread).
  bool StopRequested() const { return FStopping; }

  // Finds the database and opens it read-only, reading its schema; raises a message for the
  // user when it is not found or cannot be read. A database that stands alone in a folder the
  // user may not write (no log index beside it, so no process has it open) is read as it stands.
  void OpenDatabase();
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // Whether the database is read as a file that stands alone (see OpenDatabase).
  bool ReadAsStandingAlone() const { return FImmutable; }

private:
  void StartExport();
  // Stops a running export (its workbook is not written) and waits for its worker.
  void StopExport();
  // The database cannot be read: its connection closed, the export button off, and the message
  // in the status line (shortened where the error has a short form) and an error box.
  void DatabaseUnusable(const std::exception& AError);
  // On the main thread, once the worker has ended: the cursor, the focus, the status line, the
  // workbook opened, or the error shown.
  void ExportDone(int ARows, const std::string& AFileName, const TWriteFailure& AError);
  // The error box and the status line of a failed export: AError.Message in the box, the status
  // line saying that the export failed with AError.Status (else the message) and the path in it.
  void ExportFailed(const TWriteFailure& AError);

  IMainFormView& FView;
  std::string FProgramFolder;
  std::string FDatabaseFileName;
  std::unique_ptr<platform::TSqliteConnection> FConnection;
  bool FImmutable = false;  // opened as a file no one changes (no log index could be made beside it)
  std::thread FExport;
  std::atomic<bool> FStopping{false};  // the running export is to end without a workbook
  std::function<void()> FBeforeExportWalk;
  std::function<void()> FBeforeExportPlacing;
};

}  // namespace productions
