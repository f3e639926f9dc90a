// Saving the two folders into the configuration file, and the configurator's handlers.
#include <gtest/gtest.h>

#include <filesystem>

#include "konfig/MainFormLogic.h"
#include "platform/Exception.h"
#include "qzw/ConfigFile.h"
#include "support/Immutable.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using legimus::konfig::IMainFormView;
using legimus::konfig::TFolders;
using legimus::konfig::TMainFormLogic;
using legimus::konfig::WriteFoldersToConfig;

namespace {

// Reads the whole file back as raw bytes, so the tests can compare line ends, the byte order mark
// and the encoding exactly.
std::string Read(const std::string& path) { return testsupport::TTempDir::ReadFile(path); }

// Members already in the file keep their order and values, including numbers, booleans, arrays and
// null. The new "Paths" object goes last. Lines end in CRLF and are indented two spaces per level,
// and no line end follows the last brace. Texts the code page can carry are written as single
// code-page bytes.
TEST(SaveFolders, KeepsEveryOtherMemberInItsPlaceAndWritesCrLfTwoBlanksAnsi) {
  testsupport::TTempDir dir;
  const std::string file = dir.Write("varnor.conf",
                                     "{\"Sources\": {\"S1\": {\"Name\": \"Böcker\", \"Interval\": 30000}},\n"
                                     " \"Producers\": {\"P1\": {\"Active\": true, \"Copies\": 1.5, \"Tags\": [1, null]}},"
                                     " \"varnor\": {\"Analytics URL\": \"\"}}");
  // The backslash in the books folder comes out escaped as two backslashes in the JSON text.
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
  // The same members are given in code-page bytes, in UTF-8 and in UTF-8 with a mark, and each
  // case must give byte-identical output in code-page bytes. "Download Folder" holds a number
  // here, and it is still replaced by a text.
  const TCase cases[] = {
      {"ansi", "{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xE5" "da\", \"Download Folder\": 1}}"},
      {"utf-8", "{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xC3\xA5" "da\", \"Download Folder\": 1}}"},
      {"utf-8 mark", "\xEF\xBB\xBF{\"Paths\": {\"Books Folder\": \"x\", \"Image File Folder\": \"L\xC3\xA5" "da\", "
                     "\"Download Folder\": 1}}"},
  };
  for (const TCase& c : cases) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", c.bytes);
    // The surrounding spaces are kept, since nothing is trimmed, and the empty books folder is
    // written as "". Both members keep their places between the untouched "Image File Folder".
    WriteFoldersToConfig(file, " D ", "");
    EXPECT_EQ(Read(file),
              "{\r\n  \"Paths\": {\r\n    \"Books Folder\": \"\",\r\n    \"Image File Folder\": \"L\xE5" "da\",\r\n"
              "    \"Download Folder\": \" D \"\r\n  }\r\n}")
        << c.name;
  }
}

// A text the code page lacks, and a file whose code-page bytes would read back as UTF-8.
TEST(SaveFolders, TextsTheCodePageCannotCarryAreWrittenAsUtf8WithAMarkAndReadBack) {
  // The first text has characters the code page lacks. The second text's code-page bytes would
  // form valid UTF-8, so writing it as code page would change it on reading back.
  for (const std::string download : {"/home/anna/下载", "/home/anna/Ã¥"}) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", "{\"Sources\": {\"S\": {\"Name\": \"Asa\"}}}");
    WriteFoldersToConfig(file, download, "/srv/books");
    const std::string bytes = Read(file);
    // The mark comes first, and the CRLF layout with two-space indent still follows it.
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << download;
    EXPECT_NE(bytes.find("\r\n  \"Paths\""), std::string::npos);
    // The reader takes its file name from shared state, so the name is reset right after reading
    // to keep later tests off this file.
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
  // Neither "app" nor "sub" exists yet, so the save must create both folders.
  const std::string file = dir.File("app/sub/varnor.conf");
  WriteFoldersToConfig(file, "/home/anna/Downloads", "C:\\ZIZAvuze");
  EXPECT_EQ(Read(file),
            "{\r\n  \"Paths\": {\r\n    \"Download Folder\": \"/home/anna/Downloads\",\r\n"
            "    \"Books Folder\": \"C:\\\\ZIZAvuze\"\r\n  }\r\n}");
  // Only the made folder sits at the top, so nothing else was created beside it.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"app"});
}

