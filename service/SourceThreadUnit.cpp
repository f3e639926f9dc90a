/*
 * Runs the source's cycle and builds its producers. DoCreateThread fixes, for the thread's life,
 * the ids of the active producers that the manager allows. Each DoWork drops the cached
 * configuration, then runs Cleanup and Check. CreateProducers builds a job's producers through
 * ProducerFactory, which reads the type from this cycle's configuration and looks it up in the
 * registry. StartProducers hands the producers to the manager only after all have been built.
 */
#include "SourceThreadUnit.h"

#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "qzw/ConfigFile.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {

void TSourceThread::DoCreateThread() {
  TVarnorThread::DoCreateThread();
  auto trace = Log().Trace(this, "DoCreateThread");
  FProducers.clear();
  for (const auto& member : Config().O("Producers").Members()) {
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
  // Dropped so the first CycleConfig call of this cycle reads the file again; otherwise a cycle
  // would act on an earlier reading.
  FCycleConfig.reset();
  Cleanup();
  Check();
}

const qzw::ISuperObject& TSourceThread::CycleConfig() {
  if (!FCycleConfig) FCycleConfig = qzw::ReadConfigFile();
  return *FCycleConfig;
}

TCreatedProducers TSourceThread::CreateProducers(const qzw::TValueListClass& AParams,
                                                 const std::vector<std::string>* AIds) {
  auto trace = Log().Trace(this, "CreateProducers");
  TCreatedProducers made;
  // With no ids given, the ids fixed at creation are used.
  for (const auto& id : AIds ? *AIds : FProducers) {
    std::string cause;
    auto producer = ProducerFactory(id, AParams, cause);
    // A null producer with an empty cause is an inactive entry, so it lands in neither list.
    if (producer)
      made.Producers.push_back(std::move(producer));
    else if (!cause.empty())
      made.Failed.emplace_back(id, cause);
  }
  return made;
}

void TSourceThread::StartProducers(const TCreatedProducers& AMade) {
  for (const auto& producer : AMade.Producers)
    if (Manager()) Manager()->Add(producer);
}

std::shared_ptr<TProducerThread> TSourceThread::ProducerFactory(const std::string& AProducerId,
                                                                const qzw::TValueListClass& AParams, std::string& ACause) {
  auto trace = Log().Trace(this, "ProducerFactory");
  ACause.clear();
  Log().Send("Producter Id", Variant(AProducerId));
  try {
    const qzw::ISuperObject& config = CycleConfig();
    const qzw::ISuperObject entry = config.O("Producers").O(AProducerId);
    // Checked against this cycle's reading: an entry deactivated since the thread's creation
    // yields no producer and no cause.
    if (!entry.B("Active")) return nullptr;
    const std::string type = entry.S("Type");
    const TProducerFactory* factory = ProducerTypes().Find(type);
    if (!factory) throw platform::Exception(platform::Format("Producer type %s not registered", {type}));
    return (*factory)(Manager(), AProducerId, SourceId(), AParams, &config);
  } catch (const std::exception& e) {
    // The Error says what failed; the exception line details it in the log file.
    Log().SendErrorDetail("ProducerFactory", e);
    ACause = e.what();
    // A failure always carries a cause, so that CreateProducers counts it in Failed rather than as
    // inactive.
    if (ACause.empty()) ACause = "the producer could not be created";
    Log().Send(TLogLevel::Error, "Producer %s could not be created: %s", {AProducerId, ACause});
    return nullptr;
  }
}

}  // namespace varnor
