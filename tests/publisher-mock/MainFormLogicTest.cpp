// The simulator window's logic over a view of plain fields: configuration reading, settings,
// the log, and starting and stopping the engine. The test thread is the main thread and serves
// the engine's calls by draining the main-thread queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/MainThreadPump.h"
#include "MainFormLogic.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"
#include "support/TempDir.h"

using namespace publishermock;
namespace fs = std::filesystem;
namespace mt = platform::MainThread;
using TEdit = IMainFormView::TEdit;

namespace {

class TFakeView : public IMainFormView {
public:
  std::string Text(TEdit edit) const override {
    auto it = Texts.find(edit);
    return it == Texts.end() ? "" : it->second;
  }
  void SetText(TEdit edit, const std::string& text) override { Texts[edit] = text; }
  int OutcomeIndex() const override {
    ++OutcomeReads;
    return Outcome;
  }
  void SetOutcomeIndex(int index) override { Outcome = index; }
  bool DeletePayload() const override { return Delete; }
  void SetStartStopCaption(const std::string& caption) override { Caption = caption; }
  void SetFolderControlsEnabled(bool enabled) override { FolderControlsEnabled = enabled; }
  int LogLineCount() const override { return static_cast<int>(Log.size()); }
  void ClearLog() override { Log.clear(); }
  void AppendLog(const std::string& line) override { Log.push_back(line); }
  bool Confirm(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    DialogTitle = title;
    DialogStart = start;
    return Chosen;
  }

  // The log lines without their time of day.
  std::vector<std::string> Texts_() const {
    std::vector<std::string> texts;
    for (const auto& line : Log) texts.push_back(line.size() > 10 ? line.substr(10) : line);
    return texts;
  }

