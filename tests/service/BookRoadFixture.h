// The built VarnorService in a program folder of the test's own, with a books folder, an image
// library, a database folder and a work folder, for black-box tests of a book's road.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Sqlite.h"
#include "support/Program.h"

namespace testsupport {

namespace fs = std::filesystem;


inline constexpr const char* kLibraryType = "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}";

// An RMF text in Windows-1252 with Swedish letters.
inline std::string RmfText(const std::string& identifier, const std::string& setInfo = "1 of 1") {
  return "[MergeMetaData]\r\ndc:identifier = " + identifier +
         "\r\ndc:title = R\xE4ven och kr\xE5kan\r\ndc:creator = \xC5sa \xD6" "berg\r\nncc:totalTime = 27:30:00\r\n"
         "ncc:setInfo = " + setInfo + "\r\n[DDP]\r\ncopies = 2\r\n";
}

class TBookRoadFixture : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"books", "library", "db", "work"}) fs::create_directories(Dir.Path() / f);
  }

  std::string Folder(const char* name) const { return Dir.File(name); }

  // Starts the service with the given "Producers" entries (JSON object members).
  void Start(const std::string& producers) {
    WriteConfig(producers);
    Service.Environment["VARNOR_DRIVES"] = Dir.File("drives");
    Service.Start();
  }

  // Writes the configuration with the given "Producers" entries (a running service reads them
  // for every book).
  void WriteConfig(const std::string& producers) {
    WriteFileBytes(Dir.Path() / "app/varnor.conf",
                   R"({"Paths": {"Books Folder": ")" + Folder("books") + R"(", "Image File Folder": ")" +
                       Folder("library") + R"(", "Database Folder": ")" + Folder("db") + R"("},
                       "Sources": {"Source1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true,
                                               "Check Interval": 1}},
                       "Producers": {)" + producers + "}}");
  }

  // A local-library producer "Library1" filing into the library, working in the work folder.
  std::string Library1() const {
    return std::string(R"("Library1": {"Type": ")") + kLibraryType + R"(", "Active": true, "Work Folder": ")" +
           Folder("work") + R"("})";
  }

  // Places a book: the image first, the RMF file last.
  void Place(const std::string& name, const std::string& rmf, const std::string& imageName = "") {
    WriteFileBytes(Dir.Path() / "books" / (imageName.empty() ? name + ".iso" : imageName), "ISO image bytes");
    WriteFileBytes(Dir.Path() / "books" / (name + ".rmf.part"), rmf);
    fs::rename(Dir.Path() / "books" / (name + ".rmf.part"), Dir.Path() / "books" / (name + ".rmf"));
  }

  std::vector<std::string> BookFiles() const {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(Dir.Path() / "books")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The files of a folder, by name; none when it is missing.
  static std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Log() const {
    return ReadFileBytes(Dir.Path() / "app" / ("varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log"));
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  std::int64_t Scalar(const std::string& sql) const {
    platform::TSqliteConnection db;
    db.Open(Dir.File("db/varnor.sqlite"), true);
    auto st = db.Prepare(sql);
    return st.Step() && !st.IsNull(0) ? st.ColumnInt64(0) : -1;
  }
  std::string Text(const std::string& sql) const {
    platform::TSqliteConnection db;
    db.Open(Dir.File("db/varnor.sqlite"), true);
    auto st = db.Prepare(sql);
    return st.Step() ? st.ColumnText(0) : "<none>";
  }

  void Stop() {
    Service.Signal(SIGTERM);
    EXPECT_EQ(Service.WaitForExit(std::chrono::seconds(20)), 0) << Service.Output();
  }

  TTempDir Dir;
  TProgram Service{VARNOR_SERVICE_PROGRAM, Dir.Path() / "app"};
};

}  // namespace testsupport
