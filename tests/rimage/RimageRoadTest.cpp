// Books through the built VarnorService to a Rimage producer that loads the stand-in client
// library: what the library is handed, how each end of a job is reported, a stop in mid-job,
// a library that lacks an export, and one library for every Rimage producer of the process.
#include <gtest/gtest.h>

#include "BookRoadFixture.h"
#include "RimageRecord.h"
#include "platform/HostInfo.h"

using namespace testsupport;

namespace {

constexpr const char* kRimageType = "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}";

class RimageRoad : public TBookRoadFixture {
protected:
  void SetUp() override {
    TBookRoadFixture::SetUp();
    WriteFileBytes(Dir.Path() / "label.btw", "label");
    Service.Environment["RIMAGE_STANDIN_SCRIPT"] = Script;
    Service.Environment["RIMAGE_STANDIN_RECORD"] = Record;
  }
  std::string Entry(const std::string& id, const std::string& more, const std::string& work = "work") const {
    fs::create_directories(Dir.Path() / work);
    return "\"" + id + R"(": {"Type": ")" + kRimageType + R"(", "Active": true, "Work Folder": ")" + Folder(work.c_str()) +
           R"(", "Label File": ")" + Dir.File("label.btw") + "\"" + more + "}";
  }
  static std::string Library(const char* path) { return std::string(R"(, "Rimage DLL 64bit": ")") + path + "\""; }
  static std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++count;
    return count;
  }
  void SetScript(const std::string& text) { WriteFileBytes(Script, text); }

  std::string Script = Dir.File("script"), Record = Dir.File("record");
};

}  // namespace

// Each end of a job: a completed one clears the book; every other end holds it with one Error
// naming the book and the cause (a job the library did not create included).
TEST_F(RimageRoad, JobsReachTheLibraryAndTheirEndsAreReported) {
  struct Case {
    const char* script;
    const char* line;
    int result;
    const char* cause;  // nullptr: completed
  } cases[] = {
      {"status 50 Writing\nfinal 7004\n", "Job Succeeded", 0, nullptr},
      {"final 7005\n", "Job cancelled", 2, "Job was cancelled"},
      {"final 7006\n", "Job failed", 1, "Job failed"},
      {"submit 2\n", "Submit job failed, error code: 2", 1, "Job failed"},
      {"throw RimageGetStatus\n", "Rimage stand-in: RimageGetStatus failed", 1, "Job failed"},
      {"job none\n", "ProductionJob: Failed to create ProductionOnlyJob", 3, "the Rimage library created no job"},
  };
  SetScript("");
  Start(Entry("R1", Library(RIMAGE_STANDIN)));
  std::size_t from = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SetScript(c.script);
    const std::string id = "C" + std::to_string(100 + i);
    std::string rmf = RmfText(id);
    if (i == 1) rmf.replace(rmf.find("copies = 2"), 10, "copies = 0");  // sent as 1
    Place(id, rmf);
    ASSERT_TRUE(WaitUntil([&] {
      if (Occurrences(Log(), "Job Result=") != i + 1) return false;
      bool left = false, held = false;
      for (const auto& f : BookFiles()) {
        if (f.rfind(id + "-", 0) != 0) continue;
        left = true;
        if (fs::path(f).extension() == ".processing")
          held = ReadFileBytes(Dir.Path() / "books" / f).find("R1=failed: ") != std::string::npos;
      }
      return c.cause ? held : !left;
    })) << c.script << Log();
    const std::string log = Log().substr(from);
    from += log.size();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.script;
    EXPECT_NE(log.find("Job Result=" + std::to_string(c.result)), std::string::npos) << c.script;
    EXPECT_EQ(log.find("Job Succeeded") != std::string::npos, c.result == 0) << c.script;
    if (c.cause) {
      EXPECT_EQ(Occurrences(log, "Job failed: book " + id + " "), 1u) << c.script;
      EXPECT_NE(log.find(std::string("producer R1: ") + c.cause + "; the book is held"), std::string::npos) << log;
    }
  }
  Stop();
  // A production for each job the library took; none for the one it did not create.
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions"), 4);
  const auto connects = RimageCalls(Record, "RimageConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0][1], "VARNOR-" + platform::ComputerName());
  EXPECT_EQ(connects[0][2], "localhost");
  const auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 6u);
  const std::string work = Folder("work") + "/";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& job = jobs[i];
    ASSERT_EQ(job.size(), 9u);
    // <work>/<job>/<job>.iso, the label copy beside it, the merge file; copies, verify, media, speed
    const std::string jobNo = job[2].substr(work.size(), job[2].find('/', work.size()) - work.size());
    EXPECT_EQ(jobNo.rfind("C1", 0), 0u) << job[2];
    EXPECT_EQ(job[2], work + jobNo + "/" + jobNo + ".iso");
    EXPECT_EQ(job[3], work + jobNo + "/" + jobNo + ".btw");
    EXPECT_EQ(job[4], work + jobNo + "/labelfile.mrg");
    EXPECT_EQ(std::vector<std::string>(job.begin() + 5, job.end()),
              (std::vector<std::string>{i == 1 ? "1" : "2", "0", "CDR", "0"}));
  }
  EXPECT_TRUE(fs::is_empty(Folder("work")));  // every job's folder is gone, whatever its end
}

