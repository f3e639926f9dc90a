// A book's road to the Primera and Epson publishers: the built service (over a clock the test can
// move on) writes the job into the publisher's folder under the drive mapping, and a stand-in
// publisher answers it there as the publisher's software would.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "PublisherRoadFixture.h"
#include "VarnorThreadUnit.h"

using namespace testsupport;
using namespace publishermock;
namespace fs = std::filesystem;

namespace {

struct TPublisher {
  const char* Name;
  const char* Type;
  const char* Folder;  // under the drives folder
  const TJobProtocol* Protocol;
  const char* ProcessingLine;
  int TimeoutMinutes;
  const char* TimedOutExt;  // what the burning state becomes when the time runs out
};

const TPublisher kPrimera{"Primera", "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "c/PTBurnJobs", &PrimeraJobs(),
                          "PTBurnJob are beeing processed", 60, ".timeout"};
const TPublisher kEpson{"Epson", "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}", "c/EPSON/TDBridge/Orders", &EpsonJobs(),
                        "PTBurnJob are being processed", 20, ".ERR"};

void PrintTo(const TPublisher& p, std::ostream* os) { *os << p.Name; }

class HotFolderRoad : public TPublisherRoadFixture {
protected:
  void SetUp() override {
    TPublisherRoadFixture::SetUp();
    Service.Environment["VARNOR_TEST_CLOCK_FILE"] = Dir.File("clock");
  }
  // Moves the service's clock on by the given minutes from the real time.
  void SetClockAhead(std::chrono::minutes by) {
    WriteFileBytes(Dir.Path() / "clock.part", std::to_string(std::chrono::milliseconds(by).count()));
    fs::rename(Dir.Path() / "clock.part", Dir.Path() / "clock");
  }
  std::string HotFolder(const TPublisher& p) const { return Dir.File("drives/" + std::string(p.Folder)); }
  std::string Entry(const char* id, const char* type) const {
    return std::string("\"") + id + R"(": {"Type": ")" + type + R"(", "Active": true, "Work Folder": ")" +
           Folder("work") + "/" + id + R"("})";
  }
  // The state file of the book with this identifier, in the publisher's folder ("" when none).
  std::string StateFile(const std::string& folder, const std::string& id, const std::string& ext) const {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(id + "-", 0) == 0 && e.path().extension() == ext) return e.path().string();
    }
    return "";
  }
  std::string LockFile() const {
    for (auto& e : fs::directory_iterator(Dir.Path() / "books"))
      if (e.path().extension() == ".processing") return e.path().string();
    return "";
  }
};

class HotFolderPublisherRoad : public HotFolderRoad, public ::testing::WithParamInterface<TPublisher> {};

// Each end of a job through the built service: a success clears the book; an error or a time-out
// holds it with one Error naming it, clears the job's files and keeps its production; the
// operator's retry (the lock file renamed to ".retry") sends only that job again, once.
TEST_P(HotFolderPublisherRoad, OutcomesOfThePublisherAndTheRetry) {
  const TPublisher& p = GetParam();
  const std::string folder = HotFolder(p);
  struct Case {
    const char* id;
    TMockOutcome outcome;
    const char* cause;  // nullptr: success
  };
  const Case cases[] = {
      {"C100", moSuccess, nullptr},
      {"C200", moError, "the publisher reported an error"},
      {"C300", moBurnTimeout, "the job was still burning"},  // the clock is moved on below
  };
  Start(Entry("H1", p.Type));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t processingBefore = Occurrences(Log(), p.ProcessingLine);
    StartPublisher(folder, *p.Protocol, c.outcome);
    Place(c.id, RmfText(c.id));
    if (c.outcome == moBurnTimeout) {
      // This job's own processing line: the clock may move only once the producer follows it.
      ASSERT_TRUE(Await([&] {
        return Occurrences(Log(), p.ProcessingLine) > processingBefore &&
               !StateFile(folder, c.id, p.Protocol->Burning).empty();
      })) << Log();
      EXPECT_FALSE(LogHas("Job timed out"));
      SetClockAhead(std::chrono::minutes(p.TimeoutMinutes + 1));
    }
    if (c.cause) {
      ASSERT_TRUE(Await([&] { return HeldAsFailed(c.id, "H1") && FilesIn(folder).empty(); })) << Log();
      EXPECT_EQ(Occurrences(Log(), std::string("Job failed: book ") + c.id + " "), 1u);
      EXPECT_NE(ReadFileBytes(LockOf(c.id)).find(c.cause), std::string::npos);
    } else {
      ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
    }
    ASSERT_TRUE(Await([&] { return FilesIn(folder).empty() && FilesIn(Folder("work") + "/H1").empty(); }));
    EXPECT_EQ(Productions(c.id), 1);
    StopPublishers();
  }
  // The causes mended, the held books are retried: each is sent once more and then cleared.
  StartPublisher(folder, *p.Protocol, moSuccess);
  for (const char* id : {"C200", "C300"}) Retry(id);
  ASSERT_TRUE(Await([&] { return Occurrences(Log(), "Job Succeeded") == 3 && BookFiles().empty(); })) << Log();
  EXPECT_TRUE(FilesIn(folder).empty());
  for (const char* id : {"C100", "C200", "C300"}) {
    const std::regex done(std::string("\\[") + id + "-[0-9a-f-]{36}\\] Klar \\(");
    EXPECT_EQ(std::distance(std::sregex_iterator(PublisherLog.begin(), PublisherLog.end(), done), std::sregex_iterator()),
              1)
        << id;
    EXPECT_EQ(Productions(id), 1) << id;  // one job, one production, however often it was sent
  }
  EXPECT_EQ(Occurrences(Log(), "WorkerId doesn't exists"), 0u);
  Stop();
}

