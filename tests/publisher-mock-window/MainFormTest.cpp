// The simulator window on a virtual X server: its controls and defaults, starting, stopping and
// closing while a job burns, the confirmation to create a missing job folder, the log's limit,
// and a book's whole road with the built VarnorService answered through the window. The test
// thread is the Qt main thread; waiting runs the Qt event loop, which serves the engine.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BookRoadFixture.h"
#include "MainForm.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"
#include "support/TempDir.h"
#include "support/WindowTest.h"

using namespace publishermock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNetPublisherType = TMainFormLogic::kNetPublisherType;

// The real sleeper, counting the sleeps begun.
class TCountingSleeper : public platform::ISleeper {
public:
  // FReal is a reference, so the wrapped sleeper must outlive this object.
  explicit TCountingSleeper(platform::ISleeper& real) : FReal(real) {}
  // Each sleep is counted before it is passed on, so a sleep that is still blocked already shows
  // in Calls(). The stop checks compare Calls() before and after a click.
  void Sleep(std::uint32_t milliseconds) override {
    FCalls.fetch_add(1);
    FReal.Sleep(milliseconds);
  }
  void SleepUntil(std::uint32_t milliseconds, platform::TWaker& waker, const std::function<bool()>& done) override {
    FCalls.fetch_add(1);
    FReal.SleepUntil(milliseconds, waker, done);
  }
  std::uint64_t Calls() const { return FCalls.load(); }

private:
  platform::ISleeper& FReal;
  // Atomic, so Calls() can be read on the test thread whatever thread the sleeps run on.
  std::atomic<std::uint64_t> FCalls{0};
};

using windowtest::Await;
using windowtest::SaveScreenshot;
using windowtest::Str;

// Searches the log's whole plain text on each call, so Await can poll it until a line appears.
bool MemoHas(const TMainForm& form, const std::string& text) {
  return Str(form.mmLog->toPlainText()).find(text) != std::string::npos;
}

