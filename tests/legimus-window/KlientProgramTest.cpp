// The built tray client as a user starts it, on the virtual display: a first start moves a book
// from the download folder into the books folder, a second start ends at once and brings the
// first one's window forward, and SIGTERM ends the first one cleanly.
#include <signal.h>

#include <filesystem>

#include "platform/KeyStore.h"
#include "qzw/Windows.h"
#include "support/Program.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WindowTest.h"

namespace fs = std::filesystem;

namespace {

class KlientProgram : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* folder : {"home", "dl", "books", "run"}) fs::create_directories(Dir.Path() / folder);
    Configure(First);
    Configure(Second);
    testsupport::WriteFileBytes(Dir.Path() / "app/varnor.conf",
                                "{\"Paths\": {\"Download Folder\": \"" + Dir.File("dl") + "\", \"Books Folder\": \"" +
                                    Dir.File("books") + "\"}}");
  }
  void Configure(testsupport::TProgram& program) {
    program.Environment = {{"HOME", Dir.File("home")},
                           {"XDG_DATA_HOME", Dir.File("home/data")},
                           {"XDG_CONFIG_HOME", Dir.File("home/config")},
                           {"VARNOR_USER_HIVE", Dir.File("home/registry.ini")},
                           {"VARNOR_DRIVES", Dir.File("drives")},
                           {"VARNOR_DEBUG_OUTPUT", "1"},
                           {"XDG_RUNTIME_DIR", Dir.File("run")},
                           {"QT_QPA_PLATFORM", "xcb"}};
  }
  std::string LogFile() { return testsupport::ReadFileBytes(Dir.Path() / "home/data/Hestra/Varnor/Logs/Varnor-legimus.txt"); }
  bool LogHas(const std::string& text) { return LogFile().find(text) != std::string::npos; }

  testsupport::TTempDir Dir;
  // A program file name of this run's own, so a client running elsewhere on the machine (another
  // test run, a user's) is not taken for the first instance.
  std::string Name = "VarnorLegimusKlient-" + Dir.Path().filename().string();
  testsupport::TProgram First{VARNOR_KLIENT_PROGRAM, Dir.Path() / "app", Name};
  // The same program file name in another folder, as another user's copy would be.
  testsupport::TProgram Second{VARNOR_KLIENT_PROGRAM, Dir.Path() / "other", Name};
};

TEST_F(KlientProgram, MovesABookRunsOnceAndEndsOnSigterm) {
  // A book downloaded before the start is moved by the worker's first cycle.
  testsupport::WriteFileBytes(Dir.Path() / "dl/Bok.iso", "image");
  testsupport::WriteFileBytes(Dir.Path() / "dl/Bok.rmf", "[MergeMetaData]\r\nncc:setInfo=1 of 1\r\n");
  First.Start();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(Dir.Path() / "books/Bok.rmf"); }, std::chrono::seconds(60)))
      << LogFile() << First.Output();
  EXPECT_EQ(testsupport::ReadFileBytes(Dir.Path() / "books/Bok.iso"), "image");
  EXPECT_FALSE(fs::exists(Dir.Path() / "dl/Bok.iso"));
  EXPECT_TRUE(LogHas("Startar Varnor Legimus"));
  {
    testsupport::TScopedEnv hive("VARNOR_USER_HIVE", Dir.File("home/registry.ini"));
    platform::TKeyStore store(platform::THiveKey::CurrentUser);
    ASSERT_TRUE(store.OpenKeyReadOnly(qzw::kRunKey));
    EXPECT_EQ(store.ReadString("Varnor Legimus Klient"), "\"" + (Dir.Path() / "app" / Name).string() + "\" ");
  }
  EXPECT_TRUE(fs::exists(Dir.Path() / "home/config/autostart/Varnor Legimus Klient.desktop"));

  // A second start ends by itself at once, without starting a worker, and brings the first one's
  // window forward.
  EXPECT_EQ(Second.Run({}, std::chrono::seconds(60)), 0) << Second.Output();
  EXPECT_NE(Second.Output().find("Varnor Legimus Klient körs redan"), std::string::npos) << Second.Output();
  EXPECT_EQ(Second.Output().find("Startar Varnor Legimus"), std::string::npos) << Second.Output();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LogHas("Varnor Legimus Klient startades igen: fönstret visas"); },
                                     std::chrono::seconds(60)))
      << LogFile();

  First.Signal(SIGTERM);
  EXPECT_EQ(First.WaitForExit(std::chrono::seconds(60)), 0) << First.Output();
  EXPECT_TRUE(LogHas("Logger has been closed down.")) << LogFile();
}

