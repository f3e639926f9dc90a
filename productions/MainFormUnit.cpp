/*
 * Builds the exporter window in Qt and answers TMainFormLogic's calls through IMainFormView. Dates
 * pass between the pickers and TDateTime as whole days from a fixed day zero. The status label
 * fits long text by shortening the path inside it. Message boxes, the save dialog, the Documents
 * folder and opening a file are handed to an IMainFormDialogs, which is TQtDialogs unless the
 * constructor is given another. The constructor lays out every widget before it creates the logic
 * and calls FormCreate, and while the logic reports an export running, Return, Enter and Escape
 * are swallowed and closing goes through CloseQuery.
 */
#include "MainFormUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "platformqt/MessageText.h"
#include "platformqt/Translation.h"

namespace productions {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Day zero of the TDateTime day count as these two conversions read it: a value of 2.25 floors to
// 2, giving 1900-01-01.
const QDate kDayZero(1899, 12, 30);

// The floor drops the time of day, and it takes a negative value such as -0.5 to the day before
// day zero, not to day zero.
QDate ToQDate(platform::TDateTime date) { return kDayZero.addDays(static_cast<qint64>(std::floor(date))); }
// Yields a whole number, so dates read from the pickers never carry a time of day.
platform::TDateTime FromQDate(const QDate& date) { return static_cast<platform::TDateTime>(kDayZero.daysTo(date)); }

QDateEdit* DatePicker(QWidget* parent, int left) {
  auto* picker = new QDateEdit(parent);
  picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  picker->setCalendarPopup(true);
  picker->setGeometry(left, 24, 130, 23);
  return picker;
}

// Whether the text, wrapped at word ends, fits in `lines` lines of `width` pixels.
bool Fits(const QFontMetrics& metrics, const QString& text, int width, int lines) {
  // The allowed height is measured on lines - 1 newlines and an "X" (for two lines, "\nX"), so the
  // limit is exactly what this font needs for that many lines.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
  // The huge height keeps the layout from clipping, so the measured height is the wrapped text's
  // true height.
  const QRect bounds(0, 0, width, 1 << 20);
  const int height = metrics.boundingRect(bounds, flags, QString(lines - 1, QLatin1Char('\n')) + QLatin1Char('X')).height();
  const QRect needed = metrics.boundingRect(bounds, flags, text);
  // Width is checked too, because a word that cannot be broken, such as a long path, runs past the
  // width instead of wrapping.
  return needed.width() <= width && needed.height() <= height;
}

// The text as it fits in `lines` lines of `width` pixels: when it does not, the path within it
// is shortened in the middle, as little as will do, so the words around it (a reason after it)
// stay whole. Should even that not do, the text on one line, shortened in the middle.
QString FittedText(const QString& text, const QString& path, const QFontMetrics& metrics, int width, int lines) {
  if (Fits(metrics, text, width, lines)) return text;
  // An empty path, or one that does not appear in the text, goes straight to the one-line
  // fallback.
  const int at = path.isEmpty() ? -1 : text.indexOf(path);
  if (at >= 0) {
    const auto with = [&](int pathWidth) {
      return QString(text).replace(at, path.size(), metrics.elidedText(path, Qt::ElideMiddle, pathWidth));
    };
    // The widest shortening that fits, found by halving; the ellipsis alone is the least.
    int low = metrics.horizontalAdvance(QChar(0x2026)), high = metrics.horizontalAdvance(path);
    // If even the ellipsis alone does not fit, no shortening of the path can help.
    if (Fits(metrics, with(low), width, lines)) {
      while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (Fits(metrics, with(mid), width, lines))
          low = mid;
        else
          high = mid - 1;
      }
      return with(low);
    }
  }
  QString line = text;
  // elidedText measures a single line, so the newlines are turned into spaces first.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics.elidedText(line, Qt::ElideMiddle, width);
}

}  // namespace

void TQtDialogs::ShowMessage(QWidget* parent, IMainFormView::TMessageKind kind, const std::string& text) {
  const QString title = QApplication::applicationDisplayName();
  switch (kind) {
    case IMainFormView::TMessageKind::Error: QMessageBox::critical(parent, title, platform::DisplayText(text)); break;
    case IMainFormView::TMessageKind::Warning: QMessageBox::warning(parent, title, platform::DisplayText(text)); break;
    case IMainFormView::TMessageKind::Information: QMessageBox::information(parent, title, platform::DisplayText(text)); break;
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
  // The dialog appends "xlsx" to a typed name that has no suffix.
  dialog.setDefaultSuffix(QStringLiteral("xlsx"));
  dialog.setNameFilter(QStringLiteral("Excel-arbetsbok (*.xlsx)"));
  dialog.setSizeGripEnabled(true);
  dialog.selectFile(Q(fileName));
  // A cancelled dialog, or one that returns no file, gives nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

bool TQtDialogs::OpenDocument(const std::string& fileName) {
  // xdg-open starts on its own and says nothing when no program takes the file: ask first.
  const QString type = QMimeDatabase().mimeTypeForFile(Q(fileName), QMimeDatabase::MatchExtension).name();
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  // Without xdg-mime there is no way to know whether a program would take the file, so the answer
  // is false.
  if (query.isEmpty()) return false;
  QProcess process;
  process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
  // Waits at most 10 s. A timeout, a crash, a non-zero exit or empty output (no default program)
  // all count as no program.
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
      process.readAllStandardOutput().trimmed().isEmpty())
    return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(fileName)));
}

