// The start-up sweep of the work folders: which job files are ours to remove, and which stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>

#include "ServiceFixture.h"
#include "VarnorDataModuleUnit.h"
#include "WorkLeftovers.h"
#include "platform/Clock.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

class WorkLeftovers : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    Books = Dir.File("books");
    fs::create_directories(Books);
    // P1 works side by side and P2 (not active) in job folders; both are swept.
    WriteConfig(Config(R"("Producers": {
        "P1": {"Active": true, "Type": "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}", "Work Folder": ")" +
                       Dir.File("work1") + R"("},
        "P2": {"Active": false, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                       Dir.File("work2") + R"("}})"));
    Records = std::make_unique<TVarnorDataModule>();
  }
  void TearDown() override {
    Records.reset();
    TServiceFixture::TearDown();
  }
  // Records the job as handed over to the producer, as a producer does.
  void HandOver(const std::string& job, const std::string& producer) {
    Records->AddProduction("C1", 1, false, "", job, producer);
  }
  void Sweep(bool subFolders = true) { RemoveWorkLeftovers(Books, subFolders, qzw::ReadConfigFile(), *Records); }

  std::string Books;
  std::unique_ptr<TVarnorDataModule> Records;
};

}  // namespace

TEST_F(WorkLeftovers, OnlyJobsWeHandedOverThatNoLockFileHoldsAreRemoved) {
  struct Case {
    const char* what;
    const char* folder;    // the work folder
    const char* handedTo;  // the producer the hand-overs name; "" for none
    const char* lockFile;  // the lock file's name in the books folder, "%s" for the job; "" for none
    bool removed;
  };
  const std::vector<Case> cases = {
      {"ours, no lock file", "work1", "P1", "", true},
      {"ours, named by a lock file", "work1", "P1", "%s.processing", false},
      {"ours, named by a retry file", "work1", "P1", "%s.retry", false},
      {"ours, named by a lock file in a sub-folder", "work1", "P1", "Branch/%s.processing", false},
      {"ours, named by a lock file spelt in capitals", "work1", "P1", "upper", false},
      {"another installation's", "work1", "", "", false},
      {"handed over to another producer", "work1", "P9", "", false},
      {"ours, the producer spelt otherwise", "work1", "p1", "", true},
      {"ours, in the inactive producer's folder", "work2", "P2", "", true},
      {"another installation's, in the inactive producer's folder", "work2", "", "", false},
  };
  std::vector<std::vector<std::string>> files(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string job = JobOf("c" + std::to_string(i), static_cast<int>(i));
    const std::string folder = Dir.File(c.folder);
    // A job's files side by side and a folder of its own.
    fs::create_directories(folder + "/" + job);
    files[i] = {Dir.Write(std::string(c.folder) + "/" + job + ".iso", "copy"),
                Dir.Write(std::string(c.folder) + "/" + job + ".NWP", "job"),
                Dir.Write(std::string(c.folder) + "/" + job + "/labelfile.mrg", "merge")};
    if (*c.handedTo) HandOver(job, c.handedTo);
    std::string lock = c.lockFile;
    if (lock == "upper") {
      std::string upper = job;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      lock = upper + ".processing";
    } else if (const auto at = lock.find("%s"); at != std::string::npos) {
      lock.replace(at, 2, job);
    }
    if (!lock.empty()) {
      fs::create_directories(fs::path(Books + "/" + lock).parent_path());
      Dir.Write("books/" + lock, "[Workers]\r\nP1=2024-01-31 14:05:09\r\n");
    }
  }
  const std::string notAJob = Dir.Write("work1/label.btw", "a label template");

  TScopedCapture cap;
  Sweep();
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const auto& f : files[i]) {
      EXPECT_EQ(!fs::exists(f), cases[i].removed) << cases[i].what << ": " << f;
      if (cases[i].removed) {
        EXPECT_TRUE(cap->Contains("Removed the file of a job that no book holds=" +
                                  (fs::path(f).filename() == "labelfile.mrg" ? fs::path(f).parent_path().string() : f)))
            << f;
      }
    }
  EXPECT_TRUE(fs::exists(notAJob));
  for (const auto& line : cap.Lines()) EXPECT_NE(line.rfind("WARNING|", 0), 0u) << line;
}

// When it cannot be told which jobs are held or which are ours, no job's files are removed; the
// temporary files of ours still go.
TEST_F(WorkLeftovers, NothingIsRemovedWhenTheLockFilesOrTheHandOversCannotBeRead) {
  const std::string job = JobOf("C1", 1);
  fs::create_directories(Dir.File("work1"));
  const std::string copy = Dir.Write("work1/" + job + ".iso", "copy");
  HandOver(job, "P1");
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"books folder missing", [&] { fs::rename(Books, Dir.File("books-away")); },
       [&] { fs::rename(Dir.File("books-away"), Books); },
       "WARNING|The lock files of the books folder " + Books +
           " cannot be read; no job's files are removed from the work folders"},
      {"hand-overs missing", [&] { Records->Connection().ExecScript("ALTER TABLE handovers RENAME TO away"); },
       [&] { Records->Connection().ExecScript("ALTER TABLE away RENAME TO handovers"); },
       "WARNING|The hand-overs of this installation cannot be read; no job's files are removed from the work "
       "folders"},
  };
  for (const auto& c : cases) {
    const std::string temporary = Dir.Write("work1/." + job + ".NWP.0123456789.tmp", "job");
    c.spoil();
    TScopedCapture cap;
    Sweep();
    EXPECT_TRUE(fs::exists(copy)) << c.what;
    EXPECT_FALSE(fs::exists(temporary)) << c.what;
    const auto lines = cap.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.warning), 1) << c.what;
    c.mend();
  }
  Sweep();
  EXPECT_FALSE(fs::exists(copy));
}

// The work of a job never handed over (cut before its hand-over) goes once it was made a day ago
// and no book holds it, each entry named; one that a lock file holds stays whatever its age.
TEST_F(WorkLeftovers, WorkOfAJobNeverHandedOverGoesOnceADayOld) {
  const std::string cut = JobOf("C1", 1), held = JobOf("C2", 2);
  std::vector<std::string> cutFiles, heldFiles;
  for (const auto& [job, files] : {std::pair{cut, &cutFiles}, std::pair{held, &heldFiles}}) {
    fs::create_directories(Dir.File("work1"));
    fs::create_directories(Dir.File("work2/" + job));
    *files = {Dir.Write("work1/" + job + ".iso", "copy"), Dir.Write("work1/" + job + ".NWP", "job"),
              Dir.File("work2/" + job)};
    Dir.Write("work2/" + job + "/labelfile.mrg", "merge");
  }
  Dir.Write("books/" + held + ".processing", "[Workers]\r\nP1=2024-01-31 14:05:09\r\n");
  const platform::SystemTime now = platform::Clock().SystemNow();
  platform::TManualClock clock(now);
  platform::TScopedClock scoped(&clock, nullptr);
  struct {
    std::chrono::hours Age;
    bool CutGoes;
  } const cases[] = {{std::chrono::hours(23), false}, {std::chrono::hours(25), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Age.count());
    clock.SetSystemTime(now + c.Age);
    TScopedCapture cap;
    Sweep();
    for (const auto& f : cutFiles) {
      EXPECT_EQ(!fs::exists(f), c.CutGoes) << f;
      EXPECT_EQ(cap->Contains("Removed the file of a job that no book holds and that was not handed over, made more "
                              "than a day ago=" + f),
                c.CutGoes)
          << f;
    }
    for (const auto& f : heldFiles) EXPECT_TRUE(fs::exists(f)) << f;
  }
}
