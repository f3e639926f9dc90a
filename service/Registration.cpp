/*
 * Binds each source, process and producer type constant to a factory for its thread class. Sources
 * and processes go into their registries through WorkerFactory, and producers go through
 * TProducerThread::Register.
 */
#include "Registration.h"

#include "CleanupThreadUnit.h"
#include "EpsonThreadUnit.h"
#include "LocalLibraryThreadUnit.h"
#include "ManagerThreadUnit.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "RimageThreadUnit.h"
#include "ZIZAvuzeSourceThreadUnit.h"

namespace varnor {
namespace {

// Returns a lambda that captures nothing, so a registry keeps no instance; each call makes a new T
// through TVarnorThread::Create with the manager and id it is given.
template <class T>
TWorkerFactory WorkerFactory() {
  return [](const std::shared_ptr<TManagerThread>& manager, const std::string& id) -> std::shared_ptr<qzw::TBasicThread> {
    return TVarnorThread::Create<T>(manager, id);
  };
}

}  // namespace

void RegisterWorkerTypes() {
  SourceTypes().Register(kBooksFolderSourceType, WorkerFactory<TZIZAvuzeSourceThread>());
  ProcessTypes().Register(kCleanupProcessType, WorkerFactory<TCleanupThread>());
  TProducerThread::Register<TLocalLibraryThread>(kLocalLibraryProducerType);
  TProducerThread::Register<TNetPublisherThread>(kNetPublisherProducerType);
  TProducerThread::Register<TPrimeraThread>(kPrimeraProducerType);
  TProducerThread::Register<TEpsonThread>(kEpsonProducerType);
  TProducerThread::Register<TRimageThread>(kRimageProducerType);
}

}  // namespace varnor