  std::map<TEdit, std::string> Texts;
  int Outcome = -1;
  mutable int OutcomeReads = 0;  // each settings fetch of the engine reads the outcome once
  bool Delete = false;
  std::string Caption = "Starta";
  bool FolderControlsEnabled = true;
  std::vector<std::string> Log;
  bool Answer = false;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  std::optional<std::string> Chosen;
  std::string DialogTitle = "<none>";
  std::string DialogStart = "<none>";
};

class MainFormLogic : public ::testing::Test {
protected:
  void SetUp() override {
    mt::SetMainThread();
    ::setenv("VARNOR_DRIVES", Dir.File("drives").c_str(), 1);
  }
  void TearDown() override {
    Logic.StopEngine();
    mt::Drain();
    ::unsetenv("VARNOR_DRIVES");
  }
  // Serves the engine until the condition holds; false after a generous bound (a failed test).
  static bool PumpUntil(const std::function<bool()>& condition) { return testsupport::PumpUntil(condition); }
  bool Logged(const std::string& text) const {
    const auto texts = View.Texts_();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  testsupport::TTempDir Dir;
  TFakeView View;
  TMainFormLogic Logic{View};
};

struct TConfigCase {
  const char* Name;
  std::string Bytes;  // "<missing>": no file; "<folder>": a folder in its place
  std::string Watch;  // the job folder box afterwards (it holds "before" at the start)
  std::string Image;  // the image folder box afterwards (it holds "before" at the start)
  std::vector<std::string> Lines;  // "$" stands for the file's path
};

void PrintTo(const TConfigCase& c, std::ostream* os) { *os << c.Name; }

const std::string kNp = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

class MainFormLogicConfig : public MainFormLogic, public ::testing::WithParamInterface<TConfigCase> {};

TEST_P(MainFormLogicConfig, FillsFoldersAndLogsAsTheFileSays) {
  const TConfigCase& c = GetParam();
  const std::string path = Dir.File("varnor.config");
  if (c.Bytes == "<folder>")
    fs::create_directory(path);
  else if (c.Bytes != "<missing>")
    Dir.Write("varnor.config", c.Bytes);
  View.Texts[TEdit::Watch] = "before";
  View.Texts[TEdit::Image] = "before";
  Logic.ReadConfig(path);
  EXPECT_EQ(View.Text(TEdit::Watch), c.Watch);
  EXPECT_EQ(View.Text(TEdit::Image), c.Image);
  std::vector<std::string> expected;
  for (std::string line : c.Lines) {
    if (auto p = line.find('$'); p != std::string::npos) line.replace(p, 1, path);
    expected.push_back(line);
  }
  EXPECT_EQ(View.Texts_(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MainFormLogicConfig,
    ::testing::Values(
        TConfigCase{"TwoNetPublishersFirstTaken",
                    R"({"Producers": {"A": {"Name": "Första", "Type": ")" + kNp + R"(", "Work Folder": "C:\\NP\\one"},
                                      "B": {"Name": "Andra", "Type": ")" + kNp + R"(", "Work Folder": "C:\\NP\\two"}}})",
                    "C:\\NP\\one", "before", {"NetPublisher hittad: \"Första\" -> C:\\NP\\one"}},
        TConfigCase{"FirstWithoutWorkFolderEndsTheWalk",
                    R"({"Producers": {"A": {"Name": "A", "Type": ")" + kNp + R"(", "Work Folder": null},
                                      "B": {"Name": "B", "Type": ")" + kNp + R"(", "Work Folder": "/srv/np"}}})",
                    "before", "before", {}},
        TConfigCase{"LowerCaseTypeAfterOtherProducers",
                    R"({"Producers": {"Lib": {"Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": "/lib"},
                                      "Odd": "not an object",
                                      "NP": {"Type": "{e0701cf6-87b8-4be3-9355-dc53597c84cb}", "Work Folder": "/srv/np"}}})",
                    // Without a "Name" the producer is named by its entry.
                    "/srv/np", "before", {"NetPublisher hittad: \"NP\" -> /srv/np"}},
        TConfigCase{"PathsImageFolder", R"({"Paths": {"Image File Folder": "D:\\Images"}, "Producers": {}})",
                    "before", "D:\\Images", {}},
        TConfigCase{"EmptyImageFolderKeepsTheBox", R"({"Paths": {"Image File Folder": ""}})", "before", "before", {}},
        TConfigCase{"NotAnObject", R"([{"Producers": {}}])", "before", "before",
                    {"Kunde inte tolka config (ogiltig JSON): $"}},
        TConfigCase{"InvalidJson", R"({"Producers": )", "before", "before",
                    {"Kunde inte tolka config (ogiltig JSON): $"}},
        TConfigCase{"MissingFile", "<missing>", "before", "before", {"Config-fil saknas: $"}},
        TConfigCase{"FolderInItsPlace", "<folder>", "before", "before",
                    {"Fel vid läsning av config: $ kan inte läsas: det är en mapp."}},
        // As the folder configurator writes it: Windows-1252 without a byte-order mark.
        TConfigCase{"Windows1252WorkFolder",
                    "{\"Producers\": {\"NP\": {\"Name\": \"R\xE4ven\", \"Type\": \"" + kNp +
                        "\", \"Work Folder\": \"C:\\\\B\xF6" "cker\\\\work\"}}}",
                    "C:\\Böcker\\work", "before", {"NetPublisher hittad: \"Räven\" -> C:\\Böcker\\work"}},
        TConfigCase{"Utf8WithMark",
                    "\xEF\xBB\xBF{\"Producers\": {\"NP\": {\"Type\": \"" + kNp + "\", \"Work Folder\": \"/srv/Böcker\"}}}",
                    "/srv/Böcker", "before", {"NetPublisher hittad: \"NP\" -> /srv/Böcker"}}),
    [](const ::testing::TestParamInfo<TConfigCase>& info) { return std::string(info.param.Name); });

TEST_F(MainFormLogic, FileThatCannotBeReadSaysWhichAndWhyInSwedishOnly) {
  // A file that exists but whose reading fails (at offset 0 this one answers with an I/O error).
  const std::string path = "/proc/self/mem";
  View.Texts[TEdit::Watch] = "before";
  Logic.ReadConfig(path);
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{"Fel vid läsning av config: /proc/self/mem kan inte läsas: " +
                                                    platform::SystemReason(EIO) + "."});
  EXPECT_EQ(View.Text(TEdit::Watch), "before");
}

