// The tray client's behaviour without its widgets: the start of a first instance (log file,
// run-at-logon entry, worker, splash), the end of a second one, which brings the first one's
// window forward, the hide timer, and the tray menu's "Konfiguration" and "Avsluta". Without a
// notification area the window is not hidden: it stays shown with the menu's actions as buttons.
// The timer hides the splash only: a window the user brought forward (a double-click on the
// tray icon, a later start) stays until the user closes it.
// The window (MainForm) implements IMainFormView and calls the handlers below; tests drive the
// same handlers over a view of their own.
//
// Thread-safety: main thread only. The worker is a second thread that this object only creates,
// starts and stops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzw/BasicThread.h"

namespace legimus::klient {

// What the logic needs of the window and the application.
class IMainFormView {
public:
  virtual ~IMainFormView() = default;
  // Shows the window (the splash) and the tray icon.
  virtual void ShowSplash() = 0;
  // Hides the window into the tray icon.
  virtual void MinimizeToTray() = 0;
  // Ends the message loop with the code once control returns to it.
  virtual void PostQuit(int exitCode) = 0;
  // The error message box.
  virtual void ShowError(const std::string& text) = 0;
  // Starts the program file without parameters and without waiting; its process id, or nothing
  // when it cannot be started.
  virtual std::optional<std::int64_t> StartProgram(const std::string& path) = 0;
  // An information message box.
  virtual void ShowInformation(const std::string& text) = 0;
  // Whether the desktop has a notification area for the tray icon.
  virtual bool TrayAvailable() const = 0;
  // Shows the tray menu's actions as buttons in the window, and then the window itself where it
  // was hidden (without raising it); or takes the buttons away.
  virtual void ShowActions(bool show) = 0;
  // Shows the window, raised and active.
  virtual void BringToFront() = 0;
  // First instance: from now on a later start that calls `channel` makes the window run the
  // logic's LaterStart.
  virtual void ListenForLaterStarts(const std::string& channel) = 0;
  // Later instance: asks the first one listening on `channel` to come forward; false when none
  // answers.
  virtual bool CallFirstInstance(const std::string& channel) = 0;
};

// Creates the transfer worker (created, not yet started).
using TWorkerFactory = std::function<std::shared_ptr<qzw::TBasicThread>()>;
// The transfer worker of the transfer tools (TLegimusDownloadThread).
std::shared_ptr<qzw::TBasicThread> CreateLegimusThread();

class TMainFormLogic {
public:
  static constexpr const char* kTitle = "Varnor Legimus Klient";
  static constexpr const char* kConfigurator = "VarnorLegimusKonfig";

  // `programPath` is the running program's file (its name decides a second instance);
  // `procRoot` is where the process list is read (tests give a folder of their own).
  TMainFormLogic(IMainFormView& view, TWorkerFactory createWorker, std::string programPath,
                 std::string procRoot = "/proc");
  // Stops a worker still held.
  ~TMainFormLogic();
  TMainFormLogic(const TMainFormLogic&) = delete;
  TMainFormLogic& operator=(const TMainFormLogic&) = delete;

  // The start: the log file, then either the silent end of a second instance or the run-at-logon
  // entry, the worker and the splash. An error on that way (a run-at-logon entry that cannot be
  // written, a worker that cannot be created) is shown, logged as an Error and ends the program
  // with code 1; a worker is then not left running. A desktop entry that cannot be written is
  // said in Swedish with the file or folder and why.
  void AfterConstruction();
  // The hide timer's tick: the splash into the tray, or, without one, the window kept shown with
  // the actions. A window the user brought forward is left shown.
  void HideTimer();
  // A later start asked for the window: it comes forward and stays.
  void LaterStart();
  // A double-click on the tray icon: the window comes forward and stays.
  void TrayDoubleClick();
  // "Konfiguration": starts the configurator from the program folder, unless the one started
  // last still runs (then an information box says so). When it is missing or cannot be started,
  // an error box and an Error line say so, with the reason.
  void ConfigurationExecute();
  // "Avsluta", and every other end (window closed, a stop signal): stops the worker, then ends
  // the message loop.
  void QuitExecute();
  // Stops the worker (a stop request and at most 5000 ms of waiting) and lets it go; later calls
  // do nothing.
  void StopWorker();

  const std::shared_ptr<qzw::TBasicThread>& Worker() const { return FLegimusThread; }
  bool SecondInstance() const { return FSecondInstance; }

private:
  IMainFormView& FView;
  TWorkerFactory FCreateWorker;
  std::string FProgramPath;
  std::string FProcRoot;
  std::shared_ptr<qzw::TBasicThread> FLegimusThread;
  bool FSecondInstance = false;
  // The process id of the configurator started last.
  std::optional<std::int64_t> FConfigurator;
  // The user brought the window forward: the hide timer leaves it.
  bool FKeepShown = false;
};

// The client's log file: the user's local data folder joined with
// "Hestra/Varnor/Logs/Varnor-legimus.txt".
std::string LogFileName();
// Where a first instance of the program file listens for later starts of the same user: a socket
// named after the program file in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder with the user's id in the name).
std::string InstanceChannel(const std::string& programPath);

}  // namespace legimus::klient
