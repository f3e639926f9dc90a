// The NetPublisher producer in-process, against a work folder that the test answers by hand; time
// runs on a manual clock, so the 90- and 480-minute limits pass at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "NetPublisherThreadUnit.h"
#include "ServiceFixture.h"
#include "support/CaptureTarget.h"
#include "support/Program.h"

using namespace varnor;
using testsupport::TScopedCapture;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

// A sleeper through which the publisher acts at set moments of the producer's own time line, so
// what the producer sees does not depend on how fast the threads run.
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

class NetPublisher : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    fs::create_directories(Dir.File("books"));
    Work = Dir.File("work");
    Rmf = Dir.File("books/C55-job.rmf");
    testsupport::WriteFileBytes(Rmf,
                                "[MergeMetaData]\r\ndc:identifier = C55\r\ndc:title = R\xE4ven \"Rex\"\r\n"
                                "ncc:setInfo = 1 of 2\r\nvev:copies = 3\r\n[DDP]\r\ncopies = 2\r\n");
    testsupport::WriteFileBytes(Dir.File("books/C55-job.iso"), "image");
    testsupport::WriteFileBytes(Dir.File("label.btw"), "label");
    Params.AddValue("RMFFileName", Rmf);
    Params.AddValue("ISOFileName", Dir.File("books/C55-job.iso"));
    Params.AddValue("LockFileName", Dir.File("books/C55-job.processing"));
    Params.AddValue("Copies", 2);
    Params.AddValue("MediaType", "CDR");
    WriteConfig(Config(R"("varnor": {"Library Name": "Bibblan", "Department Name": "Avd"},
                          "Producers": {"NP1": {"Work Folder": ")" + Work + R"(", "Label File": ")" +
                       Dir.File("label.btw") + R"("}})"));
  }
  std::shared_ptr<TProducerThread> Start() {
    auto p = TProducerThread::CreateProducer<TNetPublisherThread>(nullptr, "NP1", "Source1", Params);
    p->StartThread();
    return p;
  }
  // Starts the producer with a publisher that acts at the given moments (milliseconds of the
  // producer's sleeps).
  std::shared_ptr<TProducerThread> StartWith(std::vector<TActingSleeper::TAction> actions) {
    FActing = std::make_unique<TActingSleeper>(&Clock, std::move(actions));
    platform::SetSleeper(FActing.get());
    return Start();
  }
  void TearDown() override {
    platform::SetSleeper(&Sleeper);
    TServiceFixture::TearDown();
  }
  std::unique_ptr<TActingSleeper> FActing;
  std::string Job(const char* extension) const { return Work + "/C55-job" + extension; }
  bool WaitForFile(const std::string& path) {
    return WaitUntil([&] { return fs::exists(path); });
  }

  std::string Rmf, Work;
  qzw::TValueListClass Params;
  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 1000000000};
  platform::TScopedClock Scoped{&Clock, &Sleeper};
};

}  // namespace

TEST_F(NetPublisher, WritesTheJobAndMergeFilesInWindows1252) {
  TScopedCapture cap;
  // What the publisher finds at its first look; then the service is stopped.
  std::string job, merge, image, label;
  std::vector<std::string> names;
  std::shared_ptr<TProducerThread> p =
      TProducerThread::CreateProducer<TNetPublisherThread>(nullptr, "NP1", "Source1", Params);
  TActingSleeper sleeper(&Clock, {{500, [&] {
                                     job = testsupport::ReadFileBytes(Job(".NWP"));
                                     merge = testsupport::ReadFileBytes(Job(".txt"));
                                     image = testsupport::ReadFileBytes(Job(".iso"));
                                     label = testsupport::ReadFileBytes(Job(".btw"));
                                     for (auto& e : fs::directory_iterator(Work)) names.push_back(e.path().filename().string());
                                     p->Terminate();
                                   }}});
  platform::SetSleeper(&sleeper);
  p->StartThread();
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  platform::SetSleeper(&Sleeper);
  EXPECT_EQ(job, "Media = CDR\r\nFiletype = IMAGE\r\nfile = " + Job(".iso") + "\r\nlabel = " + Job(".btw") +
                     "\r\nmerge = " + Job(".txt") + "\r\ncopies = 2\r\n");
  const std::string values = "\"C55\",\"R\xE4ven \"Rex\"\",\"\",\"\",\"1 av 2\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
                             "\"\",\"\",\"" + Rmf + "\",\"" + Dir.File("books/") + "\",\"books\",\"Bibblan\",\"Avd\","
                             "\"3\",\r\n";
  EXPECT_EQ(merge, values + values + values);
  EXPECT_EQ(image, "image");
  EXPECT_EQ(label, "label");
  // No temporary file of ours was left where the publisher looks.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"C55-job.NWP", "C55-job.btw", "C55-job.iso", "C55-job.txt"}));
  EXPECT_TRUE(cap->Contains("Job failed"));
  EXPECT_TRUE(fs::is_empty(Work));  // every file of the job is gone
}

