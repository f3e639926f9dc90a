// A program folder of the test's own for the service's units: the configuration file, the log
// file and the drive folders all live in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qzw/Enums.h"
#include "support/TempDir.h"
#include "VarnorDataModuleUnit.h"

class TServiceFixture : public ::testing::Test {
protected:
  void SetUp() override {
    App = Dir.File("app/");
    std::filesystem::create_directories(App);
    qzw::SetAppFolder(App);
    ::setenv("VARNOR_DRIVES", Dir.File("drives").c_str(), 1);
    // As a service's start does: a test that ran a stop before left the connections unkept.
    varnor::KeepDatabaseConnections();
  }
  void TearDown() override {
    qzw::SetAppFolder("");
    ::unsetenv("VARNOR_DRIVES");
  }
  void WriteConfig(const std::string& json) { testsupport::WriteFileBytes(App + "varnor.conf", json); }
  // A configuration whose folders all lie in the test folder, with more members appended.
  std::string Config(const std::string& more = "") const {
    return R"({"Paths": {"Database Folder": ")" + Dir.File("db") + R"(", "Image File Folder": ")" +
           Dir.File("library") + R"(", "Books Folder": ")" + Dir.File("books") + R"("})" +
           (more.empty() ? "" : ", " + more) + "}";
  }

  testsupport::TTempDir Dir;
  std::string App;
};

// A job name of the form a pickup makes, with a made-up GUID numbered `n` (0 to 9).
inline std::string JobOf(const std::string& id, int n) {
  return id + "-00000000-0000-4000-8000-00000000000" + std::to_string(n);
}
