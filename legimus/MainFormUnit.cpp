#include "MainFormUnit.h"

#include "platform/ServiceHost.h"
#include "qzw/Log.h"
#include "qzw/LogTargets.h"
#include "qzw/Services.h"

using qzw::Log;

namespace legimus {

void TVRLegimusService::ServiceAfterInstall() { qzw::SetServiceDescription(kName, kDescription); }

bool TVRLegimusService::ServiceStart() {
  Log().SendSeparator("Service Started");
  Log().Send("Startar Varnor Legimus");
  try {
    FLegimusThread = qzw::TBasicThread::Create<TLegimusDownloadThread>();
    FLegimusThread->StartThread();
    return true;
  } catch (const std::exception& e) {
    Log().Send("ServiceStart", e, false);
    if (FLegimusThread) FLegimusThread->StopThread();
    FLegimusThread.reset();  // released once its run has ended
    return false;
  }
}

bool TVRLegimusService::ServiceStop() {
  Log().EnterMethod(this, "Stoppar Varnor Legimus");
  const qzw::TExitMethod exit("Varnor har stoppats");
  try {
    if (FLegimusThread) {
      Log().Send("Stoppar Varnor Legimus");
      FLegimusThread->StopThread();
      FLegimusThread.reset();  // a worker still busy keeps itself alive until its run ends
    }
  } catch (const std::exception& e) {
    Log().Send("ServiceStop", e, false);
  }
  return true;
}

int VarnorLegimusServiceMain(int argc, char** argv) {
  Log().AddLogTarget(std::make_shared<qzw::TEventLogTarget>("EVENT", "Varnor Event Viewer", false));
  TVRLegimusService service;
  platform::TServiceDefinition definition;
  definition.Name = TVRLegimusService::kName;
  definition.DisplayName = TVRLegimusService::kDisplayName;
  definition.OnStart = [&] { return service.ServiceStart(); };
  definition.OnStop = [&] { return service.ServiceStop(); };
  definition.AfterInstall = [&] { service.ServiceAfterInstall(); };
  definition.AfterUninstall = [] { qzw::RemoveServiceDescription(TVRLegimusService::kName); };
  const int code = platform::RunService(definition, argc, argv);
  // A worker still inside a move when the stop gave up is left to the end of the process.
  return qzw::LeaveProcess(code);
}

}  // namespace legimus