// A stop while the publisher burns, or after it took the job away without an answer, ends the job
// at once without failing it: the publisher's state stays, and so does the book.
TEST_P(HotFolderPublisherRoad, StopLeavesThePendingJobAsItIs) {
  const TPublisher& p = GetParam();
  const std::string folder = HotFolder(p);
  for (const TMockOutcome outcome : {moBurnTimeout, moVanish}) {
    SCOPED_TRACE(outcome == moVanish ? "job taken away" : "burning");
    Start(Entry("H1", p.Type));
    StartPublisher(folder, *p.Protocol, outcome);
    Place("C400", RmfText("C400"));
    if (outcome == moVanish)
      ASSERT_TRUE(Await([&] { return PublisherLog.find("Tar bort jobbet utan svar") != std::string::npos; })) << Log();
    else
      ASSERT_TRUE(Await([&] { return LogHas(p.ProcessingLine); })) << Log() << PublisherLog;
    Service.Signal(SIGTERM);
    ASSERT_EQ(Service.WaitForExit(std::chrono::seconds(20)), 0) << Service.Output();
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Stopped: 1 job was interrupted"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Job failed"), 0u) << log;
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos) << log;
    EXPECT_LT(log.find("Stopped: 1 job was interrupted"), log.find("Varnor har stoppats"));
    if (outcome == moBurnTimeout) { EXPECT_NE(StateFile(folder, "C400", p.Protocol->Burning), ""); }
    EXPECT_NE(LockOf("C400"), "");
    StopPublishers();
    for (auto& e : fs::directory_iterator(Dir.Path() / "app"))
      if (e.path().extension() == ".log") fs::remove(e.path());
    fs::remove_all(Dir.Path() / "books");
    fs::remove_all(folder);
    fs::create_directories(Dir.Path() / "books");
  }
}

// The service stopped while one job burns and another waits in the queue, then started again:
// each job is followed where it stands, nothing is written again, and the publisher's answers of
// the meantime count. Every book is produced once and cleared, with no operator action.
TEST_P(HotFolderPublisherRoad, RestartAfterAStopFollowsTheJobsHandedOver) {
  const TPublisher& p = GetParam();
  const std::string folder = HotFolder(p);
  StartPublisher(folder, *p.Protocol, moBurnTimeout);  // takes each job to burning and leaves it there
  Start(Entry("H1", p.Type));
  Place("C500", RmfText("C500"));
  ASSERT_TRUE(Await([&] { return !StateFile(folder, "C500", p.Protocol->Burning).empty(); })) << Log();
  StopPublishers();  // the next job waits untaken
  Place("C501", RmfText("C501"));
  ASSERT_TRUE(Await([&] { return !StateFile(folder, "C501", p.Protocol->JobExt).empty() && Productions("C501") == 1; }))
      << Log();
  Service.Signal(SIGTERM);
  ASSERT_EQ(Service.WaitForExit(std::chrono::seconds(20)), 0) << Service.Output();
  EXPECT_EQ(Occurrences(Log(), "Stopped: 2 jobs were interrupted"), 1u) << Log();
  // While the service is down the publisher finishes the burning job.
  const std::string burning = StateFile(folder, "C500", p.Protocol->Burning);
  fs::rename(burning, fs::path(burning).replace_extension(p.Protocol->Done));

  const std::size_t mark = Log().size();
  Service.Start();
  ASSERT_TRUE(Await([&] { return Occurrences(Log().substr(mark), "Following the job handed over before") == 2; }))
      << Log();
  // The publisher takes the waiting job now and finishes it.
  StartPublisher(folder, *p.Protocol, moSuccess);
  ASSERT_TRUE(Await([&] { return BookFiles().empty(); })) << Log();
  Stop();
  EXPECT_EQ(Occurrences(Log(), "Job Succeeded"), 2u);
  EXPECT_EQ(Occurrences(Log(), "Copying ISO file"), 2u);  // each job's copy was made once
  for (const char* id : {"C500", "C501"}) EXPECT_EQ(Productions(id), 1) << id;
  EXPECT_TRUE(FilesIn(folder).empty());
  EXPECT_TRUE(FilesIn(Folder("work") + "/H1").empty());
}

