// The two hot-folder producers in-process, against their folders under the drive mapping, which the
// test answers by hand at set moments of the producer's own time line (manual clock, so the hour
// and the 20 minutes pass at once).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <utility>

#include "EpsonThreadUnit.h"
#include "LockFile.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "Registration.h"
#include "PublisherJobFixture.h"
#include "ServiceFixture.h"
#include "support/CaptureTarget.h"
#include "platform/Sqlite.h"
#include "support/Program.h"

using namespace varnor;
using testsupport::TActingSleeper;
using varnor::ReadLockFile;
using varnor::TLockFileContent;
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
                                    fs::rename(Primera(".JRQ"), Primera(".don"));  // another letter case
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
  EXPECT_FALSE(cap->Contains("WorkerId doesn't exists"));  // the entry is removed once
  EXPECT_TRUE(fs::is_empty(fs::path(Primera("")).parent_path()));
  EXPECT_TRUE(fs::is_empty(Work));
  EXPECT_EQ(LockEntries(), 0);
}

// How each end of a job leaves the book: a success clears the producer's entry and every file of
// the job; a failure keeps the entry as failed with one Error naming the book, the producer and
// the cause, and clears the files; a stop keeps the entry and the files the publisher works on.
TEST_F(HotFolder, PrimeraOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, const char*>> writes;  // moment, state file written
    std::uint64_t stopAt;                                         // 0: no stop request
    const char* state;                                            // the entry's state afterwards; nullptr: gone
    const char* error;                                            // the one Error's text, nullptr: none
    std::vector<std::string> left;                                // files left in the hot folder
  };
  const char* failed = "ERROR|Job failed: book C55 \"Räven \"Rex\"\" (job C55-job), producer P1: ";
  const std::vector<Case> cases = {
      {"done", {{500, ".QRJ"}, {1000, ".INP"}, {1500, ".DON"}}, 0, nullptr, nullptr, {}},
      {"error", {{500, ".INP"}, {1000, ".ERR"}}, 0, "failed: the publisher reported an error (C55-job.ERR)",
       "the publisher reported an error (C55-job.ERR); the book is held until it is retried", {}},
      {"timed out", {{500, ".INP"}}, 0, "failed: the job was still burning 60 minutes after it was handed over",
       "the job was still burning 60 minutes after it was handed over", {}},
      {"stopped while burning", {{500, ".INP"}}, 2000, "handed over", nullptr, {"C55-job.INP"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    fs::remove(Dir.File("books/C55-job.processing"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions;
    for (const auto& [at, ext] : c.writes)
      actions.push_back({at, [this, ext = ext] {
                           for (const char* e : {".JRQ", ".QRJ", ".INP"})
                             if (fs::exists(Primera(e))) fs::remove(Primera(e));
                           testsupport::WriteFileBytes(Primera(ext), "");
                         }});
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    p = StartWith<TPrimeraThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    const TLockFileContent lock = ReadLockFile(Dir.File("books/C55-job.processing"));
    EXPECT_EQ(lock.Workers.size(), c.state ? 1u : 0u) << c.name;
    if (c.state) { EXPECT_EQ(lock.State("P1"), c.state) << c.name; }
    std::vector<std::string> errors;
    for (const auto& l : cap.Lines())
      if (l.rfind("ERROR|", 0) == 0) errors.push_back(l);
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0].rfind(failed, 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    } else if (c.stopAt) {
      // A stop is no failure: the job's line is information.
      EXPECT_EQ(errors, std::vector<std::string>{}) << c.name;
      EXPECT_TRUE(cap->Contains("Job interrupted: book C55 ")) << c.name;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{}) << c.name;
    }
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(fs::path(Primera("")).parent_path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.left) << c.name;
    // The work copies stay only while the publisher may still read them.
    EXPECT_EQ(fs::exists(Work + "/C55-job.iso"), c.stopAt != 0) << c.name;
  }
}

// The time limit: an hour after the request, counted only once the publisher burns; a job that is
// only queued waits without limit. A stop a minute before the limit finds no time-out.
TEST_F(HotFolder, PrimeraTimeLimit) {
  constexpr std::uint64_t kMinute = 60 * 1000;
  struct Case {
    const char* name;
    const char* state;       // written at 500 ms
    std::uint64_t stopAt;    // 0: no stop
    bool timedOut;
  };
  const std::vector<Case> cases = {
      {"burning, a minute before the limit", ".INP", 59 * kMinute, false},
      {"burning, at the limit", ".INP", 0, true},
      {"queued three hours", ".QRJ", 180 * kMinute, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    fs::remove(Dir.File("books/C55-job.processing"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions{{500, [&] {
                                                    fs::remove(Primera(".JRQ"));
                                                    testsupport::WriteFileBytes(Primera(c.state), "");
                                                  }}};
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    p = StartWith<TPrimeraThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_EQ(cap->Contains("Job timed out"), c.timedOut) << c.name;
    EXPECT_EQ(fs::exists(Primera(c.state)), !c.timedOut) << c.name;
    if (c.timedOut) {
      // In the first pass at or after the hour.
      EXPECT_GE(FActing->TotalRequested(), 60 * kMinute);
      EXPECT_LE(FActing->TotalRequested(), 60 * kMinute + 500);
    }
  }
}

TEST_F(HotFolder, PrimeraBurnTimeOutCountsFromTheRequest) {
  // The publisher starts burning 70 minutes after the request: the job times out in that pass,
  // and says so once, although the time-out file is taken away at once and the job goes on.
  TScopedCapture cap;
  std::shared_ptr<TProducerThread> p;
  p = StartWith<TPrimeraThread>({{70 * 60 * 1000, [&] { testsupport::WriteFileBytes(Primera(".INP"), ""); }},
                                 {70 * 60 * 1000 + 500, [&] { fs::remove(Primera(".timeout")); }},
                                 {72 * 60 * 1000, [&] { p->Terminate(); }}});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  int timedOut = 0;
  for (const auto& l : cap.Lines()) timedOut += l == "WARNING|Job timed out=" + Primera(".JRQ");
  EXPECT_EQ(timedOut, 1);
  EXPECT_FALSE(fs::exists(Primera(".INP")));
}

// A job whose files are in the hot folder when the producer starts (an earlier run handed it
// over) is followed, not written again: a publisher that finished meanwhile counts as success.
TEST_F(HotFolder, HandedOverJobIsFollowedNotWrittenAgain) {
  const auto jobFiles = [](const char* folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<TProducerThread>(std::vector<TActingSleeper::TAction>)> start;
    std::string done;
  };
  const Case cases[] = {
      {"Primera", [this](auto a) { return StartWith<TPrimeraThread>(std::move(a)); }, Primera(".DON")},
      {"Epson", [this](auto a) { return StartWith<TEpsonThread>(std::move(a)); }, Epson(".DON")},
  };
  for (const auto& c : cases) {
    fs::create_directories(fs::path(c.done).parent_path());
    testsupport::WriteFileBytes(c.done, "");
    TScopedCapture cap;
    auto p = c.start({});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_TRUE(cap->Contains("Job Succeeded")) << c.name;
    EXPECT_TRUE(cap->Contains("Following the job handed over before")) << c.name;
    EXPECT_FALSE(cap->Contains("Copying ISO file")) << c.name;
    EXPECT_EQ(jobFiles(fs::path(c.done).parent_path().c_str()), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(LockEntries(), 0) << c.name;
  }
}

// Copies: below 1 the job asks for 1; over 1000 it is refused: held with one Error, nothing
// handed over and no production recorded.
TEST_F(HotFolder, CopiesRule) {
  struct Case {
    int copies;
    const char* line;  // nullptr: refused
  };
  for (const auto& c : {Case{0, "Copies=1\r\n"}, Case{-1, "Copies=1\r\n"}, Case{1000, "Copies=1000\r\n"},
                        Case{1001, nullptr}, Case{2147483647, nullptr}}) {
    fs::remove_all(Dir.File("drives"));
    fs::remove(Dir.File("books/C55-job.processing"));
    fs::remove_all(Dir.File("db"));
    Params.GetValue("Copies")->SetValue(c.copies);
    TScopedCapture cap;
    std::string job;
    std::shared_ptr<TProducerThread> p;
    p = StartWith<TPrimeraThread>({{500, [&] {
                                      job = testsupport::ReadFileBytes(Primera(".JRQ"));
                                      fs::rename(Primera(".JRQ"), Primera(".DON"));
                                    }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.copies;
    platform::TSqliteConnection db;
    db.Open(Dir.File("db/varnor.sqlite"), true);
    auto rows = db.Prepare("SELECT count(*) FROM productions");
    ASSERT_TRUE(rows.Step());
    if (c.line) {
      EXPECT_NE(job.find(c.line), std::string::npos) << c.copies;
      EXPECT_EQ(rows.ColumnInt64(0), 1) << c.copies;
    } else {
      EXPECT_TRUE(cap->Contains("Job refused: The job asks for " + std::to_string(c.copies) +
                                " copies, more than the 1000 a job may have"))
          << c.copies;
      EXPECT_TRUE(ReadLockFile(Dir.File("books/C55-job.processing")).Failed("P1")) << c.copies;
      EXPECT_EQ(rows.ColumnInt64(0), 0) << c.copies;
      EXPECT_FALSE(fs::exists(Dir.File("drives/c/PTBurnJobs"))) << c.copies;
      EXPECT_TRUE(fs::is_empty(Work)) << c.copies;
    }
  }
}

// A hot folder that cannot be made (a file in its place): the book is held with the cause, and no
// production is recorded. The system log gets the one Error, not the exception line beside it.
TEST_F(HotFolder, UnwritableHotFolderHoldsTheBook) {
  fs::create_directories(Dir.File("drives/c"));
  testsupport::WriteFileBytes(Dir.File("drives/c/PTBurnJobs"), "a file");
  testsupport::TScopedEventLog eventLog;
  TScopedCapture cap;
  auto p = StartWith<TPrimeraThread>({});
  ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
  const std::vector<std::string> events = eventLog.Texts();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("ERROR     ] Job failed: book C55 "), std::string::npos) << events[0];
  EXPECT_TRUE(cap->Contains("Exception Class: "));
  const TLockFileContent lock = ReadLockFile(Dir.File("books/C55-job.processing"));
  EXPECT_TRUE(lock.Failed("P1"));
  EXPECT_NE(lock.FailureCause("P1").find("PTBurnJobs"), std::string::npos) << lock.FailureCause("P1");
  int errors = 0;
  for (const auto& l : cap.Lines()) errors += l.rfind("ERROR|Job failed: book C55 ", 0) == 0;
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(fs::is_empty(Work));
  platform::TSqliteConnection db;
  db.Open(Dir.File("db/varnor.sqlite"), true);
  auto rows = db.Prepare("SELECT count(*) FROM productions");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.ColumnInt64(0), 0);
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
    const char* state;     // the entry's state afterwards
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"error", {{1500, ".RDF"}, {2000, ".ERR"}}, 0, "failed: the publisher reported an error (C55-job.ERR)", {}},
      {"timed out", {{1500, ".RDF"}}, 0, "failed: the job was still burning 20 minutes after it was handed over", {}},
      {"late burn", {{25 * 60 * 1000, ".RDF"}}, 0,
       "failed: the job was still burning 20 minutes after it was handed over", {}},
      {"stopped while burning", {{1500, ".RDF"}}, 3000, "handed over", {"C55-job.RDF"}},
      {"stopped in the first second", {}, 500, "handed over", {"C55-job.JDF"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    fs::remove(Dir.File("books/C55-job.processing"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions;
    for (const auto& [at, ext] : c.writes)
      actions.push_back({at, [this, ext = ext] {
                           for (const char* e : {".JDF", ".RDF"})
                             if (fs::exists(Epson(e))) fs::remove(Epson(e));
                           testsupport::WriteFileBytes(Epson(ext), "");
                         }});
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    std::sort(actions.begin(), actions.end(), [](auto& a, auto& b) { return a.first < b.first; });
    p = StartWith<TEpsonThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_EQ(ReadLockFile(Dir.File("books/C55-job.processing")).State("P1"), c.state) << c.name;
    EXPECT_EQ(LockEntries(), 1) << c.name;
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(fs::path(Epson("")).parent_path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.left) << c.name;
  }
}

// The order is followed only after a settle of one second, and the 20 minutes count from then,
// only once the publisher burns; a stop a minute before the limit finds no time-out.
TEST_F(HotFolder, EpsonSettleAndTimeLimit) {
  constexpr std::uint64_t kMinute = 60 * 1000;
  {
    TScopedCapture cap;
    bool polledDuringSettle = true;
    std::shared_ptr<TProducerThread> p;
    p = StartWith<TEpsonThread>({{1000, [&] { polledDuringSettle = cap->Contains("PTBurnJob have been queued"); }},
                                 {1500, [&] { p->Terminate(); }}});
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
    EXPECT_FALSE(polledDuringSettle);
    EXPECT_TRUE(cap->Contains("PTBurnJob have been queued"));
  }
  struct Case {
    const char* name;
    const char* state;     // written at 1500 ms, in place of the order
    std::uint64_t stopAt;  // 0: no stop
    bool timedOut;
  };
  const std::vector<Case> cases = {
      {"burning, a minute before the limit", ".RDF", 1000 + 19 * kMinute, false},
      {"burning, at the limit", ".RDF", 0, true},
      {"queued an hour", ".JDF", 1000 + 60 * kMinute, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("drives"));
    fs::remove(Dir.File("books/C55-job.processing"));
    TScopedCapture cap;
    std::shared_ptr<TProducerThread> p;
    std::vector<TActingSleeper::TAction> actions{{1500, [&] {
                                                    fs::remove(Epson(".JDF"));
                                                    testsupport::WriteFileBytes(Epson(c.state), "");
                                                  }}};
    if (c.stopAt) actions.push_back({c.stopAt, [&] { p->Terminate(); }});
    p = StartWith<TEpsonThread>(std::move(actions));
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); })) << c.name;
    EXPECT_EQ(cap->Contains("Job timed out"), c.timedOut) << c.name;
    if (c.timedOut) {
      EXPECT_GE(FActing->TotalRequested(), 1000 + 20 * kMinute);
      EXPECT_LE(FActing->TotalRequested(), 1000 + 20 * kMinute + 500);
    }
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
  EXPECT_TRUE(cap->Contains("Image File doesn't exists: " + Dir.File("books/C55-job.iso")));
  EXPECT_FALSE(fs::exists(Epson(".JDF")));
  EXPECT_TRUE(ReadLockFile(Dir.File("books/C55-job.processing")).Failed("P1"));  // held, not cleared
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
    fs::remove(Dir.File("books/C55-job.processing"));  // each a job of its own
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