bool TQtDialogs::Confirm(QWidget* parent, const std::string& text) {
  // "No" is the default button, so pressing Return without reading declines.
  return QMessageBox::question(parent, QApplication::applicationDisplayName(), platform::DisplayText(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("VarnorProductions"));
  // Message boxes take this name as their title, so they match the window.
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
  // The status line: two lines, so a path and the reason after it both find room.
  lblStatus = new QLabel(this);
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setWordWrap(true);
  const int statusHeight = 2 * lblStatus->fontMetrics().lineSpacing();
  // The label is two line spacings tall. Its top is 152 unless that leaves under 8 px below it:
  // with a spacing of 15 the height is 30, and the top becomes 185 - 8 - 30 = 147.
  lblStatus->setGeometry(24, std::min(152, 185 - 8 - statusHeight), 466, statusHeight);

  setTabOrder(dtpFrom, dtpTo);
  setTabOrder(dtpTo, chkOpenInExcel);
  setTabOrder(chkOpenInExcel, btnExport);
  setTabOrder(btnExport, btnClose);

  // FLogic is read at click time; it is set further down, before any click can arrive.
  connect(btnExport, &QPushButton::clicked, this, [this] { FLogic->ExportClick(); });
  // The cancel button: Escape closes the window as the button does, except while an export runs.
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  // The filter is needed because a focused push button handles Return itself, before the window's
  // keyPressEvent sees it.
  btnClose->installEventFilter(this);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  // The logic comes last because FormCreate sets dates and status through the widgets built above.
  FLogic = std::make_unique<TMainFormLogic>(*this, AProgramFolder);
  FLogic->FormCreate();
}

// Resetting here destroys the logic while the dialogs, the status text and the child widgets it
// may still call all exist.
TMainForm::~TMainForm() { FLogic.reset(); }

platform::TDateTime TMainForm::FromDate() const { return FromQDate(dtpFrom->date()); }
void TMainForm::SetFromDate(platform::TDateTime date) { dtpFrom->setDate(ToQDate(date)); }
platform::TDateTime TMainForm::ToDate() const { return FromQDate(dtpTo->date()); }
void TMainForm::SetToDate(platform::TDateTime date) { dtpTo->setDate(ToQDate(date)); }
bool TMainForm::OpenInExcel() const { return chkOpenInExcel->isChecked(); }
void TMainForm::SetExportEnabled(bool enabled) { btnExport->setEnabled(enabled); }

void TMainForm::SetStatus(const std::string& text, const std::string& path) {
  // The full text is kept for StatusText and the tooltip; the label may show a shortened form.
  FStatusText = text;
  const QString shown = platform::DisplayText(text);
  lblStatus->setText(FittedText(shown, Q(path), lblStatus->fontMetrics(), lblStatus->contentsRect().width(), 2));
  lblStatus->setToolTip(shown);
}

void TMainForm::FocusFromDate() { dtpFrom->setFocus(); }

void TMainForm::FocusExport() {
  // The window is brought forward first, so the focus reaches the button even when another window
  // is active.
  raise();
  activateWindow();
  btnExport->setFocus();
}

namespace {

bool ClosingKey(const QEvent* event) {
  // Only key presses are tested; releases always pass through.
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Outside an export, QDialog handles these keys: Escape rejects the dialog and Return presses
  // the default button.
  if (FLogic && FLogic->Exporting() && ClosingKey(event)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // "Stäng" takes the focus when the export button is turned off: Return there closes nothing.
  if (watched == btnClose && FLogic && FLogic->Exporting() && ClosingKey(event)) return true;
  return QDialog::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // When CloseQuery returns false, the ignored event leaves the window open and the export
  // running.
  if (FLogic && !FLogic->CloseQuery()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TMainForm::SetWaitCursor(bool on) {
  // Qt stacks override cursors, so each call with on needs exactly one matching call with off.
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
bool TMainForm::Confirm(const std::string& text) { return FDialogs->Confirm(this, text); }

// Queued on this window, so work still waiting when it goes is dropped with it.
void TMainForm::RunOnMainThread(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace productions
