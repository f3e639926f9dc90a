// What the built VarnorService says and does at start, before any book arrives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "BookRoadFixture.h"
#include "platform/DateTime.h"
#include "support/Immutable.h"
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
  // LineWith finds the first place `text` occurs, searches back for the newline before it to get
  // the line's start, and stops at the next '\r', so a line ending in "\r\n" comes back without
  // either character. For example, with log "a\r\nbX\r\n" and text "X": at is 4, the '\n' is at 2,
  // so the start is 3; the '\r' is at 5, giving length 2 and "bX". With no '\r' after the match,
  // the npos length makes substr take the rest of the log.
  const auto at = log.find(text);
  if (at == std::string::npos) return "";
  const auto begin = log.rfind('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1, log.find('\r', at) - (begin == std::string::npos ? 0 : begin + 1));
}

// The file name carries the date taken when LogOf is called, in yyyymmdd form, so it reads that
// day's log in the program folder.
std::string LogOf(const fs::path& programFolder) {
  return ReadFileBytes(programFolder / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log"));
}

}  // namespace

TEST_F(Startup, ActiveProducersOfUnknownTypesAreReportedBeforeAnyBook) {
  // Lower differs from the registered type only in letter case, Typo differs in its last digit,
  // Resting is inactive, and Library1 has the library type and a work folder.
  Start(R"("Lower": {"Type": "{70d29bc5-2eef-4f15-a9c0-81a794ed1143}", "Active": true},
           "Typo": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1144}", "Active": true},
           "Resting": {"Type": "{00000000-0000-0000-0000-000000000000}", "Active": false},
           "Library1": {"Type": ")" + std::string(kLibraryType) + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  // Once the log reaches source creation, the producer checks are expected to be logged already,
  // so the log is read only once, after this point.
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Skapar source"); })) << Log();
  const std::string log = Log();
  const std::string lower = LineWith(log, "Producer Lower has the type");
  // Searching within the one extracted line ties the ERROR level to Lower's message rather than to
  // any error anywhere in the log.
  EXPECT_NE(lower.find(">ERROR     ] "), std::string::npos) << log;
  EXPECT_NE(lower.find("Producer Lower has the type {70d29bc5-2eef-4f15-a9c0-81a794ed1143}, which is not registered; "
                       "type GUIDs are matched exactly, the registered one is written "
                       "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"),
            std::string::npos)
      << lower;
  const std::string typo = LineWith(log, "Producer Typo has the type");
  EXPECT_NE(typo.find(">ERROR     ] "), std::string::npos) << log;
  // The line ends right after "not registered", so no case hint follows; Lower gets that hint
  // because its GUID differs from the registered one only in letter case.
  EXPECT_TRUE(typo.ends_with("Producer Typo has the type {70D29BC5-2EEF-4F15-A9C0-81A794ED1144}, which is not "
                             "registered"))
      << typo;
  // The inactive entry and the entry with the registered type produce no Producer line at all.
  EXPECT_EQ(log.find("Producer Resting"), std::string::npos);
  EXPECT_EQ(log.find("Producer Library1"), std::string::npos);
  Stop();
}

// Each first-configuration mistake ends the service with a failure (so systemd starts it again
// once the file is mended), the line naming the cause in its log; a second service over the same
// books folder ends so, while the first goes on producing.
TEST_F(Startup, FirstConfigurationMistakesEndTheServiceWithAFailure) {
  // This first service keeps running through all the cases and holds the books folder that the
  // SecondService case points at again.
  Start(R"("Library1": {"Type": ")" + std::string(kLibraryType) + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Skapar source"); })) << Log();

  // These paths use books2 rather than the running service's books folder, so the MistypedType
  // case fails only because of its producer type.
  const std::string paths = R"("Paths": {"Books Folder": ")" + Folder("books2") + R"(", "Image File Folder": ")" +
                            Folder("library") + R"(", "Database Folder": ")" + Folder("db") + R"("})";
  const std::string source = R"("Sources": {"Source1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true}})";
  // Lines holds substrings, and each one must appear somewhere in the case's log.
  struct TCase {
    const char* Name;
    std::string Config;  // "" for no file
    std::vector<std::string> Lines;
    bool Fifo = false;  // a FIFO in the file's place, which a blocking open would wait on for ever
  } cases[] = {
      {"NoFile", "", {"ERROR     ] The service does not start: there is no configuration file at " +
                      (Dir.Path() / "NoFile/varnor.conf").string()}},
      {"InvalidJson", "{\n  \"Paths\": {,\n}\n",
       {"ERROR     ] The configuration file " + (Dir.Path() / "InvalidJson/varnor.conf").string() +
            " cannot be used: error at line 2, column 13: expected a member name in double quotes, found ','",
        "ERROR     ] The service does not start: Misslyckades hämta inställningarna"}},
      {"MistypedType",
       "{" + paths + ", " + source + R"(, "Producers": {"Library1": {"Type": "{70d29bc5-2eef-4f15-a9c0-81a794ed1143}", "Active": true}}})",
       {"ERROR     ] Producer Library1 has the type {70d29bc5-2eef-4f15-a9c0-81a794ed1143}, which is not registered; "
        "type GUIDs are matched exactly, the registered one is written {70D29BC5-2EEF-4F15-A9C0-81A794ED1143}",
        "ERROR     ] The service does not start: no active producer has a registered type and a usable id, so no "
        "book would be produced"}},
      {"SecondService", ReadFileBytes(Dir.Path() / "app/varnor.conf"),
       {"ERROR     ] Source Source1 is not started: the books folder " + Folder("books") +
            " is already watched by VarnorService (process " + std::to_string(Service.Pid()) + ")",
        "ERROR     ] The service does not start: no source was started, so no book would be taken"}},
      {"Fifo", "",
       {"ERROR     ] The configuration file " + (Dir.Path() / "Fifo/varnor.conf").string() +
            " cannot be used: Not a regular file",
        "ERROR     ] The service does not start: Misslyckades hämta inställningarna"},
       true},
  };
  // Each case runs the program in its own folder, Dir/Name, so it gets its own configuration and
  // its own dated log file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TProgram second(VARNOR_SERVICE_PROGRAM, Dir.Path() / c.Name);
    // An empty Config writes no file, which gives NoFile its missing file and leaves the path free
    // for mkfifo in the Fifo case.
    if (!c.Config.empty()) testsupport::WriteFileBytes(Dir.Path() / c.Name / "varnor.conf", c.Config);
    if (c.Fifo) {
      ASSERT_EQ(::mkfifo((Dir.Path() / c.Name / "varnor.conf").c_str(), 0644), 0);
    }
    second.Environment["VARNOR_DRIVES"] = Dir.File("drives");
    // With traces off, the log holds only the lines an operator sees, so the expected lines can be
    // matched as written.
    second.Environment.erase("VARNOR_LOG_TRACES");  // the log as an operator sees it
    // Exit code 1 is the failure every case expects; in the Fifo case, Run has to return at all
    // rather than block on the FIFO.
    EXPECT_EQ(second.Run({}), 1) << second.Output();
    const std::string log = LogOf(Dir.Path() / c.Name);
    for (const auto& line : c.Lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  // After all the second services have failed, the first service must still take a book: the book
  // file disappears and the books table holds one row.
  Place("C31", RmfText("C31"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 1; })) << Log();
  // SecondService used a copy of the first service's configuration, yet its log holds no "Add lock
  // entry", so it added no lock entry for the shared books.
  EXPECT_EQ(LogOf(Dir.Path() / "SecondService").find("Add lock entry"), std::string::npos);
  Stop();
}

