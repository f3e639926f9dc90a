#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "LockFile.h"
#include "ServiceFixture.h"
#include "VarnorThreadUnit.h"
#include "platform/IniFile.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;

namespace {

class TTestWorker : public TVarnorThread {
public:
  using TVarnorThread::TVarnorThread;
  std::string ClassName() const override { return "TTestWorker"; }
};

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

}  // namespace

using VarnorThread = TServiceFixture;

TEST_F(VarnorThread, ReadsItsSourceEntryAndTheLibraryNames) {
  WriteConfig(Config(R"("varnor": {"Library Name": "Stadsbiblioteket", "Department Name": "Talböcker"},
    "Sources": {"S1": {"Name": "Böcker", "Active": true, "Startup Delay": 10, "Check Interval": 15},
                "S2": {"Check Interval": 0}})"));
  struct Case {
    std::string id;
    std::uint32_t interval;
    int delay;
    bool active;
    std::vector<std::string> lines;
  };
  for (const auto& c : std::vector<Case>{
           {"S1", 15000, 10000, true,
            {"SourceId = S1", "Name = Böcker", "Active = -1", "Startup Delay = 10000", "Check Interval = 15000"}},
           {"S2", 30000, 0, false, {"SourceId = S2", "Name = ", "Active = 0", "Startup Delay = 0", "Check Interval = 30000"}},
           {"Process1", 30000, 0, false,
            {"SourceId = Process1", "Name = ", "Active = 0", "Startup Delay = 0", "Check Interval = 30000"}}}) {
    TScopedCapture cap;
    auto t = TVarnorThread::Create<TTestWorker>(nullptr, c.id);
    EXPECT_EQ(t->IntervalMilliSecs(), c.interval) << c.id;
    EXPECT_EQ(t->StartupDelay(), c.delay) << c.id;
    EXPECT_EQ(t->Active(), c.active) << c.id;
    EXPECT_EQ(t->LibraryName(), "Stadsbiblioteket");
    EXPECT_EQ(t->DepartmentName(), "Talböcker");
    for (const auto& line : c.lines) EXPECT_TRUE(cap->Contains(line)) << line;
    EXPECT_TRUE(cap->Contains("+Enter method Create of class TTestWorker"));
  }
}

TEST_F(VarnorThread, ThreadMadeWithItsCreatorsConfigurationReadsNoFile) {
  // The creator's reading serves the whole creation: the thread's settings and its data module's
  // folders, though the file now says otherwise (or cannot be parsed at all).
  const auto config = qzw::ISuperObject::Parse(Config(R"("varnor": {"Library Name": "Stadsbiblioteket"},
    "Sources": {"S1": {"Check Interval": 15}})"));
  WriteConfig("{ not json");
  auto t = TVarnorThread::CreateWithConfig<TTestWorker>(&config, nullptr, "S1");
  EXPECT_EQ(t->IntervalMilliSecs(), 15000u);
  EXPECT_EQ(t->LibraryName(), "Stadsbiblioteket");
  EXPECT_EQ(t->DataModule().LibraryFolder(), Dir.File("library/"));
  EXPECT_EQ(t->Config().O("Sources").O("S1").I("Check Interval"), 15);
}

TEST_F(VarnorThread, LockFileRegistrationAndRemoval) {
  WriteConfig(Config());
  platform::TManualClock clock(platform::FromLocalParts({2024, 1, 31, 14, 5, 9, 0}));
  platform::TScopedClock scoped(&clock, nullptr);
  auto t = TVarnorThread::Create<TTestWorker>(nullptr, "Source1");
  const std::string lockFile = Dir.File("Book.processing");

  TScopedCapture cap;
  t->AddToLockFile(lockFile, "Source1");
  clock.Advance(std::chrono::seconds(1));
  t->AddToLockFile(lockFile, "Source1");  // one line, the later time
  EXPECT_EQ(testsupport::ReadFileBytes(lockFile), "[Workers]\r\nSource1=2024-01-31 14:05:10\r\n");
  EXPECT_TRUE(cap->Contains(
      "+Enter method AddToLockFile( '" + lockFile + "' : string; 'Source1' : string ) of class TTestWorker"));
  EXPECT_TRUE(cap->Contains("Add lock entry: TTestWorker"));
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(lockFile), 1);

  t->RemoveFromLockFile(lockFile, "source1");  // keys ignore letter case
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(lockFile), 0);
  t->RemoveFromLockFile(lockFile, "Source1");
  EXPECT_TRUE(cap->Contains("WorkerId doesn't exists in Lock File"));

  const std::string missing = Dir.File("Missing.processing");
  t->RemoveFromLockFile(missing, "Source1");  // only the warning; no file is made
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(missing), 0);
}

