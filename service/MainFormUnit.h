// TVRService: the service object of VarnorService. Starting the service creates and starts the
// manager thread; stopping it stops the manager.
//
// Thread-safety: the handlers run on the service host's control thread, one at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/Object.h"

namespace varnor {

class TManagerThread;

class TVRService : public platform::TObject {
public:
  static constexpr const char* kName = "VRService";
  static constexpr const char* kDisplayName = "Varnor Service";
  static constexpr const char* kDescription = "Varnors funktioner för att producera talböcker från VOR";

  ~TVRService() override;
  std::string ClassName() const override { return "TVRService"; }

  void ServiceAfterInstall();
  // Started: true when the manager runs.
  bool ServiceStart();
  // Stopped: always true.
  bool ServiceStop();

  const std::shared_ptr<TManagerThread>& ManagerThread() const { return FManagerThread; }

private:
  std::shared_ptr<TManagerThread> FManagerThread;
};

// The program: registers the worker types, adds the "EVENT" target and runs the service host.
int VarnorServiceMain(int argc, char** argv);

}  // namespace varnor
