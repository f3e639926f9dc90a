// The tray client's start, second-instance end, menu commands and quit, over a view and a
// worker of our own; the process list is read from a /proc of our own making.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "klient/MainFormLogic.h"
#include "platform/KeyStore.h"
#include "qzw/Enums.h"
#include "qzw/Log.h"
#include "qzw/Windows.h"
#include "support/Immutable.h"
#include "support/Program.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using legimus::klient::IMainFormView;
using legimus::klient::TMainFormLogic;
using testsupport::TScopedEnv;

namespace {

// A worker that counts its cycles and waits an hour between them, so only a wait that ends on
// the stop request lets it end in time.
class TFakeWorker : public qzw::TBasicThread {
public:
  std::atomic<int> Cycles{0};

protected:
  void DoCreateThread() override { SetIntervalMilliSecs(3600000); }
  void DoWork() override { ++Cycles; }
};

class TFakeView : public IMainFormView {
public:
  void ShowSplash() override { ++Splashes; }
  void MinimizeToTray() override { ++Hides; }
  void PostQuit(int exitCode) override { Quits.push_back(exitCode); }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void ShowInformation(const std::string& text) override { Informations.push_back(text); }
  std::optional<std::int64_t> StartProgram(const std::string& path) override {
    Started.push_back(path);
    if (!Starts) return std::nullopt;
    return NextPid++;
  }
  bool TrayAvailable() const override { return Tray; }
  void ShowActions(bool show) override { Actions.push_back(show); }
  void BringToFront() override { ++Fronts; }
  void ListenForLaterStarts(const std::string& channel) override { Listening.push_back(channel); }
  bool CallFirstInstance(const std::string& channel) override {
    Called.push_back(channel);
    return true;
  }

  bool Tray = true;
  bool Starts = true;
  std::int64_t NextPid = 4000;
  int Splashes = 0, Hides = 0, Fronts = 0;
  std::vector<int> Quits;
  std::vector<bool> Actions;
  std::vector<std::string> Errors, Informations, Started, Listening, Called;
};

class KlientLogic : public ::testing::Test {
protected:
  void TearDown() override {
    Logic.reset();
    qzw::Log().RemoveLogTarget("FILE");
    qzw::SetAppFolder("");
  }
  void Make() {
    Logic = std::make_unique<TMainFormLogic>(
        View,
        [this] {
          ++Created;
          Worker = qzw::TBasicThread::Create<TFakeWorker>();
          return Worker;
        },
        kProgram, Dir.File("proc"));
  }
  // A process of the fake /proc running the program file `name`.
  void AddProcess(int pid, const std::string& name) {
    fs::create_directories(Dir.Path() / "proc" / std::to_string(pid));
    testsupport::WriteFileBytes(Dir.Path() / "proc" / std::to_string(pid) / "cmdline", "/opt/x/" + name + '\0');
  }
  std::string RunValue() {
    platform::TKeyStore store(platform::THiveKey::CurrentUser);
    return store.OpenKeyReadOnly(qzw::kRunKey) ? store.ReadString("Varnor Legimus Klient") : "<none>";
  }
  std::string LogText() {
    qzw::Log().FlushAllWrites();
    return testsupport::TTempDir::ReadFile(Dir.File("data/Hestra/Varnor/Logs/Varnor-legimus.txt"));
  }

  static constexpr const char* kProgram = "/opt/Varnor 4/VarnorLegimusKlient";
  testsupport::TTempDir Dir;
  TScopedEnv Data{"XDG_DATA_HOME", Dir.File("data")};
  TScopedEnv Config{"XDG_CONFIG_HOME", Dir.File("config")};
  TScopedEnv Hive{"VARNOR_USER_HIVE", Dir.File("hive/registry.ini")};
  TScopedEnv Runtime{"XDG_RUNTIME_DIR", Dir.Path().string()};
  TFakeView View;
  std::unique_ptr<TMainFormLogic> Logic;
  std::shared_ptr<TFakeWorker> Worker;
  int Created = 0;
};

TEST_F(KlientLogic, LogFileLiesInTheUsersLocalDataFolder) {
  EXPECT_EQ(legimus::klient::LogFileName(), Dir.File("data/Hestra/Varnor/Logs/Varnor-legimus.txt"));
}

TEST_F(KlientLogic, FirstInstanceWritesTheRunEntryStartsTheWorkerAndShowsTheSplash) {
  AddProcess(900, "VarnorLegimusKlient.bak");  // a renamed copy is no instance
  AddProcess(901, "varnorlegimusklient");
  Make();
  Logic->AfterConstruction();
  ASSERT_EQ(Created, 1);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Worker->Cycles.load() == 1; }));
  EXPECT_EQ(View.Splashes, 1);
  EXPECT_TRUE(View.Quits.empty());
  EXPECT_EQ(RunValue(), "\"/opt/Varnor 4/VarnorLegimusKlient\" ");
  const std::string log = LogText();
  EXPECT_NE(log.find(" Legimus Started"), std::string::npos) << log;
  EXPECT_NE(log.find("Startar Varnor Legimus"), std::string::npos) << log;

  EXPECT_EQ(View.Listening, std::vector<std::string>{Dir.File("VarnorLegimusKlient.socket")});
  EXPECT_TRUE(View.Actions.empty());  // the tray's menu holds them

  Logic->HideTimer();
  EXPECT_EQ(View.Hides, 1);
  EXPECT_EQ(View.Actions, std::vector<bool>{false});

  // A later start, and a double-click on the icon, bring the window forward, and the timer leaves
  // it there.
  Logic->LaterStart();
  EXPECT_EQ(View.Fronts, 1);
  EXPECT_NE(LogText().find("Varnor Legimus Klient startades igen: fönstret visas"), std::string::npos);
  Logic->TrayDoubleClick();
  EXPECT_EQ(View.Fronts, 2);
  Logic->HideTimer();
  EXPECT_EQ(View.Hides, 1);
}

