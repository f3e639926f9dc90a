// The exporter window on a virtual X server: its controls and defaults, the database found one
// folder up or not at all, the checks before an export, an export through the save dialog, the
// focus back on the export button after it, a failure in the status line, and a status line
// whose reason stays readable beside a long path.
// Message boxes, the save dialog and opening the file are answered by a recording stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainFormUnit.h"
#include "ProductionsDb.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "support/Immutable.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WindowTest.h"

using namespace productions;
namespace fs = std::filesystem;

namespace {

using windowtest::SaveScreenshot;
using windowtest::Str;

class TRecordingDialogs : public IMainFormDialogs {
public:
  void ShowMessage(QWidget*, IMainFormView::TMessageKind kind, const std::string& text) override {
    Messages.push_back({kind, text});
  }
  std::string DocumentsFolder() const override { return Documents; }
  std::optional<std::string> ChooseSaveFile(QWidget*, const std::string& folder, const std::string& fileName) override {
    Offered.push_back(folder + "|" + fileName);
    return Answer;
  }
  bool OpenDocument(const std::string& fileName) override {
    Opened.push_back(fileName);
    return HasProgram;
  }
  bool Confirm(QWidget*, const std::string& text) override {
    Questions.push_back(text);
    if (OnConfirm) OnConfirm();
    return ConfirmAnswer;
  }

