// The tray client's window in this process, over a worker of our own: the splash and its texts,
// the tray icon with its hint and menu, the hide timer, "Avsluta", the close box and SIGTERM each
// stopping the worker before the loop is told to end, a later start or a double-click on the
// icon bringing the window forward to stay, a configurator that cannot be started said in a box
// and the log, and the window with the menu's actions on a desktop without a tray.
#include <signal.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>

#include "klient/MainForm.h"
#include "platformqt/Translation.h"
#include "qzw/Enums.h"
#include "qzw/Log.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WindowTest.h"

using legimus::klient::TMainForm;
using testsupport::TScopedEnv;
namespace fs = std::filesystem;
using namespace windowtest;

namespace {

// Waits an hour between cycles, so it ends in time only when its wait sees the stop request.
class TFakeWorker : public qzw::TBasicThread {
protected:
  void DoCreateThread() override { SetIntervalMilliSecs(3600000); }
};

// The window with its quit recorded instead of ending the test's event loop.
class TTestForm : public TMainForm {
public:
  using TMainForm::TMainForm;
  void PostQuit(int exitCode) override { Quits.push_back(exitCode); }
  std::optional<std::int64_t> StartProgram(const std::string& path) override {
    Started.push_back(path);
    if (!RealStart) return 0;
    Pids.push_back(TMainForm::StartProgram(path));
    return Pids.back();
  }
  // The programs started for real.
  std::vector<std::optional<std::int64_t>> Pids;
  std::vector<int> Quits;
  std::vector<std::string> Started;
  // Programs are started for real, not only recorded.
  bool RealStart = false;
};

class KlientWindow : public ::testing::Test {
protected:
  void SetUp() override {
    // The tray is up before the form, so the icon finds it.
    if (WithTray) Tray = std::make_unique<TTray>();
    else ASSERT_TRUE(Await([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    fs::create_directories(Dir.Path() / "run");
    Form = std::make_unique<TTestForm>(
        [this] {
          Worker = qzw::TBasicThread::Create<TFakeWorker>();
          return Worker;
        },
        Dir.File("VarnorLegimusKlient-test"));
    Form->AfterConstruction();
    ASSERT_TRUE(Worker);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  void TearDown() override {
    Form.reset();
    Tray.reset();
    qzw::Log().RemoveLogTarget("FILE");
    qzw::SetAppFolder("");
  }
  // The hide timer made quick; true once it has ticked `count` more times.
  bool TimerTicks(int count) {
    Form->tmrHide->setInterval(1);
    int ticks = 0;
    const QMetaObject::Connection counting = QObject::connect(Form->tmrHide, &QTimer::timeout, [&] { ++ticks; });
    const bool ticked = Await([&] { return ticks >= count; });
    QObject::disconnect(counting);
    return ticked;
  }
  // The worker has ended and the loop was told to end once, with code 0.
  void ExpectStoppedAndQuit() {
    EXPECT_TRUE(Worker->Finished());
    EXPECT_EQ(Form->Logic().Worker(), nullptr);
    EXPECT_EQ(Form->Quits, std::vector<int>{0});
  }

  testsupport::TTempDir Dir;
  TScopedEnv Data{"XDG_DATA_HOME", Dir.File("data")};
  TScopedEnv Config{"XDG_CONFIG_HOME", Dir.File("config")};
  TScopedEnv Hive{"VARNOR_USER_HIVE", Dir.File("hive/registry.ini")};
  TScopedEnv Runtime{"XDG_RUNTIME_DIR", Dir.File("run")};
  bool WithTray = true;
  std::unique_ptr<TTray> Tray;
  std::unique_ptr<TTestForm> Form;
  std::shared_ptr<TFakeWorker> Worker;
};

TEST_F(KlientWindow, SplashShowsItsTextsAndHidesIntoTheTrayIconWithItsMenu) {
  TTestForm& f = *Form;
  EXPECT_EQ(Str(f.windowTitle()), "Varnor Legimus");
  EXPECT_EQ(Str(f.cxLabel1->text()), "Varnor Legimus");
  EXPECT_GT(f.cxLabel1->font().pointSize(), f.cxLabel2->font().pointSize());
  EXPECT_EQ(Str(f.cxLabel2->text()), "Fix för Legimusnedladdning");
  EXPECT_EQ(Str(f.cxLabel3->text()), "Från Hestra");
  EXPECT_EQ(f.cxImage1->geometry(), f.rect());  // the picture fills the window
  SaveScreenshot(f, "VarnorLegimusKlient.png");

  EXPECT_EQ(Str(f.TrayIcon->toolTip()), "Varnor Legimus Klient");
  QStringList items;
  for (QAction* a : f.popTray->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(Str(items.join("|")), "Konfiguration|-|Avsluta");

  // The hide timer runs every 5 s from the start; made quick here, it takes the window into the tray.
  EXPECT_EQ(f.tmrHide->interval(), 5000);
  EXPECT_TRUE(f.tmrHide->isActive());
  if (!Tray->Available()) GTEST_SKIP() << "no system tray on this display (trayer not installed or not up): "
                                         "the window's way into the tray is not checked";
  EXPECT_FALSE(f.btnQuit->isVisible());  // the tray's menu holds the actions
  f.tmrHide->setInterval(1);
  EXPECT_TRUE(Await([&] { return !f.isVisible(); }));
  EXPECT_TRUE(f.TrayIcon->isVisible());
  EXPECT_TRUE(Await([&] { return f.TrayIcon->geometry().isValid() && !f.TrayIcon->geometry().isEmpty(); }))
      << "the icon never got a place in the tray";
}

TEST_F(KlientWindow, ConfigurationStartsTheConfiguratorAndAvslutaStopsTheWorker) {
  Form->actConfiguration->trigger();
  ASSERT_EQ(Form->Started.size(), 1u);
  EXPECT_TRUE(Form->Started[0].ends_with("/VarnorLegimusKonfig"));
  Form->actQuit->trigger();
  ExpectStoppedAndQuit();
}

// The window's own start of a program: the file itself, without a shell, not waited for.
TEST_F(KlientWindow, ProgramsStartFromTheirPathWithoutAShell) {
  const fs::path folder = Dir.Path() / "a b;touch shell-ran";
  fs::create_directories(folder);
  const fs::path program = folder / "VarnorLegimusKonfig";
  testsupport::WriteFileBytes(program, "#!/bin/sh\necho started >> \"$(dirname \"$0\")/../started\"\n");
  fs::permissions(program, fs::perms::owner_all);
  Form->TMainForm::StartProgram(program.string());
  Form->TMainForm::StartProgram(program.string());
  ASSERT_TRUE(Await([&] { return testsupport::ReadFileBytes(Dir.Path() / "started") == "started\nstarted\n"; }));
  EXPECT_FALSE(fs::exists(Dir.Path() / "shell-ran"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "shell-ran"));
  Form->TMainForm::StartProgram((Dir.Path() / "missing").string());  // nothing happens
}

TEST_F(KlientWindow, ClosingTheWindowStopsTheWorker) {
  ASSERT_TRUE(Form->close());
  ExpectStoppedAndQuit();
}

TEST_F(KlientWindow, SigtermStopsTheWorker) {
  ::raise(SIGTERM);
  ASSERT_TRUE(Await([&] { return !Form->Quits.empty(); }));
  ExpectStoppedAndQuit();
}

// A later start of the same user calls the first instance, whose window comes forward from the
// tray.
TEST_F(KlientWindow, ALaterStartBringsTheWindowForward) {
  if (!Tray->Available()) GTEST_SKIP() << "no system tray on this display: the window is never hidden";
  Form->tmrHide->setInterval(1);
  ASSERT_TRUE(Await([&] { return !Form->isVisible(); })) << "the splash never went into the tray";
  const std::string channel = legimus::klient::InstanceChannel(Dir.File("VarnorLegimusKlient-test"));
  EXPECT_TRUE(fs::exists(channel));
  // What a second start does, from a window of its own.
  EXPECT_TRUE(Form->TMainForm::CallFirstInstance(channel));
  EXPECT_TRUE(Await([&] { return Form->isVisible(); }));
  EXPECT_FALSE(Form->btnQuit->isVisible());  // with a tray the menu holds the actions
  EXPECT_FALSE(Form->TMainForm::CallFirstInstance(Dir.File("run/nobody.socket")));
  // The hide timer leaves it where the user asked for it.
  ASSERT_TRUE(TimerTicks(3));
  EXPECT_TRUE(Form->isVisible());
}

// A double-click on the tray icon brings the window forward, and it stays.
TEST_F(KlientWindow, ADoubleClickOnTheIconBringsTheWindowForwardToStay) {
  if (!Tray->Available()) GTEST_SKIP() << "no system tray on this display: the window is never hidden";
  Form->tmrHide->setInterval(1);
  ASSERT_TRUE(Await([&] { return !Form->isVisible(); })) << "the splash never went into the tray";
  emit Form->TrayIcon->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(Await([&] { return Form->isVisible(); }));
  ASSERT_TRUE(TimerTicks(3));
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(Form->btnQuit->isVisible());
  SaveScreenshot(*Form, "VarnorLegimusKlient-brought-forward.png");
}

// "Konfiguration" without a configurator beside the client, or with one that cannot be started:
// an error box and an Error line name it.
TEST_F(KlientWindow, AConfiguratorThatCannotBeStartedIsSaid) {
  fs::create_directories(Dir.Path() / "app");
  qzw::SetAppFolder(Dir.File("app"));
  const std::string program = Dir.File("app/VarnorLegimusKonfig");
  Form->RealStart = true;
  const std::pair<std::string, const char*> cases[] = {
      {"Hittar inte konfigurationsprogrammet:", "VarnorLegimusKlient-no-configurator.png"},
      {"Konfigurationsprogrammet kan inte startas (filen får inte köras):", "VarnorLegimusKlient-configurator-not-started.png"},
  };
  for (const auto& [said, screenshot] : cases) {
    std::string shown;
    TNextModal<QMessageBox> answer([&](QMessageBox& box) {
      shown = Str(box.text());
      EXPECT_EQ(box.icon(), QMessageBox::Critical);
      SaveScreenshot(box, screenshot);
      box.accept();
    });
    Form->actConfiguration->trigger();
    EXPECT_TRUE(answer.Seen());
    EXPECT_EQ(shown, said + "\n" + program);
    testsupport::WriteFileBytes(program, "#!/bin/sh\n");  // there, but no program anyone may start
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  }
  qzw::Log().FlushAllWrites();
  const std::string log = testsupport::ReadFileBytes(legimus::klient::LogFileName());
  EXPECT_NE(log.find(">ERROR     ] Hittar inte konfigurationsprogrammet: " + program), std::string::npos) << log;
  EXPECT_NE(log.find(">ERROR     ] Konfigurationsprogrammet kan inte startas (filen får inte köras): " + program),
            std::string::npos) << log;
}

// "Konfiguration" twice: while the configurator it started is open, the second time says so in
// a box and starts no second one; once it is closed, the next starts one again.
TEST_F(KlientWindow, ConfigurationTwiceStartsOneConfigurator) {
  fs::create_directories(Dir.Path() / "app");
  qzw::SetAppFolder(Dir.File("app"));
  const fs::path program = Dir.Path() / "app/VarnorLegimusKonfig";
  fs::copy_file(VARNOR_KONFIG_PROGRAM, program);
  Form->RealStart = true;
  Form->actConfiguration->trigger();
  ASSERT_EQ(Form->Pids.size(), 1u);
  ASSERT_TRUE(Form->Pids[0].has_value());
  const pid_t pid = static_cast<pid_t>(*Form->Pids[0]);
  // Its process carries the configurator's name once its program is loaded.
  ASSERT_TRUE(Await([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "VarnorLegimusKonfig";
  }));

  std::string shown;
  TNextModal<QMessageBox> answer([&](QMessageBox& box) {
    shown = Str(box.text());
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    SaveScreenshot(box, "VarnorLegimusKlient-configurator-open.png");
    box.accept();
  });
  Form->actConfiguration->trigger();
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(shown, "Konfigurationsprogrammet är redan öppet i ett eget fönster.");
  EXPECT_EQ(Form->Started.size(), 1u);
  EXPECT_EQ(Form->Pids.size(), 1u);  // the window was not asked to start a second one

  // Closed: the next "Konfiguration" starts it again.
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(Await([&] { return !fs::exists("/proc/" + std::to_string(pid) + "/exe"); }));
  Form->actConfiguration->trigger();
  ASSERT_EQ(Form->Pids.size(), 2u);
  if (Form->Pids[1]) ::kill(static_cast<pid_t>(*Form->Pids[1]), SIGTERM);
}

// A desktop without a notification area: the window stays, with the menu's actions as buttons.
class KlientWindowWithoutTray : public KlientWindow {
protected:
  KlientWindowWithoutTray() { WithTray = false; }
};

TEST_F(KlientWindowWithoutTray, TheWindowStaysReachableWithTheMenusActions) {
  TTestForm& f = *Form;
  EXPECT_TRUE(f.btnConfiguration->isVisible());
  EXPECT_TRUE(f.btnQuit->isVisible());
  EXPECT_EQ(Str(f.btnConfiguration->text()), "Konfiguration");
  EXPECT_EQ(Str(f.btnQuit->text()), "Avsluta");
  // The hide timer leaves it where it is.
  f.tmrHide->setInterval(1);
  int ticks = 0;
  QObject::connect(f.tmrHide, &QTimer::timeout, [&] { ++ticks; });
  ASSERT_TRUE(Await([&] { return ticks >= 3; }));
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.btnQuit->isVisible());
  SaveScreenshot(f, "VarnorLegimusKlient-no-tray.png");

  // A later start brings it forward all the same.
  EXPECT_TRUE(f.TMainForm::CallFirstInstance(legimus::klient::InstanceChannel(Dir.File("VarnorLegimusKlient-test"))));
  QTest::mouseClick(f.btnConfiguration, Qt::LeftButton);
  ASSERT_EQ(f.Started.size(), 1u);
  EXPECT_TRUE(f.Started[0].ends_with("/VarnorLegimusKonfig"));
  QTest::mouseClick(f.btnQuit, Qt::LeftButton);
  ExpectStoppedAndQuit();
}

}  // namespace

int main(int argc, char** argv) {
  return windowtest::RunWindowTests(argc, argv, [] {
    QApplication::setQuitOnLastWindowClosed(false);
    platform::InstallSwedishTranslation();
  });
}
