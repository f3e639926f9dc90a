// TProcessThread: the base of the service's processes, worker threads that do housekeeping on
// their own schedule instead of taking jobs. Each cycle of the standard loop runs Check; an
// exception from it is logged as the exception line "Check" and the thread goes on with its
// next cycle.
//
// A process is created with its own "Processes" entry id and reads its "Active", "Startup Delay"
// and "Check Interval" from that entry; without a "Check Interval" it runs every 30000 ms.
//
// Thread-safety: as TVarnorThread; Check runs on the process's own thread.
#pragma once

#include <memory>
#include <string>

#include "VarnorThreadUnit.h"

namespace varnor {

class TProcessThread : public TVarnorThread {
public:
  using TVarnorThread::TVarnorThread;
  std::string ClassName() const override { return "TProcessThread"; }

protected:
  const char* SettingsSection() const override { return "Processes"; }
  void DoWork() override;
  void Check() override;
};

}  // namespace varnor
