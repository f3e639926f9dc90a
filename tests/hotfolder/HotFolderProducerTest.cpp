// The two hot-folder producers in-process, against their folders under the drive mapping, which the
// test answers by hand at set moments of the producer's own time line (manual clock, so the hour
// and the 20 minutes pass at once).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <utility>

#include "EpsonThreadUnit.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "Registration.h"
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

class HotFolder : public testsupport::TPublisherJobFixture {
protected:
  HotFolder() : TPublisherJobFixture("P1") {}
  std::string Primera(const char* extension) const { return Dir.File("drives/c/PTBurnJobs/C55-job") + extension; }
  std::string Epson(const char* extension) const {
    return Dir.File("drives/c/EPSON/TDBridge/Orders/C55-job") + extension;
  }
};

const char* const kMergeValues[20] = {"C55", "R\xE4ven \"Rex\"", "", "", "1 av 2", "", "", "", "", "", "", "", "", "",
                                      nullptr, nullptr, "books", "Bibblan", "Avd", "3"};

}  // namespace

TEST_F(HotFolder, PrimeraJobRequestInWindows1252) {
  TScopedCapture cap;
  std::string job;
  std::vector<std::string> names;
  std::shared_ptr<TProducerThread> p;
  p = StartWith<TPrimeraThread>({{500, [&] {
                                    job = testsupport::ReadFileBytes(Primera(".JRQ"));
                                    for (auto& e : fs::directory_iterator(fs::path(Primera("")).parent_path()))
                                      names.push_back(e.path().filename().string());
                                    testsupport::WriteFileBytes(Primera(".don"), "");  // another letter case
                                  }}});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(job, m, std::regex("^JobID=[0-9]+-[0-9A-F]{8}\r\n"))) << job;
  std::string expected = m.str() + "ClientId=VarNor\r\nImageFile=" + Work + "/C55-job.iso\r\nPrintLabel=" + Work +
                         "/C55-job.btw\r\nVolumeName=VarNor\r\nVerifyDisc=NO\r\nCopies=2\r\nPrintReject=YES\r\n"
                         "CloseDisc=YES\r\n";
  for (int i = 0; i < 20; ++i) {
    std::string v = kMergeValues[i] ? kMergeValues[i] : (i == 14 ? Rmf : Dir.File("books/"));
    expected += "MergeField=" + v + "\r\n";
  }
  EXPECT_EQ(job, expected);
  EXPECT_EQ(names, std::vector<std::string>{"C55-job.JRQ"});  // no temporary file left to be taken
  EXPECT_TRUE(cap->Contains("Job Succeeded"));
  EXPECT_FALSE(cap->Contains("PTBurnJob have been queued"));
  EXPECT_FALSE(fs::exists(Primera(".don")));
  EXPECT_EQ(LockEntries(), 0);
}

TEST_F(HotFolder, PrimeraOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, const char*>> writes;  // moment, state file written
    bool stop;                                                    // stop request at 2000 ms
    const char* line;
    const char* left;  // a state file left in the hot folder afterwards
  };
  const std::vector<Case> cases = {
      {"done", {{500, ".QRJ"}, {1000, ".INP"}, {1500, ".DON"}}, false, "Job Succeeded", nullptr},
      {"error", {{500, ".INP"}, {1000, ".ERR"}}, false, "Job failed", ".ERR"},
      {"timed out", {{500, ".INP"}}, false, "Job timed out", ".timeout"},
      {"stopped", {{500, ".INP"}}, true, "Job failed", ".INP"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions;
    for (const auto& [at, ext] : c.writes) actions.push_back({at, [this, ext = ext] { testsupport::WriteFileBytes(Primera(ext), ""); }});
    if (c.stop) actions.push_back({2000, [&] { p->Terminate(); }});
    p = StartWith<TPrimeraThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_TRUE(cap->Contains(c.line)) << c.name;
    if (std::string(c.line) != "Job Succeeded") { EXPECT_TRUE(cap->Contains("Job failed")) << c.name; }
    if (c.left) { EXPECT_TRUE(fs::exists(Primera(c.left))) << c.name; }
    EXPECT_FALSE(fs::exists(Primera(".DON"))) << c.name;
    EXPECT_EQ(LockEntries(), 0) << c.name;
    if (c.stop) { EXPECT_FALSE(cap->Contains("Job timed out")) << c.name; }
  }
}

TEST_F(HotFolder, PrimeraBurnTimeOutCountsFromTheRequest) {
  // The publisher starts burning 70 minutes after the request: the job times out in that pass.
  TScopedCapture cap;
  std::shared_ptr<TProducerThread> p;
  p = StartWith<TPrimeraThread>({{70 * 60 * 1000, [&] { testsupport::WriteFileBytes(Primera(".INP"), ""); }},
                                 {70 * 60 * 1000 + 500, [&] { p->Terminate(); }}});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  EXPECT_TRUE(cap->Contains("Job timed out"));
  EXPECT_TRUE(fs::exists(Primera(".timeout")));
  EXPECT_FALSE(fs::exists(Primera(".INP")));
}

