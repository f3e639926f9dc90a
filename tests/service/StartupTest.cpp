// What the built VarnorService says and does at start, before any book arrives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "BookRoadFixture.h"
#include "platform/DateTime.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using testsupport::kLibraryType;
using testsupport::ReadFileBytes;
using testsupport::RmfText;
using testsupport::WaitUntil;
using Startup = testsupport::TBookRoadFixture;

namespace {

// The log line that holds `text`, or "" when none does.
std::string LineWith(const std::string& log, const std::string& text) {
  const auto at = log.find(text);
  if (at == std::string::npos) return "";
  const auto begin = log.rfind('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1, log.find('\r', at) - (begin == std::string::npos ? 0 : begin + 1));
}

std::string LogOf(const fs::path& programFolder) {
  return ReadFileBytes(programFolder / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log"));
}

}  // namespace

TEST_F(Startup, ActiveProducersOfUnknownTypesAreReportedBeforeAnyBook) {
  Start(R"("Lower": {"Type": "{70d29bc5-2eef-4f15-a9c0-81a794ed1143}", "Active": true},
           "Typo": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1144}", "Active": true},
           "Resting": {"Type": "{00000000-0000-0000-0000-000000000000}", "Active": false},
           "Library1": {"Type": ")" + std::string(kLibraryType) + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Skapar source"); })) << Log();
  const std::string log = Log();
  const std::string lower = LineWith(log, "Producer Lower has the type");
  EXPECT_NE(lower.find(">ERROR     ] "), std::string::npos) << log;
  EXPECT_NE(lower.find("Producer Lower has the type {70d29bc5-2eef-4f15-a9c0-81a794ed1143}, which is not registered; "
                       "type GUIDs are matched exactly, the registered one is written "
                       "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"),
            std::string::npos)
      << lower;
  const std::string typo = LineWith(log, "Producer Typo has the type");
  EXPECT_NE(typo.find(">ERROR     ] "), std::string::npos) << log;
  EXPECT_TRUE(typo.ends_with("Producer Typo has the type {70D29BC5-2EEF-4F15-A9C0-81A794ED1144}, which is not "
                             "registered"))
      << typo;
  EXPECT_EQ(log.find("Producer Resting"), std::string::npos);
  EXPECT_EQ(log.find("Producer Library1"), std::string::npos);
  Stop();
}

// A second service over the same books folder refuses its source, stays up, and takes no book
// while the first produces it.
TEST_F(Startup, SecondServiceOnTheSameBooksFolderTakesNoBook) {
  Start(R"("Library1": {"Type": ")" + std::string(kLibraryType) + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Skapar source"); })) << Log();

  testsupport::TProgram second(VARNOR_SERVICE_PROGRAM, Dir.Path() / "app2");
  fs::copy_file(Dir.Path() / "app/varnor.conf", Dir.Path() / "app2/varnor.conf");
  second.Environment["VARNOR_DRIVES"] = Dir.File("drives");
  second.Start();
  const std::string refusal = "Source Source1 is not started: the books folder " + Folder("books") +
                              " is already watched by VarnorService (process " + std::to_string(Service.Pid()) + ")";
  ASSERT_TRUE(WaitUntil([&] { return LogOf(Dir.Path() / "app2").find(refusal) != std::string::npos; }))
      << LogOf(Dir.Path() / "app2");

  Place("C31", RmfText("C31"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 1; })) << Log();
  EXPECT_EQ(LogOf(Dir.Path() / "app2").find("Add lock entry"), std::string::npos);
  EXPECT_EQ(::waitpid(second.Pid(), nullptr, WNOHANG), 0) << "the second service ended";
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitForExit(std::chrono::seconds(20)), 0);
  Stop();
}

TEST_F(Startup, MissingConfigurationNamesThePathLookedAt) {
  Service.Environment["VARNOR_DRIVES"] = Dir.File("drives");
  Service.Start();
  const std::string expected = "No configuration file at " + (Dir.Path() / "app/varnor.conf").string() +
                               ": the service runs without sources, producers and processes";
  ASSERT_TRUE(WaitUntil([&] { return LineWith(Log(), expected).find(">WARNING   ] ") != std::string::npos; }))
      << Log();
  Stop();
}

TEST_F(Startup, InvalidConfigurationNamesTheFileLineAndColumn) {
  testsupport::WriteFileBytes(Dir.Path() / "app/varnor.conf", "{\n  \"Paths\": {,\n}\n");
  Service.Environment["VARNOR_DRIVES"] = Dir.File("drives");
  Service.Start();
  const std::string expected = "The configuration file " + (Dir.Path() / "app/varnor.conf").string() +
                               " cannot be used: [json.exception.parse_error.101] parse error at line 2, column 13";
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Misslyckades hämta inställningarna"); })) << Log();
  EXPECT_NE(LineWith(Log(), expected).find(">ERROR     ] "), std::string::npos) << Log();
  Stop();
}
