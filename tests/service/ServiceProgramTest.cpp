// The built VarnorService run from a program folder of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "BookRoadFixture.h"
#include "platform/DateTime.h"
#include "platform/KeyStore.h"
#include "platform/Sqlite.h"
#include "support/Holder.h"
#include "support/Program.h"
#include "support/Systemd.h"

using testsupport::ReadFileBytes;
using testsupport::TProgram;
using testsupport::TTempDir;

namespace {

// The service names its log by the current date as yyyymmdd, so this matches the file it opens on
// the day this is called.
std::string LogFile(const std::filesystem::path& folder) {
  return (folder / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log")).string();
}

}  // namespace

// A usable configuration: a source and a producer, and a second source of a type no class serves.
std::string UsableConfig(const TTempDir& dir) {
  // Every path lies in the test folder. S2's type matches no source class, so the service warns
  // about it yet still counts two sources.
  return R"({"Paths": {"Database Folder": ")" + dir.File("db") + R"(", "Books Folder": ")" + dir.File("books") +
         R"(", "Image File Folder": ")" + dir.File("library") + R"("},
             "Sources": {"S1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true},
                         "S2": {"Type": "{00000000-0000-0000-0000-000000000000}", "Active": true}},
             "Producers": {"L1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true,
                                  "Work Folder": ")" + dir.File("work") + R"("}}})";
}

// Starts the service and waits for the log line the test takes as the service being up, then stops
// it with SIGTERM. The stop must exit 0 within one second.
TEST(ServiceProgram, RunsAndStopsOnSigterm) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "books");
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf", UsableConfig(dir));
  // The event log and the drive folders are redirected into the test folder through the
  // environment.
  service.Environment["VARNOR_EVENT_LOG"] = dir.File("events.txt");
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  service.Start();
  const std::string log = LogFile(service.Folder());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadFileBytes(log).find("Hittade 0 processer") != std::string::npos; }))
      << service.Output();
  // Both configured sources are counted, the refused S2 included; log lines end in CR LF.
  EXPECT_NE(ReadFileBytes(log).find(" Antal källor=2\r\n"), std::string::npos);

  // Timed from the signal, so start-up time does not count toward the one-second limit.
  const auto stopStarted = std::chrono::steady_clock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(std::chrono::seconds(10)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(1));
  const std::string text = ReadFileBytes(log);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(text.find("Stoppar Varnor Managerthread"), std::string::npos);
  // The managing thread's stop and the service method's exit trace must both be logged.
  EXPECT_NE(text.find("-Exit method Stoppar Varnor of class TVRService - Varnor har stoppats\r\n"), std::string::npos);

  // The event log takes the warning about the unknown source type, and nothing below a warning.
  std::istringstream events(ReadFileBytes(dir.File("events.txt")));
  // Each event line must begin with the source name and a tab, followed by the type digit; only 1
  // or 2 may appear.
  int count = 0;
  for (std::string line; std::getline(events, line); ++count) {
    EXPECT_EQ(line.rfind("Varnor Event Viewer\t", 0), 0u) << line;
    const char type = line[std::string("Varnor Event Viewer\t").size()];
    EXPECT_TRUE(type == '1' || type == '2') << line;
  }
  // Exactly one line in all: the warning about S2's unknown type.
  EXPECT_EQ(count, 1) << ReadFileBytes(dir.File("events.txt"));
  EXPECT_NE(ReadFileBytes(dir.File("events.txt")).find("Angiven sourcetyp stöds inte=S2"), std::string::npos);
}

// A log file that cannot be opened (its name is taken by a folder) is reported to the system
// log, and the service runs on.
TEST(ServiceProgram, UnwritableLogFileIsReportedToTheSystemLog) {
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf", UsableConfig(dir));
  // A folder with the log file's name makes opening the log fail.
  std::filesystem::create_directories(LogFile(service.Folder()));
  service.Environment["VARNOR_EVENT_LOG"] = dir.File("events.txt");
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  service.Start();
  // Only the start of the message is matched; the cause follows the parenthesis.
  const std::string error = "The log file " + LogFile(service.Folder()) + " cannot be written (";
  // The S2 warning reaching the events file is the sign the test waits for before sending signals.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return ReadFileBytes(dir.File("events.txt")).find("Angiven sourcetyp stöds inte=S2") != std::string::npos;
  })) << ReadFileBytes(dir.File("events.txt"));
  service.Signal(SIGHUP);  // a reopen that fails again says nothing more
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(std::chrono::seconds(10)), 0);
  const std::string events = ReadFileBytes(dir.File("events.txt"));
  const auto at = events.find(error);
  ASSERT_NE(at, std::string::npos) << events;
  // The error is written only once, even after the SIGHUP reopen.
  EXPECT_EQ(events.find(error, at + 1), std::string::npos) << events;
  // The last line start before the error must begin with the type-1 prefix, so the error sits on a
  // type-1 line.
  EXPECT_EQ(events.rfind("Varnor Event Viewer\t1\t", at), events.rfind('\n', at) + 1) << events;
}

