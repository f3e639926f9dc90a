// A download folder, a books folder and a "varnor.conf" naming them, for the transfer tools'
// in-process tests; the configuration is the framework's file set for the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common.h"
#include "platform/DrivePath.h"
#include "qzw/ConfigFile.h"
#include "support/CaptureTarget.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace testsupport {

// A temporary folder on /dev/shm (a file system of its own here), removed at the end; empty Path()
// when there is none.
class TShmDir {
public:
  TShmDir() {
    std::string pattern = "/dev/shm/varnor-test-XXXXXX";
    if (::mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TShmDir() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TShmDir(const TShmDir&) = delete;
  TShmDir& operator=(const TShmDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Why the /dev/shm folder cannot serve as a second volume beside `other` ("" when it can).
inline std::string NoSecondVolume(const TShmDir& shm, const std::filesystem::path& other) {
  struct stat a, b;
  if (!shm.Path().empty() && ::stat(shm.Path().c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
      a.st_dev != b.st_dev)
    return "";
  return "/dev/shm is not a file system of its own here: no move across volumes to test";
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON text with the two folders (each left out when nullptr).
inline std::string PathsConfig(const char* download, const char* books) {
  std::string paths;
  auto add = [&paths](const char* key, const char* value) {
    if (!value) return;
    if (!paths.empty()) paths += ", ";
    paths += std::string("\"") + key + "\": \"" + value + "\"";
  };
  add("Download Folder", download);
  add("Books Folder", books);
  return "{\"Paths\": {" + paths + "}}";
}

class TLegimusFixture : public ::testing::Test {
protected:
  // Each case starts as a fresh program run does, whatever ran before it in this process.
  void SetUp() override {
    legimus::ClearFolders();
    legimus::TVarnorFolders::SetLogConfigFileName(false);
    std::filesystem::create_directories(Dir.Path() / "download");
    std::filesystem::create_directories(Dir.Path() / "books");
    std::filesystem::create_directories(Dir.Path() / "home");
    qzw::SetConfigFileName(ConfigFile);
    WriteConfig(PathsConfig(Download.c_str(), Books.c_str()));
  }
  void TearDown() override {
    qzw::SetConfigFileName("");
    legimus::ClearFolders();
    legimus::TVarnorFolders::SetLogConfigFileName(false);
  }

  void WriteConfig(const std::string& text) const { WriteFileBytes(ConfigFile, text); }

  TTempDir Dir;
  std::string ConfigFile = Dir / "varnor.conf";
  std::string Download = Dir / "download";
  std::string Books = Dir / "books";
  TScopedEnv Home{"HOME", Dir / "home"};
  TScopedEnv ConfigHome{"XDG_CONFIG_HOME", std::nullopt};
  TScopedEnv Drives{"VARNOR_DRIVES", Dir / "drives"};
  TScopedCapture Capture;
};

}  // namespace testsupport
