// The NetPublisher producer in-process, against a work folder that the test answers by hand; time
// runs on a manual clock, so the 90- and 480-minute limits pass at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "NetPublisherThreadUnit.h"
#include "PublisherJobFixture.h"
#include "ServiceFixture.h"
#include "support/CaptureTarget.h"
#include "support/Program.h"

using namespace varnor;
using testsupport::TActingSleeper;
using testsupport::TScopedCapture;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

class NetPublisher : public testsupport::TPublisherJobFixture {
protected:
  NetPublisher() : TPublisherJobFixture("NP1") {}
  std::shared_ptr<TProducerThread> StartWith(std::vector<TActingSleeper::TAction> actions) {
    return TPublisherJobFixture::StartWith<TNetPublisherThread>(std::move(actions));
  }
  std::shared_ptr<TProducerThread> Start() {
    auto p = TProducerThread::CreateProducer<TNetPublisherThread>(nullptr, "NP1", "Source1", Params);
    p->StartThread();
    return p;
  }
  std::string Job(const char* extension) const { return Work + "/C55-job" + extension; }
  bool WaitForFile(const std::string& path) {
    return WaitUntil([&] { return fs::exists(path); });
  }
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
  // A quote in a value is written as ”, so it cannot end its field early.
  const std::string values = "\"C55\",\"R\xE4ven \x94Rex\x94\",\"\",\"\",\"1 av 2\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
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