TEST_F(HotFolder, EpsonOrderInWindows1252) {
  TScopedCapture cap;
  std::string order;
  std::shared_ptr<TProducerThread> p;
  p = StartWith<TEpsonThread>({{2000, [&] {
                                  order = testsupport::ReadFileBytes(Epson(".JDF"));
                                  fs::remove(Epson(".JDF"));
                                  testsupport::WriteFileBytes(Epson(".DON"), "");
                                }}});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(order, m, std::regex("^JOB_ID=[0-9A-F]{8}\r\n"))) << order;
  EXPECT_EQ(order, m.str() + "PUBLISHER=Publisher 0\r\nDISC_TYPE=CD\r\nIMAGE=" + Work + "/C55-job.iso\r\nLABEL=" + Work +
                       "/C55-job.btw\r\nREPLACE_FIELD=" + Epson(".JDF") + "\r\n");
  EXPECT_TRUE(cap->Contains("PTBurnJob have been queued"));  // the order itself is the queued state
  EXPECT_TRUE(cap->Contains("Job Succeeded"));
  EXPECT_FALSE(fs::exists(Epson(".DON")));
  EXPECT_EQ(LockEntries(), 0);
}

TEST_F(HotFolder, EpsonOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, const char*>> writes;
    std::uint64_t stopAt;  // 0: no stop request
    const char* line;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"error", {{1500, ".RDF"}, {2000, ".ERR"}}, 0, "Job failed", ".ERR"},
      {"timed out", {{1500, ".RDF"}}, 0, "Job timed out", ".ERR"},
      {"late burn", {{25 * 60 * 1000, ".RDF"}}, 0, "Job timed out", ".ERR"},
      {"stopped while burning", {{1500, ".RDF"}}, 3000, "Job failed", ".RDF"},
      {"stopped in the first second", {}, 500, "Job failed", ".JDF"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions;
    for (const auto& [at, ext] : c.writes) actions.push_back({at, [this, ext = ext] { testsupport::WriteFileBytes(Epson(ext), ""); }});
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    std::sort(actions.begin(), actions.end(), [](auto& a, auto& b) { return a.first < b.first; });
    p = StartWith<TEpsonThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_TRUE(cap->Contains(c.line)) << c.name;
    EXPECT_TRUE(cap->Contains("Job failed")) << c.name;
    EXPECT_TRUE(fs::exists(Epson(c.left))) << c.name;
    EXPECT_EQ(LockEntries(), 0) << c.name;
  }
}

// The book's image disappears from the books folder once its copy has been taken.
class TEpsonImageGone : public TEpsonThread {
public:
  using TEpsonThread::TEpsonThread;

protected:
  void Prepare() override {
    TEpsonThread::Prepare();
    fs::remove(ISOFileName());
  }
};

TEST_F(HotFolder, EpsonWithTheImageGoneWritesNoOrder) {
  TScopedCapture cap;
  auto p = StartWith<TEpsonImageGone>({});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  EXPECT_TRUE(cap->Contains("Image File doesn't exists"));
  EXPECT_FALSE(fs::exists(Epson(".JDF")));
  EXPECT_FALSE(cap->Contains("Job failed"));
  EXPECT_FALSE(fs::exists(Work + "/C55-job.iso"));  // the copy was cleaned up
}

TEST(EpsonJobId, OrdersInTheSameMillisecondGetDifferentIds) {
  const std::uint32_t a = TEpsonThread::NextJobId(0x10000000u);
  const std::uint32_t b = TEpsonThread::NextJobId(a);  // the same tick count again
  const std::uint32_t c = TEpsonThread::NextJobId(a + 0x1000u);  // a later tick count is taken as it is
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 0x1000u);
}

TEST(HotFolderRegistry, BothProducersAreRegisteredUnderTheirTypes) {
  if (ProducerTypes().Find(kNetPublisherProducerType) == nullptr) RegisterWorkerTypes();
  EXPECT_NE(ProducerTypes().Find("{33F6D750-AF51-4126-A5AB-F17EF52ECB15}"), nullptr);
  EXPECT_NE(ProducerTypes().Find("{4764D6C0-75D6-43BD-B231-04F64D49EBA7}"), nullptr);
}

// A work folder whose name holds a line break still gives one line per value: the break becomes
// a blank, so no value can split its line or start a line of its own.
TEST_F(HotFolder, LineBreakInAPathStaysOnItsLine) {
  WriteConfig(Config(R"("varnor": {"Library Name": "Bibblan", "Department Name": "Avd"},
                        "Producers": {"P1": {"Work Folder": ")" + Work + R"(\nX"}})"));
  const std::string image = Work + " X/C55-job.iso";
  struct Case {
    const char* name;
    std::function<std::shared_ptr<TProducerThread>(std::vector<TActingSleeper::TAction>)> start;
    std::string job;
    std::size_t lines;
    std::string imageLine;
  };
  const Case cases[] = {
      {"Primera", [this](auto a) { return StartWith<TPrimeraThread>(std::move(a)); }, Primera(".JRQ"), 29,
       "\r\nImageFile=" + image + "\r\n"},
      {"Epson", [this](auto a) { return StartWith<TEpsonThread>(std::move(a)); }, Epson(".JDF"), 6,
       "\r\nIMAGE=" + image + "\r\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    std::shared_ptr<TProducerThread> p;
    p = c.start({{1500, [&] {
                    text = testsupport::ReadFileBytes(c.job);
                    p->Terminate();
                  }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(c.lines)) << c.name << text;
    EXPECT_NE(text.find(c.imageLine), std::string::npos) << c.name << text;
  }
}
