// Saving the two folders into the configuration file, and the configurator's handlers.
#include <gtest/gtest.h>

#include <filesystem>

#include "konfig/MainFormLogic.h"
#include "qzw/ConfigFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using legimus::konfig::IMainFormView;
using legimus::konfig::TFolders;
using legimus::konfig::TMainFormLogic;
using legimus::konfig::WriteFoldersToConfig;

namespace {

std::string Read(const std::string& path) { return testsupport::TTempDir::ReadFile(path); }

TEST(SaveFolders, KeepsEveryOtherMemberInItsPlaceAndWritesCrLfTwoBlanksAnsi) {
  testsupport::TTempDir dir;
  const std::string file = dir.Write("varnor.conf",
                                     "{\"Sources\": {\"S1\": {\"Name\": \"Böcker\", \"Interval\": 30000}},\n"
                                     " \"Producers\": {\"P1\": {\"Active\": true, \"Copies\": 1.5, \"Tags\": [1, null]}},"
                                     " \"varnor\": {\"Analytics URL\": \"\"}}");
  WriteFoldersToConfig(file, "/home/anna/Hämtningar", "C:\\ZIZAvuze");
  EXPECT_EQ(Read(file),
            "{\r\n"
            "  \"Sources\": {\r\n"
            "    \"S1\": {\r\n"
            "      \"Name\": \"B\xF6" "cker\",\r\n"
            "      \"Interval\": 30000\r\n"
            "    }\r\n"
            "  },\r\n"
            "  \"Producers\": {\r\n"
            "    \"P1\": {\r\n"
            "      \"Active\": true,\r\n"
            "      \"Copies\": 1.5,\r\n"
            "      \"Tags\": [\r\n"
            "        1,\r\n"
            "        null\r\n"
            "      ]\r\n"
            "    }\r\n"
            "  },\r\n"
            "  \"varnor\": {\r\n"
            "    \"Analytics URL\": \"\"\r\n"
            "  },\r\n"
            "  \"Paths\": {\r\n"
            "    \"Download Folder\": \"/home/anna/H\xE4mtningar\",\r\n"
            "    \"Books Folder\": \"C:\\\\ZIZAvuze\"\r\n"
            "  }\r\n"
            "}");
}

TEST(SaveFolders, OverwritesThePathsMembersInPlaceAndReadsEveryEncoding) {
  struct TCase {
    const char* name;
    std::string bytes;
  };
  const TCase cases[] = {
      {"ansi", "{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xE5" "da\", \"Download Folder\": 1}}"},
      {"utf-8", "{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xC3\xA5" "da\", \"Download Folder\": 1}}"},
      {"utf-8 mark", "\xEF\xBB\xBF{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xC3\xA5" "da\", "
                     "\"Download Folder\": 1}}"},
  };
  for (const TCase& c : cases) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", c.bytes);
    WriteFoldersToConfig(file, " D ", "");
    EXPECT_EQ(Read(file),
              "{\r\n  \"Paths\": {\r\n    \"Books Folder\": \"\",\r\n    \"Image File Folder\": \"L\xE5" "da\",\r\n"
              "    \"Download Folder\": \" D \"\r\n  }\r\n}")
        << c.name;
  }
}

// A text the code page lacks, and a file whose code-page bytes would read back as UTF-8.
TEST(SaveFolders, TextsTheCodePageCannotCarryAreWrittenAsUtf8WithAMarkAndReadBack) {
  for (const std::string download : {"/home/anna/下载", "/home/anna/Ã¥"}) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", "{\"Sources\": {\"S\": {\"Name\": \"Asa\"}}}");
    WriteFoldersToConfig(file, download, "/srv/books");
    const std::string bytes = Read(file);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << download;
    EXPECT_NE(bytes.find("\r\n  \"Paths\""), std::string::npos);
    qzw::SetConfigFileName(file);
    const qzw::ISuperObject config = qzw::ReadConfigFile();
    qzw::SetConfigFileName("");
    EXPECT_EQ(config.O("Paths").S("Download Folder"), download);
    EXPECT_EQ(config.O("Paths").S("Books Folder"), "/srv/books");
    EXPECT_EQ(config.O("Sources").O("S").S("Name"), "Asa");
  }
}

