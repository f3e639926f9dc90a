// The tray client's window (the splash) and tray icon: the Qt widgets over TMainFormLogic, which
// holds the behaviour. SIGTERM, SIGINT and SIGHUP (a session ending) take the same way as
// "Avsluta": the worker is stopped before the message loop ends. Without a notification area the
// window shows the tray menu's actions as buttons. A later start of the same user reaches the
// first instance through a local socket that only that user may connect to.
//
// Thread-safety: main thread only; the signal handler only writes one byte into a pipe.
#pragma once

#include <QWidget>
#include <memory>

#include "MainFormLogic.h"

class QAction;
class QLabel;
class QLocalServer;
class QPushButton;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace legimus::klient {

class TMainForm : public QWidget, public IMainFormView {
public:
  // Builds the window, its tray icon and menu, and starts the hide timer.
  TMainForm(TWorkerFactory createWorker, std::string programPath, QWidget* parent = nullptr);
  // Stops a worker still held.
  ~TMainForm() override;

  // The rest of the creation: a first instance starts its worker and shows the splash, a second
  // one posts its quit.
  void AfterConstruction() { FLogic->AfterConstruction(); }

  TMainFormLogic& Logic() { return *FLogic; }

  // IMainFormView
  void ShowSplash() override;
  void MinimizeToTray() override;
  void PostQuit(int exitCode) override;
  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  std::optional<std::int64_t> StartProgram(const std::string& path) override;
  bool TrayAvailable() const override;
  void ShowActions(bool show) override;
  void BringToFront() override;
  void ListenForLaterStarts(const std::string& channel) override;
  bool CallFirstInstance(const std::string& channel) override;

  // The parts, named as the window's (tests reach them here).
  QLabel* cxImage1;
  QLabel* cxLabel1;
  QLabel* cxLabel2;
  QLabel* cxLabel3;
  QTimer* tmrHide;
  QSystemTrayIcon* TrayIcon;
  QMenu* popTray;
  QAction* actConfiguration;
  QAction* actQuit;
  // The actions as buttons in the window, shown when there is no tray.
  QPushButton* btnConfiguration;
  QPushButton* btnQuit;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void OnStopSignal();

  std::unique_ptr<TMainFormLogic> FLogic;
  QSocketNotifier* FSignalNotifier = nullptr;
  QLocalServer* FLaterStarts = nullptr;
};

// The splash picture and the tray icon, drawn here.
QPixmap SplashPicture(const QSize& size);
QIcon TrayPicture();

}  // namespace legimus::klient
