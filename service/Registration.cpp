#include "Registration.h"

#include "CleanupThreadUnit.h"
#include "ManagerThreadUnit.h"

namespace varnor {

void RegisterWorkerTypes() {
  // The books-folder source, the clean-up process and the producers register here.
  ProcessTypes().Register(kCleanupProcessType,
                          [](const std::shared_ptr<TManagerThread>& manager,
                             const std::string& id) -> std::shared_ptr<qzw::TBasicThread> {
                            return TVarnorThread::Create<TCleanupThread>(manager, id);
                          });
}

}  // namespace varnor