// SIGTERM while the robot burns: the job is cancelled, the book stays, and the next start submits
// it again, with no operator action; the book is produced once.
TEST_F(RimageRoad, StopCancelsTheJobAndTheRestartSubmitsItAgain) {
  SetScript("status 10 Writing\nfinal hold\n");
  Start(Entry("R1", Library(RIMAGE_STANDIN)));
  Place("C200", RmfText("C200"));
  ASSERT_TRUE(WaitUntil([&] { return RimageCalls(Record, "RimageGetStatus").size() >= 1; })) << Log();
  Stop();
  EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 1u);
  EXPECT_EQ(Occurrences(Log(), "Stopped: 1 job was interrupted"), 1u) << Log();
  EXPECT_TRUE(LogHas("Job Result=1"));
  EXPECT_FALSE(LogHas("Job Succeeded"));
  EXPECT_FALSE(BookFiles().empty());

  SetScript("status 50 Writing\nfinal 7004\n");
  Service.Start();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  Stop();
  EXPECT_EQ(RimageCalls(Record, "RimageSubmitJob").size(), 2u);  // the cancelled one and its successor
  EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 1u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions"), 1);
  EXPECT_TRUE(fs::is_empty(Folder("work")));
}

TEST_F(RimageRoad, LibraryWithoutAnExportIsRefused) {
  SetScript("");
  Start(Entry("R1", Library(RIMAGE_STANDIN_NOCOPYJOB)));
  Place("C300", RmfText("C300"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("No producer could be created for the book"); })) << Log();
  Stop();
  EXPECT_TRUE(LogHas("RimageCopyJob function not found")) << Log();
  EXPECT_TRUE(LogHas(" - Failed to setup Rimage API (RimageCopyJob function not found)"));
  EXPECT_FALSE(LogHas("Job Result"));
  EXPECT_EQ(RimageCalls(Record).size(), 0u);
  // The book stays held, and its lock file names no Rimage producer.
  bool lockFound = false;
  for (auto& e : fs::directory_iterator(Dir.Path() / "books"))
    if (e.path().extension() == ".processing") {
      lockFound = true;
      EXPECT_EQ(ReadFileBytes(e.path()).find("R1"), std::string::npos);
    }
  EXPECT_TRUE(lockFound);
}

TEST_F(RimageRoad, TheFirstProducersLibraryAndHostServeEveryRimageProducer) {
  SetScript("final 7004\n");
  Start(Entry("R1", Library(RIMAGE_STANDIN) + R"(, "Host": "rimage-a")") + ", " +
        Entry("R2", Library(RIMAGE_STANDIN_NOCOPYJOB) + R"(, "Host": "rimage-b")", "work2"));
  Place("C400", RmfText("C400"));
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(Log(), "Job Succeeded") >= 2 && BookFiles().empty(); })) << Log();
  Stop();
  const auto connects = RimageCalls(Record, "RimageConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0][2], "rimage-a");
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 2u);
  EXPECT_FALSE(LogHas("function not found"));
}