// Each job file appears once and whole: a publisher that takes it the moment its name shows up
// reads every line. Orders written in the same millisecond still carry different JOB_ID values.
TEST_P(HotFolderPublisherRoad, InstantPublisherSeesEveryJobOnceAndWhole) {
  const TPublisher& p = GetParam();
  const std::string folder = HotFolder(p);
  fs::create_directories(folder);
  std::set<std::string> jobIds;
  const bool primera = p.Protocol == &PrimeraJobs();
  TInstantPublisher publisher(folder, *p.Protocol, [&](const std::string& base, const std::string& text) -> std::string {
    const std::regex whole = primera ? std::regex("JobID=[0-9]+-[0-9A-F]{8}\r\n(?:[A-Za-z]+=[^\r\n]*\r\n){28}")
                                     : std::regex("JOB_ID=([0-9A-F]{8})\r\n(?:[A-Z_]+=[^\r\n]*\r\n){4}REPLACE_FIELD=" +
                                                  base + "\\.JDF\r\n");
    std::smatch m;
    if (!std::regex_match(text, m, whole)) return base + ": \"" + text + "\"";
    if (!primera && !jobIds.insert(m[1].str()).second) return base + ": JOB_ID used twice: " + m[1].str();
    return "";
  });
  SendBooksPast(publisher, Entry("H1", p.Type), 20);
}

INSTANTIATE_TEST_SUITE_P(Publishers, HotFolderPublisherRoad, ::testing::Values(kPrimera, kEpson),
                         [](const auto& info) { return std::string(info.param.Name); });

// Primera, Epson, NetPublisher and the library on one book: each holds the book in its lock file
// until its own job is done, and the book is cleared only once all four are.
TEST_F(HotFolderRoad, FourProducersOnOneBook) {
  StartPublisher(HotFolder(kPrimera), PrimeraJobs(), moSuccess);
  StartPublisher(HotFolder(kEpson), EpsonJobs(), moBurnTimeout);  // held burning until the test ends it
  Start(Entry("P1", kPrimera.Type) + "," + Entry("E1", kEpson.Type) + "," +
        Entry("N1", "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}") + "," + Entry("L1", kLibraryType));
  StartPublisher(Folder("work") + "/N1", NetPublisherJobs(), moSuccess);
  Place("C900", RmfText("C900"));
  ASSERT_TRUE(Await([&] {
    return Occurrences(Log(), "Job Succeeded") >= 2 && LogHas("Book was added successfully") &&
           !StateFile(HotFolder(kEpson), "C900", ".RDF").empty();
  })) << Log() << PublisherLog;
  const std::string log = Log();
  // Each producer registers once, at the hand-over.
  for (const char* cls : {"TPrimeraThread", "TEpsonThread", "TNetPublisherThread", "TLocalLibraryThread"})
    EXPECT_EQ(Occurrences(log, std::string("Add lock entry: ") + cls), 1u) << cls;
  ASSERT_NE(LockFile(), "");
  EXPECT_TRUE(WaitUntil([&] { return varnor::TVarnorThread::LockFileWorkerCount(LockFile()) == 1; }));
  EXPECT_FALSE(BookFiles().empty());

  // The Epson publisher finishes: the last entry goes and the book is cleared.
  const std::string burning = StateFile(HotFolder(kEpson), "C900", ".RDF");
  fs::rename(burning, fs::path(burning).replace_extension(".DON"));
  ASSERT_TRUE(Await([&] { return Occurrences(Log(), "Job Succeeded") == 3 && BookFiles().empty(); })) << Log();
  for (const char* cls : {"TPrimeraThread", "TEpsonThread", "TNetPublisherThread", "TLocalLibraryThread"})
    EXPECT_TRUE(LogHas(std::string("Remove lock entry: ") + cls)) << cls;
  EXPECT_EQ(Productions("C900"), 3);  // one per publisher; the library records none
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C900'"), 1);
  EXPECT_TRUE(fs::is_directory(Folder("library")));
  Stop();
}

