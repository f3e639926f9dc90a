// The process snapshot read from a /proc of our own making, and from the real one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/HostInfo.h"
#include "platform/Processes.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A process folder with an exe link (when `exe` is given) and a cmdline file.
void AddProcess(const testsupport::TTempDir& root, const std::string& pid, const std::string& exe,
                const std::string& cmdline) {
  fs::create_directories(root.Path() / pid);
  if (!exe.empty()) fs::create_symlink(exe, root.Path() / pid / "exe");
  testsupport::WriteFileBytes(root.Path() / pid / "cmdline", cmdline);
}

TEST(ProcessSnapshot, NamesEachProcessByItsProgramFileElseItsFirstArgument) {
  testsupport::TTempDir root;
  using namespace std::string_literals;
  AddProcess(root, "101", "/opt/Varnor 4/VarnorLegimusKlient", "VarnorLegimusKlient\0--x\0"s);
  AddProcess(root, "102", "/usr/bin/VarnorLegimusKlient (deleted)", ""s);
  // Another user's process: its exe link cannot be read, its command line can.
  AddProcess(root, "103", "", "/home/anna/bin/VarnorLegimusKlient\0-v\0"s);
  AddProcess(root, "104", "", "VarnorLegimusKlient\0"s);
  AddProcess(root, "105", "", ""s);  // a kernel thread or a zombie
  AddProcess(root, "106", "", "/opt/a b/Prog with blanks\0arg\0"s);
  fs::create_directories(root.Path() / "self");
  fs::create_directories(root.Path() / "12x");
  testsupport::WriteFileBytes(root.Path() / "uptime", "1 2");

  auto entries = platform::ProcessSnapshot(root.Path().string());
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.ProcessId < b.ProcessId; });
  ASSERT_EQ(entries.size(), 6u);
  const char* names[] = {"VarnorLegimusKlient", "VarnorLegimusKlient", "VarnorLegimusKlient",
                         "VarnorLegimusKlient", "", "Prog with blanks"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].ProcessId, static_cast<pid_t>(101 + i));
    EXPECT_EQ(entries[i].ExeName, names[i]) << entries[i].ProcessId;
  }
}

TEST(ProcessSnapshot, TheRealListHoldsThisProcessUnderItsFileName) {
  const auto entries = platform::ProcessSnapshot();
  auto self = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.ProcessId == ::getpid(); });
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->ExeName, platform::ExtractFileName(platform::ProgramPath()));
  EXPECT_EQ(platform::ProcessSnapshot("/no/such/proc").size(), 0u);
}

}  // namespace