// The help says what every start writes to start the client at logon, and where; the help itself
// writes neither.
TEST_F(KlientProgram, HelpNamesTheAutostartEntryAndTheKeyStoreValue) {
  ASSERT_EQ(First.Run({"--help"}), 0) << First.Output();
  const std::string help = First.Output();
  EXPECT_EQ(help.rfind("Usage: VarnorLegimusKlient ", 0), 0u) << help;
  EXPECT_NE(help.find("Every start"), std::string::npos) << help;
  EXPECT_NE(help.find(Dir.File("home/config/autostart/Varnor Legimus Klient.desktop") + "\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\"Varnor Legimus Klient\" under\n  Software\\Microsoft\\Windows\\CurrentVersion\\Run\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("key store " + Dir.File("home/registry.ini")), std::string::npos) << help;
  EXPECT_FALSE(fs::exists(Dir.Path() / "home/config/autostart"));
  EXPECT_FALSE(fs::exists(Dir.Path() / "home/registry.ini"));
}

// One installation, one drive mapping: the transfer service installed from the program folder
// records the drives folder it runs with; started there without that environment, the service and
// the client (as from the desktop) both move books into the folder "C:\ZIZAvuze" names for it.
TEST_F(KlientProgram, ClientAndServiceMapDrivesAsInstalled) {
  const std::string drives = Dir.File("installed drives");
  fs::create_directories(drives + "/c/ZIZAvuze");
  testsupport::WriteFileBytes(Dir.Path() / "app/varnor.conf", "{\"Paths\": {\"Download Folder\": \"" + Dir.File("dl") +
                                                                   "\", \"Books Folder\": \"C:\\\\ZIZAvuze\"}}");
  testsupport::TProgram service(VARNOR_LEGIMUS_SERVICE_PROGRAM, Dir.Path() / "app");
  service.Environment = {{"VARNOR_SYSTEMD_DIR", Dir.File("systemd")},
                         {"VARNOR_MACHINE_HIVE", Dir.File("etc/registry.ini")},
                         {"VARNOR_EVENT_LOG", Dir.File("events.txt")},
                         {"VARNOR_DRIVES", drives}};
  ASSERT_EQ(service.Run({"--install"}), 0) << service.Output();
  EXPECT_NE(testsupport::ReadFileBytes(Dir.Path() / "systemd/VRLegimusService.service").find(drives), std::string::npos);

  const auto moves = [&](testsupport::TProgram& program, const std::string& book) {
    testsupport::WriteFileBytes(Dir.Path() / ("dl/" + book + ".iso"), "image");
    testsupport::WriteFileBytes(Dir.Path() / ("dl/" + book + ".rmf"), "[MergeMetaData]\r\nncc:setInfo=1 of 1\r\n");
    program.Environment.erase("VARNOR_DRIVES");
    program.Environment["VARNOR_MACHINE_HIVE"] = Dir.File("etc/registry.ini");
    program.Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(drives + "/c/ZIZAvuze/" + book + ".rmf"); },
                                       std::chrono::seconds(60)))
        << program.Output() << LogFile();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(std::chrono::seconds(60)), 0) << program.Output();
  };
  moves(service, "Tjänst");
  moves(First, "Klient");
}

}  // namespace
