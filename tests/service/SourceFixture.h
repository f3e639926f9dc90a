// The books-folder source run step by step in the test's own thread, over a books folder in a
// temporary folder, with a manual clock and a sleeper that moves it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LocalLibraryThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "Registration.h"
#include "ServiceFixture.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/Clock.h"
#include "qzw_helpers/CountingSleeper.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

class TTestSource : public TZIZAvuzeSourceThread {
public:
  using TZIZAvuzeSourceThread::TZIZAvuzeSourceThread;
  using TZIZAvuzeSourceThread::Check;
  using TZIZAvuzeSourceThread::Cleanup;
  using TZIZAvuzeSourceThread::doAddFileToProduction;
  using TZIZAvuzeSourceThread::MakeProducers;
  using TZIZAvuzeSourceThread::AddToLockFile;
  using TZIZAvuzeSourceThread::SetJobParams;

  // Runs after the producers of a job are made, before they are handed back (may raise).
  std::function<void()> AfterCreateProducers;
  TCreatedProducers CreateProducers(const qzw::TValueListClass& AParams,
                                    const std::vector<std::string>* AIds = nullptr) override {
    TCreatedProducers made = TZIZAvuzeSourceThread::CreateProducers(AParams, AIds);
    if (AfterCreateProducers) AfterCreateProducers();
    return made;
  }
};

class Source : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    if (ProducerTypes().Find(kLocalLibraryProducerType) == nullptr) RegisterWorkerTypes();
    Books = Dir.File("books");
    fs::create_directories(Books);
    platform::SetClock(&Clock);
    platform::SetSleeper(&Sleeper);
  }
  void TearDown() override {
    platform::SetSleeper(nullptr);
    platform::SetClock(nullptr);
    TServiceFixture::TearDown();
  }
  std::shared_ptr<TTestSource> Make(const std::string& more = "") {
    WriteConfig(Config(R"("Sources": {"Source1": {"Active": true}})" + (more.empty() ? "" : ", " + more)));
    return TVarnorThread::Create<TTestSource>(nullptr, "Source1");
  }
  std::string Place(const std::string& name, const std::string& identifier) {
    Dir.Write("books/" + name + ".iso", "image of " + name);
    return Dir.Write("books/" + name + ".rmf", "[MergeMetaData]\r\ndc:identifier = " + identifier + "\r\n");
  }
  // The "Producers" entry of one local-library producer, "Library1".
  std::string LibraryProducer() const {
    return R"("Producers": {"Library1": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
                                         "Work Folder": ")" + Dir.File("work") + R"("}})";
  }
  std::vector<std::string> BookFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Books)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Count(TScopedCapture& cap, const std::string& prefix) {
    int n = 0;
    for (const auto& l : cap.Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  // A manual clock that moves on a millisecond at every look at its steady time.
  struct TSteppingClock : platform::TManualClock {
    platform::SteadyTime SteadyNow() override {
      Advance(std::chrono::milliseconds(1));
      return TManualClock::SteadyNow();
    }
  };

  std::string Books;
  // Pauses move the clock on by their whole length, so waits measured on it pass at once.
  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock};
};