  std::vector<std::pair<IMainFormView::TMessageKind, std::string>> Messages;
  std::string Documents;
  std::optional<std::string> Answer;
  std::vector<std::string> Offered;
  std::vector<std::string> Opened;
  bool HasProgram = true;
  std::vector<std::string> Questions;
  bool ConfirmAnswer = false;
  std::function<void()> OnConfirm;
};

// Holds an export at its start until let go (on the export's worker), so a test acts while it
// runs without guessing at its length.
class TExportHold {
public:
  // Until let go, or until `orWhen` holds (checked every millisecond).
  void Wait(const std::function<bool()>& orWhen = {}) {
    std::unique_lock lock(FLock);
    while (!FChanged.wait_for(lock, std::chrono::milliseconds(1), [this] { return FReleased; }))
      if (orWhen && orWhen()) return;
  }
  void Release() {
    {
      std::lock_guard g(FLock);
      FReleased = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FReleased = false;
};

class ExporterWindow : public ::testing::Test {
protected:
  void SetUp() override {
    Dialogs.Documents = Dir.File("home/Dokument");
    fs::create_directories(Program);
  }
  // The database in "Library" beside the program folder.
  testsupport::TProductionsDb& Database() {
    if (!Db) {
      fs::create_directories(Dir.Path() / "app/Library");
      Db = std::make_unique<testsupport::TProductionsDb>(Dir.File("app/Library/varnor.sqlite"));
    }
    return *Db;
  }
  TMainForm& Show() {
    Form = std::make_unique<TMainForm>(Program.string(), &Dialogs);
    Form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    return *Form;
  }
  void Period(const QDate& from, const QDate& to) {
    Form->dtpFrom->setDate(from);
    Form->dtpTo->setDate(to);
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Clicks "Exportera till Excel" and waits for the export's end, which the window learns only
  // from its event loop: until then the busy cursor is on and the button off.
  void Export() {
    Click(Form->btnExport);
    if (!Form->Logic().Exporting()) return;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(Form->btnExport->isEnabled());
    ASSERT_TRUE(windowtest::Await([&] { return !Form->Logic().Exporting(); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Form->btnExport->isEnabled());
  }

  testsupport::TTempDir Dir;
  fs::path Program = Dir.Path() / "app/bin";
  // 15 January 2025: the default period is December 2024.
  platform::TManualClock Clock{platform::FromLocalParts({2025, 1, 15, 10, 30, 0, 0})};
  platform::TScopedClock ClockScope{&Clock, &platform::Sleeper()};
  TRecordingDialogs Dialogs;
  std::unique_ptr<testsupport::TProductionsDb> Db;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(ExporterWindow, ShowsItsControlsAndFindsTheDatabaseOneFolderUp) {
  Database();
  TMainForm& f = Show();
  EXPECT_EQ(Str(f.windowTitle()), "Varnor - Produktioner");
  // One title: the desktop adds the application's name to a window title that does not end in it.
  EXPECT_TRUE(f.windowTitle().endsWith(QGuiApplication::applicationDisplayName()));
  EXPECT_EQ(f.size(), QSize(514, 185));
  EXPECT_EQ(Str(f.lblFrom->text()), "Från datum:");
  EXPECT_EQ(Str(f.lblTo->text()), "Till datum:");
  EXPECT_EQ(Str(f.dtpFrom->displayFormat()), "yyyy-MM-dd");
  EXPECT_EQ(f.dtpFrom->date(), QDate(2024, 12, 1));
  EXPECT_EQ(f.dtpTo->date(), QDate(2024, 12, 31));
  EXPECT_EQ(Str(f.chkOpenInExcel->text()), "Öppna filen i Excel när exporten är klar");
  EXPECT_TRUE(f.chkOpenInExcel->isChecked());
  EXPECT_EQ(Str(f.btnExport->text()), "Exportera till Excel");
  EXPECT_TRUE(f.btnExport->isDefault());
  EXPECT_TRUE(f.btnExport->isEnabled());
  EXPECT_EQ(Str(f.btnClose->text()), "Stäng");
  // The tab order.
  const std::vector<QWidget*> order{f.dtpFrom, f.dtpTo, f.chkOpenInExcel, f.btnExport, f.btnClose};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    QWidget* next = order[i]->nextInFocusChain();
    // Past a picker's own editor and widgets that never take the focus (labels).
    while (order[i]->isAncestorOf(next) || next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i + 1]) << i;
  }

  EXPECT_EQ(f.StatusText(), Dir.File("app/Library/varnor.sqlite"));
  EXPECT_TRUE(Dialogs.Messages.empty());
  SaveScreenshot(f, "VarnorProductions.png");

  // "Stäng" ends the window.
  Click(f.btnClose);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(ExporterWindow, NoDatabaseDisablesTheExport) {
  TMainForm& f = Show();
  // The box names every place searched; the status line says where the search began.
  std::string expected = "Hittar inte databasen:";
  for (const fs::path& folder : {Program, Program.parent_path(), Dir.Path(), Dir.Path().parent_path(),
                                 Dir.Path().parent_path().parent_path()})
    expected += "\r\n" + (folder / "Library/varnor.sqlite").string();
  EXPECT_FALSE(f.btnExport->isEnabled());
  EXPECT_EQ(f.StatusText(), "Hittar inte databasen Library/varnor.sqlite i " + Dir.File("app/bin") + " eller mapparna ovanför.");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].first, IMainFormView::TMessageKind::Error);
  EXPECT_EQ(Dialogs.Messages[0].second, expected);
  SaveScreenshot(f, "VarnorProductions-no-database.png");
}

// An empty period informs; a backwards period warns, and the status line no longer speaks of
// the period before.
TEST_F(ExporterWindow, EmptyPeriodInformsAndBackwardsPeriodWarns) {
  Database();
  TMainForm& f = Show();
  Period(QDate(2024, 12, 1), QDate(2024, 12, 31));
  Click(f.btnExport);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].first, IMainFormView::TMessageKind::Information);
  EXPECT_EQ(Dialogs.Messages[0].second, "Det finns inga produktioner under den valda perioden.");
  EXPECT_EQ(f.StatusText(), "Inga produktioner i perioden.");
  EXPECT_TRUE(Dialogs.Offered.empty());

  f.chkOpenInExcel->setFocus();
  Period(QDate(2024, 12, 2), QDate(2024, 12, 1));
  Click(f.btnExport);
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[1].first, IMainFormView::TMessageKind::Warning);
  EXPECT_EQ(Dialogs.Messages[1].second, "Från-datum måste vara samma som eller tidigare än till-datum.");
  QWidget* focus = f.focusWidget();
  EXPECT_TRUE(focus == f.dtpFrom || f.dtpFrom->isAncestorOf(focus));
  EXPECT_EQ(f.StatusText(), Dir.File("app/Library/varnor.sqlite"));
  EXPECT_TRUE(Dialogs.Offered.empty());
}

TEST_F(ExporterWindow, ExportWritesTheChosenFileAndOpensIt) {
  Database().AddBook("C1", "Ett", 3725, "2001-02-03");
  Database().AddProduction("C1", "2024-12-05", 2, true);
  Database().AddProduction("C1", "2024-12-06", 1, false);
  TMainForm& f = Show();
  const std::string folder = Dir.File("home/Dokument/Varnor");

  struct TCase {
    std::string Chosen, Written;
    bool Open;
  } cases[] = {
      {folder + "/rapport", folder + "/rapport.xlsx", true},
      {folder + "/RAPPORT.XLSX", folder + "/RAPPORT.XLSX", false},
      {folder + "/rapport.csv", folder + "/rapport.csv.xlsx", false},
  };
  for (const TCase& c : cases) {
    Dialogs.Offered.clear();
    Dialogs.Opened.clear();
    Dialogs.Answer = c.Chosen;
    f.chkOpenInExcel->setChecked(c.Open);
    Export();
    ASSERT_EQ(Dialogs.Offered, std::vector<std::string>{folder + "|Produktioner 2024-12-01 - 2024-12-31.xlsx"});
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_regular_file(c.Written)) << c.Written;
    EXPECT_EQ(f.StatusText(), "2 rader exporterade till " + c.Written);
    EXPECT_EQ(Dialogs.Opened, c.Open ? std::vector<std::string>{c.Written} : std::vector<std::string>{});
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Cancelling the dialog writes nothing.
  Dialogs.Answer.reset();
  Export();
  EXPECT_FALSE(f.Logic().Exporting());
  EXPECT_EQ(f.StatusText(), "2 rader exporterade till " + folder + "/rapport.csv.xlsx");
  SaveScreenshot(f, "VarnorProductions-exported.png");

  // A failed export shows its error and restores the cursor; the existing file stays.
  Database().Conn.ExecScript("update books set date = 'no date'");
  Dialogs.Answer = folder + "/rapport.xlsx";
  const std::string before = testsupport::ReadFileBytes(folder + "/rapport.xlsx");
  Export();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].first, IMainFormView::TMessageKind::Error);
  EXPECT_EQ(Dialogs.Messages[0].second, R"(Raden med id "C1": kolumnen bookDate håller "no date", som inte är ett datum.)");
  EXPECT_EQ(f.StatusText(),
            R"(Exporten misslyckades: Raden med id "C1": kolumnen bookDate håller "no date", som inte är ett datum.)");
  SaveScreenshot(f, "VarnorProductions-failed.png");
  EXPECT_EQ(testsupport::ReadFileBytes(folder + "/rapport.xlsx"), before);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// After an export the focus is back on "Exportera till Excel", so Return exports again (it does