TEST(ServiceProgram, HelpAndVersionAnswerOnStandardOutput) {
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  EXPECT_EQ(service.Run({"--help"}), 0);
  const std::string help = service.Output();
  // Help goes to standard output with exit code 0, starting with the usage line and mentioning
  // SIGHUP.
  EXPECT_EQ(help.rfind("Usage: VarnorService [--install | --uninstall | --help | --version]\n", 0), 0u) << help;
  EXPECT_NE(help.find("SIGHUP"), std::string::npos) << help;
  EXPECT_EQ(service.Run({"--version"}), 0);
  // The version must be the program name, three dot-separated numbers and a newline.
  EXPECT_TRUE(std::regex_match(service.Output(), std::regex("VarnorService \\d+\\.\\d+\\.\\d+\n"))) << service.Output();
  // An unknown option exits with 1 and prints the message, a blank line and then the usage text.
  EXPECT_EQ(service.Run({"--what"}), 1);
  EXPECT_EQ(service.Output().rfind("VarnorService: unknown option \"--what\"; nothing was done\n\nUsage: VarnorService ", 0), 0u)
      << service.Output();
}

TEST(ServiceProgram, InstallStoresTheDescription) {
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  // The unit folder and the registry file are redirected into the test folder, so install touches
  // neither system location.
  service.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
  service.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
  EXPECT_EQ(service.Run({"--install"}), 0) << service.Output();
  EXPECT_TRUE(std::filesystem::exists(dir.File("systemd/VRService.service")));

  ::setenv("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini").c_str(), 1);
  platform::TKeyStore store(platform::THiveKey::LocalMachine);
  ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService"));
  EXPECT_EQ(store.ReadString("Description"), "Varnors funktioner för att producera talböcker från VOR");
  ::unsetenv("VARNOR_MACHINE_HIVE");

  EXPECT_EQ(service.Run({"--uninstall"}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("systemd/VRService.service")));
  ::setenv("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini").c_str(), 1);
  platform::TKeyStore after(platform::THiveKey::LocalMachine);
  // After uninstall, either the key is gone or it has no Description value.
  EXPECT_FALSE(after.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService") &&
               after.ValueExists("Description"));
  ::unsetenv("VARNOR_MACHINE_HIVE");
}