TEST(SaveFolders, NoFileGivesAFileWithOnlyPathsInAFolderMadeForIt) {
  testsupport::TTempDir dir;
  const std::string file = dir.File("app/sub/varnor.conf");
  WriteFoldersToConfig(file, "/home/anna/Downloads", "C:\\ZIZAvuze");
  EXPECT_EQ(Read(file),
            "{\r\n  \"Paths\": {\r\n    \"Download Folder\": \"/home/anna/Downloads\",\r\n"
            "    \"Books Folder\": \"C:\\\\ZIZAvuze\"\r\n  }\r\n}");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"app"});
}

TEST(SaveFolders, AFileThatIsNoJsonObjectRaisesAndStaysAsItWas) {
  for (const std::string bytes : {"{\"Sources\": {", "[1, 2]", "", "\"text\""}) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", bytes);
    EXPECT_ANY_THROW(WriteFoldersToConfig(file, "a", "b")) << bytes;
    EXPECT_EQ(Read(file), bytes);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"varnor.conf"});
  }
}

// The configurator's handlers over a view of our own.
class TFakeView : public IMainFormView {
public:
  std::string Text(TFolderBox box) const override { return box == TFolderBox::Download ? Download : Book; }
  void SetText(TFolderBox box, const std::string& text) override {
    (box == TFolderBox::Download ? Download : Book) = text;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void Close() override { ++Closed; }

  std::string Download, Book;
  std::vector<std::string> Errors;
  int Closed = 0;
};

class KonfigLogic : public ::testing::Test {
protected:
  void SetUp() override { qzw::SetConfigFileName(Config); }
  void TearDown() override { qzw::SetConfigFileName(""); }

  testsupport::TTempDir Dir;
  std::string Config = Dir.File("varnor.conf");
  TFakeView View;
  int Loads = 0;
  TMainFormLogic Logic{View, [this] {
                         ++Loads;
                         return TFolders{"/home/anna/Downloads", "C:\\ZIZAvuze"};
                       }};
};

TEST_F(KonfigLogic, BoxesShowTheFoldersInForceAndOkSavesThemAsShownAndCloses) {
  Logic.FormCreate();
  EXPECT_EQ(Loads, 1);
  EXPECT_EQ(View.Download, "/home/anna/Downloads");
  EXPECT_EQ(View.Book, "C:\\ZIZAvuze");
  View.Book = "/nowhere/typed by hand ";
  Logic.OkClick();
  EXPECT_EQ(View.Closed, 1);
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_NE(Read(Config).find("\"Books Folder\": \"/nowhere/typed by hand \""), std::string::npos);
}

TEST_F(KonfigLogic, CancelLeavesTheFileUntouched) {
  Dir.Write("varnor.conf", "{\"Paths\":{\"Books Folder\":\"x\"}}\n");
  const auto written = fs::last_write_time(Config);
  Logic.FormCreate();
  View.Download = "/changed";
  Logic.CancelClick();
  EXPECT_EQ(View.Closed, 1);
  EXPECT_EQ(Read(Config), "{\"Paths\":{\"Books Folder\":\"x\"}}\n");
  EXPECT_EQ(fs::last_write_time(Config), written);
}

TEST_F(KonfigLogic, InvalidJsonShowsTheErrorWritesNothingAndKeepsTheWindowOpen) {
  Dir.Write("varnor.conf", "{\"Paths\": ");
  Logic.FormCreate();
  Logic.OkClick();
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_NE(View.Errors[0].find("parse error"), std::string::npos) << View.Errors[0];
  EXPECT_EQ(View.Closed, 0);
  EXPECT_EQ(Read(Config), "{\"Paths\": ");
}

}  // namespace
