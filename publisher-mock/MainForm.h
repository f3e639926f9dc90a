// The simulator window: the Qt widgets over TMainFormLogic, which holds all of its behaviour.
//
// Thread-safety: main thread only. InstallMainThreadWakeUp makes the Qt event loop drain
// platform::MainThread whenever work is queued there, which is how the engine reaches the window.
#pragma once

#include <QWidget>
#include <memory>

#include "MainFormLogic.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace publishermock {

class TMainForm : public QWidget, public IMainFormView {
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainFormLogic& Logic() { return *FLogic; }

  // IMainFormView
  std::string Text(TEdit edit) const override;
  void SetText(TEdit edit, const std::string& text) override;
  int OutcomeIndex() const override;
  void SetOutcomeIndex(int index) override;
  bool DeletePayload() const override;
  void SetStartStopCaption(const std::string& caption) override;
  void SetFolderControlsEnabled(bool enabled) override;
  int LogLineCount() const override;
  void ClearLog() override;
  void AppendLog(const std::string& line) override;
  bool Confirm(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;

  // The controls, named as the window's parts (tests reach them here).
  QLabel* lblConfig;
  QLineEdit* edConfig;
  QPushButton* btnReadConfig;
  QLabel* lblWatch;
  QLineEdit* edWatch;
  QPushButton* btnBrowseWatch;
  QLabel* lblImage;
  QLineEdit* edImage;
  QGroupBox* rgOutcome;
  QButtonGroup* rgOutcomeItems;
  QLabel* lblQueue;
  QLineEdit* edQueue;
  QLabel* lblBurn;
  QLineEdit* edBurn;
  QCheckBox* chkDeletePayload;
  QPushButton* btnStartStop;
  QPlainTextEdit* mmLog;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  QLineEdit* Edit(TEdit edit) const;
  std::unique_ptr<TMainFormLogic> FLogic;
};

// Lets the Qt event loop run the work queued for the main thread (call once, after the
// QApplication exists and on its thread).
void InstallMainThreadWakeUp();

}  // namespace publishermock