// Three books held for three causes with the library beside the publisher: a hot folder that
// cannot be made, a publisher's error answer, more copies than a job may have. Each is held with
// one Error naming it (also in the system log), the refused one with no production; once the
// cause is mended and the book retried as the README says, each is produced once and the library
// holds one copy of each.
TEST_F(HotFolderRoad, HeldBooksAreProducedOnceAfterTheCauseIsMendedAndTheyAreRetried) {
  Service.Environment["VARNOR_EVENT_LOG"] = Dir.File("events");
  const std::string folder = HotFolder(kPrimera);
  fs::create_directories(fs::path(folder).parent_path());
  WriteFileBytes(folder, "a file where the hot folder should be");
  Start(Entry("P1", kPrimera.Type) + "," + Entry("L1", kLibraryType));
  Place("C601", RmfText("C601"));
  ASSERT_TRUE(Await([&] { return HeldAsFailed("C601", "P1") && LogHas("Book was added successfully"); })) << Log();

  fs::remove(folder);
  fs::create_directories(folder);
  StartPublisher(folder, PrimeraJobs(), moError);
  Place("C602", RmfText("C602"));
  ASSERT_TRUE(Await([&] { return HeldAsFailed("C602", "P1"); })) << Log() << PublisherLog;
  std::string many = RmfText("C603");
  many.replace(many.find("copies = 2"), 10, "copies = 5000");
  Place("C603", many);
  ASSERT_TRUE(Await([&] { return HeldAsFailed("C603", "P1"); })) << Log();
  ASSERT_TRUE(Await([&] { return Occurrences(Log(), "Book was added successfully") == 3; })) << Log();
  StopPublishers();

  const std::string events = ReadFileBytes(Dir.File("events"));
  for (const char* id : {"C601", "C602", "C603"}) {
    const std::string failed = std::string("Job failed: book ") + id + " \"R\xC3\xA4ven och kr\xC3\xA5kan\" (job ";
    EXPECT_EQ(Occurrences(Log(), failed), 1u) << id;
    EXPECT_EQ(Occurrences(events, failed), 1u) << id;
  }
  EXPECT_TRUE(LogHas("Job refused: The job asks for 5000 copies, more than the 1000 a job may have"));
  EXPECT_EQ(Productions("C601"), 0);
  EXPECT_EQ(Productions("C602"), 1);
  EXPECT_EQ(Productions("C603"), 0);
  EXPECT_TRUE(FilesIn(folder).empty());

  // Mended: the publisher answers, the book asks for two copies. Retried: renamed to ".retry".
  StartPublisher(folder, PrimeraJobs(), moSuccess);
  for (const auto& f : BookFiles())
    if (f.rfind("C603-", 0) == 0 && fs::path(f).extension() == ".rmf") WriteFileBytes(Dir.Path() / "books" / f, RmfText("C603"));
  for (const char* id : {"C601", "C602", "C603"}) Retry(id);
  ASSERT_TRUE(Await([&] { return BookFiles().empty(); })) << Log() << PublisherLog;
  Stop();
  EXPECT_EQ(Occurrences(PublisherLog, "] Klar ("), 3u);
  for (const char* id : {"C601", "C602", "C603"}) {
    EXPECT_EQ(Productions(id), 1) << id;
    EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM books WHERE id = '") + id + "'"), 1) << id;
  }
  EXPECT_EQ(FilesIn(Folder("library")).size(), 3u);  // the library's copies were not made again
  EXPECT_EQ(Occurrences(Log(), "Adding book to library"), 3u);
  EXPECT_TRUE(FilesIn(folder).empty());
  EXPECT_TRUE(FilesIn(Folder("work") + "/P1").empty());
}

}  // namespace
