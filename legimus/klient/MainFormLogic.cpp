/*
 * Holds the tray client's behaviour behind IMainFormView, so it can be driven without widgets.
 * AfterConstruction detects a second instance, or else registers the run at logon and starts the
 * worker. After that, the timer, tray and menu calls decide the window's visibility and start the
 * configurator. Every way out stops the worker before the quit is posted.
 */
#include "MainFormLogic.h"

#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "LegimusDownloadThreadUnit.h"
#include "qzw/Enums.h"
#include "qzw/Log.h"
#include "qzw/Windows.h"
#include "platform/Autostart.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/KeyStore.h"
#include "platform/KnownFolders.h"

namespace legimus::klient {

using qzw::Log;
using qzw::TLogLevel;

std::shared_ptr<qzw::TBasicThread> CreateLegimusThread() {
  return qzw::TBasicThread::Create<TLegimusDownloadThread>();
}

std::string LogFileName() {
  return platform::JoinPath(platform::LocalAppDataFolder(), "Hestra/Varnor/Logs/Varnor-legimus.txt");
}

// Per user: the runtime folder belongs to one user, while the temporary folder gets the effective
// uid in the name. For example, a program "prog" with XDG_RUNTIME_DIR=/run/user/1000 gives
// /run/user/1000/prog.socket; without that variable and with uid 1000 it gives
// <temp>/prog-1000.socket, using /tmp when no temporary folder is found.
std::string InstanceChannel(const std::string& programPath) {
  const std::string name = platform::ExtractFileName(programPath);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && platform::DirectoryExists(runtime)) return platform::JoinPath(runtime, name + ".socket");
  std::error_code ec;
  const std::string temp = std::filesystem::temp_directory_path(ec).string();
  return platform::JoinPath(ec ? std::string("/tmp") : temp, name + "-" + std::to_string(::geteuid()) + ".socket");
}

namespace {

// Why the run-at-logon desktop entry could not be written: its folder or the file, and why.
std::string AutostartFailure(int code) {
  const std::string file = platform::AutostartFileName(TMainFormLogic::kTitle);
  const std::string folder = platform::ExtractFileDir(file);
  // An existing folder means the file itself could not be written; otherwise the folder could not
  // be created.
  const std::string what = platform::DirectoryExists(folder) ? file + " kan inte skrivas" : folder + " kan inte skapas";
  return platform::Format("%s kan inte läggas in att starta vid inloggningen: %s (%s).",
                          {std::string(TMainFormLogic::kTitle), what, platform::SystemReason(code)});
}

// Why the run-at-logon value could not be written into the user's key store: its file, and why.
std::string KeyStoreFailure() {
  const std::string file = platform::HiveFileName(platform::THiveKey::CurrentUser);
  return platform::Format("%s kan inte läggas in att starta vid inloggningen: %s kan inte skrivas (%s).",
                          {std::string(TMainFormLogic::kTitle), file,
                           platform::SystemReason(platform::HiveWriteError(file))});
}

// Whether the process of that id is still the configurator.
bool ConfiguratorRunning(std::int64_t pid, const std::string& procRoot) {
  std::unique_ptr<qzw::THestraProcessList> list;
  // A pid of zero or less, or an unreadable process list, counts as not running. Comparing the
  // name keeps a reused pid from passing as the configurator.
  if (pid <= 0 || !qzw::GetProcessList(list, procRoot)) return false;
  const qzw::THestraProcess* process = list->ById(static_cast<std::uint32_t>(pid));
  return process && process->Name() == TMainFormLogic::kConfigurator;
}

// Why a program file that is there could not be started.
std::string StartFailure(const std::string& path) {
  // Asks whether the file may be run. EACCES gets its own text, other errors the system's reason,
  // and an executable file that still did not start gets "okänt fel".
  if (::access(path.c_str(), X_OK) != 0)
    return errno == EACCES ? "filen får inte köras" : platform::SystemReason(errno);
  return "okänt fel";
}

}  // namespace

TMainFormLogic::TMainFormLogic(IMainFormView& view, TWorkerFactory createWorker, std::string programPath,
                               std::string procRoot)
    : FView(view),
      FCreateWorker(std::move(createWorker)),
      FProgramPath(std::move(programPath)),
      FProcRoot(std::move(procRoot)) {}

