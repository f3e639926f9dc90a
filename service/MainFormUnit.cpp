#include "MainFormUnit.h"

#include "ManagerThreadUnit.h"
#include "VarnorDataModuleUnit.h"
#include "platform/FileBusy.h"
#include "platform/ServiceHost.h"
#include "qzw/Log.h"
#include "qzw/LogTargets.h"
#include "qzw/Services.h"
#include "Registration.h"

using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// How long the checkpoint at stop waits for another program's read (the exporter) or a write of a
// thread that did not stop.
constexpr int kStopCheckpointWaitMs = 1000;

}  // namespace

// systemd kills what is left of the service when its stop takes longer than the unit allows: the
// manager's wait for its children, and the service's for the manager, leave room for the rest of
// the program's end (closing the database and the logs).
static_assert(TManagerThread::kStopMs / 1000 + 30 <= platform::kServiceStopTimeoutSec);

TVRService::~TVRService() = default;

void TVRService::ServiceAfterInstall() { qzw::SetServiceDescription(kName, kDescription); }

bool TVRService::ServiceStart() {
  KeepDatabaseConnections();
  try {
    auto manager = qzw::TBasicThread::Create<TManagerThread>();
    FManagerThread = manager;
    // After the manager has opened the log file, so a run's lines there begin with these.
    Log().SendSeparator("Service Started");
    Log().Send("Startar Varnor");
    if (!platform::CanInspectOtherUsersProcesses())
      Log().Send(TLogLevel::Warning,
                 "The service cannot see the open files of other users' processes: an image that another user's "
                 "program still writes can be taken for a finished one. Run the service as root.");
    FManagerThread->StartThread();
    // The manager has logged why a start cannot work; the host then ends with a failure.
    if (FManagerThread->WaitForStart()) return true;
    FManagerThread->Stop();
    FManagerThread.reset();
  } catch (const std::exception& e) {
    Log().Send("ServiceStart", e, false);
    if (FManagerThread) {
      FManagerThread->Stop();
      FManagerThread.reset();
    }
  }
  CloseDatabaseConnections(kStopCheckpointWaitMs);
  return false;
}

bool TVRService::ServiceStop() {
  Log().EnterMethod(this, "Stoppar Varnor");
  try {
    if (FManagerThread) {
      Log().Send("Stoppar Varnor Managerthread");
      if (FManagerThread->Stop()) {
        FManagerThread.reset();
      } else {
        Log().Send(TLogLevel::Warning,
                   "ServiceStop: manager thread did not stop in time; not freed to avoid use-after-free");
        FManagerThread.reset();  // it keeps itself alive until its run ends
      }
    }
  } catch (const std::exception& e) {
    Log().Send("ServiceStop", e, false);
  }
  // The database file is left whole on its own, for a backup or a move.
  CloseDatabaseConnections(kStopCheckpointWaitMs);
  Log().ExitMethod("Varnor har stoppats");
  return true;
}

int VarnorServiceMain(int argc, char** argv) {
  Log()._GetTarget("DEBUGSTR")->SetEnabledLogLevels(qzw::ServiceLogLevels());
  Log().AddLogTarget(std::make_shared<qzw::TEventLogTarget>("EVENT", "Varnor Event Viewer", false));
  RegisterWorkerTypes();
  TVRService service;
  platform::TServiceDefinition definition;
  definition.Name = TVRService::kName;
  definition.DisplayName = TVRService::kDisplayName;
  definition.OnStart = [&] { return service.ServiceStart(); };
  definition.OnStop = [&] { return service.ServiceStop(); };
  definition.AfterInstall = [&] { service.ServiceAfterInstall(); };
  definition.AfterUninstall = [] { qzw::RemoveServiceDescription(TVRService::kName); };
  definition.OnReopenLogs = [] { qzw::ReopenLogFiles(); };
  definition.Summary =
      "Takes books from the books folder, records them in the database and hands them to the producers.\n"
      "Reads varnor.conf in its own folder and logs to varnor.YYYYMMDD.log there.";
  definition.HasLogFile = true;
  const int code = platform::RunService(definition, argc, argv);
  return qzw::LeaveProcess(code);
}

}  // namespace varnor
