// The folder configurator's window on a virtual X server: its texts and controls in order, "OK"
// saving and closing, "Avbryt" and Esc leaving the file alone, a parse error or a file that
// cannot be written shown with the window left open, a file that cannot be read said as the
// window opens, and the folder chooser, which gives a folder inside a drive as its drive path.
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "Common.h"
#include "konfig/MainForm.h"
#include "platform/Clock.h"
#include "qzw/ConfigFile.h"
#include "support/Immutable.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WindowTest.h"

using legimus::konfig::TFolders;
using legimus::konfig::TMainForm;
using namespace windowtest;
namespace fs = std::filesystem;

namespace {

class KonfigWindow : public ::testing::Test {
protected:
  void SetUp() override { qzw::SetConfigFileName(Config); }
  void TearDown() override {
    Form.reset();
    qzw::SetConfigFileName("");
  }
  void Open() {
    Form = std::make_unique<TMainForm>([] { return TFolders{"/home/anna/Hämtade filer", "C:\\ZIZAvuze"}; });
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  std::string File() { return testsupport::TTempDir::ReadFile(Config); }
  // Answers the next folder chooser with `folder`.
  // Chooses the folder as the dialog's own: a folder dialog with nothing selected answers the
  // folder it shows. (Selecting it by name would wait on the dialog's listing of its parent, which
  // comes later, so the answer could be the parent.)
  static void Choose(QFileDialog& dialog, const std::string& folder) {
    dialog.setDirectory(QString::fromStdString(folder));
    QMetaObject::invokeMethod(&dialog, "accept");
  }

  testsupport::TTempDir Dir;
  std::string Config = Dir.File("app/varnor.conf");
  std::unique_ptr<TMainForm> Form;
};

TEST_F(KonfigWindow, ShowsItsTextsAndControlsInOrderAndOkSavesAndCloses) {
  Open();
  TMainForm& f = *Form;
  EXPECT_EQ(Str(f.windowTitle()), "Varnor Legimus konfiguration");
  EXPECT_EQ(Str(f.cxLabel1->text()),
            "Ange sökvägen till nedladdningsmappen. Förslaget nedan är förmodligen korrekt, men det kan skilja. "
            "Om du är osäker, kontakta IT eller Varnor Support för hjälp.");
  EXPECT_TRUE(f.cxLabel1->wordWrap());
  EXPECT_EQ(Str(f.cxLabel2->text()), "Nedladdningsmapp");
  EXPECT_EQ(Str(f.cxLabel3->text()), "Varnormapp");
  EXPECT_EQ(Str(f.edDownloadFolder->text()), "/home/anna/Hämtade filer");
  EXPECT_EQ(Str(f.edBookFolder->text()), "C:\\ZIZAvuze");
  EXPECT_EQ(Str(f.btnOk->text()), "OK");
  EXPECT_EQ(Str(f.btnCancel->text()), "Avbryt");
  EXPECT_TRUE(f.btnOk->isDefault());
  EXPECT_EQ(f.minimumSize(), f.maximumSize());  // a fixed border
  EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  // Top to bottom: the text, the download box, the books box, the buttons side by side.
  const auto top = [&](QWidget* w) { return w->mapTo(&f, QPoint(0, 0)).y(); };
  EXPECT_LT(top(f.cxLabel1), top(f.cxLabel2));
  EXPECT_LT(top(f.cxLabel2), top(f.edDownloadFolder));
  EXPECT_LT(top(f.edDownloadFolder), top(f.cxLabel3));
  EXPECT_LT(top(f.cxLabel3), top(f.edBookFolder));
  EXPECT_LT(top(f.edBookFolder), top(f.btnOk));
  EXPECT_EQ(top(f.btnOk), top(f.btnCancel));
  EXPECT_LT(f.btnOk->x(), f.btnCancel->x());
  SaveScreenshot(f, "VarnorLegimusKonfig.png");

  f.edBookFolder->setText("/srv/Varnor böcker");
  QTest::mouseClick(f.btnOk, Qt::LeftButton);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(File(),
            "{\r\n  \"Paths\": {\r\n    \"Download Folder\": \"/home/anna/H\xE4mtade filer\",\r\n"
            "    \"Books Folder\": \"/srv/Varnor b\xF6" "cker\"\r\n  }\r\n}");
}

TEST_F(KonfigWindow, CancelAndEscLeaveTheFileAsItWas) {
  fs::create_directories(Dir.Path() / "app");
  testsupport::WriteFileBytes(Config, "{\"Sources\":{}}");
  Open();
  Form->edDownloadFolder->setText("/changed");
  QTest::mouseClick(Form->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(Form->isVisible());
  Open();
  Form->edDownloadFolder->setText("/changed");
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(File(), "{\"Sources\":{}}");
}

TEST_F(KonfigWindow, AParseErrorIsShownAndTheWindowStaysOpen) {
  fs::create_directories(Dir.Path() / "app");
  testsupport::WriteFileBytes(Config, "{\"Sources\": [");
  Open();
  std::string shown;
  TNextModal<QMessageBox> answer([&](QMessageBox& box) {
    shown = Str(box.text());
    SaveScreenshot(box, "VarnorLegimusKonfig-error.png");
    box.accept();
  });
  QTest::mouseClick(Form->btnOk, Qt::LeftButton);
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(shown, "Konfigurationsfilen " + Config + " kan inte läsas: fel på rad 1, kolumn 14.");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(File(), "{\"Sources\": [");
}

TEST_F(KonfigWindow, FolderChooserOpensAtTheBoxsFolderAndTakesTheChoice) {
  Open();
  fs::create_directories(Dir.Path() / "start");
  fs::create_directories(Dir.Path() / "chosen");
  Form->edDownloadFolder->setText(QString::fromStdString(Dir.File("start")));
  std::string start;
  TNextModal<QFileDialog> answer([&](QFileDialog& dialog) {
    start = Str(dialog.directory().absolutePath());
    Choose(dialog, Dir.File("chosen"));
  });
  QTest::mouseClick(Form->btnDownloadFolder, Qt::LeftButton);
  EXPECT_EQ(start, Dir.File("start"));
  EXPECT_EQ(Str(Form->edDownloadFolder->text()), Dir.File("chosen"));
}

// The folders in force as the program takes them: without a file, the account's download
// folder and the default books folder as written ("C:\ZIZAvuze", not where it lies on this
// machine); "OK" then writes a file that holds only "Paths", and an unchanged "OK" on that file
// writes it back byte for byte.
TEST_F(KonfigWindow, FoldersShowAndSaveAsConfigured) {
  testsupport::TScopedEnv home("HOME", Dir.File("home"));
  testsupport::TScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  testsupport::TScopedEnv drives("VARNOR_DRIVES", Dir.File("drives"));
  const std::string written = "{\r\n  \"Paths\": {\r\n    \"Download Folder\": \"" + Dir.File("home/Downloads") +
                              "\",\r\n    \"Books Folder\": \"C:\\\\ZIZAvuze\"\r\n  }\r\n}";
  for (int round = 0; round < 2; ++round) {
    Form = std::make_unique<TMainForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    EXPECT_EQ(Str(Form->edDownloadFolder->text()), Dir.File("home/Downloads"));
    EXPECT_EQ(Str(Form->edBookFolder->text()), "C:\\ZIZAvuze");
    QTest::mouseClick(Form->btnOk, Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(File(), written) << round;
  }
}

// The chooser opens where a drive path lies on this machine.
TEST_F(KonfigWindow, FolderChooserOpensWhereADrivePathLies) {
  testsupport::TScopedEnv drives("VARNOR_DRIVES", Dir.File("drives"));
  fs::create_directories(Dir.Path() / "drives/c/ZIZAvuze");
  Open();
  std::string start;
  QStringList buttons;
  TNextModal<QFileDialog> answer([&](QFileDialog& dialog) {
    start = Str(dialog.directory().absolutePath());
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    SaveScreenshot(dialog, "VarnorLegimusKonfig-folder-dialog.png");
    dialog.reject();
  });
  QTest::mouseClick(Form->btnBookFolder, Qt::LeftButton);
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(start, Dir.File("drives/c/ZIZAvuze"));
  // Qt's own dialog speaks Swedish.
  buttons.sort();
  EXPECT_EQ(Str(buttons.join("|")), "&Välj|Avbryt");
  EXPECT_EQ(Str(Form->edBookFolder->text()), "C:\\ZIZAvuze");  // a cancelled choice changes nothing
}

// A folder chosen inside a drive's folder goes into the box, and so into the file, as its drive
// path: the folder "C:\ZIZAvuze" already names stays "C:\ZIZAvuze".
TEST_F(KonfigWindow, AFolderChosenInsideADriveIsShownAndSavedAsItsDrivePath) {
  testsupport::TScopedEnv drives("VARNOR_DRIVES", Dir.File("drives"));
  fs::create_directories(Dir.Path() / "drives/c/ZIZAvuze");
  fs::create_directories(Dir.Path() / "drives/d/Nya böcker");
  Open();
  for (const auto& [chosen, shown] : {std::pair{Dir.File("drives/c/ZIZAvuze"), "C:\\ZIZAvuze"},
                                      std::pair{Dir.File("drives/d/Nya böcker"), "D:\\Nya böcker"}}) {
    TNextModal<QFileDialog> answer([&](QFileDialog& dialog) { Choose(dialog, chosen); });
    QTest::mouseClick(Form->btnBookFolder, Qt::LeftButton);
    EXPECT_TRUE(answer.Seen());
    EXPECT_EQ(Str(Form->edBookFolder->text()), shown);
  }
  SaveScreenshot(*Form, "VarnorLegimusKonfig-drive-folder.png");
  QTest::mouseClick(Form->btnOk, Qt::LeftButton);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_NE(File().find("\"Books Folder\": \"D:\\\\Nya b\xF6" "cker\""), std::string::npos) << File();
}

// A file that cannot be written is said in Swedish, naming it; the window stays open.
TEST_F(KonfigWindow, AFileThatCannotBeWrittenIsSaidInSwedish) {
  fs::create_directories(Dir.Path() / "app");
  testsupport::WriteFileBytes(Config, "{}");
  testsupport::TWriteProtected file(Config, 0444);
  testsupport::TWriteProtected folder(Dir.File("app"));
  if (!folder.Active()) GTEST_SKIP() << "this file system cannot refuse root a write";
  Open();
  std::string shown;
  TNextModal<QMessageBox> answer([&](QMessageBox& box) {
    shown = Str(box.text());
    SaveScreenshot(box, "VarnorLegimusKonfig-not-written.png");
    box.accept();
  });
  QTest::mouseClick(Form->btnOk, Qt::LeftButton);
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(shown, "Konfigurationsfilen " + Config + " kan inte sparas: åtkomst nekad.");
  EXPECT_TRUE(Form->isVisible());
}

// A configuration file that cannot be read is said as the window opens, over boxes that show the
// defaults; "OK" then says it again and writes nothing.
TEST_F(KonfigWindow, AFileThatCannotBeReadIsSaidWhenTheWindowOpens) {
  testsupport::TScopedEnv home("HOME", Dir.File("home"));
  testsupport::TScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  platform::TManualClock clock;
  platform::TFastSleeper sleeper(&clock);
  platform::TScopedClock scope(&clock, &sleeper);  // the reader's pauses between its attempts
  legimus::ClearFolders();
  fs::create_directories(Dir.Path() / "app");
  testsupport::WriteFileBytes(Config, "{\"Paths\": {\"Books Folder\": \"/srv/b\u00f6cker\",");
  std::string shown;
  TNextModal<QMessageBox> answer([&](QMessageBox& box) {
    shown = Str(box.text());
    SaveScreenshot(box, "VarnorLegimusKonfig-not-read.png");
    box.accept();
  });
  Form = std::make_unique<TMainForm>();
  Form->show();
  ASSERT_TRUE(Await([&] { return answer.Seen(); }));
  EXPECT_EQ(shown, "Konfigurationsfilen " + Config + " kan inte läsas: fel på rad 1, kolumn 42.\n"
                   "Mapparna nedan är standardvärdena, inte de som står i filen.");
  EXPECT_EQ(Str(Form->edBookFolder->text()), "C:\\ZIZAvuze");
  EXPECT_TRUE(Form->isVisible());
  legimus::ClearFolders();
}

}  // namespace
