/*
 * Builds the simulator window's controls and layout, wires its three buttons to the matching
 * TMainFormLogic handlers and only then creates that logic, whose FormCreate fills the boxes. Each
 * IMainFormView method here maps one request of the logic onto one widget or one standard Qt
 * dialog. Closing the window and destroying it both stop a running engine through the logic, and
 * InstallMainThreadWakeUp ties platform::MainThread to the Qt event loop.
 */
#include "MainForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

#include "platform/MainThreadQueue.h"
#include "platformqt/MessageText.h"

namespace publishermock {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Rimage NetPublisher - Simulator"));
  setMinimumSize(600, 420);

  lblConfig = new QLabel(QStringLiteral("Config-fil (JSON)"), this);
  edConfig = new QLineEdit(this);
  btnReadConfig = new QPushButton(QStringLiteral("Läs config"), this);
  lblWatch = new QLabel(QStringLiteral("Bevakningsmapp"), this);
  edWatch = new QLineEdit(this);
  btnBrowseWatch = new QPushButton(QStringLiteral("Bläddra..."), this);
  lblImage = new QLabel(QStringLiteral("Imagemapp"), this);
  edImage = new QLineEdit(this);

  rgOutcome = new QGroupBox(QStringLiteral(" Utfall "), this);
  rgOutcomeItems = new QButtonGroup(this);
  auto* outcomeLayout = new QVBoxLayout(rgOutcome);
  // Button ids run 0 to 4 in item order; CollectSettings takes the checked id as a TMockOutcome
  // between moSuccess and moRandom, so this order must follow that enum's order.
  int number = 0;
  for (const char* item : {"Klar (.DON)", "Fel (.ERR)", "Burn-timeout (lämna .INP)", "Kö-timeout (lämna .QRJ)", "Slumpa"}) {
    auto* button = new QRadioButton(QString::fromUtf8(item), rgOutcome);
    rgOutcomeItems->addButton(button, number++);
    outcomeLayout->addWidget(button);
  }

  lblQueue = new QLabel(QStringLiteral("Kötid (s)"), this);
  edQueue = new QLineEdit(this);
  lblBurn = new QLabel(QStringLiteral("Bränntid (s)"), this);
  edBurn = new QLineEdit(this);
  chkDeletePayload = new QCheckBox(QStringLiteral("Ta bort .iso/.btw/.txt vid klar (som riktig Rimage)"), this);
  btnStartStop = new QPushButton(QStringLiteral("Starta"), this);