// What keeps the file from being a JSON object is said in Swedish: the file, and the line and
// column (in characters) where the text stops being JSON.
TEST(SaveFolders, AFileThatIsNoJsonObjectRaisesAndStaysAsItWas) {
  // Columns count characters, not bytes. In the third case, `{"Böcker": "å", x}` puts the x at
  // character 17, with ö and å counted once each. The first text is 13 characters and breaks at
  // its end, column 14, and the empty text breaks at column 1. 300 nested arrays pass the
  // 256-level limit, and arrays or bare strings are valid JSON but not objects.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"Sources\": {", "kan inte läsas: fel på rad 1, kolumn 14."},
      {"{\r\n  \"Paths\": {\r\n    \"Books Folder\": C:\\ZIZAvuze\r\n  }\r\n}", "kan inte läsas: fel på rad 3, kolumn 21."},
      {"{\"Böcker\": \"å\", x}", "kan inte läsas: fel på rad 1, kolumn 17."},
      {"", "kan inte läsas: fel på rad 1, kolumn 1."},
      {std::string(300, '[') + std::string(300, ']'), "kan inte läsas: den är nästlad djupare än 256 nivåer."},
      {"[1, 2]", "innehåller inget JSON-objekt."},
      {"\"text\"", "innehåller inget JSON-objekt."},
  };
  for (const auto& [bytes, said] : cases) {
    testsupport::TTempDir dir;
    const std::string file = dir.Write("varnor.conf", bytes);
    try {
      WriteFoldersToConfig(file, "a", "b");
      ADD_FAILURE() << bytes;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Konfigurationsfilen " + file + " " + said) << bytes;
    }
    // A failed save leaves the bytes as they were and leaves nothing else in the folder.
    EXPECT_EQ(Read(file), bytes);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"varnor.conf"});
  }
}

// A file or folder in the way, and a folder that cannot be made, are said in Swedish, naming the
// file; what keeps the file from being read is also what the window says when it opens.
TEST(SaveFolders, WhatIsInTheWayIsSaidInSwedish) {
  testsupport::TTempDir dir;
  // A folder stands where the file should be.
  fs::create_directories(dir.Path() / "folder/varnor.conf");
  fs::create_directories(dir.Path() / "locked");
  // A plain file stands where the path needs a folder.
  dir.Write("file", "x");
  // No subfolder can be made inside the protected folder, so "locked/app" cannot be created.
  testsupport::TWriteProtected locked(dir.File("locked"));
  struct TCase {
    std::string File, Said;
    bool Read;
  } cases[] = {
      {dir.File("folder/varnor.conf"), "kan inte läsas: det är en mapp.", true},
      {dir.File("file/varnor.conf"), "kan inte läsas: en del av sökvägen är ingen mapp.", true},
      {dir.File("locked/app/varnor.conf"), "kan inte sparas: mappen kan inte skapas (åtkomst nekad).", false},
  };
  for (const TCase& c : cases) {
    // When write protection has no effect, for example for root, the case that needs it is
    // skipped.
    if (!c.Read && !locked.Active()) continue;  // this file system cannot refuse root a new folder
    try {
      WriteFoldersToConfig(c.File, "a", "b");
      ADD_FAILURE() << c.File;
    } catch (const platform::EStreamError& e) {
      EXPECT_EQ(std::string(e.what()), "Konfigurationsfilen " + c.File + " " + c.Said);
      // The read check gives the same message for the two read cases. For the missing folder it
      // gives an empty text, since a file that is absent is no read problem.
      EXPECT_EQ(legimus::konfig::ConfigReadProblem(c.File), c.Read ? e.what() : "");
    }
  }
  // The file that blocked the path is not touched.
  EXPECT_EQ(testsupport::ReadFileBytes(dir.Path() / "file"), "x");
}

// An installed program folder is read-only while its varnor.conf may be written: the file is
// then overwritten in place. Where the file may not be written either, it stays as it was.
TEST(SaveFolders, AReadOnlyFolderWithAWritableFileIsWrittenInPlace) {
  testsupport::TTempDir dir;
  fs::create_directories(dir.Path() / "app");
  // An existing "Books Folder" keeps its first place, and the download folder is appended after it
  // inside "Paths".
  const std::string before = "{\"Paths\": {\"Books Folder\": \"C:\\\\ZIZAvuze\"}, \"Sources\": {\"a long\": \"value " +
                             std::string(200, 'x') + "\"}}";
  const std::string file = dir.Write("app/varnor.conf", before);
  {
    // With the folder protected, no new file can be made beside the config file, so the save has
    // to rewrite the existing file.
    testsupport::TWriteProtected folder(dir.File("app"));
    if (!folder.Active()) GTEST_SKIP() << "this file system cannot refuse root a new file";
    WriteFoldersToConfig(file, "/dl", "/books");
    EXPECT_EQ(Read(file), "{\r\n  \"Paths\": {\r\n    \"Books Folder\": \"/books\",\r\n    \"Download Folder\": \"/dl\"\r\n"
                          "  },\r\n  \"Sources\": {\r\n    \"a long\": \"value " + std::string(200, 'x') + "\"\r\n  }\r\n}");
    // Mode 0444 makes the file itself read-only as well, so the save must raise a create error
    // naming the file.
    testsupport::TWriteProtected locked(file, 0444);
    try {
      WriteFoldersToConfig(file, "/other", "/other");
      ADD_FAILURE() << "written";
    } catch (const platform::EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Konfigurationsfilen " + file + " kan inte sparas: åtkomst nekad.");
    }
  }
  // The earlier successful save is still in the file.
  EXPECT_NE(Read(file).find("\"/books\""), std::string::npos);
  // The folder holds only the config file afterwards, so no extra file is left beside it.
  EXPECT_EQ(std::vector<std::string>{"varnor.conf"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.File("app"))) names.push_back(e.path().filename());
    return names;
  }());
}

