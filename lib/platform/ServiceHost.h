// The service host: runs a service in the foreground the way a service manager would.
//
//   program              runs the service: the start handler on a control thread, then waits for
//                        SIGTERM or SIGINT, then the stop handler on the same control thread. The
//                        calling (main) thread drains the main-thread queue the whole time. SIGHUP
//                        runs the reopen handler (after a log rotation) and the service goes on.
//   program --install    writes a systemd unit for the service (restarted on failure, with the
//                        $VARNOR_DRIVES in force, only the capabilities the service needs and the
//                        usual protections on), records that drive mapping for the program's folder
//                        in the machine key store (DrivePath.h) and runs the after-install handler
//   program --uninstall  removes the unit and the service's key-store entries (the recorded mapping
//                        among them) and runs the after-uninstall handler; refuses, removing
//                        nothing, while the service is enabled
//   program --help       prints the usage; --version prints the version
//
// Any other argument, or a second word after the option, is named on standard error with the
// usage, and nothing is done.
//
// The unit folder is /etc/systemd/system, or $VARNOR_SYSTEMD_DIR when set (tests).
#pragma once

#include <functional>
#include <string>

#include "HostInfo.h"

namespace platform {

// The unit's TimeoutStopSec: how long systemd waits for the stop handler (and the program's end)
// before it kills the service.
inline constexpr int kServiceStopTimeoutSec = 120;

struct TServiceDefinition {
  std::string Name;         // the service name, e.g. "VRService"
  std::string DisplayName;  // e.g. "Varnor Service"
  // Start handler: true when the service started.
  std::function<bool()> OnStart;
  // Stop handler: true when the service stopped.
  std::function<bool()> OnStop;
  // Runs after the unit has been written.
  std::function<void()> AfterInstall;
  // Runs after the unit has been removed.
  std::function<void()> AfterUninstall;
  // Runs on SIGHUP: opens the log files anew.
  std::function<void()> OnReopenLogs;
  // What the service does, for --help: one or two lines.
  std::string Summary;
  // Whether the service writes a log file of its own (SIGHUP and the traces apply to it).
  bool HasLogFile = false;
};

// Runs the host; returns the exit code for main (0 after a clean run or --help/--version, 1
// when the start failed or the arguments are not understood, 2 when the unit cannot be written
// or removed, or is still enabled when it is to be removed).
int RunService(const TServiceDefinition& service, int argc, char** argv);

// Asks a running host in this process to stop, as a signal would (tests and programs).
void RequestServiceStop();

}  // namespace platform
