// The built service's log file: the traces left out at the default level, and a log rotation
// (renamed away with a SIGHUP after it, or copied and truncated in place) while a book is in work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "BookRoadFixture.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RmfText;
using testsupport::WaitUntil;
using LogFile = testsupport::TBookRoadFixture;

namespace {

constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

}  // namespace

TEST_F(LogFile, DefaultLevelLeavesTheTracesOut) {
  Service.Environment.erase("VARNOR_LOG_TRACES");
  Start(Library1());
  Place("C1", RmfText("C1"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 1; })) << Log();
  Stop();
  const std::string log = Log();
  for (const char* level : {">ENTER     ] ", ">EXIT      ] ", ">DEBUG     ] "})
    EXPECT_EQ(log.find(level), std::string::npos) << level << "\n" << log;
  // A run's lines begin with its start.
  EXPECT_NE(log.find(">SEPARATOR ] ------"), std::string::npos) << log;
  EXPECT_LT(log.find(">INFO      ] Startar Varnor\r\n"), log.find(">INFO      ] Antal källor=1\r\n")) << log;
  EXPECT_NE(log.find(">INFO      ] Stoppar Varnor Managerthread\r\n"), std::string::npos) << log;
}

// logrotate either renames the file and signals the service (postrotate), or copies it and
// empties it in place (copytruncate). Both while a book waits for its publisher: the service goes
// on, its lines go on in the file of the log's name, and the book is produced.
TEST_F(LogFile, RotationWhileABookIsInWorkGoesOnInTheFileOfItsName) {
  Start(std::string(R"("NP1": {"Type": ")") + kNetPublisherType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  Place("C1", RmfText("C1"));
  fs::path job;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : fs::directory_iterator(Folder("work")))
      if (e.path().extension() == ".NWP") job = e.path();
    return !job.empty() && LogHas("NetPublisher job submitted");
  })) << Log();

  const fs::path log = Dir.Path() / "app" / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log");
  fs::rename(log, log.string() + ".1");
  Service.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(log); }));
  EXPECT_EQ(::waitpid(Service.Pid(), nullptr, WNOHANG), 0) << "the service ended on SIGHUP";

  fs::copy_file(log, log.string() + ".2");
  fs::resize_file(log, 0);

  fs::rename(job, fs::path(job).replace_extension(".DON"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job Succeeded") && BookFiles().empty(); })) << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions WHERE id = 'C1'"), 1);
  Stop();

  const std::string before = ReadFileBytes(log.string() + ".1");
  EXPECT_NE(before.find("NetPublisher job submitted"), std::string::npos);
  EXPECT_EQ(before.find("Job Succeeded"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(log.string() + ".2").rfind("\xEF\xBB\xBF", 0), 0u);  // the reopened file is a new one
  const std::string after = Log();
  EXPECT_NE(after.find("Job Succeeded"), std::string::npos);
  EXPECT_NE(after.find("Varnor har stoppats"), std::string::npos);
  // Lines written after the truncation start at its new end: no gap of zero bytes before them.
  EXPECT_EQ(after.find('\0'), std::string::npos);
}
