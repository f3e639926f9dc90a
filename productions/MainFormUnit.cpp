#include "MainFormUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <exception>

#include "platformqt/Translation.h"

namespace productions {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Message texts use CR LF line ends; Qt shows a line end as LF alone.
QString DisplayText(const std::string& text) { return Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

const QDate kDayZero(1899, 12, 30);

QDate ToQDate(platform::TDateTime date) { return kDayZero.addDays(static_cast<qint64>(std::floor(date))); }
platform::TDateTime FromQDate(const QDate& date) { return static_cast<platform::TDateTime>(kDayZero.daysTo(date)); }

QDateEdit* DatePicker(QWidget* parent, int left) {
  auto* picker = new QDateEdit(parent);
  picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  picker->setCalendarPopup(true);
  picker->setGeometry(left, 24, 130, 23);
  return picker;
}

}  // namespace

void TQtDialogs::ShowMessage(QWidget* parent, IMainFormView::TMessageKind kind, const std::string& text) {
  const QString title = QApplication::applicationDisplayName();
  switch (kind) {
    case IMainFormView::TMessageKind::Error: QMessageBox::critical(parent, title, DisplayText(text)); break;
    case IMainFormView::TMessageKind::Warning: QMessageBox::warning(parent, title, DisplayText(text)); break;
    case IMainFormView::TMessageKind::Information: QMessageBox::information(parent, title, DisplayText(text)); break;
  }
}

std::string TQtDialogs::DocumentsFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

std::optional<std::string> TQtDialogs::ChooseSaveFile(QWidget* parent, const std::string& folder,
                                                      const std::string& fileName) {
  QFileDialog dialog(parent, QStringLiteral("Spara produktionsrapport"), Q(folder));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("xlsx"));
  dialog.setNameFilter(QStringLiteral("Excel-arbetsbok (*.xlsx)"));
  dialog.setSizeGripEnabled(true);
  dialog.selectFile(Q(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

bool TQtDialogs::OpenDocument(const std::string& fileName) {
  // xdg-open starts on its own and says nothing when no program takes the file: ask first.
  const QString type = QMimeDatabase().mimeTypeForFile(Q(fileName), QMimeDatabase::MatchExtension).name();
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (query.isEmpty()) return false;
  QProcess process;
  process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
      process.readAllStandardOutput().trimmed().isEmpty())
    return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(fileName)));
}

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("VarnorProductions"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kWindowTitle));
  platform::InstallSwedishTranslation();
}

TMainForm::TMainForm(const std::string& AProgramFolder, IMainFormDialogs* ADialogs, QWidget* parent)
    : QDialog(parent), FDialogs(ADialogs ? ADialogs : &FQtDialogs) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(514, 185);

  lblFrom = new QLabel(QStringLiteral("Från datum:"), this);
  lblFrom->move(24, 27);
  dtpFrom = DatePicker(this, 104);
  lblTo = new QLabel(QStringLiteral("Till datum:"), this);
  lblTo->move(256, 27);
  dtpTo = DatePicker(this, 336);
  lblFrom->setBuddy(dtpFrom);
  lblTo->setBuddy(dtpTo);
  chkOpenInExcel = new QCheckBox(QStringLiteral("Öppna filen i Excel när exporten är klar"), this);
  chkOpenInExcel->setChecked(true);
  chkOpenInExcel->setGeometry(24, 64, 313, 17);
  btnExport = new QPushButton(QStringLiteral("Exportera till Excel"), this);
  btnExport->setGeometry(24, 100, 177, 33);
  btnExport->setDefault(true);
  btnClose = new QPushButton(QStringLiteral("Stäng"), this);
  btnClose->setGeometry(215, 100, 97, 33);
  lblStatus = new QLabel(this);
  lblStatus->setGeometry(24, 152, 466, 15);
  lblStatus->setTextFormat(Qt::PlainText);

  setTabOrder(dtpFrom, dtpTo);
  setTabOrder(dtpTo, chkOpenInExcel);
  setTabOrder(chkOpenInExcel, btnExport);
  setTabOrder(btnExport, btnClose);

  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  // The cancel button: Escape closes the window as the button does.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  FLogic = std::make_unique<TMainFormLogic>(*this, AProgramFolder);
  FLogic->FormCreate();
}

TMainForm::~TMainForm() { FLogic.reset(); }

void TMainForm::btnExportClick() {
  try {
    FLogic->ExportClick();
  } catch (const std::exception& e) {
    // What the application's own error box would show.
    FDialogs->ShowMessage(this, TMessageKind::Error, e.what());
  }
}

platform::TDateTime TMainForm::FromDate() const { return FromQDate(dtpFrom->date()); }
void TMainForm::SetFromDate(platform::TDateTime date) { dtpFrom->setDate(ToQDate(date)); }
platform::TDateTime TMainForm::ToDate() const { return FromQDate(dtpTo->date()); }
void TMainForm::SetToDate(platform::TDateTime date) { dtpTo->setDate(ToQDate(date)); }
bool TMainForm::OpenInExcel() const { return chkOpenInExcel->isChecked(); }
void TMainForm::SetExportEnabled(bool enabled) { btnExport->setEnabled(enabled); }

void TMainForm::SetStatus(const std::string& text) {
  FStatusText = text;
  QString line = Q(text);
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  lblStatus->setText(lblStatus->fontMetrics().elidedText(line, Qt::ElideMiddle, lblStatus->width()));
  lblStatus->setToolTip(line);
}

void TMainForm::FocusFromDate() { dtpFrom->setFocus(); }

void TMainForm::SetWaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TMainForm::ShowMessage(TMessageKind kind, const std::string& text) { FDialogs->ShowMessage(this, kind, text); }
std::string TMainForm::DocumentsFolder() const { return FDialogs->DocumentsFolder(); }
std::optional<std::string> TMainForm::ChooseSaveFile(const std::string& folder, const std::string& fileName) {
  return FDialogs->ChooseSaveFile(this, folder, fileName);
}
bool TMainForm::OpenDocument(const std::string& fileName) { return FDialogs->OpenDocument(fileName); }

// Queued on this window, so work still waiting when it goes is dropped with it.
void TMainForm::RunOnMainThread(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace productions