// A database folder that cannot be written is a start that cannot work: the service ends with a
// failure, the line naming the folder and the system's reason, and starts no source.
TEST_F(Startup, ADatabaseFolderThatCannotBeWrittenEndsTheStartNamingIt) {
  // When the folder cannot be protected, as the skip message says may happen under root, the test
  // is skipped.
  testsupport::TWriteProtected protect(Folder("db"));
  if (!protect.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
  WriteConfig(Library1());
  Service.Environment["VARNOR_DRIVES"] = Dir.File("drives");
  // Here the fixture's own Service is run directly and must end with exit code 1.
  EXPECT_EQ(Service.Run({}), 1) << Service.Output();
  const std::string log = Log();
  const std::string line = LineWith(log, "The service does not start: ");
  EXPECT_NE(line.find(">ERROR     ] "), std::string::npos) << log;
  EXPECT_NE(line.find(" The service does not start: the database folder " + Folder("db") + " cannot be written: "),
            std::string::npos)
      << log;
  // The system's reason depends on the effective user: under root the expected text is the EPERM
  // message, otherwise the EACCES message.
  EXPECT_TRUE(line.ends_with(::geteuid() == 0 ? "Operation not permitted" : "Permission denied")) << line;
  // No source was started, so source creation never appears in the log.
  EXPECT_FALSE(LogHas("Skapar source")) << log;
}
