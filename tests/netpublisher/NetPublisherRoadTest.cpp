// A book's road to a NetPublisher job: the built VarnorService writes the job into its work
// folder, and the publisher simulator's engine, run here on the same folder, answers it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PublisherRoadFixture.h"

using namespace testsupport;
using publishermock::NetPublisherJobs;
using publishermock::TMockOutcome;

namespace {

constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

class NetPublisherRoad : public TPublisherRoadFixture {
protected:
  std::string NetPublisherEntry() const {
    return std::string(R"("NP1": {"Type": ")") + kNetPublisherType + R"(", "Active": true, "Work Folder": ")" +
           Folder("work") + R"("})";
  }
  void StartEngine(TMockOutcome outcome, int queueSeconds = 0) {
    StartPublisher(Folder("work"), NetPublisherJobs(), outcome, queueSeconds);
  }
};

// A whole job file starts with its first lines and ends with its copies line, and its merge file
// is in place beside it.
std::string NetPublisherJobFault(const std::string& base, const std::string& text) {
  const std::string merge = ReadFileBytes(base + ".txt");
  if (text.rfind("Media = CDR\r\nFiletype = IMAGE\r\nfile = ", 0) != 0 ||
      text.find("\r\ncopies = 2\r\n") != text.size() - 14)
    return base + ": job file \"" + text + "\"";
  if (merge.size() < 3 || merge.compare(merge.size() - 3, 3, ",\r\n") != 0) return base + ": merge file \"" + merge + "\"";
  return "";
}

}  // namespace

// A publisher that starts on a job file the moment it appears sees every job once, whole, with
// its merge file already in place.
TEST_F(NetPublisherRoad, InstantPublisherSeesEveryJobOnceAndWhole) {
  TInstantPublisher publisher(Folder("work"), NetPublisherJobs(), NetPublisherJobFault);
  SendBooksPast(publisher, NetPublisherEntry(), 50);
}

TEST_F(NetPublisherRoad, OutcomesOfThePublisher) {
  struct Case {
    TMockOutcome outcome;
    const char* id;
  };
  for (const auto& c : {Case{publishermock::moSuccess, "C100"}, Case{publishermock::moError, "C200"}}) {
    StartEngine(c.outcome);
    if (!Service.Running()) Start(NetPublisherEntry());
    Place(c.id, RmfText(c.id));
    if (c.outcome == publishermock::moSuccess)
      ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log() << PublisherLog;
    else
      ASSERT_TRUE(Await([&] { return HeldAsFailed(c.id, "NP1"); })) << Log() << PublisherLog;
    ASSERT_TRUE(Await([&] { return fs::is_empty(Folder("work")); })) << Log();
    EXPECT_EQ(Productions(c.id), 1);
    EXPECT_EQ(Scalar(std::string("SELECT copies FROM productions WHERE id = '") + c.id + "'"), 2);
    EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM books WHERE id = '") + c.id + "'"), 1);
    StopPublishers();
  }
  EXPECT_NE(PublisherLog.find("Klar (.DON)"), std::string::npos);
  EXPECT_NE(PublisherLog.find("Fel (.ERR)"), std::string::npos);
  EXPECT_EQ(Occurrences(Log(), "Job failed: book C200 "), 1u);
  Stop();
}

TEST_F(NetPublisherRoad, PublisherThatLeavesNoStateFileCountsAsDone) {
  Start(NetPublisherEntry());
  Place("C300", RmfText("C300"));
  const std::string job = Folder("work");
  // This publisher takes the job and leaves nothing behind.
  ASSERT_TRUE(Await([&] {
    for (auto& e : fs::directory_iterator(job))
      if (e.path().extension() == ".NWP") {
        fs::remove(e.path());
        return true;
      }
    return false;
  })) << Log();
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  Stop();
}

