// TVRLegimusService: the service object of VarnorLegimusService, which runs the transfer worker
// without anybody logged on. Starting the service creates and starts the worker; stopping it
// stops the worker with the transfer tools' stop (at most 5000 ms of waiting) and lets go of it,
// so a worker still busy with a move is never freed while it runs.
//
// Thread-safety: the handlers run on the service host's control thread, one at a time.
#pragma once

#include <memory>
#include <string>

#include "LegimusDownloadThreadUnit.h"
#include "platform/Object.h"

namespace legimus {

class TVRLegimusService : public platform::TObject {
public:
  static constexpr const char* kName = "VRLegimusService";
  static constexpr const char* kDisplayName = "Varnor Legimus Service";
  static constexpr const char* kDescription = "Flyttar Legimusfiler till Varnormappen";

  std::string ClassName() const override { return "TVRLegimusService"; }

  void ServiceAfterInstall();
  // Started: true when the worker runs.
  bool ServiceStart();
  // Stopped: always true.
  bool ServiceStop();

  const std::shared_ptr<TLegimusDownloadThread>& LegimusThread() const { return FLegimusThread; }

private:
  std::shared_ptr<TLegimusDownloadThread> FLegimusThread;
};

// The program: adds the "EVENT" target (warnings, errors and exception lines; no log file) and
// runs the service host.
int VarnorLegimusServiceMain(int argc, char** argv);

}  // namespace legimus
