#include "MainFormLogic.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "LegimusDownloadThreadUnit.h"
#include "qzw/Enums.h"
#include "qzw/Log.h"
#include "qzw/Windows.h"
#include "platform/FileSystem.h"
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

std::string InstanceChannel(const std::string& programPath) {
  const std::string name = platform::ExtractFileName(programPath);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && platform::DirectoryExists(runtime)) return platform::JoinPath(runtime, name + ".socket");
  std::error_code ec;
  const std::string temp = std::filesystem::temp_directory_path(ec).string();
  return platform::JoinPath(ec ? std::string("/tmp") : temp, name + "-" + std::to_string(::geteuid()) + ".socket");
}

TMainFormLogic::TMainFormLogic(IMainFormView& view, TWorkerFactory createWorker, std::string programPath,
                               std::string procRoot)
    : FView(view),
      FCreateWorker(std::move(createWorker)),
      FProgramPath(std::move(programPath)),
      FProcRoot(std::move(procRoot)) {}

TMainFormLogic::~TMainFormLogic() { StopWorker(); }

void TMainFormLogic::AfterConstruction() {
  Log().AddFileTarget("FILE", LogFileName());
  if (qzw::IsProcessRunning(platform::ExtractFileName(FProgramPath), FProcRoot)) {
    FSecondInstance = true;
    Log().Send(TLogLevel::Information, "Varnor Legimus Klient körs redan");
    FView.CallFirstInstance(InstanceChannel(FProgramPath));
    FView.PostQuit(0);
    return;
  }
  try {
    qzw::SetAPpToStartWithWindows(kTitle, FProgramPath, "");
    Log().SendSeparator("Legimus Started");
    Log().Send(TLogLevel::Information, "Startar Varnor Legimus");
    FLegimusThread = FCreateWorker();
    FLegimusThread->StartThread();
  } catch (const std::exception& e) {
    // An error of the start ends the program, as an unhandled one would, with its message shown.
    StopWorker();
    FView.ShowError(e.what());
    FView.PostQuit(1);
    return;
  }
  FView.ListenForLaterStarts(InstanceChannel(FProgramPath));
  FView.ShowSplash();
  if (!FView.TrayAvailable()) FView.ShowActions(true);
}

void TMainFormLogic::HideTimer() {
  if (FView.TrayAvailable()) {
    FView.ShowActions(false);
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
  if (FView.StartProgram(path)) return;
  if (!platform::FileExists(path)) {
    Log().Send(TLogLevel::Error, "Hittar inte konfigurationsprogrammet: %s", {path});
    FView.ShowError("Hittar inte konfigurationsprogrammet:\r\n" + path);
  } else {
    Log().Send(TLogLevel::Error, "Konfigurationsprogrammet kan inte startas: %s", {path});
    FView.ShowError("Konfigurationsprogrammet kan inte startas:\r\n" + path);
  }
}

void TMainFormLogic::QuitExecute() {
  StopWorker();
  FView.PostQuit(0);
}

void TMainFormLogic::StopWorker() {
  if (!FLegimusThread) return;
  FLegimusThread->StopThreadLegacy();
  // A worker still busy after the wait keeps itself alive until its run ends.
  FLegimusThread.reset();
}

}  // namespace legimus::klient