// The service stopped while a job waits in the publisher's queue, then started again: the job is
// followed where it stands, not written again, and the book is produced once with no operator
// action.
TEST_F(NetPublisherRoad, RestartAfterAStopFollowsTheQueuedJob) {
  StartEngine(publishermock::moSuccess, 3600);  // the job stays queued
  Start(NetPublisherEntry());
  Place("C400", RmfText("C400"));
  ASSERT_TRUE(Await([&] { return PublisherLog.find("Köad") != std::string::npos; })) << Log() << PublisherLog;
  Service.Signal(SIGTERM);
  EXPECT_EQ(Service.WaitForExit(std::chrono::seconds(20)), 0);
  StopPublishers();
  // The job ends on the request itself, not when the stop's grace time runs out.
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Stopped: 1 job was interrupted"), 1u) << log;
  EXPECT_EQ(log.find("did not stop in time"), std::string::npos) << log;
  EXPECT_LT(log.find("Stopped: 1 job was interrupted"), log.find("Varnor har stoppats")) << log;
  std::string queued;
  for (const auto& f : FilesIn(Folder("work")))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".QRJ") queued = Folder("work") + "/" + f;
  ASSERT_NE(queued, "") << log;

  const std::size_t mark = Log().size();
  Service.Start();
  ASSERT_TRUE(Await([&] { return Log().find("Following the job handed over before", mark) != std::string::npos; }))
      << Log();
  fs::rename(queued, fs::path(queued).replace_extension(".DON"));  // the publisher finishes it
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  Stop();
  EXPECT_EQ(Occurrences(Log(), "NetPublisher job submitted"), 2u);  // followed twice, written once
  EXPECT_EQ(Occurrences(Log(), "+Enter method SetupJobRequestFile"), 1u);
  EXPECT_EQ(Productions("C400"), 1);
  EXPECT_TRUE(fs::is_empty(Folder("work")));
}

TEST_F(NetPublisherRoad, TwoProducersOnOneBookClearItOnceBothAreDone) {
  StartEngine(publishermock::moSuccess, 2);  // the publisher takes two seconds in the queue
  Start(NetPublisherEntry() + std::string(R"(, "Library1": {"Type": ")") + kLibraryType +
        R"(", "Active": true, "Work Folder": ")" + Folder("work") + R"("})");
  Place("C500", RmfText("C500"));
  // The library producer is done first; the book waits for the publisher.
  ASSERT_TRUE(Await([&] { return LogHas("Book was added successfully"); })) << Log();
  EXPECT_FALSE(BookFiles().empty());
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Add lock entry: TNetPublisherThread"), std::string::npos);
  EXPECT_NE(log.find("Add lock entry: TLocalLibraryThread"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions"), 1);  // the library records no production
  Stop();
}

// The log an operator reads: one book through the library and the publisher at the default level
// holds no Warning or Error, names the book's end once, and fits on one screen.
TEST_F(NetPublisherRoad, NormalBookLogsNoWarningAtTheDefaultLevel) {
  Service.Environment.erase("VARNOR_LOG_TRACES");
  StartEngine(publishermock::moSuccess);
  Start(NetPublisherEntry() + ", " + Library1());
  Place("C600", RmfText("C600"));
  ASSERT_TRUE(Await([&] { return BookFiles().empty() && LogHas("Job Succeeded"); })) << Log();
  Stop();
  const std::string log = Log();
  EXPECT_EQ(log.find(">WARNING   ]"), std::string::npos) << log;
  EXPECT_EQ(log.find(">ERROR     ]"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, "Book C600 "), 1u) << log;
}

// Books that wait add nothing to the log in each cycle: one held by a failed job, and an RMF file
// whose image has not come (said once). Cycles pass while two later books go their whole road.
TEST_F(NetPublisherRoad, WaitingBooksAddNoLinePerCycle) {
  Service.Environment.erase("VARNOR_LOG_TRACES");
  Start(NetPublisherEntry());
  auto answer = [&](const char* state) {
    return Await([&] {
      for (auto& e : fs::directory_iterator(Folder("work")))
        if (e.path().extension() == ".NWP") {
          fs::rename(e.path(), fs::path(e.path()).replace_extension(state));
          return true;
        }
      return false;
    });
  };
  Place("C700", RmfText("C700"));
  ASSERT_TRUE(answer(".ERR")) << Log();
  ASSERT_TRUE(Await([&] { return HeldAsFailed("C700", "NP1") && LogHas("Job failed: book C700 "); })) << Log();
  WriteFileBytes(Dir.Path() / "books" / "C701.rmf", RmfText("C701"));  // its image never comes
  const std::size_t mark = Log().size();
  for (const char* id : {"C702", "C703"}) {
    Place(id, RmfText(id));
    ASSERT_TRUE(answer(".DON")) << Log();
    ASSERT_TRUE(Await([&] { return LogHas(std::string("Book ") + id + " "); })) << Log();
  }
  Stop();
  const std::string since = Log().substr(mark);
  EXPECT_LE(Occurrences(since, "Isofile not yet present"), 1u) << since;
  EXPECT_EQ(Occurrences(since, "ini encoding"), 0u) << since;
  EXPECT_EQ(Occurrences(since, "C700"), 0u) << since;
}
