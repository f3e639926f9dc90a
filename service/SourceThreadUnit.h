// TSourceThread: the base of sources, the threads that find work and turn it into jobs for the
// producers. Every cycle runs Cleanup, then Check. The ids of the producers that were active when
// the source was created are fixed for its life; each cycle reads the configuration once, when it
// first hands a job over, and its jobs ask that reading whether an entry is still active and which
// class it names; the producers are created with it.
//
// Thread-safety: everything runs on the source's own thread (construction on the manager's).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnorThreadUnit.h"
#include "qzw/ValueListClass.h"

namespace varnor {

class TProducerThread;

// What CreateProducers made for one job: the producers, constructed (each registered in the
// book's lock file, or in the changes gathered for it) but not started, and the entries whose
// producer could not be created with why (an inactive entry counts as neither).
struct TCreatedProducers {
  std::vector<std::shared_ptr<TProducerThread>> Producers;
  std::vector<std::pair<std::string, std::string>> Failed;  // producer id, cause
};

class TSourceThread : public TVarnorThread {
public:
  using TVarnorThread::TVarnorThread;
  std::string ClassName() const override { return "TSourceThread"; }

  const std::vector<std::string>& Producers() const { return FProducers; }

protected:
  void DoCreateThread() override;
  void DoDestroyThread() override;
  void DoWork() override;
  // The configuration of this cycle: read at its first use in the cycle.
  const qzw::ISuperObject& CycleConfig();
  // First step of every cycle.
  virtual void Cleanup() {}
  // Creates one producer per id (the active producers when none are given) without starting
  // any: every producer of a job is registered in its lock file before the first one runs, so a
  // crash never leaves a book whose entries do not tell what is left to do.
  virtual TCreatedProducers CreateProducers(const qzw::TValueListClass& AParams,
                                            const std::vector<std::string>* AIds = nullptr);
  // Hands the producers to the manager, which starts them.
  void StartProducers(const TCreatedProducers& AMade);
  // The producer of one entry, or nothing (inactive, unknown type, failed construction: logged,
  // and ACause set to why).
  virtual std::shared_ptr<TProducerThread> ProducerFactory(const std::string& AProducerId,
                                                           const qzw::TValueListClass& AParams, std::string& ACause);

private:
  std::vector<std::string> FProducers;
  std::optional<qzw::ISuperObject> FCycleConfig;
};

}  // namespace varnor