// The configurator's handlers over a view of our own.
class TFakeView : public IMainFormView {
public:
  // Each box maps to one of two public strings, so tests can set what the user typed and read what
  // the logic showed.
  std::string Text(TFolderBox box) const override { return box == TFolderBox::Download ? Download : Book; }
  void SetText(TFolderBox box, const std::string& text) override {
    (box == TFolderBox::Download ? Download : Book) = text;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
  // Every start folder is recorded, and Chosen is returned as it stands. It is empty unless a test
  // sets it.
  std::optional<std::string> ChooseFolder(const std::string& start) override {
    Starts.push_back(start);
    return Chosen;
  }
  // Closed counts the calls, so a test can tell a close from no close.
  void Close() override { ++Closed; }

  std::string Download, Book;
  std::vector<std::string> Errors, Warnings, Starts;
  std::optional<std::string> Chosen;
  int Closed = 0;
};

class KonfigLogic : public ::testing::Test {
protected:
  // Points the shared config reader at this fixture's file, and TearDown resets it.
  void SetUp() override { qzw::SetConfigFileName(Config); }
  void TearDown() override { qzw::SetConfigFileName(""); }

  testsupport::TTempDir Dir;
  // Members are set up in declaration order, so Dir exists before Config uses it, and View before
  // Logic takes it.
  std::string Config = Dir.File("varnor.conf");
  TFakeView View;
  int Loads = 0;
  // The loader returns fixed folders and counts its calls in Loads.
  TMainFormLogic Logic{View, [this] {
                         ++Loads;
                         return TFolders{"/home/anna/Downloads", "C:\\ZIZAvuze"};
                       }};
};

// The config file does not exist yet, so OK has to create it.
TEST_F(KonfigLogic, BoxesShowTheFoldersInForceAndOkSavesThemAsShownAndCloses) {
  Logic.FormCreate();
  EXPECT_EQ(Loads, 1);
  EXPECT_EQ(View.Download, "/home/anna/Downloads");
  EXPECT_EQ(View.Book, "C:\\ZIZAvuze");
  // The trailing space shows that OK saves the box text exactly as shown.
  View.Book = "/nowhere/typed by hand ";
  Logic.OkClick();
  EXPECT_EQ(View.Closed, 1);
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_NE(Read(Config).find("\"Books Folder\": \"/nowhere/typed by hand \""), std::string::npos);
}

TEST_F(KonfigLogic, CancelLeavesTheFileUntouched) {
  Dir.Write("varnor.conf", "{\"Paths\":{\"Books Folder\":\"x\"}}\n");
  // Comparing the write time also catches a rewrite with the same bytes.
  const auto written = fs::last_write_time(Config);
  Logic.FormCreate();
  View.Download = "/changed";
  Logic.CancelClick();
  EXPECT_EQ(View.Closed, 1);
  EXPECT_EQ(Read(Config), "{\"Paths\":{\"Books Folder\":\"x\"}}\n");
  EXPECT_EQ(fs::last_write_time(Config), written);
}

TEST_F(KonfigLogic, InvalidJsonShowsTheErrorWritesNothingAndKeepsTheWindowOpen) {
  // The text is 10 characters long, so the parser reports its error at column 11, at the end of
  // the text.
  Dir.Write("varnor.conf", "{\"Paths\": ");
  EXPECT_EQ(legimus::konfig::ConfigReadProblem(Config),
            "Konfigurationsfilen " + Config + " kan inte läsas: fel på rad 1, kolumn 11.");
  Logic.FormCreate();
  // A file that cannot be read makes OK show one error, leave the window open and write nothing.
  Logic.OkClick();
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_EQ(View.Errors[0], "Konfigurationsfilen " + Config + " kan inte läsas: fel på rad 1, kolumn 11.");
  EXPECT_EQ(View.Closed, 0);
  EXPECT_EQ(Read(Config), "{\"Paths\": ");
}

}  // namespace