TEST_F(MainFormLogic, FormCreateSetsDefaultsAndReadsTheMappedDefaultConfiguration) {
  // Without the file: the note to type the folder.
  Logic.FormCreate();
  EXPECT_EQ(View.Text(TEdit::Config), "C:\\Varnor 4\\varnor.config");
  EXPECT_EQ(View.Text(TEdit::Queue), "5");
  EXPECT_EQ(View.Text(TEdit::Burn), "10");
  EXPECT_EQ(View.Outcome, 0);
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{"Ingen config hittad - ange bevakningsmapp manuellt."});

  // With the file at the mapped place of the default path.
  fs::create_directories(Dir.Path() / "drives/c/Varnor 4");
  Dir.Write("drives/c/Varnor 4/varnor.config",
            R"({"Producers": {"NP": {"Name": "NP", "Type": ")" + kNp + R"(", "Work Folder": "C:\\Jobb"}}})");
  View.Log.clear();
  Logic.FormCreate();
  EXPECT_EQ(View.Text(TEdit::Config), "C:\\Varnor 4\\varnor.config");
  EXPECT_EQ(View.Text(TEdit::Watch), "C:\\Jobb");
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{"NetPublisher hittad: \"NP\" -> C:\\Jobb"});

  // The button reads the trimmed box text.
  View.Log.clear();
  View.Texts[TEdit::Config] = "  C:\\Varnor 4\\varnor.config \t";
  View.Texts[TEdit::Watch] = "";
  Logic.ReadConfigClick();
  EXPECT_EQ(View.Text(TEdit::Watch), "C:\\Jobb");
}

// A folder at the default path is said as a folder at the start too, not as no file found.
TEST_F(MainFormLogic, FormCreateSaysAFolderAtTheDefaultPath) {
  fs::create_directories(Dir.Path() / "drives/c/Varnor 4/varnor.config");
  Logic.FormCreate();
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{
                               "Fel vid läsning av config: C:\\Varnor 4\\varnor.config kan inte läsas: det är en mapp."});
}

TEST_F(MainFormLogic, CollectSettingsTrimsAndFallsBackForTimesThatAreNoNumbers) {
  struct Case {
    std::string Queue, Burn;
    int Outcome;
    int WantQueue, WantBurn;
    TMockOutcome WantOutcome;
  };
  View.Texts[TEdit::Watch] = "  /srv/np \t";
  View.Texts[TEdit::Image] = " /srv/img ";
  View.Delete = true;
  for (const Case& c : {Case{"5", "10", 0, 5, 10, moSuccess}, Case{"abc", "", -1, 5, 10, moSuccess},
                        Case{" -1 ", "  0", 4, -1, 0, moRandom}, Case{"2.5", "7x", 3, 5, 10, moQueueTimeout},
                        Case{"$10", "99999999999", 2, 16, 10, moBurnTimeout}}) {
    View.Texts[TEdit::Queue] = c.Queue;
    View.Texts[TEdit::Burn] = c.Burn;
    View.Outcome = c.Outcome;
    const TMockSettings s = Logic.CollectSettings();
    EXPECT_EQ(s.QueueSeconds, c.WantQueue) << c.Queue;
    EXPECT_EQ(s.BurnSeconds, c.WantBurn) << c.Burn;
    EXPECT_EQ(s.Outcome, c.WantOutcome) << c.Outcome;
    EXPECT_EQ(s.WatchFolder, "/srv/np");
    EXPECT_EQ(s.ImageFolder, "/srv/img");
    EXPECT_TRUE(s.DeletePayload);
  }
}

TEST_F(MainFormLogic, AddLogStampsTheTimeAndClearsPastAThousandLines) {
  platform::TManualClock clock(platform::FromLocalParts({2026, 12, 16, 9, 5, 7, 0}));
  platform::TScopedClock scoped(&clock, nullptr);
  Logic.AddLog("först");
  EXPECT_EQ(View.Log, std::vector<std::string>{"09:05:07  först"});
  for (int i = 1; i < 1001; ++i) Logic.AddLog("rad");
  EXPECT_EQ(View.Log.size(), 1001u);  // 1000 lines do not clear
  Logic.AddLog("ensam");
  EXPECT_EQ(View.Log, std::vector<std::string>{"09:05:07  ensam"});
}

