// The folder configurator's window: the Qt widgets over TMainFormLogic, which holds its behaviour.
//
// Thread-safety: main thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "MainFormLogic.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace legimus::konfig {

class TMainForm : public QDialog, public IMainFormView {
public:
  // The form runs FormCreate (and so fills the boxes) as it is created.
  explicit TMainForm(std::function<TFolders()> getFolders = FoldersInForce, QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainFormLogic& Logic() { return *FLogic; }

  // IMainFormView
  std::string Text(TFolderBox box) const override;
  void SetText(TFolderBox box, const std::string& text) override;
  void ShowError(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;
  void Close() override;

  // The controls, named as the window's parts (tests reach them here).
  QLabel* cxLabel1;
  QLabel* cxLabel2;
  QLineEdit* edDownloadFolder;
  QToolButton* btnDownloadFolder;
  QLabel* cxLabel3;
  QLineEdit* edBookFolder;
  QToolButton* btnBookFolder;
  QPushButton* btnOk;
  QPushButton* btnCancel;

protected:
  // Esc and the close box close without saving, like "Avbryt".
  void reject() override;
  // The first showing runs the logic's FormShow once the window is up.
  void showEvent(QShowEvent* event) override;

private:
  QLineEdit* Box(TFolderBox box) const;
  std::unique_ptr<TMainFormLogic> FLogic;
  bool FShown = false;
};

}  // namespace legimus::konfig
