#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/FileBusy.h"
#include "platform/FileSystem.h"
#include "support/Holder.h"
#include "support/Program.h"
#include "support/TempDir.h"

using namespace platform;
using testsupport::THolder;
using testsupport::TTempDir;

namespace {

// Runs `test` in a child process and returns its exit code (the parent's state stays as it is).
int InChild(const std::function<int()>& test) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(test());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

void DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ::syscall(SYS_capget, &header, data);
  const unsigned bit = 1u << (CAP_LEASE % 32);
  data[CAP_LEASE / 32].effective &= ~bit;
  data[CAP_LEASE / 32].permitted &= ~bit;
  ::syscall(SYS_capset, &header, data);
}

struct THoldCase {
  const char* Name;
  std::function<void(const std::string&)> Hold;  // runs in the other process; leaves the file held
  bool Busy;
};

}  // namespace

// The lease test and the scan give the same answer for each way another process can hold a file.
TEST(ExclusiveAccess, AnotherProcessHoldingTheFileMakesItBusyByBothTests) {
  const THoldCase cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"open for reading", [](const std::string& p) { (void)::open(p.c_str(), O_RDONLY); }, true},
      {"open for writing", [](const std::string& p) { (void)::open(p.c_str(), O_WRONLY); }, true},
      {"flock", [](const std::string& p) { ::flock(::open(p.c_str(), O_RDONLY), LOCK_EX); }, true},
      {"fcntl lock",
       [](const std::string& p) {
         struct flock lk {};
         lk.l_type = F_WRLCK;
         ::fcntl(::open(p.c_str(), O_RDWR), F_SETLK, &lk);
       },
       true},
      {"OFD lock",
       [](const std::string& p) {
         struct flock lk {};
         lk.l_type = F_RDLCK;
         ::fcntl(::open(p.c_str(), O_RDONLY), F_OFD_SETLK, &lk);
       },
       true},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = dir.Write("image.iso", "data");
    THolder holder([&] { c.Hold(path); });
    ASSERT_TRUE(holder.Ready());
    TExclusiveTest used = TExclusiveTest::None;
    EXPECT_EQ(CanOpenExclusive(path, &used), !c.Busy);
    EXPECT_EQ(used, TExclusiveTest::Lease);
    EXPECT_EQ(CanOpenExclusiveByScan(path), !c.Busy);
  }
}

TEST(ExclusiveAccess, OurOwnDescriptorMakesTheFileBusyAndTheLeaseLeavesNothingBehind) {
  TTempDir dir;
  std::string path = dir.Write("image.iso", "data");
  {
    TFd own(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(CanOpenExclusive(path));
    EXPECT_FALSE(CanOpenExclusiveByScan(path));
  }
  // Tested many times: every lease is released and no lock stays, so the file stays free and
  // another process opens it without waiting for a lease break. A process that reads our
  // descriptors in /proc (a scan like ours, run by another program) holds the file for an instant
  // and can make one answer busy; a lease or lock left behind would keep it busy.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(testsupport::WaitUntil([&] { return CanOpenExclusive(path); }));
  THolder reader([&] { (void)::open(path.c_str(), O_RDONLY); });
  EXPECT_TRUE(reader.Ready());
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_FALSE(IsFileLocked(st.st_dev, st.st_ino));
}

TEST(ExclusiveAccess, MissingFoldersAndSpecialFilesAreNeverFree) {
  TTempDir dir;
  ::mkfifo((dir / "pipe.iso").c_str(), 0600);
  for (const std::string& path : {dir / "missing.iso", dir.Path().string(), dir / "pipe.iso"}) {
    SCOPED_TRACE(path);
    TExclusiveTest used = TExclusiveTest::Lease;
    EXPECT_FALSE(CanOpenExclusive(path, &used));  // a FIFO never blocks the test
    EXPECT_EQ(used, TExclusiveTest::None);
    EXPECT_FALSE(CanOpenExclusiveByScan(path));
  }
}

// Where no lease can be had (here: a file of another user, without the capability to take
// leases on it), the scan answers, and answers the same.
TEST(ExclusiveAccess, WithoutLeasesTheScanAnswersTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TTempDir dir;
  std::string path = dir.Write("image.iso", "data");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto answer = [&] {
    return InChild([&] {
      DropLeaseCapability();
      TExclusiveTest used = TExclusiveTest::None;
      bool free = CanOpenExclusive(path, &used);
      return used != TExclusiveTest::Scan ? 3 : free ? 0 : 1;
    });
  };
  EXPECT_EQ(answer(), 0);
  THolder holder([&] { (void)::open(path.c_str(), O_RDONLY); });
  ASSERT_TRUE(holder.Ready());
  EXPECT_EQ(answer(), 1);
}

// One holder of a folder at a time, in this process or another; the refused side learns who
// holds it.
TEST(FolderLock, OneHolderAtATimeAndTheOtherLearnsWho) {
  TTempDir dir;
  const std::string books = dir.Path().string();
  {
    TFolderLock first(books);
    ASSERT_TRUE(first.Held());
    TFolderLock second(books);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Error(), EWOULDBLOCK);
    EXPECT_EQ(second.Holder(), static_cast<long>(::getpid()));
    EXPECT_NE(ProcessDescription(second.Holder()).find("(process " + std::to_string(::getpid()) + ")"),
              std::string::npos);
  }
  TFolderLock again(books);
  EXPECT_TRUE(again.Held());
  EXPECT_TRUE(dir.Entries().empty());  // nothing was written into the folder
  TFolderLock missing(dir / "missing");
  EXPECT_FALSE(missing.Held());
  EXPECT_EQ(missing.Error(), ENOENT);
}