// not close the window).
TEST_F(ExporterWindow, AfterAnExportReturnExportsAgain) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  TMainForm& f = Show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.chkOpenInExcel->setChecked(false);
  Dialogs.Answer = Dir.File("home/Dokument/Varnor/rapport.xlsx");
  Export();
  ASSERT_EQ(Dialogs.Offered.size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), f.btnExport);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(windowtest::Await([&] { return !f.Logic().Exporting(); }));
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(Dialogs.Offered.size(), 2u);
  EXPECT_EQ(QApplication::focusWidget(), f.btnExport);
}

// While an export runs, Return and Escape close nothing, wherever the focus went when the export
// button was turned off. Its end brings the focus back to the button of a window activated again,
// also when another program was activated meanwhile.
TEST_F(ExporterWindow, ReturnAndEscapeDuringAnExportDoNotDropIt) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  TMainForm& f = Show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.chkOpenInExcel->setChecked(false);
  const std::string file = Dir.File("home/Dokument/Varnor/rapport.xlsx");
  Dialogs.Answer = file;
  Export();
  ASSERT_EQ(QApplication::focusWidget(), f.btnExport);
  fs::remove(file);

  // The second export, by Return, held at its start.
  TExportHold hold;
  f.Logic().SetBeforeExportWalk([&] { hold.Wait(); });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(f.Logic().Exporting());
  EXPECT_FALSE(f.btnExport->isEnabled());
  // The status line says the export runs, not what the one before it did.
  EXPECT_EQ(f.StatusText(), "Exporterar till " + file + " ...");
  SaveScreenshot(f, "VarnorProductions-exporting.png");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Return}) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(&f), key);
    EXPECT_TRUE(f.isVisible()) << key;
    EXPECT_TRUE(f.Logic().Exporting()) << key;
  }
  // Keys on "Stäng", where the focus went, and on the window itself.
  for (QWidget* target : {static_cast<QWidget*>(f.btnClose), static_cast<QWidget*>(&f)})
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(target, key);
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.Logic().Exporting());
  EXPECT_TRUE(Dialogs.Questions.empty());

  // Another program takes the activation meanwhile.
  QWidget other;
  other.setWindowTitle(QStringLiteral("Ett annat program"));
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

  hold.Release();
  ASSERT_TRUE(windowtest::Await([&] { return !f.Logic().Exporting(); }));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(f.StatusText(), "1 rad exporterad till " + file);
  EXPECT_TRUE(windowtest::Await([&] { return f.isActiveWindow(); }));
  EXPECT_EQ(QApplication::focusWidget(), f.btnExport);
  SaveScreenshot(f, "VarnorProductions-after-second-export.png");
}

