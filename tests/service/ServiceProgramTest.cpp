// The built VarnorService run from a program folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/DateTime.h"
#include "platform/KeyStore.h"
#include "support/Program.h"

using testsupport::ReadFileBytes;
using testsupport::TProgram;
using testsupport::TTempDir;

namespace {

std::string LogFile(const std::filesystem::path& folder) {
  return (folder / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log")).string();
}

}  // namespace

TEST(ServiceProgram, RunsWithoutSourcesAndStopsOnSigterm) {
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf",
                              R"({"Paths": {"Database Folder": ")" + dir.File("db") + R"("},
                                  "Sources": {"S1": {"Type": "{00000000-0000-0000-0000-000000000000}", "Active": true}}})");
  service.Environment["VARNOR_EVENT_LOG"] = dir.File("events.txt");
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  service.Start();
  const std::string log = LogFile(service.Folder());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadFileBytes(log).find("Hittade 0 processer") != std::string::npos; }))
      << service.Output();
  EXPECT_NE(ReadFileBytes(log).find(" Antal källor=1\r\n"), std::string::npos);

  const auto stopStarted = std::chrono::steady_clock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(std::chrono::seconds(10)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(1));
  const std::string text = ReadFileBytes(log);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(text.find("Stoppar Varnor Managerthread"), std::string::npos);
  EXPECT_NE(text.find("-Exit method Stoppar Varnor of class TVRService - Varnor har stoppats\r\n"), std::string::npos);

  // The event log takes the warning about the unknown source type, and nothing below a warning.
  std::istringstream events(ReadFileBytes(dir.File("events.txt")));
  int count = 0;
  for (std::string line; std::getline(events, line); ++count) {
    EXPECT_EQ(line.rfind("Varnor Event Viewer\t", 0), 0u) << line;
    const char type = line[std::string("Varnor Event Viewer\t").size()];
    EXPECT_TRUE(type == '1' || type == '2') << line;
  }
  EXPECT_EQ(count, 1);
  EXPECT_NE(ReadFileBytes(dir.File("events.txt")).find("Angiven sourcetyp stöds inte=S1"), std::string::npos);
}

TEST(ServiceProgram, InstallStoresTheDescription) {
  TTempDir dir;
  TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / "app");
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
  EXPECT_FALSE(after.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService") &&
               after.ValueExists("Description"));
  ::unsetenv("VARNOR_MACHINE_HIVE");
}

// The written unit is one systemd accepts, for a program folder with and without blanks (and
// with characters systemd would otherwise expand).
TEST(ServiceProgram, InstalledUnitPassesSystemdVerification) {
  if (std::system("command -v systemd-analyze > /dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
  for (const std::string folder : {"app", "Varnor 4/app 100%", "a$b"}) {
    SCOPED_TRACE(folder);
    TTempDir dir;
    TProgram service(VARNOR_SERVICE_PROGRAM, dir.Path() / folder);
    service.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
    service.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
    service.Environment["VARNOR_DRIVES"] = dir.File("drives 2");
    ASSERT_EQ(service.Run({"--install"}), 0) << service.Output();
    EXPECT_NE(service.Output().find("systemctl enable --now VRService"), std::string::npos) << service.Output();
    const std::string unit = dir.File("systemd/VRService.service");
    const std::string text = ReadFileBytes(unit);
    EXPECT_NE(text.find("Restart=on-failure"), std::string::npos) << text;
    EXPECT_NE(text.find("NoNewPrivileges=yes"), std::string::npos) << text;
    const std::string report = dir.File("verify.txt");
    const int rc = std::system(("systemd-analyze verify --man=no '" + unit + "' > '" + report + "' 2>&1").c_str());
    const std::string verify = ReadFileBytes(report);
    EXPECT_EQ(rc, 0) << verify << "\n" << text;
    EXPECT_EQ(verify.find("WorkingDirectory"), std::string::npos) << verify;
    EXPECT_EQ(verify.find("ExecStart"), std::string::npos) << verify;
  }
}