TEST_F(MainFormLogic, StartWithoutFolderOrDeclinedCreationDoesNotStart) {
  View.Texts[TEdit::Watch] = "   ";
  Logic.StartStopClick();
  EXPECT_FALSE(Logic.Running());
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{"Ingen bevakningsmapp angiven."});

  View.Log.clear();
  View.Texts[TEdit::Watch] = "C:\\Ny\\Jobb";
  View.Answer = false;
  Logic.StartStopClick();
  EXPECT_FALSE(Logic.Running());
  EXPECT_EQ(View.Questions, std::vector<std::string>{"Bevakningsmappen finns inte:\r\nC:\\Ny\\Jobb\r\n\r\nSkapa den?"});
  EXPECT_TRUE(View.Log.empty());
  EXPECT_FALSE(fs::exists(Dir.Path() / "drives/c/Ny"));

  // A folder that cannot be made: the error names it and why, in the box and the log, and
  // nothing starts. A drive path names the local folder too.
  Dir.Write("blocker", "a file");
  fs::create_directories(Dir.Path() / "drives");
  fs::create_symlink(Dir.File("blocker"), Dir.Path() / "drives/d");
  View.Answer = true;
  for (const auto& [typed, shown] :
       {std::pair{Dir.File("blocker/jobs"), Dir.File("blocker/jobs")},
        std::pair{std::string("D:\\jobs"), std::string("D:\\jobs (") + Dir.File("drives/d/jobs") + ")"}}) {
    View.Log.clear();
    View.Errors.clear();
    View.Texts[TEdit::Watch] = typed;
    Logic.StartStopClick();
    EXPECT_FALSE(Logic.Running());
    const std::string error = "Bevakningsmappen " + shown + " kan inte skapas: en del av sökvägen är ingen mapp.";
    EXPECT_EQ(View.Errors, std::vector<std::string>{error});
    EXPECT_EQ(View.Texts_(), std::vector<std::string>{error});
    EXPECT_EQ(View.Caption, "Starta");
  }
}

TEST_F(MainFormLogic, StartCreatesTheMappedFolderRunsTheEngineAndStops) {
  View.Texts[TEdit::Watch] = "C:\\Ny\\Jobb";
  View.Texts[TEdit::Queue] = "0";
  View.Texts[TEdit::Burn] = "0";
  View.Outcome = moSuccess;
  View.Delete = true;
  View.Answer = true;
  Logic.StartStopClick();
  ASSERT_TRUE(Logic.Running());
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "drives/c/Ny/Jobb"));
  EXPECT_EQ(View.Caption, "Stoppa");
  EXPECT_FALSE(View.FolderControlsEnabled);
  EXPECT_EQ(View.Texts_(), std::vector<std::string>{"Startad. Bevakar: C:\\Ny\\Jobb"});

  // A job is answered with the settings of the boxes.
  const fs::path jobs = Dir.Path() / "drives/c/Ny/Jobb";
  testsupport::WriteFileBytes(jobs / "B1.txt", "merge");
  testsupport::WriteFileBytes(jobs / "B1.NWP", "job");
  ASSERT_TRUE(PumpUntil([&] { return Logged("[B1] Klar (.DON)"); })) << ::testing::PrintToString(View.Log);
  EXPECT_TRUE(fs::exists(jobs / "B1.DON"));
  // The companion files go after the end line.
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(jobs / "B1.txt"); }));

  // A change of outcome applies from the engine's next pass on.
  View.Outcome = moError;
  const int reads = View.OutcomeReads;
  ASSERT_TRUE(PumpUntil([&] { return View.OutcomeReads > reads; }));
  testsupport::WriteFileBytes(jobs / "B2.NWP", "job");
  ASSERT_TRUE(PumpUntil([&] { return Logged("[B2] Fel (.ERR)"); })) << ::testing::PrintToString(View.Log);

  Logic.StartStopClick();
  EXPECT_FALSE(Logic.Running());
  EXPECT_EQ(View.Caption, "Starta");
  EXPECT_TRUE(View.FolderControlsEnabled);
  EXPECT_EQ(View.Texts_().back(), "Stoppad.");
}

TEST_F(MainFormLogic, BrowseStartsAtAnExistingFolderOnly) {
  View.Texts[TEdit::Watch] = Dir.File("nowhere");
  View.Chosen = std::nullopt;
  Logic.BrowseWatchClick();
  EXPECT_EQ(View.DialogTitle, "Välj NetPublisher-mappen");
  EXPECT_EQ(View.DialogStart, "");
  EXPECT_EQ(View.Text(TEdit::Watch), Dir.File("nowhere"));  // cancelled: kept

  fs::create_directories(Dir.Path() / "drives/c/Jobb");
  View.Texts[TEdit::Watch] = "C:\\Jobb";
  View.Chosen = Dir.File("chosen");
  Logic.BrowseWatchClick();
  EXPECT_EQ(View.DialogStart, Dir.File("drives/c/Jobb"));
  EXPECT_EQ(View.Text(TEdit::Watch), Dir.File("chosen"));
}

}  // namespace