TMainFormLogic::~TMainFormLogic() { StopWorker(); }

void TMainFormLogic::AfterConstruction() {
  // Added first, so a second instance also logs its message.
  Log().AddFileTarget("FILE", LogFileName());
  if (qzw::IsProcessRunning(platform::ExtractFileName(FProgramPath), FProcRoot)) {
    FSecondInstance = true;
    Log().Send(TLogLevel::Information, "Varnor Legimus Klient körs redan");
    // Its result is ignored: the second instance quits either way.
    FView.CallFirstInstance(InstanceChannel(FProgramPath));
    FView.PostQuit(0);
    return;
  }
  try {
    try {
      // Registry and stream errors become messages that name the file or folder that could not be
      // written.
      qzw::SetAPpToStartWithWindows(kTitle, FProgramPath, "");
    } catch (const platform::ERegistryException&) {
      throw platform::Exception(KeyStoreFailure());
    } catch (const platform::EStreamError& e) {
      throw platform::Exception(AutostartFailure(e.ErrorCode()));
    }
    Log().SendSeparator("Legimus Started");
    Log().Send(TLogLevel::Information, "Startar Varnor Legimus");
    FLegimusThread = FCreateWorker();
    FLegimusThread->StartThread();
  } catch (const std::exception& e) {
    // An error of the start ends the program, as an unhandled one would, with its message shown.
    StopWorker();
    Log().Send(TLogLevel::Error, "%s", {std::string(e.what())});
    FView.ShowError(e.what());
    FView.PostQuit(1);
    return;
  }
  // Listening and the splash begin only once the worker runs.
  FView.ListenForLaterStarts(InstanceChannel(FProgramPath));
  FView.ShowSplash();
  if (!FView.TrayAvailable()) FView.ShowActions(true);
}

void TMainFormLogic::HideTimer() {
  if (FView.TrayAvailable()) {
    FView.ShowActions(false);
    // FKeepShown is set only by TrayDoubleClick and is never cleared, so after a double-click or
    // later start the timer no longer hides the window.
    if (!FKeepShown) FView.MinimizeToTray();
  } else {
    FView.ShowActions(true);
  }
}

void TMainFormLogic::LaterStart() {
  Log().Send(TLogLevel::Information, "Varnor Legimus Klient startades igen: fönstret visas");
  TrayDoubleClick();
}

void TMainFormLogic::TrayDoubleClick() {
  FKeepShown = true;
  FView.ShowActions(!FView.TrayAvailable());
  FView.BringToFront();
}

void TMainFormLogic::ConfigurationExecute() {
  const std::string path = qzw::AppFolder() + kConfigurator;
  // A configurator started earlier and still running is not started again.
  if (FConfigurator && ConfiguratorRunning(*FConfigurator, FProcRoot)) {
    Log().Send(TLogLevel::Information, "Konfigurationsprogrammet är redan öppet");
    FView.ShowInformation("Konfigurationsprogrammet är redan öppet i ett eget fönster.");
    return;
  }
  FConfigurator = FView.StartProgram(path);
  if (FConfigurator) return;
  if (!platform::FileExists(path)) {
    Log().Send(TLogLevel::Error, "Hittar inte konfigurationsprogrammet: %s", {path});
    FView.ShowError("Hittar inte konfigurationsprogrammet:\r\n" + path);
  } else {
    const std::string reason = StartFailure(path);
    Log().Send(TLogLevel::Error, "Konfigurationsprogrammet kan inte startas (%s): %s", {reason, path});
    FView.ShowError("Konfigurationsprogrammet kan inte startas (" + reason + "):\r\n" + path);
  }
}

void TMainFormLogic::QuitExecute() {
  // The worker stops before the quit is posted, so it ends before the message loop does.
  StopWorker();
  FView.PostQuit(0);
}

void TMainFormLogic::StopWorker() {
  // Returns at once with no worker, so calling it twice, as the destructor does after a quit, does
  // nothing the second time.
  if (!FLegimusThread) return;
  FLegimusThread->StopThreadLegacy();
  // A worker still busy after the wait keeps itself alive until its run ends.
  FLegimusThread.reset();
}

}  // namespace legimus::klient
