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
#include "ZIZAvuzeSourceThreadUnit.h"
#include "qzw/IniLoader.h"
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

// Copies, as the RMF file writes them, by one rule for the label's "vev:copies" (the merge file's
// values lines) and "copies" of "DDP" (the job, by way of the source's job parameters): missing,
// no number or below 1 asks for 1; over 1000, also a number too big for a count, decimal or
// hexadecimal alike (read by its value), is refused without writing anything, held with one Error
// naming the value as written, and no production recorded. A negative number too big for a count
// is below 1 as any other.
TEST_F(NetPublisher, CopiesRuleForTheLabelAndTheJob) {
  struct TCase {
    const char* Text;
    int Copies;  // 0: refused
  };
  const TCase cases[] = {{"2", 2},
                         {"0", 1},
                         {"many", 1},
                         {"", 1},
                         {"1000", 1000},
                         {"1001", 0},
                         {"2147483648", 0},
                         {"+99999999999999999999", 0},
                         {"-2147483649", 1},
                         {"-99999999999999999999", 1},
                         {"0x3E8", 1000},
                         {"$3E9", 0},
                         {"0xFFFFFFFF", 0},
                         {"$80000000", 0},
                         {"-0xFFFFFC18", 1}};
  struct TSourceParams : TZIZAvuzeSourceThread {
    using TZIZAvuzeSourceThread::SetJobParams;
  };
  for (const bool onLabel : {true, false}) {
    for (const auto& c : cases) {
      const std::string what = std::string(onLabel ? "label " : "job ") + "\"" + c.Text + "\"";
      SCOPED_TRACE(what);
      fs::remove(Dir.File("books/C55-job.processing"));
      fs::remove_all(Dir.File("db"));
      const std::string label = onLabel ? c.Text : "1", job = onLabel ? "1" : c.Text;
      testsupport::WriteFileBytes(Rmf, "[MergeMetaData]\r\ndc:identifier = C55\r\ndc:title = T\r\nvev:copies = " + label +
                                           "\r\n[DDP]\r\ncopies = " + job + "\r\n");
      qzw::TValueListClass params;
      TSourceParams::SetJobParams(params, qzw::ReadIniFile(Rmf), Dir.File("books/C55-job"),
                                  Dir.File("books/C55-job.processing"));
      TScopedCapture cap;
      std::string jobText, merge;
      TActingSleeper sleeper(&Clock, {{500, [&] {
                                         jobText = testsupport::ReadFileBytes(Job(".NWP"));
                                         merge = testsupport::ReadFileBytes(Job(".txt"));
                                         fs::rename(Job(".NWP"), Job(".DON"));
                                       }}});
      platform::SetSleeper(&sleeper);
      auto p = TProducerThread::CreateProducer<TNetPublisherThread>(nullptr, "NP1", "Source1", params);
      p->StartThread();
      ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
      platform::SetSleeper(&Sleeper);
      platform::TSqliteConnection db;
      db.Open(Dir.File("db/varnor.sqlite"), true);
      auto rows = db.Prepare("SELECT count(*) FROM productions");
      ASSERT_TRUE(rows.Step());
      if (c.Copies == 0) {
        std::vector<std::string> errors;
        for (const auto& l : cap.Lines())
          if (l.rfind("ERROR|", 0) == 0) errors.push_back(l);
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(cap.Lines());
        EXPECT_NE(errors[0].find(std::string("producer NP1: Job refused: The ") + (onLabel ? "label" : "job") + " asks for " +
                                 c.Text + " copies, more than the 1000 a job may have;"),
                  std::string::npos)
            << errors[0];
        EXPECT_TRUE(varnor::ReadLockFile(Dir.File("books/C55-job.processing")).Failed("NP1"));
        EXPECT_EQ(rows.ColumnInt64(0), 0);
        EXPECT_EQ(jobText, "");
      } else {
        EXPECT_NE(jobText.find("\r\ncopies = " + std::to_string(onLabel ? 1 : c.Copies) + "\r\n"), std::string::npos)
            << jobText;
        EXPECT_EQ(static_cast<std::size_t>(std::count(merge.begin(), merge.end(), '\n')),
                  static_cast<std::size_t>(onLabel ? c.Copies : 1));
        EXPECT_EQ(rows.ColumnInt64(0), 1);
      }
      EXPECT_TRUE(fs::is_empty(Work));
    }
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
