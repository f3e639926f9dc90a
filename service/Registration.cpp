#include "Registration.h"

#include "LocalLibraryThreadUnit.h"
#include "ManagerThreadUnit.h"
#include "ZIZAvuzeSourceThreadUnit.h"

namespace varnor {

void RegisterWorkerTypes() {
  SourceTypes().Register(kBooksFolderSourceType,
                         [](const std::shared_ptr<TManagerThread>& manager,
                            const std::string& id) -> std::shared_ptr<qzw::TBasicThread> {
                           return TVarnorThread::Create<TZIZAvuzeSourceThread>(manager, id);
                         });
  TProducerThread::Register<TLocalLibraryThread>(kLocalLibraryProducerType);
}

}  // namespace varnor
