// The framework's process list and run-at-logon entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Autostart.h"
#include "platform/HostInfo.h"
#include "platform/KeyStore.h"
#include "qzw/Windows.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// Declared so that posix_spawn can hand the test's own environment to the child it starts.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::TScopedEnv;

namespace {

// Builds a fake process entry under a root folder: a folder named by the id that holds a cmdline
// file with the raw bytes. The tests pass that root to GetProcessList and IsProcessRunning in
// place of the system's own process folder.
void AddProcess(const testsupport::TTempDir& root, std::uint32_t pid, const std::string& cmdline) {
  fs::create_directories(root.Path() / std::to_string(pid));
  testsupport::WriteFileBytes(root.Path() / std::to_string(pid) / "cmdline", cmdline);
}

// Name lookups must match exactly, including case. With two entries of the same name, ByName is
// expected to give the second one added (id 12), not the first (id 40).
TEST(HestraProcessList, FindsByExactNameAndById) {
  qzw::THestraProcessList list;
  list.Add(std::make_unique<qzw::THestraProcess>("VarnorLegimusKlient", 40));
  list.Add(std::make_unique<qzw::THestraProcess>("bash", 7));
  list.Add(std::make_unique<qzw::THestraProcess>("VarnorLegimusKlient", 12));
  EXPECT_TRUE(list.IfExists("VarnorLegimusKlient"));
  EXPECT_FALSE(list.IfExists("varnorlegimusklient"));
  EXPECT_FALSE(list.IfExists("VarnorLegimusKlient2"));
  EXPECT_TRUE(list.IfExists(std::uint32_t(7)));
  EXPECT_FALSE(list.IfExists(std::uint32_t(8)));
  ASSERT_NE(list.ByName("VarnorLegimusKlient"), nullptr);
  EXPECT_EQ(list.ByName("VarnorLegimusKlient")->ProcessId(), 12u);
  EXPECT_EQ(list.ByName("sh"), nullptr);
  // Only the stored id decides IsCurrentProcess, compared with getpid; the name "x" plays no part.
  EXPECT_TRUE(qzw::THestraProcess("x", static_cast<std::uint32_t>(::getpid())).IsCurrentProcess());
  EXPECT_FALSE(qzw::THestraProcess("x", 1).IsCurrentProcess());
}

TEST(HestraProcessList, LeavesOutThisProcessAndNamelessOnes) {
  testsupport::TTempDir root;
  const auto self = static_cast<std::uint32_t>(::getpid());
  // The s suffix keeps the embedded terminating NUL in the string, so the file has the layout of a
  // real cmdline.
  AddProcess(root, self, "/opt/VarnorLegimusKlient\0"s);
  // An empty cmdline gives a process with no name, which the list must leave out.
  AddProcess(root, self + 1, ""s);
  AddProcess(root, self + 2, "/home/other/VarnorLegimusKlient\0"s);  // another user's
  std::unique_ptr<qzw::THestraProcessList> list;
  ASSERT_TRUE(qzw::GetProcessList(list, root.Path().string()));
  // Of the three entries, this process and the nameless one are dropped, so only self + 2 remains,
  // even though it runs from another user's folder.
  EXPECT_EQ(list->Count(), 1u);
  EXPECT_TRUE(list->IfExists(self + 2));
  // Matching is on the last part of the path, so "/home/other/VarnorLegimusKlient" counts as
  // running.
  EXPECT_TRUE(qzw::IsProcessRunning("VarnorLegimusKlient", root.Path().string()));

  fs::remove_all(root.Path() / std::to_string(self + 2));
  EXPECT_FALSE(qzw::IsProcessRunning("VarnorLegimusKlient", root.Path().string()));  // only ourselves
  // A root that does not exist still reports success, with an empty list.
  ASSERT_TRUE(qzw::GetProcessList(list, "/no/such/proc"));
  EXPECT_EQ(list->Count(), 0u);
}

// A real process under a program file name of its own: seen by that exact name only, and no
// more once it has ended.
TEST(HestraProcessList, SeesARunningProgramByItsFileName) {
  testsupport::TTempDir dir;
  const std::string program = dir.File("VlkProbe");
  // The copy runs under a file name that differs from its argv[0] ("probe"). The checks below show
  // that only the program file name is matched.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  char* argv[] = {const_cast<char*>("probe"), const_cast<char*>("600"), nullptr};
  pid_t pid = 0;
  // No root is passed afterwards, so the system's real process list is searched.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(qzw::IsProcessRunning("VlkProbe"));
  EXPECT_FALSE(qzw::IsProcessRunning("vlkprobe"));
  EXPECT_FALSE(qzw::IsProcessRunning("probe"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // waitpid reaps the killed child, so it is no longer listed.
  EXPECT_FALSE(qzw::IsProcessRunning("VlkProbe"));
}

// Members are built in declaration order, so Dir exists before Hive and Config take paths inside
// it. This points the user hive and the XDG config folder into the temporary folder.
class RunAtLogon : public ::testing::Test {
protected:
  testsupport::TTempDir Dir;
  TScopedEnv Hive{"VARNOR_USER_HIVE", Dir.File("hive/registry.ini")};
  TScopedEnv Config{"XDG_CONFIG_HOME", Dir.File("config")};

  // EXPECT_TRUE records a failed open without stopping, and the read is still tried.
  std::string RunValue(const std::string& name) {
    platform::TKeyStore store(platform::THiveKey::CurrentUser);
    EXPECT_TRUE(store.OpenKeyReadOnly(qzw::kRunKey));
    return store.ReadString(name);
  }
};

TEST_F(RunAtLogon, ValueIsTheQuotedPathAndOneBlankAndTheAutostartEntryStartsIt) {
  // The path contains a space. The stored value quotes the whole path and adds one blank before
  // the empty parameter text.
  qzw::SetAPpToStartWithWindows("Varnor Legimus Klient", "/opt/Varnor 4/VarnorLegimusKlient", "");
  EXPECT_EQ(RunValue("Varnor Legimus Klient"), "\"/opt/Varnor 4/VarnorLegimusKlient\" ");
  const std::string entry = testsupport::TTempDir::ReadFile(platform::AutostartFileName("Varnor Legimus Klient"));
  // The autostart entry must carry the same command on its Exec line.
  EXPECT_NE(entry.find("\nExec=\"/opt/Varnor 4/VarnorLegimusKlient\" \n"), std::string::npos) << entry;

  // Written again at every start; inner quotes doubled; the own path when none is given.
  qzw::SetAPpToStartWithWindows("Varnor Legimus Klient", "/opt/a\"b", "-p");
  // The inner quote is doubled: /opt/a"b gives "/opt/a""b", then a blank, then -p.
  EXPECT_EQ(RunValue("Varnor Legimus Klient"), "\"/opt/a\"\"b\" -p");
  qzw::SetAPpToStartWithWindows("Varnor Legimus Klient", "", "");
  // An empty path falls back to platform::ProgramPath().
  EXPECT_EQ(RunValue("Varnor Legimus Klient"), "\"" + platform::ProgramPath() + "\" ");
}

TEST_F(RunAtLogon, AStoreThatCannotBeWrittenRaisesTheMessage) {
  // A plain file named hive stops the hive's folder from being created, so the store write fails.
  Dir.Write("hive", "a file where the hive's folder should be");
  try {
    qzw::SetAPpToStartWithWindows("Varnor Legimus Klient", "/opt/VarnorLegimusKlient", "");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "SetAPpToStartWithWindows failed, probably because write access to registry was not granted");
  }
  // No config folder appears, so the autostart entry is not written once the store write has
  // failed.
  EXPECT_FALSE(fs::exists(Dir.Path() / "config"));
}

}  // namespace
