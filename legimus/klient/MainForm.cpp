/*
 * Builds the tray client's window and wires its controls, timer, stop signals and local socket to
 * TMainFormLogic, which decides what happens. Every button, menu entry, timer tick, signal and
 * later start becomes one call on FLogic, and the logic calls back through the IMainFormView
 * methods here. SIGTERM, SIGINT and SIGHUP reach the main thread as one byte in a non-blocking
 * pipe, whose read end a QSocketNotifier watches. The pipe and the handlers are process-wide, so
 * only the first window installs them, and its destructor removes them again.
 */
#include "MainForm.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "platformqt/MessageText.h"

namespace legimus::klient {
namespace {

constexpr QSize kWindowSize(420, 240);

// The write end of the stop-signal pipe (-1 until a window exists).
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte and restores errno, which write may change.
// On a full non-blocking pipe the write fails instead of blocking, and the bytes already there
// still wake the notifier.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

// A disc: the ring, its hole and a light edge.
void PaintDisc(QPainter& p, const QPointF& centre, qreal radius) {
  // The focal point lies a third of the radius up and to the left of the centre, so the light spot
  // sits at the upper left. The pen is radius/30 wide and the hole radius/4.5.
  QRadialGradient shine(centre, radius, centre + QPointF(-radius / 3, -radius / 3));
  shine.setColorAt(0, QColor(235, 242, 250));
  shine.setColorAt(1, QColor(150, 175, 205));
  p.setPen(QPen(QColor(255, 255, 255, 180), radius / 30));
  p.setBrush(shine);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(QColor(30, 60, 100));
  p.drawEllipse(centre, radius / 4.5, radius / 4.5);
}

}  // namespace

QPixmap SplashPicture(const QSize& size) {
  QPixmap picture(size);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, size.width(), size.height());
  sky.setColorAt(0, QColor(18, 44, 84));
  sky.setColorAt(1, QColor(22, 110, 130));
  p.fillRect(picture.rect(), sky);
  // The disc's centre lies 0.9 r in from the bottom-right corner, so part of it is cut off. For
  // example, 420x240 gives r = 81.6 and a centre at (346.56, 166.56), so the disc reaches x =
  // 428.16 and y = 248.16, past both edges.
  const qreal r = size.height() * 0.34;
  PaintDisc(p, QPointF(size.width() - r * 0.9, size.height() - r * 0.9), r);
  return picture;
}

QIcon TrayPicture() {
  QPixmap icon(32, 32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  // A radius of 14 in 32 pixels leaves 2 pixels of margin for the pen.
  PaintDisc(p, QPointF(16, 16), 14);
  return QIcon(icon);
}

TMainForm::TMainForm(TWorkerFactory createWorker, std::string programPath, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Varnor Legimus"));
  setFixedSize(kWindowSize);

  // The picture label is not in the layout; it covers the whole fixed-size rectangle. Being
  // created first, it lies beneath the labels and buttons created after it.
  cxImage1 = new QLabel(this);
  cxImage1->setPixmap(SplashPicture(kWindowSize));
  cxImage1->setGeometry(rect());
  cxLabel1 = new QLabel(QStringLiteral("Varnor Legimus"), this);
  QFont large = cxLabel1->font();
  large.setPointSize(24);
  large.setBold(true);
  cxLabel1->setFont(large);
  cxLabel2 = new QLabel(QStringLiteral("Fix för Legimusnedladdning"), this);
  cxLabel3 = new QLabel(QStringLiteral("Från Hestra"), this);
  for (QLabel* label : {cxLabel1, cxLabel2, cxLabel3}) label->setStyleSheet(QStringLiteral("color: white;"));
  actConfiguration = new QAction(QStringLiteral("Konfiguration"), this);
  actQuit = new QAction(QStringLiteral("Avsluta"), this);
  btnConfiguration = new QPushButton(actConfiguration->text(), this);
  btnQuit = new QPushButton(actQuit->text(), this);
  // The buttons stay hidden until ShowActions shows them, which happens when there is no tray.
  for (QPushButton* button : {btnConfiguration, btnQuit}) {
    button->setAutoDefault(false);
    button->hide();
  }
  // A button only triggers its action, so a button and the tray menu entry take the same path.
  connect(btnConfiguration, &QPushButton::clicked, actConfiguration, &QAction::trigger);
  connect(btnQuit, &QPushButton::clicked, actQuit, &QAction::trigger);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(cxLabel3);
  bottom->addStretch();
  bottom->addWidget(btnConfiguration);
  bottom->addWidget(btnQuit);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(cxLabel1);
  layout->addWidget(cxLabel2);
  layout->addStretch();
  layout->addLayout(bottom);

  popTray = new QMenu(this);
  popTray->addAction(actConfiguration);
  popTray->addSeparator();
  popTray->addAction(actQuit);
  TrayIcon = new QSystemTrayIcon(TrayPicture(), this);
  TrayIcon->setToolTip(QStringLiteral("Varnor Legimus Klient"));
  TrayIcon->setContextMenu(popTray);
  connect(actConfiguration, &QAction::triggered, this, [this] { FLogic->ConfigurationExecute(); });
  connect(actQuit, &QAction::triggered, this, [this] { FLogic->QuitExecute(); });
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) FLogic->TrayDoubleClick();
  });

  // Repeats every 5000 ms for as long as the window lives; HideTimer decides each time whether to
  // hide.
  tmrHide = new QTimer(this);
  tmrHide->setInterval(5000);
  connect(tmrHide, &QTimer::timeout, this, [this] { FLogic->HideTimer(); });
  tmrHide->start();

  // Installs the pipe only when none exists yet. If pipe2 fails, no handler is set and
  // FSignalNotifier stays null. O_CLOEXEC keeps the descriptors out of started programs, and
  // SA_RESTART resumes system calls the signal interrupted.
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    FSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, [this] { OnStopSignal(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }

  // The lambdas above dereference FLogic, but they run only from the event loop, after this
  // constructor has returned.
  FLogic = std::make_unique<TMainFormLogic>(*this, std::move(createWorker), std::move(programPath));
}