TEST_F(VarnorThread, GatheredChangesReachTheLockFileInOneWrite) {
  WriteConfig(Config());
  platform::TManualClock clock(platform::FromLocalParts({2024, 1, 31, 14, 5, 9, 0}));
  platform::TScopedClock scoped(&clock, nullptr);
  auto t = TVarnorThread::Create<TTestWorker>(nullptr, "Source1");
  const std::string lockFile = Dir.File("Book.processing");
  const std::string other = Dir.File("Other.processing");
  t->AddToLockFile(lockFile, "Source1");
  const std::string before = testsupport::ReadFileBytes(lockFile);
  TScopedCapture cap;
  {
    TLockFileChanges changes(lockFile);
    t->AddToLockFile(lockFile, "Library1");
    t->AddToLockFile(lockFile, "Gone");
    t->RemoveFromLockFile(lockFile, "Gone");     // a producer whose creation failed after all
    t->RemoveFromLockFile(lockFile, "Source1");
    t->RemoveFromLockFile(lockFile, "Nobody");
    t->AddToLockFile(other, "Source1");          // another file is written at once
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(testsupport::ReadFileBytes(lockFile), before);
    EXPECT_FALSE(cap->Contains("WorkerId doesn't exists in Lock File"));
    changes.Commit();
  }
  EXPECT_EQ(testsupport::ReadFileBytes(lockFile), "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  EXPECT_TRUE(cap->Contains("WorkerId doesn't exists in Lock File"));
  // Changes dropped without Commit leave the file as it was.
  {
    TLockFileChanges changes(lockFile);
    t->RemoveFromLockFile(lockFile, "Library1");
  }
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(lockFile), 1);
}

// A pickup's lock file prepared ahead takes the book's lock name only while no lock or retry file
// of the book is there; otherwise its entries are written into the file that is there. Nothing is
// left under a temporary name.
TEST_F(VarnorThread, PreparedLockFileTakesItsPlaceOnlyWhileTheBookHasNone) {
  const TPickupRecord pickup{"Book", "C1-job"};
  const std::string record = "[Pickup]\r\nBook=Book\r\nJob=C1-job\r\n";
  enum class TMeanwhile { Nothing, LockFileCame, RetryFileCame };
  const struct {
    TMeanwhile Meanwhile;
    const char* Name;  // the file that holds the book afterwards
    std::string Bytes;
  } cases[] = {
      {TMeanwhile::Nothing, "Book.processing", "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n" + record},
      {TMeanwhile::LockFileCame, "Book.processing",
       "[Workers]\r\nOther=x\r\nLibrary1=2024-01-31 14:05:09\r\n" + record},
      {TMeanwhile::RetryFileCame, "Book.retry", "[Workers]\r\nOther=x\r\nLibrary1=2024-01-31 14:05:09\r\n" + record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + std::string(" ") + std::to_string(static_cast<int>(c.Meanwhile)));
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Book.", 0) == 0 || name.rfind(".Book.", 0) == 0) std::filesystem::remove(e.path());
    }
    const std::string lockFile = Dir.File("Book.processing");
    platform::TIniFile content;
    content.SetFileName(lockFile);
    WriteLockFileEntry(content, "Library1", "2024-01-31 14:05:09");
    WritePickupRecord(content, pickup);
    auto ahead = content.WriteAhead();
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    // The prepared file itself takes the name when nothing came meanwhile; held open, its inode
    // cannot pass to another file.
    ino_t prepared = 0;
    std::ifstream held;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().filename().string().rfind(".Book.processing.", 0) == 0) {
        prepared = StatOf(e.path()).st_ino;
        held.open(e.path());
      }
    ASSERT_NE(prepared, 0u);
    if (c.Meanwhile == TMeanwhile::LockFileCame) testsupport::WriteFileBytes(lockFile, "[Workers]\r\nOther=x\r\n");
    if (c.Meanwhile == TMeanwhile::RetryFileCame)
      testsupport::WriteFileBytes(Dir.File("Book.retry"), "[Workers]\r\nOther=x\r\n");
    PutLockFileInPlace(content, std::move(ahead));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name.find("Book.") != std::string::npos) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{c.Name});
    EXPECT_EQ(testsupport::ReadFileBytes(Dir.File(c.Name)), c.Bytes);
    EXPECT_EQ(StatOf(Dir.File(c.Name)).st_ino == prepared, c.Meanwhile == TMeanwhile::Nothing);
  }
}

