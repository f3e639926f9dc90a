/*
 * Runs Check once per process cycle and logs any exception from it as "Check", so the thread
 * survives a failed cycle.
 */
#include "ProcessThreadUnit.h"

#include "qzw/Log.h"

using qzw::Log;

namespace varnor {

void TProcessThread::DoWork() {
  try {
    Check();
  } catch (const std::exception& e) {
    Log().Send("Check", e, false);
  }
}

void TProcessThread::Check() { TVarnorThread::Check(); }

}  // namespace varnor
