#include "SourceThreadUnit.h"

#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "qzw/ConfigFile.h"

using platform::Variant;
using qzw::Log;

namespace varnor {

void TSourceThread::DoCreateThread() {
  TVarnorThread::DoCreateThread();
  auto trace = Log().Trace(this, "DoCreateThread");
  FProducers.clear();
  for (const auto& member : qzw::ReadConfigFile().O("Producers").Members()) {
    if (!member.Value.B("Active")) continue;
    // An id the manager refused as a lock-file key never takes part in a job.
    if (Manager() && !Manager()->WorkerIdAllowed(member.Name)) continue;
    FProducers.push_back(member.Name);
  }
}

void TSourceThread::DoDestroyThread() {
  {
    auto trace = Log().Trace(this, "DoDestroyThread");
    FProducers.clear();
  }
  TVarnorThread::DoDestroyThread();
}

void TSourceThread::DoWork() {
  Cleanup();
  Check();
}

TCreatedProducers TSourceThread::CreateProducers(const qzw::TValueListClass& AParams) {
  auto trace = Log().Trace(this, "CreateProducers");
  TCreatedProducers made;
  for (const auto& id : FProducers) {
    bool failed = false;
    auto producer = ProducerFactory(id, AParams, failed);
    if (failed) ++made.Failed;
    if (producer && Manager()) {
      Manager()->Add(std::move(producer));
      ++made.Created;
    }
  }
  return made;
}

std::shared_ptr<TProducerThread> TSourceThread::ProducerFactory(const std::string& AProducerId,
                                                                const qzw::TValueListClass& AParams, bool& AFailed) {
  auto trace = Log().Trace(this, "ProducerFactory");
  AFailed = false;
  Log().Send("Producter Id", Variant(AProducerId));
  try {
    const qzw::ISuperObject entry = qzw::ReadConfigFile().O("Producers").O(AProducerId);
    if (!entry.B("Active")) return nullptr;
    const std::string type = entry.S("Type");
    const TProducerFactory* factory = ProducerTypes().Find(type);
    if (!factory) throw platform::Exception(platform::Format("Producer type %s not registered", {type}));
    return (*factory)(Manager(), AProducerId, SourceId(), AParams);
  } catch (const std::exception& e) {
    Log().Send("ProducerFactory", e, false);
    AFailed = true;
    return nullptr;
  }
}

}  // namespace varnor