// Closing during an export asks first: "Nej" lets the export finish, "Ja" stops it and leaves no
// workbook and no temporary file.
TEST_F(ExporterWindow, ClosingDuringAnExportAsksFirst) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  TMainForm& f = Show();
  f.chkOpenInExcel->setChecked(false);
  const std::string folder = Dir.File("home/Dokument/Varnor");
  Dialogs.Answer = folder + "/rapport.xlsx";
  const std::string question =
      "En export pågår. Vill du avbryta den och stänga fönstret?\r\n\r\nArbetsboken skrivs då inte.";

  for (bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "Stäng" : "the close box");
    TExportHold hold;
    f.Logic().SetBeforeExportWalk([&] { hold.Wait(); });
    Dialogs.Questions.clear();
    Dialogs.ConfirmAnswer = false;
    Click(f.btnExport);
    ASSERT_TRUE(f.Logic().Exporting());
    if (byButton)
      Click(f.btnClose);
    else
      f.close();
    EXPECT_EQ(Dialogs.Questions, std::vector<std::string>{question});
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.Logic().Exporting());
    hold.Release();
    ASSERT_TRUE(windowtest::Await([&] { return !f.Logic().Exporting(); }));
    EXPECT_EQ(f.StatusText(), "1 rad exporterad till " + folder + "/rapport.xlsx");
    fs::remove(folder + "/rapport.xlsx");
  }

  // "Ja": the held export sees the stop and ends without writing.
  TExportHold hold;
  f.Logic().SetBeforeExportWalk([&] { hold.Wait([&] { return f.Logic().StopRequested(); }); });
  Click(f.btnExport);
  ASSERT_TRUE(f.Logic().Exporting());
  Dialogs.Questions.clear();
  Dialogs.ConfirmAnswer = true;
  Click(f.btnClose);
  EXPECT_EQ(Dialogs.Questions, std::vector<std::string>{question});
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.Logic().Exporting());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(fs::is_empty(folder));
}

