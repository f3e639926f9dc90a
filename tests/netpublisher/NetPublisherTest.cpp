// The NetPublisher producer in-process, against a work folder that the test answers by hand; time
// runs on a manual clock, so the 90- and 480-minute limits pass at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "LockFile.h"
#include "NetPublisherThreadUnit.h"
#include "PublisherJobFixture.h"
#include "ServiceFixture.h"
#include "platform/Sqlite.h"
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
  // The stop leaves the job with the publisher: its files stay, and so does the entry.
  EXPECT_TRUE(cap->Contains("Job interrupted: book C55 "));
  names.clear();
  for (auto& e : fs::directory_iterator(Work)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"C55-job.NWP", "C55-job.btw", "C55-job.iso", "C55-job.txt"}));
  EXPECT_EQ(varnor::ReadLockFile(Dir.File("books/C55-job.processing")).State("NP1"), "handed over");
}

TEST_F(NetPublisher, ResultsByTheStateFilesLeft) {
  struct Case {
    const char* name;
    const char* becomes;  // the state the publisher leaves the job file in; nullptr: deleted
    const char* line;     // with its level
    const char* state;    // the entry's state afterwards; nullptr: the entry is gone
  };
  const std::vector<Case> cases = {
      {"done", ".DON", "INFO|Job Succeeded", nullptr},
      {"failed", ".ERR",
       "ERROR|Job failed: book C55 \"Räven \"Rex\"\" (job C55-job), producer NP1: the publisher reported an error "
       "(.ERR); the book is held until it is retried",
       "failed: the publisher reported an error (.ERR)"},
      {"all gone", nullptr, "INFO|Job Succeeded", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove(Dir.File("books/C55-job.processing"));
    TScopedCapture cap;
    auto p = StartWith({{500, [&] {
                           if (c.becomes)
                             fs::rename(Job(".NWP"), Job(c.becomes));
                           else
                             fs::remove(Job(".NWP"));
                         }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    auto lines = cap.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("ERROR|", 0) == 0; }),
              c.state ? 1 : 0)
        << c.name;
    EXPECT_TRUE(fs::is_empty(Work)) << c.name;
    const auto lock = varnor::ReadLockFile(Dir.File("books/C55-job.processing"));
    EXPECT_EQ(lock.Workers.size(), c.state ? 1u : 0u) << c.name;
    if (c.state) { EXPECT_EQ(lock.State("NP1"), c.state) << c.name; }
  }
}

// The two limits, each pinned a minute before and at its mark: 90 minutes burning (counted from
// the first sight of the burning state), 480 minutes queued without ever burning.
TEST_F(NetPublisher, TimeLimits) {
  constexpr std::uint64_t kMinute = 60 * 1000;
  struct Case {
    const char* name;
    bool burn;              // the publisher starts burning two minutes after the submission
    std::uint64_t stopAt;   // 0: no stop
    const char* timeout;    // the time-out's text, nullptr: none
  };
  const std::vector<Case> cases = {
      {"burning 89 minutes", true, 2 * kMinute + 500 + 89 * kMinute, nullptr},
      {"burning 90 minutes", true, 0, "Burn timed out after 90 min burning (was queued 2 min first): "},
      {"queued 479 minutes", false, 479 * kMinute, nullptr},
      {"queued 480 minutes", false, 0, "Queue timed out after 480 min without ever starting to burn, exiting: "},
  };
  for (const auto& c : cases) {
    fs::remove(Dir.File("books/C55-job.processing"));
    fs::remove_all(Work);
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions{{500, [&] { fs::rename(Job(".NWP"), Job(".QRJ")); }}};
    if (c.burn) actions.push_back({2 * kMinute + 500, [&] { fs::rename(Job(".QRJ"), Job(".INP")); }});
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    p = StartWith(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    if (c.burn) { EXPECT_TRUE(cap->Contains("Burn started after 2 min queued: " + Job(".NWP"))) << c.name; }
    const auto lock = varnor::ReadLockFile(Dir.File("books/C55-job.processing"));
    if (c.timeout) {
      EXPECT_TRUE(cap->Contains(c.timeout + Job(".NWP"))) << c.name;
      EXPECT_TRUE(lock.Failed("NP1")) << c.name;
      EXPECT_TRUE(fs::is_empty(Work)) << c.name;  // the .timeout file went with the job's other files
    } else {
      EXPECT_FALSE(cap->Contains("timed out")) << c.name;
      EXPECT_EQ(lock.State("NP1"), "handed over") << c.name;
    }
  }
}

// Copies: below 1 the job asks for 1 (with one values line); over 1000, on the label or in the
// job, it is refused without writing anything, held with one Error, and no production recorded.
TEST_F(NetPublisher, CopiesRule) {
  struct Case {
    int copies;
    const char* label;     // "vev:copies"
    const char* refusal;   // nullptr: the job is written
    std::size_t valueLines;
  };
  const std::vector<Case> cases = {
      {0, "-1", nullptr, 1},
      {-1, "0", nullptr, 1},
      {2, "1000000000", "Job refused: The label asks for 1000000000 copies, more than the 1000 a job may have", 0},
      {1001, "1", "Job refused: The job asks for 1001 copies, more than the 1000 a job may have", 0},
  };
  for (const auto& c : cases) {
    fs::remove(Dir.File("books/C55-job.processing"));
    fs::remove_all(Dir.File("db"));
    testsupport::WriteFileBytes(Rmf, std::string("[MergeMetaData]\r\ndc:identifier = C55\r\ndc:title = T\r\nvev:copies = ") +
                                         c.label + "\r\n");
    Params.GetValue("Copies")->SetValue(c.copies);
    TScopedCapture cap;
    std::string job, merge;
    auto p = StartWith({{500, [&] {
                           job = testsupport::ReadFileBytes(Job(".NWP"));
                           merge = testsupport::ReadFileBytes(Job(".txt"));
                           fs::rename(Job(".NWP"), Job(".DON"));
                         }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.copies;
    platform::TSqliteConnection db;
    db.Open(Dir.File("db/varnor.sqlite"), true);
    auto rows = db.Prepare("SELECT count(*) FROM productions");
    ASSERT_TRUE(rows.Step());
    if (c.refusal) {
      EXPECT_TRUE(cap->Contains(c.refusal)) << c.copies;
      EXPECT_TRUE(varnor::ReadLockFile(Dir.File("books/C55-job.processing")).Failed("NP1")) << c.copies;
      EXPECT_EQ(rows.ColumnInt64(0), 0) << c.copies;
    } else {
      EXPECT_NE(job.find("\r\ncopies = 1\r\n"), std::string::npos) << job;
      EXPECT_EQ(static_cast<std::size_t>(std::count(merge.begin(), merge.end(), '\n')), c.valueLines) << merge;
      EXPECT_EQ(rows.ColumnInt64(0), 1) << c.copies;
    }
    EXPECT_TRUE(fs::is_empty(Work)) << c.copies;
  }
}

// A job whose files are there when the producer starts (handed over by an earlier run) is
// followed: nothing is written again, and its production is recorded once in all.
TEST_F(NetPublisher, HandedOverJobIsFollowedAndRecordedOnce) {
  for (const char* state : {".INP", ".DON"}) {
    fs::remove(Dir.File("books/C55-job.processing"));
    fs::create_directories(Work);
    testsupport::WriteFileBytes(Job(".txt"), "the merge file of the earlier run");
    testsupport::WriteFileBytes(Job(state), "");
    TScopedCapture cap;
    std::string merge;
    auto p = StartWith({{1000, [&] {
                           merge = testsupport::ReadFileBytes(Job(".txt"));
                           if (fs::exists(Job(".INP"))) fs::rename(Job(".INP"), Job(".DON"));
                         }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << state;
    EXPECT_TRUE(cap->Contains("Following the job handed over before=" + Job(".NWP"))) << state;
    EXPECT_TRUE(cap->Contains("Job Succeeded")) << state;
    EXPECT_EQ(merge, std::string(std::string(state) == ".INP" ? "the merge file of the earlier run" : "")) << state;
    EXPECT_TRUE(fs::is_empty(Work)) << state;
  }
  platform::TSqliteConnection db;
  db.Open(Dir.File("db/varnor.sqlite"), true);
  auto rows = db.Prepare("SELECT count(*) FROM productions");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.ColumnInt64(0), 1);
}
