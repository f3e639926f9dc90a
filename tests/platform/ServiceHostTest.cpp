#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/DrivePath.h"
#include "platform/HostInfo.h"
#include "platform/KeyStore.h"
#include "platform/MainThreadQueue.h"
#include "platform/ServiceHost.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

char* Args(const char* s) { return const_cast<char*>(s); }

}  // namespace

TEST(ServiceHost, InstallWritesTheUnitAndRunsTheAfterInstallHandler) {
  testsupport::TTempDir dir;
  ::setenv("VARNOR_SYSTEMD_DIR", dir.Path().c_str(), 1);
  testsupport::TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  testsupport::TScopedEnv drives("VARNOR_DRIVES", "/srv/varnor/drives");
  int afterInstall = 0;
  TServiceDefinition service{"VRService", "Varnor Service", nullptr, nullptr, [&] { ++afterInstall; }};
  char* install[] = {Args("VarnorService"), Args("--install")};
  EXPECT_EQ(RunService(service, 2, install), 0);
  EXPECT_EQ(afterInstall, 1);
  const std::string unit = testsupport::ReadFileBytes(dir.Path() / "VRService.service");
  EXPECT_NE(unit.find("Description=Varnor Service\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"" + ProgramPath() + "\"\n"), std::string::npos);
  // The temporary folder is the machine's own: the work folder of a job whose producer names none
  // is made there, and the publishers, outside the service, read the job's files from it.
  EXPECT_EQ(unit.find("PrivateTmp"), std::string::npos);
  // The drive mapping is recorded for the programs of this folder.
  {
    TKeyStore store(THiveKey::LocalMachine);
    ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService"));
    EXPECT_EQ(store.ReadString("ImagePath"), ProgramPath());
    EXPECT_EQ(store.ReadString("Drives"), "/srv/varnor/drives");
  }

  char* uninstall[] = {Args("VarnorService"), Args("--uninstall")};
  EXPECT_EQ(RunService(service, 2, uninstall), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "VRService.service"));
  TKeyStore after(THiveKey::LocalMachine);
  EXPECT_FALSE(after.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService") && after.ValueExists("Drives"));
  ::unsetenv("VARNOR_SYSTEMD_DIR");
}

// The standard output of one call.
template <class F>
std::string OutputOf(F&& f) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  f();
  std::cout.rdbuf(old);
  return captured.str();
}

// An uninstall of a service that is still enabled removes nothing and names the command that comes
// first; one of a service that is not installed says so.
TEST(ServiceHost, UninstallRefusesAnEnabledServiceAndSaysWhatWasNotThere) {
  testsupport::TTempDir dir;
  testsupport::TScopedEnv units("VARNOR_SYSTEMD_DIR", dir.Path().string());
  testsupport::TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  TServiceDefinition service{"VRService", "Varnor Service"};
  char* install[] = {Args("VarnorService"), Args("--install")};
  char* uninstall[] = {Args("VarnorService"), Args("--uninstall")};
  ASSERT_EQ(RunService(service, 2, install), 0);
  // As "systemctl enable" leaves it.
  std::filesystem::create_directories(dir.Path() / "multi-user.target.wants");
  std::filesystem::create_symlink(dir.Path() / "VRService.service", dir.Path() / "multi-user.target.wants/VRService.service");
  EXPECT_EQ(RunService(service, 2, uninstall), 2);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "VRService.service"));
  std::filesystem::remove(dir.Path() / "multi-user.target.wants/VRService.service");
  EXPECT_NE(OutputOf([&] { EXPECT_EQ(RunService(service, 2, uninstall), 0); }).find("VRService uninstalled"),
            std::string::npos);
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(RunService(service, 2, uninstall), 0); }),
            "Service VRService is not installed: there is no " + (dir.Path() / "VRService.service").string() + "\n");
}

// The help of a service without a log file of its own speaks of none.
TEST(ServiceHost, HelpSpeaksOfALogFileOnlyWhereThereIsOne) {
  char* help[] = {Args("VarnorLegimusService"), Args("--help")};
  for (const bool logFile : {false, true}) {
    TServiceDefinition service{"VRLegimusService", "Varnor Legimus Service"};
    service.HasLogFile = logFile;
    const std::string text = OutputOf([&] { EXPECT_EQ(RunService(service, 2, help), 0); });
    EXPECT_EQ(text.find("log file") != std::string::npos, logFile) << text;
    EXPECT_EQ(text.find("SIGHUP") != std::string::npos, logFile) << text;
  }
}

// The standard error of one call.
template <class F>
std::string ErrorOf(F&& f) {
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  f();
  std::cerr.rdbuf(old);
  return captured.str();
}