// A file is settled once it stayed free and unchanged for the settle time, measured on the clock
// from look to look; every sign of a writer starts that time anew. The same holds for looks made
// only to wait for it, which test who holds the file only at the look that can settle it.
TEST(FileLooks, AFileSettlesOnlyAfterStayingFreeAndUnchanged) {
  for (const bool settlingOnly : {false, true}) {
    SCOPED_TRACE(settlingOnly ? "looks made to wait" : "full looks");
    TManualClock clock;
    SetClock(&clock);
    struct TRestore {
      ~TRestore() { SetClock(nullptr); }
    } restore;
    TTempDir dir;
    const std::string path = dir.Write("image.iso", "first part");
    auto look = [&] { return LookAtFile(path, nullptr, settlingOnly); };
    auto waitAlmost = [&] { clock.Advance(kFileSettleTime - std::chrono::milliseconds(1)); };
    auto expectSettlesAfterTheSettleTime = [&] {
      const TFileLook first = look();
      EXPECT_TRUE(first.Free);
      EXPECT_FALSE(first.Settled);
      waitAlmost();
      EXPECT_FALSE(look().Settled);
      clock.Advance(std::chrono::milliseconds(1));
      EXPECT_TRUE(look().Settled);
      clock.Advance(std::chrono::seconds(5));  // a look a cycle later: unchanged, still settled
      EXPECT_TRUE(look().Settled);
    };
    expectSettlesAfterTheSettleTime();

    const struct {
      const char* Name;
      std::function<void()> Change;
    } writers[] = {
        {"a part appended by a writer that opened the file again",
         [&] {
           TFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
           ASSERT_EQ(::write(fd.Get(), "more", 4), 4);
         }},
        {"the same size written with a new time",
         [&] {
           const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
           ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced by another file of the same size and time",
         [&] {
           struct stat st;
           ASSERT_EQ(::stat(path.c_str(), &st), 0);
           const std::string other = dir.Write("other.iso", std::string(static_cast<std::size_t>(st.st_size), 'x'));
           const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
           ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
           ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
        {"the same size and time with a new change time, as a new file in a deleted one's inode has",
         [&] {
           struct stat before, after;
           ASSERT_EQ(::stat(path.c_str(), &before), 0);
           do {  // until the change time moves on, however coarse the file system's clock
             ASSERT_EQ(::chmod(path.c_str(), before.st_mode & 07777), 0);
             ASSERT_EQ(::stat(path.c_str(), &after), 0);
           } while (SameFileTime(after.st_ctim, before.st_ctim));
         }},
    };
    for (const auto& w : writers) {
      SCOPED_TRACE(w.Name);
      w.Change();
      expectSettlesAfterTheSettleTime();
    }

    {
      SCOPED_TRACE("held open at one look, unchanged");
      {
        TFd held(::open(path.c_str(), O_RDONLY));
        EXPECT_FALSE(look().Free);
        clock.Advance(kFileSettleTime);
        EXPECT_FALSE(look().Settled);
      }
      expectSettlesAfterTheSettleTime();
    }
    {
      SCOPED_TRACE("held open at the look that would settle it");
      clock.Advance(std::chrono::seconds(5));
      const std::string again = dir.Write("again.iso", "written anew");
      EXPECT_FALSE(LookAtFile(again, nullptr, settlingOnly).Settled);
      {
        TFd held(::open(again.c_str(), O_RDONLY));
        clock.Advance(kFileSettleTime);
        EXPECT_FALSE(LookAtFile(again, nullptr, settlingOnly).Settled);
      }
      clock.Advance(kFileSettleTime);
      EXPECT_FALSE(LookAtFile(again, nullptr, settlingOnly).Settled) << "free again since this look only";
      clock.Advance(kFileSettleTime);
      EXPECT_TRUE(LookAtFile(again, nullptr, settlingOnly).Settled);
    }

    const TFileLook missing = LookAtFile(dir / "missing.iso");
    EXPECT_FALSE(missing.Free || missing.Settled);
  }
}