class MainFormWindow : public ::testing::Test {
protected:
  // VARNOR_DRIVES maps drive letters into the temp folder: "C:\Nya jobb\NP" becomes drives/c/Nya
  // jobb/NP. The counting sleeper is installed before the form exists, so every sleep the window's
  // engine begins is counted.
  void SetUp() override {
    ::setenv("VARNOR_DRIVES", Dir.File("drives").c_str(), 1);
    platform::SetSleeper(&Sleeper);
    Form = std::make_unique<TMainForm>();
    Form->show();
    // An ASSERT in SetUp keeps the test body from running when the window never appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  // The form goes first, which stops any engine. Drain then runs whatever was still queued for the
  // main thread. Only after that is the sleeper unset, before the Sleeper member is destroyed with
  // the fixture.
  void TearDown() override {
    Form.reset();
    platform::MainThread::Drain();
    platform::SetSleeper(nullptr);
    ::unsetenv("VARNOR_DRIVES");
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Clicks "Yes" or "No" in the next message box as soon as it is up.
  void AnswerNextQuestion(QMessageBox::StandardButton answer) {
    // The modal box runs its own event loop and the click does not return while it is up. The
    // answer must therefore be armed before the click and given from this callback. The box's text
    // is kept in Question so it can be checked once the click returns.
    Answer = std::make_unique<windowtest::TNextModal<QMessageBox>>([this, answer](QMessageBox& box) {
      Question = Str(box.text());
      box.button(answer)->click();
    });
  }

  testsupport::TTempDir Dir;
  // Built from the sleeper that is current when the fixture is constructed, which is before SetUp
  // installs this one.
  TCountingSleeper Sleeper{platform::Sleeper()};
  std::unique_ptr<TMainForm> Form;
  std::string Question;
  std::unique_ptr<windowtest::TNextModal<QMessageBox>> Answer;
};

TEST_F(MainFormWindow, ShowsItsControlsWithTheirDefaults) {
  TMainForm& f = *Form;
  EXPECT_EQ(Str(f.windowTitle()), "Rimage NetPublisher - Simulator");
  EXPECT_EQ(f.minimumSize(), QSize(600, 420));
  EXPECT_EQ(Str(f.lblConfig->text()), "Config-fil (JSON)");
  EXPECT_EQ(Str(f.edConfig->text()), "C:\\Varnor 4\\varnor.config");
  EXPECT_EQ(Str(f.btnReadConfig->text()), "Läs config");
  EXPECT_EQ(Str(f.lblWatch->text()), "Bevakningsmapp");
  EXPECT_EQ(Str(f.edWatch->text()), "");
  EXPECT_EQ(Str(f.btnBrowseWatch->text()), "Bläddra...");
  EXPECT_EQ(Str(f.lblImage->text()), "Imagemapp");
  EXPECT_EQ(Str(f.rgOutcome->title()), " Utfall ");
  QStringList items;
  for (QAbstractButton* b : f.rgOutcomeItems->buttons()) items << b->text();
  EXPECT_EQ(Str(items.join("|")), "Klar (.DON)|Fel (.ERR)|Burn-timeout (lämna .INP)|Kö-timeout (lämna .QRJ)|Slumpa");
  EXPECT_EQ(f.rgOutcomeItems->checkedId(), 0);
  EXPECT_EQ(Str(f.lblQueue->text()), "Kötid (s)");
  EXPECT_EQ(Str(f.edQueue->text()), "5");
  EXPECT_EQ(Str(f.lblBurn->text()), "Bränntid (s)");
  EXPECT_EQ(Str(f.edBurn->text()), "10");
  EXPECT_EQ(Str(f.chkDeletePayload->text()), "Ta bort .iso/.btw/.txt vid klar (som riktig Rimage)");
  EXPECT_FALSE(f.chkDeletePayload->isChecked());
  EXPECT_EQ(Str(f.btnStartStop->text()), "Starta");
  EXPECT_TRUE(f.mmLog->isReadOnly());
  EXPECT_TRUE(MemoHas(f, "  Ingen config hittad - ange bevakningsmapp manuellt."));

  // The window keeps its minimum size.
  f.resize(100, 100);
  // A resize below the minimum is applied through the window system, so the size is polled rather
  // than read at once.
  EXPECT_TRUE(Await([&] { return f.width() >= 600 && f.height() >= 420; }));
}

TEST_F(MainFormWindow, StopAndCloseWhileAJobBurnsLeaveItBurningAndEndAtOnce) {
  TMainForm& f = *Form;
  const fs::path jobs = Dir.Path() / "jobs";
  fs::create_directories(jobs);
  f.edWatch->setText(QString::fromStdString(jobs.string()));
  f.edQueue->setText("0");
  f.edBurn->setText("3600");
  Click(f.btnStartStop);
  // A non-null Engine() is how these tests tell that the simulator is running.
  ASSERT_NE(f.Logic().Engine(), nullptr);
  EXPECT_EQ(Str(f.btnStartStop->text()), "Stoppa");
  // While it runs, the controls that choose the config and the watched folder are locked; the job
  // settings below stay editable.
  for (QWidget* w : {static_cast<QWidget*>(f.edConfig), static_cast<QWidget*>(f.btnReadConfig),
                     static_cast<QWidget*>(f.edWatch), static_cast<QWidget*>(f.btnBrowseWatch)})
    EXPECT_FALSE(w->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(f.edImage), static_cast<QWidget*>(f.edQueue),
                     static_cast<QWidget*>(f.edBurn), static_cast<QWidget*>(f.rgOutcome),
                     static_cast<QWidget*>(f.chkDeletePayload)})
    EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(MemoHas(f, "  Startad. Bevakar: " + jobs.string()));

  // A queue time of 0 and a burn time of 3600 s keep A1 burning for the rest of the test.
  testsupport::WriteFileBytes(jobs / "A1.NWP", "job");
  ASSERT_TRUE(Await([&] { return MemoHas(f, "[A1] Bränner (.INP)"); })) << Str(f.mmLog->toPlainText());
  SaveScreenshot(f, "PublisherMock.png");

  // Stop: the engine leaves its wait at once; at most the one sleep in progress is begun.
  const std::uint64_t sleepsAtStop = Sleeper.Calls();
  Click(f.btnStartStop);
  EXPECT_EQ(f.Logic().Engine(), nullptr);
  // Sleeps are counted from the moment of the click, so a stop that sat out the burn would show
  // many more than one.
  EXPECT_LE(Sleeper.Calls() - sleepsAtStop, 1u);
  EXPECT_EQ(Str(f.btnStartStop->text()), "Starta");
  EXPECT_TRUE(f.edWatch->isEnabled());
  EXPECT_TRUE(MemoHas(f, "  Stoppad."));
  // The .INP file remains, so stopping neither finishes the job nor undoes it.
  EXPECT_TRUE(fs::exists(jobs / "A1.INP"));

  // Started again, the engine leaves the burning job alone and takes the next one.
  Click(f.btnStartStop);
  testsupport::WriteFileBytes(jobs / "A2.NWP", "job");
  ASSERT_TRUE(Await([&] { return MemoHas(f, "[A2] Bränner (.INP)"); })) << Str(f.mmLog->toPlainText());

  // Closing the window stops the engine the same way.
  const std::uint64_t sleepsAtClose = Sleeper.Calls();
  ASSERT_TRUE(f.close());
  EXPECT_EQ(f.Logic().Engine(), nullptr);
  EXPECT_LE(Sleeper.Calls() - sleepsAtClose, 1u);
  EXPECT_TRUE(fs::exists(jobs / "A1.INP"));
  EXPECT_TRUE(fs::exists(jobs / "A2.INP"));
  // The burning job was never taken up again.
  const std::string memo = Str(f.mmLog->toPlainText());
  // find equals rfind only when the text occurs at most once, so A1 was queued only in the first
  // run.
  EXPECT_EQ(memo.find("[A1] Köad"), memo.rfind("[A1] Köad")) << memo;
}

// The process's CPU time so far.
std::chrono::nanoseconds ProcessCpuTime() {
  // CLOCK_PROCESS_CPUTIME_ID counts the CPU time of all the process's threads; the return value is
  // not checked.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A job file that cannot be queued is said once, the next job is walked meanwhile, and waiting
// for the refused one costs hardly any CPU time: measured over a few seconds while it stays
// refused. A folder in the way of its queued name refuses the rename, also for root.
TEST_F(MainFormWindow, JobThatCannotBeQueuedIsSaidOnceAndCostsNoCpu) {
  TMainForm& f = *Form;
  const fs::path jobs = Dir.Path() / "jobs";
  // A folder under the queued name blocks the rename through the file system, not through
  // permissions, so it holds even for root.
  fs::create_directories(jobs / "T1.QRJ");
  testsupport::WriteFileBytes(jobs / "T1.QRJ/inside", "x");
  testsupport::WriteFileBytes(jobs / "T1.NWP", "job");
  f.edWatch->setText(QString::fromStdString(jobs.string()));
  f.edQueue->setText("0");
  f.edBurn->setText("0");
  Click(f.btnStartStop);
  const std::string failure = "Kunde inte byta namn T1.NWP -> .QRJ: det är en mapp";
  ASSERT_TRUE(Await([&] { return MemoHas(f, failure); })) << Str(f.mmLog->toPlainText());
  testsupport::WriteFileBytes(jobs / "T2.NWP", "job");
  ASSERT_TRUE(Await([&] { return MemoHas(f, "[T2] Klar (.DON)"); })) << Str(f.mmLog->toPlainText());

  const auto cpuBefore = ProcessCpuTime();
  const auto wallBefore = std::chrono::steady_clock::now();
  // The event loop runs for 2.5 s while T1 stays refused. At a quarter of that, the CPU bound is
  // about 625 ms, far below a spinning core.
  QTest::qWait(2500);
  const auto cpu = ProcessCpuTime() - cpuBefore;
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  // A generous bound: spinning takes a whole core, pausing takes next to nothing.
  EXPECT_LT(cpu, wall / 4) << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms";
  const std::string memo = Str(f.mmLog->toPlainText());
  // The failure line must appear once over the whole wait, not once per retry.
  EXPECT_EQ(memo.find(failure), memo.rfind(failure)) << memo;
  EXPECT_TRUE(fs::exists(jobs / "T1.NWP"));
  SaveScreenshot(f, "PublisherMock-refused-job.png");

  // Once the way is clear, the job is walked.
  fs::remove_all(jobs / "T1.QRJ");
  // The engine keeps trying the refused job, so it completes without a restart once the folder is
  // gone.
  ASSERT_TRUE(Await([&] { return MemoHas(f, "[T1] Klar (.DON)"); })) << Str(f.mmLog->toPlainText());
  // The engine is stopped here so that TearDown does not close a running window.
  Click(f.btnStartStop);
}

TEST_F(MainFormWindow, MissingJobFolderIsCreatedOnlyAfterYes) {
  TMainForm& f = *Form;
  f.edWatch->setText("C:\\Nya jobb\\NP");
  const fs::path local = Dir.Path() / "drives/c/Nya jobb/NP";

  // With "No", nothing is created, no engine starts and the button still reads "Starta".
  AnswerNextQuestion(QMessageBox::No);
  Click(f.btnStartStop);
  EXPECT_EQ(Question, "Bevakningsmappen finns inte:\nC:\\Nya jobb\\NP\n\nSkapa den?");
  EXPECT_EQ(f.Logic().Engine(), nullptr);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(Str(f.btnStartStop->text()), "Starta");

  AnswerNextQuestion(QMessageBox::Yes);
  Click(f.btnStartStop);
  EXPECT_NE(f.Logic().Engine(), nullptr);
  EXPECT_TRUE(fs::is_directory(local));
  EXPECT_TRUE(MemoHas(f, "  Startad. Bevakar: C:\\Nya jobb\\NP"));
}

TEST_F(MainFormWindow, BrowseOpensTheFolderDialogAtTheJobFolderAndTakesTheChoice) {
  TMainForm& f = *Form;
  fs::create_directories(Dir.Path() / "drives/c/Jobb");
  fs::create_directories(Dir.Path() / "chosen");
  f.edWatch->setText("C:\\Jobb");
  std::string title, start;
  // The directory is read before it is changed, so start holds where the dialog opened. Selecting
  // the chosen folder and accepting returns it to the window as if picked.
  windowtest::TNextModal<QFileDialog> answer([&](QFileDialog& dialog) {
    title = Str(dialog.windowTitle());
    start = Str(dialog.directory().absolutePath());
    dialog.setDirectory(QString::fromStdString(Dir.File("chosen")));
    dialog.selectFile(QString::fromStdString(Dir.File("chosen")));
    QMetaObject::invokeMethod(&dialog, "accept");
  });
  Click(f.btnBrowseWatch);
  EXPECT_EQ(title, "Välj NetPublisher-mappen");
  EXPECT_EQ(start, Dir.File("drives/c/Jobb"));
  EXPECT_EQ(Str(f.edWatch->text()), Dir.File("chosen"));
  // The dialog's history goes into the tests' own home, never into that of whoever runs them.
  const std::string history = Str(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
  EXPECT_TRUE(fs::exists(history)) << history;
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_NE(history.rfind(std::string(user->pw_dir) + "/", 0), 0u) << history;
}

TEST_F(MainFormWindow, LogClearsPastAThousandLines) {
  TMainForm& f = *Form;
  f.mmLog->clear();
  for (int i = 1; i <= 1001; ++i) f.Logic().AddLog("rad " + std::to_string(i));
  // 1001 lines are still kept; the limit is passed only with the next line.
  EXPECT_EQ(f.mmLog->document()->blockCount(), 1001);
  f.Logic().AddLog("ensam");
  EXPECT_EQ(f.mmLog->document()->blockCount(), 1);
  // The 1002nd line clears the log before it is added, leaving one block. substr(8) skips the 8
  // characters that come before each entry's text.
  EXPECT_EQ(Str(f.mmLog->toPlainText()).substr(8), "  ensam");
}

// The book-road fixture brings the running service and its folders; this fixture adds the window
// over them.
class MainFormWithService : public testsupport::TBookRoadFixture {
protected:
  void SetUp() override {
    TBookRoadFixture::SetUp();
    Form = std::make_unique<TMainForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  void TearDown() override {
    Form.reset();
    platform::MainThread::Drain();
  }
  std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormWithService, BookPlacedIsAnsweredThroughTheWindowAndRecordedAsProduced) {
  TMainForm& f = *Form;
  // The config names one active NetPublisher whose Work Folder is the fixture's "work" folder.
  // Reading the config fills in the watched folder and the image folder from it.
  Start(std::string(R"("NP1": {"Name": "Robot", "Type": ")") + kNetPublisherType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  f.edConfig->setText(QString::fromStdString(Dir.File("app/varnor.conf")));
  QTest::mouseClick(f.btnReadConfig, Qt::LeftButton);
  EXPECT_EQ(Str(f.edWatch->text()), Folder("work"));
  EXPECT_EQ(Str(f.edImage->text()), Folder("library"));
  EXPECT_TRUE(MemoHas(f, "  NetPublisher hittad: \"Robot\" -> " + Folder("work")));
  f.edQueue->setText("0");
  f.edBurn->setText("0");
  QTest::mouseClick(f.btnStartStop, Qt::LeftButton);
  ASSERT_NE(f.Logic().Engine(), nullptr);

  Place("C900", testsupport::RmfText("C900"));
  // Success needs both the service's log line and an empty set of book files, waited for up to 120
  // s since the whole road runs through the service.
  ASSERT_TRUE(Await([&] { return LogHas("Job Succeeded") && BookFiles().empty(); }, std::chrono::seconds(120)))
      << Log() << Str(f.mmLog->toPlainText());
  EXPECT_TRUE(MemoHas(f, "Klar (.DON)")) << Str(f.mmLog->toPlainText());
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions WHERE id = 'C900'"), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C900'"), 1);
  // The service stops before the window's engine, so nothing is left to answer it.
  Stop();
  QTest::mouseClick(f.btnStartStop, Qt::LeftButton);
  EXPECT_EQ(f.Logic().Engine(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The main-thread wake-up is installed for the whole run and cleared when the tests end.
  return windowtest::RunWindowTests(argc, argv, InstallMainThreadWakeUp,
                                    [] { platform::MainThread::SetWakeUp(nullptr); });
}
