/*
 * Builds the configurator dialog's widgets and layout, connects each button to a handler of
 * TMainFormLogic, and implements the IMainFormView calls that the logic makes back into the
 * widgets. The constructor creates every control first, then the logic, and runs FormCreate so the
 * boxes are filled before the size is fixed. The first showing then queues FormShow. Every way of
 * closing (OK, Avbryt, Esc, the close box) goes through the logic, which ends the dialog through
 * Close.
 */
#include "MainForm.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "platformqt/MessageText.h"

namespace legimus::konfig {
namespace {

// QString::fromStdString reads the bytes as UTF-8; Text goes back with toStdString, which also
// gives UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// A fixed-size dialog with a title bar, system menu and close button only; no minimize or maximize
// hints are given.
TMainForm::TMainForm(std::function<TFolders()> getFolders, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Varnor Legimus konfiguration"));

  cxLabel1 = new QLabel(QStringLiteral("Ange sökvägen till nedladdningsmappen. Förslaget nedan är förmodligen korrekt, "
                                       "men det kan skilja. Om du är osäker, kontakta IT eller Varnor Support för hjälp."),
                        this);
  cxLabel1->setWordWrap(true);
  cxLabel2 = new QLabel(QStringLiteral("Nedladdningsmapp"), this);
  edDownloadFolder = new QLineEdit(this);
  btnDownloadFolder = new QToolButton(this);
  btnDownloadFolder->setText(QStringLiteral("..."));
  cxLabel3 = new QLabel(QStringLiteral("Varnormapp"), this);
  edBookFolder = new QLineEdit(this);
  btnBookFolder = new QToolButton(this);
  btnBookFolder->setText(QStringLiteral("..."));
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Avbryt"), this);
  // OK is the default button, so Enter in either box presses it; Avbryt is not auto-default, so
  // focusing it does not take Enter over.
  btnOk->setDefault(true);
  btnOk->setAutoDefault(true);
  btnCancel->setAutoDefault(false);
  cxLabel2->setBuddy(edDownloadFolder);
  cxLabel3->setBuddy(edBookFolder);

  // Column 0 holds the line edits and column 1 the "..." buttons; each label spans both columns on
  // the row above its box.
  auto* folders = new QGridLayout;
  folders->addWidget(cxLabel2, 0, 0, 1, 2);
  folders->addWidget(edDownloadFolder, 1, 0);
  folders->addWidget(btnDownloadFolder, 1, 1);
  folders->addWidget(cxLabel3, 2, 0, 1, 2);
  folders->addWidget(edBookFolder, 3, 0);
  folders->addWidget(btnBookFolder, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cxLabel1);
  layout->addSpacing(8);
  layout->addLayout(folders);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  setMinimumWidth(480);
  edDownloadFolder->setMinimumWidth(400);

  // The lambdas read FLogic only when clicked, so they may be connected before FLogic is created
  // below; no click can arrive while the constructor runs.
  connect(btnOk, &QPushButton::clicked, this, [this] { FLogic->OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { FLogic->CancelClick(); });
  connect(btnDownloadFolder, &QToolButton::clicked, this, [this] { FLogic->ChooseFolderClick(TFolderBox::Download); });
  connect(btnBookFolder, &QToolButton::clicked, this, [this] { FLogic->ChooseFolderClick(TFolderBox::Book); });

  // The logic is made only now because FormCreate calls SetText on both boxes through this view,
  // so the line edits must already exist.
  FLogic = std::make_unique<TMainFormLogic>(*this, std::move(getFolders));
  FLogic->FormCreate();
  // The size is fixed at the size hint after the boxes are filled, and the window is then centred
  // in the screen's available area; rect().center() is local, so subtracting it gives the top-left
  // corner.
  adjustSize();
  setFixedSize(sizeHint());
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm() = default;

QLineEdit* TMainForm::Box(TFolderBox box) const {
  return box == TFolderBox::Download ? edDownloadFolder : edBookFolder;
}

std::string TMainForm::Text(TFolderBox box) const { return Box(box)->text().toStdString(); }

void TMainForm::SetText(TFolderBox box, const std::string& text) { Box(box)->setText(Q(text)); }

void TMainForm::ShowError(const std::string& text) { QMessageBox::critical(this, windowTitle(), platform::DisplayText(text)); }

void TMainForm::ShowWarning(const std::string& text) { QMessageBox::warning(this, windowTitle(), platform::DisplayText(text)); }

std::optional<std::string> TMainForm::ChooseFolder(const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(this, QString(), Q(start));
  // An empty result from getExistingDirectory is taken as a cancelled chooser.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

// Ends the dialog, which emits finished; main connects that to quit, so this ends the program.
void TMainForm::Close() { done(QDialog::Accepted); }

// Esc and the close box call reject; sending it to CancelClick keeps every close path inside the
// logic.
void TMainForm::reject() { FLogic->CancelClick(); }

void TMainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent comes again each time the window is shown anew, such as after being restored; FShown
  // keeps the queued FormShow to the first showing.
  if (FShown) return;
  FShown = true;
  // Queued, so the window is drawn before a message box comes up over it.
  QMetaObject::invokeMethod(this, [this] { FLogic->FormShow(); }, Qt::QueuedConnection);
}

}  // namespace legimus::konfig