// "Ja" once the rows were read and written, just before the workbook would take its place: none
// does, a file of the chosen name keeps its bytes, and no temporary file is left.
TEST_F(ExporterWindow, ClosingAfterTheRowsWereWrittenPutsNoWorkbookInPlace) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  const std::string folder = Dir.File("home/Dokument/Varnor");
  const std::string file = folder + "/rapport.xlsx";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over a file of that name" : "a new file");
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (existing) testsupport::WriteFileBytes(file, "the user's own workbook");
    TMainForm& f = Show();
    f.chkOpenInExcel->setChecked(false);
    Dialogs.Answer = file;
    TExportHold hold;
    std::atomic<bool> placing{false};
    f.Logic().SetBeforeExportPlacing([&] {
      placing = true;
      hold.Wait([&] { return f.Logic().StopRequested(); });
    });
    Click(f.btnExport);
    ASSERT_TRUE(windowtest::Await([&] { return placing.load(); }));
    Dialogs.ConfirmAnswer = true;
    Click(f.btnClose);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.Logic().Exporting());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (existing) {
      EXPECT_EQ(testsupport::ReadFileBytes(file), "the user's own workbook");
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    } else {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

// A workbook that cannot be written says so in Swedish, naming the file and the folder that
// refuses it (made immutable, so root is refused too).
TEST_F(ExporterWindow, WorkbookThatCannotBeWrittenSaysWhereAndWhy) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  TMainForm& f = Show();
  const std::string folder = Dir.File("home/Dokument/Varnor/låst");
  fs::create_directories(folder);
  testsupport::TWriteProtected protect(folder);
  if (!protect.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";
  Dialogs.Answer = folder + "/rapport.xlsx";
  Export();
  const std::string error = "Arbetsboken " + folder + "/rapport.xlsx kan inte skrivas: åtkomst nekad. Välj en mapp som du "
                            "får skriva i, eller be den som sköter datorn om rätt att skriva i mappen " + folder + ".";
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].second, error);
  // The status line says what failed, on which file and why; the advice is the box's.
  EXPECT_EQ(f.StatusText(), "Exporten misslyckades: Arbetsboken " + folder + "/rapport.xlsx kan inte skrivas: åtkomst nekad.");
  // As the label shows it: the file's name and the reason.
  const QString shown = f.lblStatus->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("rapport.xlsx kan inte skrivas: åtkomst nekad."))) << Str(shown);
  EXPECT_TRUE(fs::is_empty(folder));
  SaveScreenshot(f, "VarnorProductions-cannot-write.png");
}

// Without a program for workbooks the status line says the file was not opened; beside a long
// path the reason stays whole and the path is shortened in the middle.
TEST_F(ExporterWindow, WithoutAProgramForWorkbooksTheStatusLineSaysSo) {
  Database().AddProduction("C1", "2024-12-05", 2, true);
  TMainForm& f = Show();
  Dialogs.HasProgram = false;
  const std::string reason = "Det finns inget program som öppnar .xlsx-filer, så filen har inte öppnats.";
  const std::string deep = "home/Dokument/Varnor/Rapporter till styrelsen/Arkiv för produktionerna/Andra halvåret";
  fs::create_directories(Dir.Path() / deep);
  for (const std::string& name : {Dir.File("home/Dokument/Varnor/rapport.xlsx"),
                                  Dir.File(deep + "/Produktioner 2024-12-01 - 2024-12-31.xlsx")}) {
    Dialogs.Answer = name;
    Export();
    EXPECT_EQ(Dialogs.Opened.back(), name);
    EXPECT_EQ(f.StatusText(), "1 rad exporterad till " + name + ". " + reason);
    // As the label shows it: the reason whole, within the label.
    const QString shown = f.lblStatus->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("1 rad exporterad till /"))) << Str(shown);
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(". " + reason))) << Str(shown);
    const QRect needed = f.lblStatus->fontMetrics().boundingRect(
        f.lblStatus->contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, shown);
    EXPECT_TRUE(f.lblStatus->contentsRect().contains(needed)) << Str(shown);
    EXPECT_LE(f.lblStatus->geometry().bottom(), f.height());
  }
  EXPECT_TRUE(f.lblStatus->text().contains(QChar(0x2026))) << Str(f.lblStatus->text());  // the path shortened
  SaveScreenshot(f, "VarnorProductions-no-program.png");

  // The desktop's own way: with no program named for the type, nothing is started.
  testsupport::TScopedEnv data("XDG_DATA_HOME", Dir.File("xdg/data"));
  testsupport::TScopedEnv dirs("XDG_DATA_DIRS", Dir.File("xdg/dirs"));
  testsupport::TScopedEnv config("XDG_CONFIG_HOME", Dir.File("xdg/config"));
  testsupport::TScopedEnv configDirs("XDG_CONFIG_DIRS", Dir.File("xdg/configdirs"));
  EXPECT_FALSE(TQtDialogs().OpenDocument(*Dialogs.Answer));
}

