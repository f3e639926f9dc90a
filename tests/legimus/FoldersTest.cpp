// The folder settings of the transfer tools read from "varnor.conf".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Common.h"
#include "LegimusFixture.h"
#include "qzw_helpers/CountingSleeper.h"

using legimus::BooksFolder;
using legimus::ConfiguredBooksFolder;
using legimus::ConfiguredDownloadFolder;
using legimus::DownloadFolder;
using legimus::TVarnorFolders;
using testsupport::PathsConfig;

namespace {

class Folders : public testsupport::TLegimusFixture {
protected:
  int Count(const std::string& fragment) {
    const auto texts = Capture->Texts();
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& t) { return t.find(fragment) != std::string::npos; }));
  }
  // Lines of the level and text that begin "LEVEL|text".
  int CountLines(const std::string& prefix) {
    const auto lines = Capture.Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::string DefaultBooks() const { return Dir / "drives/c/ZIZAvuze"; }
  TScopedCountingSleeper Sleeper;
};

TEST_F(Folders, WithoutAFileTheDefaultsHoldAndNoChangeIsLogged) {
  std::filesystem::remove(ConfigFile);
  TVarnorFolders::GetFolders();
  EXPECT_EQ(DownloadFolder(), Dir / "home/Downloads");
  EXPECT_EQ(BooksFolder(), DefaultBooks());
  EXPECT_EQ(Count("Config file not found, using defaults"), 1);
  EXPECT_EQ(Count("Using "), 0);

  // The account's download folder comes from its XDG user directories.
  std::filesystem::create_directories(Dir.Path() / "home/.config");
  testsupport::WriteFileBytes(Dir.Path() / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Hämtade filer\"\n");
  TVarnorFolders::GetFolders();
  EXPECT_EQ(DownloadFolder(), Dir / "home/Hämtade filer");
}

TEST_F(Folders, ValuesFromTheFileAreLoggedWhenTheyChange) {
  WriteConfig(PathsConfig(nullptr, (Dir / "Books").c_str()));
  TVarnorFolders::GetFolders();
  EXPECT_EQ(DownloadFolder(), Dir / "home/Downloads");
  EXPECT_EQ(BooksFolder(), Dir / "Books");
  EXPECT_EQ(Count("Using download folder " + Dir / "home/Downloads"), 1);
  EXPECT_EQ(Count("Using books folder " + Dir / "Books"), 1);
  EXPECT_EQ(Count("Using config file"), 0);  // the transfer service does not name the file

  // Unchanged, or changed only in letter case: no line, but the new letter case is kept.
  WriteConfig(PathsConfig(nullptr, (Dir / "BOOKS").c_str()));
  TVarnorFolders::GetFolders();
  EXPECT_EQ(BooksFolder(), Dir / "BOOKS");
  EXPECT_EQ(Count("Using "), 2);

  WriteConfig(PathsConfig("D:\\\\Hämtat", "D:\\\\Böcker"));
  TVarnorFolders::SetLogConfigFileName(true);
  TVarnorFolders::GetFolders();
  EXPECT_EQ(DownloadFolder(), Dir / "drives/d/Hämtat");
  EXPECT_EQ(BooksFolder(), Dir / "drives/d/Böcker");
  // The texts themselves stay as configured, for the configurator to show and save.
  EXPECT_EQ(ConfiguredDownloadFolder(), "D:\\Hämtat");
  EXPECT_EQ(ConfiguredBooksFolder(), "D:\\Böcker");
  EXPECT_EQ(Count("Using books folder " + Dir / "drives/d/Böcker"), 1);
  EXPECT_EQ(Count("Using config file=" + ConfigFile), 1);
}