  mmLog = new QPlainTextEdit(this);
  mmLog->setReadOnly(true);
  mmLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* grid = new QGridLayout();
  grid->addWidget(lblConfig, 0, 0);
  grid->addWidget(edConfig, 0, 1);
  grid->addWidget(btnReadConfig, 0, 2);
  grid->addWidget(lblWatch, 1, 0);
  grid->addWidget(edWatch, 1, 1);
  grid->addWidget(btnBrowseWatch, 1, 2);
  grid->addWidget(lblImage, 2, 0);
  grid->addWidget(edImage, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* times = new QGridLayout();
  times->addWidget(lblQueue, 0, 0);
  times->addWidget(edQueue, 0, 1);
  times->addWidget(lblBurn, 1, 0);
  times->addWidget(edBurn, 1, 1);
  times->addWidget(chkDeletePayload, 2, 0, 1, 2);
  times->addWidget(btnStartStop, 3, 0, 1, 2, Qt::AlignLeft);
  times->setRowStretch(4, 1);

  auto* middle = new QHBoxLayout();
  middle->addWidget(rgOutcome);
  middle->addLayout(times, 1);

  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addLayout(middle);
  main->addWidget(mmLog, 1);

  // These handlers dereference FLogic, which is set only at the constructor's end; clicks arrive
  // through the event loop, which cannot run before the constructor returns.
  connect(btnReadConfig, &QPushButton::clicked, this, [this] { FLogic->ReadConfigClick(); });
  connect(btnBrowseWatch, &QPushButton::clicked, this, [this] { FLogic->BrowseWatchClick(); });
  connect(btnStartStop, &QPushButton::clicked, this, [this] { FLogic->StartStopClick(); });

  resize(720, 560);
  // Centres the window on the primary screen's free area; with no primary screen it keeps Qt's own
  // placement.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  // The logic comes last because FormCreate writes into the edit boxes and the log, which must
  // exist by then.
  FLogic = std::make_unique<TMainFormLogic>(*this);
  FLogic->FormCreate();
}

TMainForm::~TMainForm() {
  // The engine is stopped while the controls still exist.
  FLogic.reset();
}

// Stops a running engine before the base handler lets the window close.
void TMainForm::closeEvent(QCloseEvent* event) {
  FLogic->FormClose();
  QWidget::closeEvent(event);
}

QLineEdit* TMainForm::Edit(TEdit edit) const {
  switch (edit) {
    case TEdit::Config: return edConfig;
    case TEdit::Watch: return edWatch;
    case TEdit::Image: return edImage;
    case TEdit::Queue: return edQueue;
    case TEdit::Burn: return edBurn;
  }
  return edConfig;
}

std::string TMainForm::Text(TEdit edit) const { return Edit(edit)->text().toStdString(); }
void TMainForm::SetText(TEdit edit, const std::string& text) { Edit(edit)->setText(Q(text)); }

// Qt gives -1 when no button is checked, matching IMainFormView's rule; CollectSettings then uses
// moSuccess.
int TMainForm::OutcomeIndex() const { return rgOutcomeItems->checkedId(); }
void TMainForm::SetOutcomeIndex(int index) {
  // An index with no button, such as -1 or 5, leaves the current choice as it is.
  if (QAbstractButton* button = rgOutcomeItems->button(index)) button->setChecked(true);
}
bool TMainForm::DeletePayload() const { return chkDeletePayload->isChecked(); }

void TMainForm::SetStartStopCaption(const std::string& caption) { btnStartStop->setText(Q(caption)); }
// Only the configuration and job folder controls are switched; the image folder, times, outcome
// and payload box stay editable, since the engine asks for the settings again on each pass.
void TMainForm::SetFolderControlsEnabled(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(edConfig), static_cast<QWidget*>(btnReadConfig),
                     static_cast<QWidget*>(edWatch), static_cast<QWidget*>(btnBrowseWatch)})
    w->setEnabled(enabled);
}

// An empty document still has one block, so emptiness is checked first: an empty log counts 0
// lines, not 1.
int TMainForm::LogLineCount() const { return mmLog->document()->isEmpty() ? 0 : mmLog->document()->blockCount(); }
void TMainForm::ClearLog() { mmLog->clear(); }
void TMainForm::AppendLog(const std::string& line) { mmLog->appendPlainText(Q(line)); }

bool TMainForm::Confirm(const std::string& text) {
  return QMessageBox::question(this, QString(), platform::DisplayText(text), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void TMainForm::ShowError(const std::string& text) { QMessageBox::critical(this, QString(), platform::DisplayText(text)); }

std::optional<std::string> TMainForm::ChooseFolder(const std::string& title, const std::string& start) {
  // Qt returns an empty string when the dialog is cancelled, which becomes nullopt here.
  const QString chosen = QFileDialog::getExistingDirectory(this, Q(title), Q(start), QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void InstallMainThreadWakeUp() {
  // The wake-up posts a queued call to the application object, so Drain runs on the event loop's
  // thread whichever thread queued the work; the application must already exist.
  platform::MainThread::SetMainThread();
  QObject* app = QCoreApplication::instance();
  platform::MainThread::SetWakeUp([app] {
    QMetaObject::invokeMethod(app, [] { platform::MainThread::Drain(); }, Qt::QueuedConnection);
  });
}

}  // namespace publishermock