// Closing the window while an export runs stops it without a workbook half written.
TEST_F(ExporterWindow, ClosingDuringAnExportStopsIt) {
  Database().Conn.StartTransaction();
  for (int i = 0; i < 2000; ++i) Database().AddProduction("C" + std::to_string(i), "2024-12-05", 1, false);
  Database().Conn.Commit();
  Show();
  Dialogs.Answer = Dir.File("home/Dokument/Varnor/rapport.xlsx");
  Click(Form->btnExport);
  EXPECT_TRUE(Form->Logic().Exporting());
  Form.reset();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  for (const auto& e : fs::directory_iterator(Dir.File("home/Dokument/Varnor")))
    EXPECT_EQ(e.path().filename(), "rapport.xlsx");  // complete, or not there; no temporary left
}

// Qt's own dialogs in Swedish: the save dialog and a message box, as the program shows them.
TEST_F(ExporterWindow, QtsDialogsSpeakSwedish) {
  Database();
  TMainForm& f = Show();
  TQtDialogs dialogs;
  QStringList buttons;
  windowtest::TNextModal<QFileDialog> save([&](QFileDialog& dialog) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    QStringList labels;
    for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Fil&namn:"))) << Str(labels.join("|"));
    SaveScreenshot(dialog, "VarnorProductions-save-dialog.png");
    dialog.reject();
  });
  fs::create_directories(Dir.Path() / "home/Dokument");
  EXPECT_FALSE(dialogs.ChooseSaveFile(&f, Dir.File("home/Dokument"), "rapport.xlsx"));
  EXPECT_TRUE(save.Seen());
  EXPECT_TRUE(buttons.contains(QStringLiteral("&Spara"))) << Str(buttons.join("|"));
  EXPECT_TRUE(buttons.contains(QStringLiteral("Avbryt"))) << Str(buttons.join("|"));

  QString title, ok;
  windowtest::TNextModal<QMessageBox> box([&](QMessageBox& message) {
    title = message.windowTitle();
    ok = message.buttons().value(0) ? message.buttons()[0]->text() : QString();
    SaveScreenshot(message, "VarnorProductions-message.png");
    message.accept();
  });
  dialogs.ShowMessage(&f, IMainFormView::TMessageKind::Error, "Hittar inte databasen:\r\n/x");
  EXPECT_EQ(Str(title), "Varnor - Produktioner");
  EXPECT_EQ(Str(ok), "OK");

  QStringList answers;
  windowtest::TNextModal<QMessageBox> question([&](QMessageBox& message) {
    for (QAbstractButton* b : message.buttons()) answers << b->text();
    message.reject();
  });
  QMessageBox::question(&f, "x", "y", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  answers.sort();
  EXPECT_EQ(Str(answers.join("|")), "&Ja|&Nej|Avbryt");
}

}  // namespace

int main(int argc, char** argv) { return windowtest::RunWindowTests(argc, argv, [] { SetUpApplication(); }); }
