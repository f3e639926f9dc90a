// One book handed straight to a publisher producer in this process, on a manual clock, with a
// publisher that acts at set moments of the producer's own sleeps, so what the producer sees does
// not depend on how fast the threads run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProducerThreadUnit.h"
#include "ServiceFixture.h"
#include "platform/Clock.h"
#include "qzw/ValueListClass.h"
#include "support/Program.h"

namespace testsupport {

// A sleeper through which the publisher acts at set moments of the producer's sleeps.
class TActingSleeper : public platform::TFastSleeper {
public:
  using TAction = std::pair<std::uint64_t, std::function<void()>>;
  TActingSleeper(platform::TManualClock* clock, std::vector<TAction> actions)
      : TFastSleeper(clock, 1000000000), FActions(std::move(actions)) {}
  void Sleep(std::uint32_t ms) override {
    TFastSleeper::Sleep(ms);
    while (FNext < FActions.size() && TotalRequested() >= FActions[FNext].first) FActions[FNext++].second();
  }

private:
  std::vector<TAction> FActions;
  std::size_t FNext = 0;
};

// The book "C55-job" (Swedish title, two copies) in the books folder, a label file, and the
// configuration entry `ProducerId` with a work folder and that label file.
class TPublisherJobFixture : public TServiceFixture {
protected:
  explicit TPublisherJobFixture(std::string producerId) : ProducerId(std::move(producerId)) {}
  void SetUp() override {
    TServiceFixture::SetUp();
    std::filesystem::create_directories(Dir.File("books"));
    Work = Dir.File("work");
    Rmf = Dir.File("books/C55-job.rmf");
    WriteFileBytes(Rmf,
                   "[MergeMetaData]\r\ndc:identifier = C55\r\ndc:title = R\xE4ven \"Rex\"\r\n"
                   "ncc:setInfo = 1 of 2\r\nvev:copies = 3\r\n[DDP]\r\ncopies = 2\r\n");
    WriteFileBytes(Dir.File("books/C55-job.iso"), "image");
    WriteFileBytes(Dir.File("label.btw"), "label");
    Params.AddValue("RMFFileName", Rmf);
    Params.AddValue("ISOFileName", Dir.File("books/C55-job.iso"));
    Params.AddValue("LockFileName", Dir.File("books/C55-job.processing"));
    Params.AddValue("Copies", 2);
    Params.AddValue("MediaType", "CDR");
    WriteConfig(Config(R"("varnor": {"Library Name": "Bibblan", "Department Name": "Avd"},
                          "Producers": {")" + ProducerId + R"(": {"Work Folder": ")" + Work +
                       R"(", "Label File": ")" + Dir.File("label.btw") + R"("}})"));
  }
  void TearDown() override {
    platform::SetSleeper(&Sleeper);
    TServiceFixture::TearDown();
  }
  // Starts a producer of class T with a publisher that acts at the given moments (milliseconds of
  // the producer's sleeps).
  template <class T>
  std::shared_ptr<varnor::TProducerThread> StartWith(std::vector<TActingSleeper::TAction> actions) {
    FActing = std::make_unique<TActingSleeper>(&Clock, std::move(actions));
    platform::SetSleeper(FActing.get());
    auto p = varnor::TProducerThread::CreateProducer<T>(nullptr, ProducerId, "Source1", Params);
    p->StartThread();
    return p;
  }
  // The producers' entries in the book's lock file.
  int LockEntries() { return varnor::TVarnorThread::LockFileWorkerCount(Dir.File("books/C55-job.processing")); }

  const std::string ProducerId;
  std::unique_ptr<TActingSleeper> FActing;
  std::string Rmf, Work;
  qzw::TValueListClass Params;
  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 1000000000};
  platform::TScopedClock Scoped{&Clock, &Sleeper};
};

}  // namespace testsupport