// The written unit is one systemd accepts and rates safe, for a program folder with and without
// blanks (and with characters systemd would otherwise expand).
TEST(ServiceProgram, InstalledUnitPassesSystemdVerificationAndIsHardened) {
  if (!testsupport::HaveSystemdAnalyze()) GTEST_SKIP() << "no systemd-analyze here";
  // Each program folder is installed on its own: a plain one, one with a blank and a percent sign,
  // and one with a dollar sign.
  for (const std::string folder : {"app", "Varnor 4/app 100%", "a$b"}) {
    SCOPED_TRACE(folder);
    TTempDir dir;
    TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / folder);
    service.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
    service.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
    service.Environment["VARNOR_DRIVES"] = dir.File("drives 2");
    ASSERT_EQ(service.Run({"--install"}), 0) << service.Output();
    // The install output must tell how to enable and start the unit.
    EXPECT_NE(service.Output().find("systemctl enable --now VRService"), std::string::npos) << service.Output();
    const std::string unit = dir.File("systemd/VRService.service");
    const std::string text = ReadFileBytes(unit);
    // These directives must appear verbatim, each on its own line.
    for (const char* line : {"Restart=on-failure\n", "ExecReload=/bin/kill -HUP $MAINPID\n", "NoNewPrivileges=yes\n",
                             "CapabilityBoundingSet=CAP_LEASE CAP_SYS_PTRACE CAP_DAC_OVERRIDE\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    std::string report;
    // Verification must return 0, and its report must not mention WorkingDirectory or ExecStart,
    // so the quoted paths were accepted as written.
    EXPECT_EQ(testsupport::VerifyUnit(unit, report), 0) << report << "\n" << text;
    EXPECT_EQ(report.find("WorkingDirectory"), std::string::npos) << report;
    EXPECT_EQ(report.find("ExecStart"), std::string::npos) << report;
    // The exposure score must lie from 0 to 5 inclusive; it is checked from below as well, so a
    // negative result also fails.
    const double exposure = testsupport::SecurityExposure(unit, report);
    EXPECT_GE(exposure, 0.0) << report;
    EXPECT_LE(exposure, 5.0) << report;
  }
}

// The book road under the capability bounding set of the written unit. The books folder and the
// book belong to another user: the service must write that user's folder and take a lease on
// the user's image (not fall back on scanning the processes). Where leases cannot be had the
// scan must see the open files of another user's process.
TEST(ServiceProgram, BookRoadRunsWithTheCapabilitiesOfTheUnit) {
  // Runs only as root, like the service, and only where setpriv can apply the unit's capability
  // bounding set.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the service";
  if (!testsupport::HaveSetpriv()) GTEST_SKIP() << "no setpriv here";
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  service.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
  service.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
  ASSERT_EQ(service.Run({"--install"}), 0) << service.Output();
  // The launcher is built from the written unit's text, so the service runs under the same
  // capabilities the unit grants.
  const auto launcher = testsupport::UnitCapabilityLauncher(ReadFileBytes(dir.File("systemd/VRService.service")));
  ASSERT_FALSE(launcher.empty());

  // A user id other than root's, which owns the books folder and the book's files.
  constexpr uid_t kOther = 65534;
  const auto books = dir.Path() / "books";
  std::filesystem::create_directories(books);
  testsupport::WriteFileBytes(books / "C1.iso", "ISO image bytes");
  testsupport::WriteFileBytes(books / "C1.rmf",
                              "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = T\r\nncc:setInfo = 1 of 1\r\n");
  for (const auto& path : {books, books / "C1.iso", books / "C1.rmf"})
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0) << path;
  // With mode 0755 only the owner may write, so the service's writes there depend on the
  // capabilities the launcher grants.
  std::filesystem::permissions(books, std::filesystem::perms(0755));
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf",
                              R"({"Paths": {"Database Folder": ")" + dir.File("db") + R"(", "Books Folder": ")" +
                                  books.string() + R"(", "Image File Folder": ")" + dir.File("library") + R"("},
                                  "Sources": {"S1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true,
                                                     "Check Interval": 1}},
                                  "Producers": {"L1": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Active": true,
                                                       "Work Folder": ")" + dir.File("work") + R"("}}})");
  service.Launcher = launcher;
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  service.Start();
  const std::string log = LogFile(service.Folder());
  // Done once the books folder is empty and the log shows the job cleared.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return std::filesystem::is_empty(books) && ReadFileBytes(log).find("Clearing complete job") != std::string::npos;
  })) << ReadFileBytes(log);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(std::chrono::seconds(20)), 0);
  const std::string text = ReadFileBytes(log);
  // Leases must have been chosen for the exclusive-access test, and no lease may have failed.
  EXPECT_NE(text.find("Exclusive access to files is tested with file leases"), std::string::npos) << text;
  EXPECT_EQ(text.find("No file lease could be taken"), std::string::npos) << text;
  // The image library holds exactly one entry after the book's run.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "library"), {}), 1);

  // The scan, under the same set, sees a file that another user's process holds open.
  const std::string held = dir.File("held.iso");
  testsupport::WriteFileBytes(held, "data");
  ASSERT_EQ(::chown(held.c_str(), kOther, kOther), 0);
  // A separate program runs the open-file scan under the same launcher; it exits 1 while nobody
  // holds the file and 0 once the holder has it open.
  TProgram check(FILE_OPEN_CHECK_PROGRAM, dir.Path() / "check");
  check.Launcher = launcher;
  EXPECT_EQ(check.Run({held}), 1) << check.Output();
  testsupport::THolder holder([&] {
    // Opened before the test folder is out of reach; then a process of that user like any other.
    if (::open(held.c_str(), O_RDONLY) < 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(3);
    ::prctl(PR_SET_DUMPABLE, 1);
  });
  // The holder must report ready before the scan runs, so the file is held open by the other
  // user's process.
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(check.Run({held}), 0) << check.Output();
}

// A service stopped with SIGTERM leaves its database file whole on its own: the file copied alone
// (without the write-ahead log and its index) holds every row the running service had written.
using ServiceStop = testsupport::TBookRoadFixture;
TEST_F(ServiceStop, TheDatabaseFileCopiedAloneHoldsEveryRow) {
  // Three books pass through before the counts are taken, so each table holds rows that the copy
  // must also hold.
  Start(Library1());
  for (const char* id : {"C1", "C2", "C3"}) Place(id, testsupport::RmfText(id));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 3; }))
      << Log();
  const char* const tables[] = {"books", "productions", "tasks", "handovers"};
  std::vector<std::int64_t> written;
  for (const std::string table : tables) written.push_back(Scalar("SELECT count(*) FROM " + table));
  Stop();
  // The stop must not have logged a failed checkpoint.
  EXPECT_EQ(Log().find("could not be checkpointed"), std::string::npos) << Log();

  const std::filesystem::path copy = Dir.Path() / "backup/varnor.sqlite";
  std::filesystem::create_directories(copy.parent_path());
  // Only the main database file is copied, without its -wal and -shm files.
  std::filesystem::copy_file(Dir.Path() / "db/varnor.sqlite", copy);
  platform::TSqliteConnection db;
  db.Open(copy.string(), true);
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    auto st = db.Prepare("SELECT count(*) FROM " + std::string(tables[i]));
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnInt64(0), written[i]) << tables[i];
  }
  // The ids are sorted before they are joined, so the expected string does not depend on row
  // order.
  auto books = db.Prepare("SELECT group_concat(id) FROM (SELECT id FROM books ORDER BY id)");
  ASSERT_TRUE(books.Step());
  EXPECT_EQ(books.ColumnText(0), "C1,C2,C3");
  // The log is left empty beside the file.
  EXPECT_EQ(std::filesystem::file_size(Dir.Path() / "db/varnor.sqlite-wal"), 0u);
}