// Without a notification area the window is the only way to the menu: it is never hidden and
// shows the menu's actions.
TEST_F(KlientLogic, WithoutATrayTheWindowStaysWithTheActions) {
  View.Tray = false;
  Make();
  Logic->AfterConstruction();
  EXPECT_EQ(View.Splashes, 1);
  EXPECT_EQ(View.Actions, std::vector<bool>{true});
  Logic->HideTimer();
  Logic->HideTimer();
  EXPECT_EQ(View.Hides, 0);
  EXPECT_EQ(View.Actions, (std::vector<bool>{true, true, true}));
  Logic->LaterStart();
  EXPECT_EQ(View.Fronts, 1);
  EXPECT_EQ(View.Actions.back(), true);
}

TEST(KlientChannel, IsTheProgramsNameInTheUsersRuntimeFolder) {
  testsupport::TTempDir dir;
  {
    TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
    EXPECT_EQ(legimus::klient::InstanceChannel("/opt/Varnor 4/VarnorLegimusKlient"), dir.File("VarnorLegimusKlient.socket"));
  }
  TScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  TScopedEnv temp("TMPDIR", dir.Path().string());
  EXPECT_EQ(legimus::klient::InstanceChannel("/opt/x/VarnorLegimusKlient"),
            dir.File("VarnorLegimusKlient-" + std::to_string(::geteuid()) + ".socket"));
}

TEST_F(KlientLogic, SecondInstanceEndsAtOnceWithoutWorkerWindowOrRunEntry) {
  AddProcess(902, "VarnorLegimusKlient");  // of whichever user
  Make();
  Logic->AfterConstruction();
  EXPECT_TRUE(Logic->SecondInstance());
  EXPECT_EQ(Created, 0);
  EXPECT_EQ(View.Splashes, 0);
  EXPECT_EQ(View.Quits, std::vector<int>{0});
  EXPECT_EQ(View.Called, std::vector<std::string>{Dir.File("VarnorLegimusKlient.socket")});  // the first comes forward
  EXPECT_TRUE(View.Listening.empty());
  EXPECT_EQ(RunValue(), "<none>");
  EXPECT_NE(LogText().find("Varnor Legimus Klient körs redan"), std::string::npos);
}

