// TSourceThread: the base of sources, the threads that find work and turn it into jobs for the
// producers. Every cycle runs Cleanup, then Check. The ids of the producers that were active when
// the source was created are fixed for its life; each job asks the configuration again whether
// the entry is still active and which class it names.
//
// Thread-safety: everything runs on the source's own thread (construction on the manager's).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VarnorThreadUnit.h"
#include "qzw/ValueListClass.h"

namespace varnor {

class TProducerThread;

// What CreateProducers did for one job: producers handed to the manager, and entries whose
// producer could not be created (an inactive entry counts as neither).
struct TCreatedProducers {
  int Created = 0;
  int Failed = 0;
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
  // First step of every cycle.
  virtual void Cleanup() {}
  // Creates one producer per producer id and hands each to the manager, which starts it.
  virtual TCreatedProducers CreateProducers(const qzw::TValueListClass& AParams);
  // The producer of one entry, or nothing (inactive, unknown type, failed construction: logged,
  // and AFailed set).
  virtual std::shared_ptr<TProducerThread> ProducerFactory(const std::string& AProducerId,
                                                           const qzw::TValueListClass& AParams, bool& AFailed);

private:
  std::vector<std::string> FProducers;
};

}  // namespace varnor
