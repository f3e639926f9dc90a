#include "MainFormUnit.h"

#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"
#include "qzw/LogTargets.h"
#include "qzw/Services.h"

using qzw::Log;
using qzw::TLogLevel;

namespace legimus {
namespace {

// Why the configuration cannot serve the service, or "" when it can: a missing file, one that
// cannot be read as JSON (the reader logs the parser's line and column), or a folder setting
// given as an empty text.
std::string ConfigurationFailure() {
  const std::string file = qzw::ConfigFileName();
  if (!platform::PathExists(file)) return platform::Format("there is no configuration file at %s", {file});
  try {
    const qzw::ISuperObject paths = qzw::ReadConfigFile().O("Paths");
    for (const char* key : {"Download Folder", "Books Folder"})
      if (paths.Contains(key) && platform::IsBlank(paths.S(key)))
        return platform::Format("\"%s\" of \"Paths\" in %s is empty", {std::string(key), file});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

void TVRLegimusService::ServiceAfterInstall() { qzw::SetServiceDescription(kName, kDescription); }

bool TVRLegimusService::ServiceStart() {
  Log().SendSeparator("Service Started");
  Log().Send("Startar Varnor Legimus");
  if (const std::string failure = ConfigurationFailure(); !failure.empty()) {
    Log().Send(TLogLevel::Error, "The service does not start: %s", {failure});
    return false;
  }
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
  Log()._GetTarget("DEBUGSTR")->SetEnabledLogLevels(qzw::ServiceLogLevels());
  Log().AddLogTarget(std::make_shared<qzw::TEventLogTarget>("EVENT", "Varnor Event Viewer", false));
  TVRLegimusService service;
  platform::TServiceDefinition definition;
  definition.Name = TVRLegimusService::kName;
  definition.DisplayName = TVRLegimusService::kDisplayName;
  definition.OnStart = [&] { return service.ServiceStart(); };
  definition.OnStop = [&] { return service.ServiceStop(); };
  definition.AfterInstall = [&] { service.ServiceAfterInstall(); };
  definition.AfterUninstall = [] { qzw::RemoveServiceDescription(TVRLegimusService::kName); };
  definition.OnReopenLogs = [] { qzw::ReopenLogFiles(); };
  definition.Summary =
      "Moves books downloaded from the Legimus library service into the books folder.\n"
      "Reads \"Download Folder\" and \"Books Folder\" of varnor.conf in its own folder; its warnings and\n"
      "errors go to the system log (it has no log file).";
  const int code = platform::RunService(definition, argc, argv);
  // A worker still inside a move when the stop gave up is left to the end of the process.
  return qzw::LeaveProcess(code);
}

}  // namespace legimus