TEST_F(NetPublisher, ResultsByTheStateFilesLeft) {
  struct Case {
    const char* name;
    const char* becomes;  // the state the publisher leaves the job file in; nullptr: deleted
    const char* line;
    qzw::TLogLevel level;
  };
  const std::vector<Case> cases = {
      {"done", ".DON", "Job Succeeded", qzw::TLogLevel::Information},
      {"failed", ".ERR", "Job failed", qzw::TLogLevel::Error},
      {"all gone", nullptr, "Job Succeeded", qzw::TLogLevel::Information},
  };
  for (const auto& c : cases) {
    TScopedCapture cap;
    auto p = StartWith({{500, [&] {
                           if (c.becomes)
                             fs::rename(Job(".NWP"), Job(c.becomes));
                           else
                             fs::remove(Job(".NWP"));
                         }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    auto lines = cap.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(qzw::LogLevelName(c.level)) + "|" + c.line),
              lines.end())
        << c.name;
    EXPECT_TRUE(fs::is_empty(Work)) << c.name;
    EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Dir.File("books/C55-job.processing")), 0) << c.name;
  }
}

TEST_F(NetPublisher, BurnTimesOutAfter90Minutes) {
  TScopedCapture cap;
  // The publisher queues the job at once and starts burning it two minutes later.
  auto p = StartWith({{500, [&] { fs::rename(Job(".NWP"), Job(".QRJ")); }},
                      {2 * 60 * 1000 + 500, [&] { fs::rename(Job(".QRJ"), Job(".INP")); }}});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  EXPECT_TRUE(cap->Contains("Burn started after 2 min queued: " + Job(".NWP")));
  EXPECT_TRUE(cap->Contains("Burn timed out after 90 min burning (was queued 2 min first): " + Job(".NWP")));
  EXPECT_FALSE(cap->Contains("Job Succeeded"));
  EXPECT_FALSE(cap->Contains("Job failed"));
  EXPECT_TRUE(fs::is_empty(Work));  // the .timeout file went with the job's other files
}

TEST_F(NetPublisher, QueueTimesOutAfter480Minutes) {
  TScopedCapture cap;
  auto p = Start();
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  EXPECT_TRUE(cap->Contains("Queue timed out after 480 min without ever starting to burn, exiting: " + Job(".NWP")));
  auto lines = cap.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR|Queue timed out", 0) == 0; }),
            lines.end());
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Dir.File("books/C55-job.processing")), 0);
}

TEST_F(NetPublisher, CopiesOverTheMaximumFailTheJobWithoutWritingIt) {
  testsupport::WriteFileBytes(Rmf, "[MergeMetaData]\r\ndc:identifier = C55\r\ndc:title = T\r\nvev:copies = 1000000000\r\n");
  TScopedCapture cap;
  auto p = Start();
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  EXPECT_TRUE(cap->Contains("The label asks for 1000000000 copies, more than the 1000 a job may have; the job is not written"));
  EXPECT_FALSE(fs::exists(Job(".NWP")));
  EXPECT_FALSE(fs::exists(Job(".txt")));
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Dir.File("books/C55-job.processing")), 0);
}
