#include "MainFormLogic.h"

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
  FView.ShowSplash();
}

void TMainFormLogic::ConfigurationExecute() { FView.StartProgram(qzw::AppFolder() + kConfigurator); }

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