// An argument that is not ours, or a word after one of ours, is named with the usage, and nothing
// is installed or removed.
TEST(ServiceHost, RefusesAnUnknownOptionAndAWordAfterAnOptionNamingIt) {
  testsupport::TTempDir dir;
  testsupport::TScopedEnv units("VARNOR_SYSTEMD_DIR", dir.Path().string());
  testsupport::TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  int installs = 0, uninstalls = 0;
  TServiceDefinition service{"VRService", "Varnor Service", nullptr, nullptr, [&] { ++installs; }, [&] { ++uninstalls; }};
  const struct {
    std::vector<const char*> Args;
    std::string Named;
  } cases[] = {
      {{"--bogus"}, "VarnorService: unknown option \"--bogus\"; nothing was done\n"},
      {{"install"}, "VarnorService: unknown option \"install\"; nothing was done\n"},
      {{"--install", "extra"}, "VarnorService: --install takes no further argument, but was given \"extra\"; nothing was done\n"},
      {{"--uninstall", "--install"}, "VarnorService: --uninstall takes no further argument, but was given \"--install\"; nothing was done\n"},
      {{"--help", "x"}, "VarnorService: --help takes no further argument, but was given \"x\"; nothing was done\n"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{Args("VarnorService")};
    for (const char* a : c.Args) argv.push_back(Args(a));
    std::string out;
    const std::string err = ErrorOf([&] {
      out = OutputOf([&] { EXPECT_EQ(RunService(service, static_cast<int>(argv.size()), argv.data()), 1) << c.Named; });
    });
    EXPECT_EQ(err.rfind(c.Named + "\nUsage: VarnorService [", 0), 0u) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(uninstalls, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "VRService.service"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "etc/registry.ini"));
}

// The help names what --install records and --uninstall refuses, the drives folder in force (the
// one recorded at install for this program's folder, not the built-in default), and the traces.
TEST(ServiceHost, HelpNamesTheDrivesFolderInForceAndWhatInstallRecords) {
  testsupport::TTempDir dir;
  testsupport::TScopedEnv units("VARNOR_SYSTEMD_DIR", dir.Path().string());
  testsupport::TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  testsupport::TScopedEnv drives("VARNOR_DRIVES", std::nullopt);
  ASSERT_TRUE(RecordDriveMapping("VRService", ProgramPath(), "/srv/recorded/drives"));
  char* help[] = {Args("VarnorLegimusService"), Args("--help")};
  for (const bool logFile : {false, true}) {
    TServiceDefinition service{"VRService", "Varnor Service"};
    service.HasLogFile = logFile;
    const std::string text = OutputOf([&] { EXPECT_EQ(RunService(service, 2, help), 0); });
    EXPECT_NE(text.find("in force now: /srv/recorded/drives\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recorded by --install"), std::string::npos) << text;
    EXPECT_NE(text.find("the drives folder in force now"), std::string::npos) << text;
    EXPECT_NE(text.find("refuses while the service is enabled"), std::string::npos) << text;
    EXPECT_NE(text.find("key store: " + dir.File("etc/registry.ini") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VARNOR_LOG_TRACES=1"), std::string::npos) << text;
  }
}

TEST(ServiceHost, RunsStartOnAControlThreadAndStopsOnSigterm) {
  std::thread::id mainId = std::this_thread::get_id();
  std::thread::id startId, stopId;
  std::atomic<bool> drainedOnMain{false};
  TServiceDefinition service;
  service.OnStart = [&] {
    startId = std::this_thread::get_id();
    MainThread::Post([&] { drainedOnMain = std::this_thread::get_id() == mainId; });
    // A worker asks for the stop the way the service manager would.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    return true;
  };
  service.OnStop = [&] {
    stopId = std::this_thread::get_id();
    return true;
  };
  char* run[] = {Args("VarnorService")};
  EXPECT_EQ(RunService(service, 1, run), 0);
  EXPECT_NE(startId, mainId);
  EXPECT_EQ(stopId, startId);
  EXPECT_TRUE(drainedOnMain);
}

TEST(ServiceHost, FailedStartEndsWithoutStop) {
  bool stopped = false;
  TServiceDefinition service;
  service.OnStart = [] { return false; };
  service.OnStop = [&] { return stopped = true; };
  char* run[] = {Args("VarnorService")};
  EXPECT_EQ(RunService(service, 1, run), 1);
  EXPECT_FALSE(stopped);
  char* bad[] = {Args("VarnorService"), Args("--bogus")};
  EXPECT_EQ(RunService(service, 2, bad), 1);
}