// A run-at-logon value the user's key store cannot take (its folder is a file, is write-protected,
// or the hive file itself is): the box and the log say it in Swedish, naming the hive file and
// why, and no worker runs.
TEST_F(KlientLogic, ARunValueTheKeyStoreCannotTakeIsSaidInSwedishAndLogged) {
  const std::string hive = Dir.File("hive/registry.ini");
  struct TCase {
    std::string Name, Reason;
    std::function<std::unique_ptr<testsupport::TWriteProtected>()> Prepare;
  } cases[] = {
      {"folder is a file", "en del av sökvägen är ingen mapp",
       [&] {
         Dir.Write("hive", "a file where the hive's folder should be");
         return std::unique_ptr<testsupport::TWriteProtected>();
       }},
      {"folder write-protected", "åtkomst nekad",
       [&] {
         fs::create_directories(Dir.Path() / "hive");
         return std::make_unique<testsupport::TWriteProtected>(Dir.File("hive"));
       }},
      {"hive file write-protected", "åtkomst nekad",
       [&] {
         fs::create_directories(Dir.Path() / "hive");
         Dir.Write("hive/registry.ini", "[Other]\nKey=1\n");
         return std::make_unique<testsupport::TWriteProtected>(hive, 0444);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir.Path() / "hive");
    fs::remove_all(Dir.Path() / "data");
    View = TFakeView();
    Created = 0;
    {
      auto protect = c.Prepare();
      if (protect && !protect->Active()) continue;  // this file system cannot refuse root
      Make();
      Logic->AfterConstruction();
      EXPECT_EQ(Created, 0);
      const std::string error = "Varnor Legimus Klient kan inte läggas in att starta vid inloggningen: " + hive +
                                " kan inte skrivas (" + c.Reason + ").";
      EXPECT_EQ(View.Errors, std::vector<std::string>{error});
      EXPECT_EQ(View.Quits, std::vector<int>{1});
      EXPECT_EQ(View.Splashes, 0);
      EXPECT_NE(LogText().find(">ERROR     ] " + error), std::string::npos) << LogText();
      Logic.reset();
      qzw::Log().RemoveLogTarget("FILE");
    }
  }
  EXPECT_FALSE(fs::exists(Dir.Path() / "config/autostart"));  // the value comes first; nothing of the entry
}

// A run-at-logon entry whose desktop file cannot be written (its folder is a file here, which
// refuses root too): the box and the log say it in Swedish, naming the file, and no worker runs.
TEST_F(KlientLogic, AnAutostartEntryThatCannotBeWrittenIsSaidInSwedishAndLogged) {
  fs::create_directories(Dir.Path() / "config");
  Dir.Write("config/autostart", "a file where the folder should be");
  Make();
  Logic->AfterConstruction();
  EXPECT_EQ(Created, 0);
  const std::string error = "Varnor Legimus Klient kan inte läggas in att starta vid inloggningen: " +
                            Dir.File("config/autostart") + " kan inte skapas (en del av sökvägen är ingen mapp).";
  EXPECT_EQ(View.Errors, std::vector<std::string>{error});
  EXPECT_EQ(View.Quits, std::vector<int>{1});
  EXPECT_NE(LogText().find(">ERROR     ] " + error), std::string::npos) << LogText();
}

TEST_F(KlientLogic, QuitStopsTheWorkerWaitingItsIntervalAndThenEndsTheLoop) {
  Make();
  Logic->AfterConstruction();
  ASSERT_TRUE(Worker);
  Logic->QuitExecute();
  // The worker waits an hour between cycles: it has ended only because the wait saw the stop.
  EXPECT_TRUE(Worker->Finished());
  EXPECT_EQ(Logic->Worker(), nullptr);
  EXPECT_EQ(View.Quits, std::vector<int>{0});
  Logic->StopWorker();  // a second end (window closed after "Avsluta") does nothing more
  EXPECT_EQ(View.Quits, std::vector<int>{0});
}

// "Konfiguration" starts the configurator from the program folder, and while the one it started
// still runs, says so instead of starting a second one beside it.
TEST_F(KlientLogic, ConfigurationStartsOneConfiguratorAtATime) {
  qzw::SetAppFolder("/opt/Varnor 4");
  Make();
  Logic->AfterConstruction();
  Logic->ConfigurationExecute();
  EXPECT_EQ(View.Started, std::vector<std::string>{"/opt/Varnor 4/VarnorLegimusKonfig"});
  AddProcess(4000, "VarnorLegimusKonfig");
  Logic->ConfigurationExecute();
  EXPECT_EQ(View.Started.size(), 1u);
  EXPECT_EQ(View.Informations, std::vector<std::string>{"Konfigurationsprogrammet är redan öppet i ett eget fönster."});
  EXPECT_NE(LogText().find(">INFO      ] Konfigurationsprogrammet är redan öppet"), std::string::npos);
  // Closed, or its id taken by another program: a new one is started.
  fs::remove_all(Dir.Path() / "proc/4000");
  AddProcess(4000, "bash");
  Logic->ConfigurationExecute();
  EXPECT_EQ(View.Started.size(), 2u);
  fs::remove_all(Dir.Path() / "proc/4000");
  Logic->ConfigurationExecute();
  EXPECT_EQ(View.Started.size(), 3u);
  EXPECT_TRUE(View.Errors.empty());
}

// A configurator that is missing or cannot be started is said in a box and in the log.
TEST_F(KlientLogic, AConfiguratorThatCannotBeStartedIsSaid) {
  qzw::SetAppFolder(Dir.File("app"));
  fs::create_directories(Dir.Path() / "app");
  Make();
  Logic->AfterConstruction();
  View.Starts = false;
  const std::string program = Dir.File("app/VarnorLegimusKonfig");
  Logic->ConfigurationExecute();
  // There, but no program anyone may run (refused to root too).
  Dir.Write("app/VarnorLegimusKonfig", "");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  Logic->ConfigurationExecute();
  EXPECT_EQ(View.Errors, (std::vector<std::string>{
                             "Hittar inte konfigurationsprogrammet:\r\n" + program,
                             "Konfigurationsprogrammet kan inte startas (filen får inte köras):\r\n" + program}));
  const std::string log = LogText();
  EXPECT_NE(log.find(">ERROR     ] Hittar inte konfigurationsprogrammet: " + program), std::string::npos) << log;
  EXPECT_NE(log.find(">ERROR     ] Konfigurationsprogrammet kan inte startas (filen får inte köras): " + program),
            std::string::npos) << log;
}

}  // namespace