// The operator renames a lock file to retry its book while a producer changes it: the change
// reaches the file under its new name and the old name is not made again (a retry that found both
// would wait for the operator). Here the rename falls between the change's reading and its writing.
TEST_F(VarnorThread, LockFileRenamedWhileItIsChangedKeepsItsNewName) {
  const std::string lockFile = Dir.File("Book.processing"), retry = Dir.File("Book.retry");
  testsupport::WriteFileBytes(lockFile, "[Workers]\r\nP1=x\r\nL1=x\r\n[State]\r\nP1=failed: full\r\n");
  bool renamed = false;
  EXPECT_TRUE(ChangeLockFile(lockFile, false, [&](platform::TIniFile& ini) {
    if (!renamed) std::filesystem::rename(lockFile, retry);
    renamed = true;
    ini.DeleteKey(kWorkersSection, "L1");
    return true;
  }));
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  const TLockFileContent content = ReadLockFile(retry);
  EXPECT_EQ(content.Workers, std::vector<std::string>{"P1"});
  EXPECT_EQ(content.FailureCause("P1"), "full");
  // Removed meanwhile instead: nothing is made again.
  EXPECT_FALSE(ChangeLockFile(retry, false, [&](platform::TIniFile&) {
    std::filesystem::remove(retry);
    return true;
  }));
  EXPECT_FALSE(std::filesystem::exists(retry));
  EXPECT_FALSE(std::filesystem::exists(lockFile));
}

TEST_F(VarnorThread, ConcurrentRegistrationsLoseNoEntry) {
  WriteConfig(Config());
  auto t = TVarnorThread::Create<TTestWorker>(nullptr, "Source1");
  const std::string lockFile = Dir.File("Book.processing");
  qzw::Log().SetEnabled(false);  // thousands of lines are not the point here
  constexpr int kThreads = 8, kIds = 25;
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kIds; ++i) {
        const std::string id = "P" + std::to_string(w) + "_" + std::to_string(i);
        t->AddToLockFile(lockFile, id);
        if (i % 2) t->RemoveFromLockFile(lockFile, id);
      }
    });
  for (auto& w : workers) w.join();
  qzw::Log().SetEnabled(true);
  platform::TIniFile ini(lockFile);
  const auto keys = ini.ReadSection("Workers");
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads * ((kIds + 1) / 2)));
  for (int w = 0; w < kThreads; ++w)
    for (int i = 0; i < kIds; i += 2) EXPECT_TRUE(ini.ValueExists("Workers", "P" + std::to_string(w) + "_" + std::to_string(i)));
}

TEST_F(VarnorThread, DataModuleLivesUntilTheRunEnds) {
  WriteConfig(Config());
  auto t = TVarnorThread::Create<TTestWorker>(nullptr, "Source1");
  EXPECT_TRUE(std::filesystem::exists(Dir.File("db/varnor.sqlite")));  // made while constructing
  TScopedCapture cap;
  EXPECT_TRUE(t->StopThread());
  EXPECT_TRUE(cap->Contains("+Enter method DoDestroyThread of class TTestWorker"));
}