TMainForm::~TMainForm() {
  // Runs first, so the worker stops while the window still exists.
  FLogic.reset();  // stops a worker still held
  // Restores the default handlers before the pipe is closed, so no handler writes to a closed
  // descriptor. Setting both ends to -1 lets a later window install them again.
  if (FSignalNotifier) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    delete FSignalNotifier;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
}

void TMainForm::OnStopSignal() {
  char buffer[16];
  // Drains every byte, so several signals in a row end in a single quit.
  while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
  }
  FLogic->QuitExecute();
}

void TMainForm::ShowSplash() {
  TrayIcon->show();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  show();
}

void TMainForm::MinimizeToTray() { hide(); }

void TMainForm::PostQuit(int exitCode) {
  // Queued, so the exit runs from the event loop after the current handler returns. This also
  // holds when it is called before the loop has started, where a direct exit would do nothing.
  QMetaObject::invokeMethod(qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

void TMainForm::ShowError(const std::string& text) {
  // The box has no parent, so it is its own top-level window while the splash is hidden.
  QMessageBox::critical(nullptr, QStringLiteral("Varnor Legimus Klient"), platform::DisplayText(text));
}

void TMainForm::ShowInformation(const std::string& text) {
  QMessageBox::information(nullptr, QStringLiteral("Varnor Legimus Klient"), platform::DisplayText(text));
}

std::optional<std::int64_t> TMainForm::StartProgram(const std::string& path) {
  qint64 pid = 0;
  // Returns no value when the program cannot be started. The process id lets the logic check later
  // whether the configurator still runs.
  if (!QProcess::startDetached(QString::fromStdString(path), {}, QString(), &pid)) return std::nullopt;
  return pid;
}

bool TMainForm::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TMainForm::ShowActions(bool show) {
  btnConfiguration->setVisible(show);
  btnQuit->setVisible(show);
  // Showing the buttons also shows a hidden window; hiding them leaves the window's visibility
  // alone.
  if (show && !isVisible()) this->show();
}

void TMainForm::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TMainForm::ListenForLaterStarts(const std::string& channel) {
  const QString name = QString::fromStdString(channel);
  FLaterStarts = new QLocalServer(this);
  // The socket is open only to the same user. When listen fails, a socket file left behind is
  // removed and listen is tried once more.
  FLaterStarts->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left behind by an instance that ended without closing it is in the way.
  if (!FLaterStarts->listen(name) && QLocalServer::removeServer(name)) FLaterStarts->listen(name);
  connect(FLaterStarts, &QLocalServer::newConnection, this, [this] {
    // No data is exchanged: the connection itself is the message. Every pending caller is closed,
    // and LaterStart runs once per wake-up.
    while (QLocalSocket* caller = FLaterStarts->nextPendingConnection()) {
      caller->disconnectFromServer();
      caller->deleteLater();
    }
    FLogic->LaterStart();
  });
}

bool TMainForm::CallFirstInstance(const std::string& channel) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(channel));
  // False when no first instance accepts within 2000 ms.
  if (!socket.waitForConnected(2000)) return false;
  socket.disconnectFromServer();
  return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing the window ends the program instead of hiding it.
  event->accept();
  FLogic->QuitExecute();
}

}  // namespace legimus::klient