// Read every few seconds: the file is named, and its absence said, only when something changed.
TEST_F(Folders, TheFileIsNamedOnlyWhenItOrItsFoldersChange) {
  TVarnorFolders::SetLogConfigFileName(true);
  const std::string named = "Using config file=" + ConfigFile;
  const struct {
    const char* Step;
    std::function<void()> Change;
    int Named, NotFound;  // the counts after it
  } steps[] = {
      {"first call", [] {}, 1, 0},
      {"nothing changed", [] {}, 1, 0},
      {"another setting written", [&] { WriteConfig(R"({"Sources": {}, )" + PathsConfig(Download.c_str(), Books.c_str()).substr(1)); }, 2, 0},
      {"nothing changed again", [] {}, 2, 0},
      {"file removed", [&] { std::filesystem::remove(ConfigFile); }, 3, 1},
      {"still missing", [] {}, 3, 1},
      {"back", [&] { WriteConfig(PathsConfig(Download.c_str(), Books.c_str())); }, 4, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Change();
    TVarnorFolders::GetFolders();
    EXPECT_EQ(Count(named), step.Named);
    EXPECT_EQ(Count("Config file not found, using defaults"), step.NotFound);
  }
}

TEST_F(Folders, NullMeansMissingAndAnEmptyTextEmpties) {
  WriteConfig(R"({"Paths": {"Download Folder": null, "Books Folder": ""}, "Sources": {}})");
  TVarnorFolders::GetFolders();
  EXPECT_EQ(DownloadFolder(), Dir / "home/Downloads");
  EXPECT_EQ(BooksFolder(), "");
  EXPECT_EQ(Count("Using books folder"), 0);
}

TEST_F(Folders, TheFileIsDecodedByTheFrameworkRule) {
  // Not valid UTF-8: Windows-1252, as VarnorService reads the same file.
  WriteConfig("{\"Paths\": {\"Books Folder\": \"" + Dir / "B\xF6" "cker" + "\"}}");
  TVarnorFolders::GetFolders();
  EXPECT_EQ(BooksFolder(), Dir / "Böcker");
  WriteConfig("\xEF\xBB\xBF{\"Paths\": {\"Books Folder\": \"" + Dir / "Övrigt" + "\"}}");
  TVarnorFolders::GetFolders();
  EXPECT_EQ(BooksFolder(), Dir / "Övrigt");
}

// A file that cannot be read never puts the defaults in its place: the folders of the last good
// read stay in use, and without one no book may be moved. The failure is said once as an Error
// (its three attempts detailed beside it), and once more when the file reads again.
TEST_F(Folders, AFileThatCannotBeReadKeepsTheFoldersLastRead) {
  const std::string broken = R"({"Paths": {"Books Folder": )";
  const std::string other = Dir / "other";
  const std::string kept = "the folders read before stay in use: download folder " + Download + ", books folder ";
  const struct {
    const char* Step;
    std::function<void()> Change;
    bool Usable;
    std::string Books;
    int Errors, Details, Again;  // the counts after it
  } steps[] = {
      {"a start with a broken file", [&] { WriteConfig(broken); }, false, DefaultBooks(), 1, 3, 0},
      {"still broken", [] {}, false, DefaultBooks(), 1, 3, 0},
      {"mended", [&] { WriteConfig(PathsConfig(Download.c_str(), Books.c_str())); }, true, Books, 1, 3, 1},
      {"broken while it runs", [&] { WriteConfig(broken); }, true, Books, 2, 6, 1},
      {"still broken", [] {}, true, Books, 2, 6, 1},
      {"mended to another books folder", [&] { WriteConfig(PathsConfig(Download.c_str(), other.c_str())); }, true, other,
       2, 6, 2},
      {"a folder in place of the file: no defaults",
       [&] {
         std::filesystem::remove(ConfigFile);
         std::filesystem::create_directory(ConfigFile);
       },
       true, other, 3, 9, 2},
      {"a file again",
       [&] {
         std::filesystem::remove(ConfigFile);
         WriteConfig(PathsConfig(Download.c_str(), other.c_str()));
       },
       true, other, 3, 9, 3},
      {"missing: the defaults", [&] { std::filesystem::remove(ConfigFile); }, true, DefaultBooks(), 3, 9, 3},
      {"broken after it was missing", [&] { WriteConfig(broken); }, false, DefaultBooks(), 4, 12, 3},
  };
  WriteConfig(broken);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Change();
    Sleeper.Pauses.clear();
    EXPECT_EQ(TVarnorFolders::GetFolders(), step.Usable);
    EXPECT_EQ(BooksFolder(), step.Books);
    EXPECT_EQ(CountLines("ERROR|The configuration file " + ConfigFile + " cannot be read ("), step.Errors);
    EXPECT_EQ(CountLines("EXCEPTION|Exception Class: EFOpenError - Load config ("), step.Details);
    EXPECT_EQ(CountLines("INFO|The configuration file " + ConfigFile + " can be read again"), step.Again);
  }
  EXPECT_EQ(Count("; no book is moved until it can be read"), 2);
  EXPECT_EQ(Count(kept + Books), 1);
  EXPECT_EQ(Sleeper.Pauses, (std::vector<std::uint32_t>{500, 500, 500}));
  // The folders in use were said as they came from the file, not the defaults shown meanwhile.
  EXPECT_EQ(Count("Using books folder "), 2);
  EXPECT_EQ(Count("Using books folder " + DefaultBooks()), 0);
}

}  // namespace
