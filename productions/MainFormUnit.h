// The exporter window: the Qt widgets over TMainFormLogic, which holds its behaviour. While an
// export runs, Return and Escape close nothing, wherever the focus is, and "Stäng" or the close
// box ask before the export is given up. Message
// boxes, the save dialog, the Documents folder and opening a file go through IMainFormDialogs;
// the window uses Qt's unless it is given others (tests answer them without blocking).
//
// Thread-safety: main thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "MainFormLogic.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace productions {

class IMainFormDialogs {
public:
  virtual ~IMainFormDialogs() = default;
  virtual void ShowMessage(QWidget* parent, IMainFormView::TMessageKind kind, const std::string& text) = 0;
  virtual std::string DocumentsFolder() const = 0;
  virtual std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& folder,
                                                    const std::string& fileName) = 0;
  // False when the desktop has no program for the file.
  virtual bool OpenDocument(const std::string& fileName) = 0;
  // A yes/no question with "no" as its default; true for "yes".
  virtual bool Confirm(QWidget* parent, const std::string& text) = 0;
};

// Qt's message boxes and save dialog, the XDG Documents folder and the desktop's default program
// (the one xdg-mime names for the file's type, opened through xdg-open).
class TQtDialogs : public IMainFormDialogs {
public:
  void ShowMessage(QWidget* parent, IMainFormView::TMessageKind kind, const std::string& text) override;
  std::string DocumentsFolder() const override;
  std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& folder,
                                            const std::string& fileName) override;
  bool OpenDocument(const std::string& fileName) override;
  bool Confirm(QWidget* parent, const std::string& text) override;
};

// The window's title, which is also the application's title (so the desktop shows one title).
inline constexpr const char* kWindowTitle = "Varnor - Produktioner";
// Sets the application's names and Swedish for Qt's own dialogs (the program's start).
void SetUpApplication();

class TMainForm : public QDialog, public IMainFormView {
public:
  // AProgramFolder: where the database search starts. ADialogs: nullptr for Qt's own.
  TMainForm(const std::string& AProgramFolder, IMainFormDialogs* ADialogs = nullptr, QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainFormLogic& Logic() { return *FLogic; }
  // The status line's whole text. The label shows it on up to two lines; in a text too long for
  // them the path is shortened in the middle, so the words around it (a reason) stay readable.
  const std::string& StatusText() const { return FStatusText; }

  // IMainFormView
  platform::TDateTime FromDate() const override;
  void SetFromDate(platform::TDateTime date) override;
  platform::TDateTime ToDate() const override;
  void SetToDate(platform::TDateTime date) override;
  bool OpenInExcel() const override;
  void SetExportEnabled(bool enabled) override;
  using IMainFormView::SetStatus;
  void SetStatus(const std::string& text, const std::string& path) override;
  void FocusFromDate() override;
  void FocusExport() override;
  void SetWaitCursor(bool on) override;
  void ShowMessage(TMessageKind kind, const std::string& text) override;
  std::string DocumentsFolder() const override;
  std::optional<std::string> ChooseSaveFile(const std::string& folder, const std::string& fileName) override;
  bool OpenDocument(const std::string& fileName) override;
  bool Confirm(const std::string& text) override;
  void RunOnMainThread(std::function<void()> work) override;

  QLabel* lblFrom;
  QDateEdit* dtpFrom;
  QLabel* lblTo;
  QDateEdit* dtpTo;
  QCheckBox* chkOpenInExcel;
  QPushButton* btnExport;
  QPushButton* btnClose;
  QLabel* lblStatus;

protected:
  // While an export runs, Return and Escape do nothing (a keystroke never drops running work);
  // closing asks first.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  TQtDialogs FQtDialogs;
  IMainFormDialogs* FDialogs;
  std::string FStatusText;
  std::unique_ptr<TMainFormLogic> FLogic;
};

}  // namespace productions
