/*
 * Checks the file helpers used around book images and merge files. They cover retry loops, waits
 * for files to be free and settled, copying with verification, MD5 digests, folder searches and
 * deletion, merge-file writing, path joining, deletion and renaming with retries, and file times.
 * Counting sleepers replace every real pause, so each test asserts how many pauses a helper made
 * and how long they were. The clocked sleeper also moves a manual clock, so settle times pass with
 * the pauses. THolder keeps a file open in a child process, TUndeletable makes a file impossible
 * to remove, and the FolderTree fixture builds a tree with dot names, a folder named like a file
 * and a link to a folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CountingSleeper.h"
#include "platform/DateTime.h"
#include "platform/FileBusy.h"
#include "platform/Exception.h"
#include "qzw/IOUtils.h"
#include "qzw/Misc.h"
#include "qzw/Windows.h"
#include "support/Immutable.h"
#include "support/TempDir.h"

using namespace qzw;
using testsupport::TTempDir;
namespace fs = std::filesystem;

namespace {

// Another process that holds a file open until it is told to let go.
class THolder {
public:
  // The constructor returns only once the child has opened the file, so the file is busy from the
  // next statement on. A child that could not open it makes the constructor throw.
  explicit THolder(const std::string& path) {
    int ready[2], release[2];
    // O_CLOEXEC keeps both pipes out of any program started by exec later.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    // In the child: it reports 1 or 0 on the ready pipe, then blocks on the release pipe until the
    // parent closes its end, holding fd open all that time. _exit leaves without running the test
    // program's exit handlers in the child.
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDONLY);
      char c = fd >= 0 ? 1 : 0;
      (void)::write(ready[1], &c, 1);
      (void)::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Closing this end makes the child's read return, which lets it exit and drop the file.
    FRelease = release[1];
    // c stays 0 if the child ends before writing, since read then sees end of file, so the check
    // below throws.
    char c = 0;
    (void)::read(ready[0], &c, 1);
    ::close(ready[0]);
    if (c != 1) throw std::runtime_error("the holder could not open " + path);
  }
  ~THolder() { Release(); }
  // Waiting for the child means the file is closed when Release returns. Setting FPid to -1 makes
  // a second call, such as the destructor's after an explicit Release, do nothing.
  void Release() {
    if (FPid <= 0) return;
    ::close(FRelease);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FRelease = -1;
};

// Makes a file impossible to delete for the test's lifetime: its folder read-only and, for root,
// the file immutable.
class TUndeletable {
public:
  // Taking write permission from the folder stops unlinking for ordinary users. Root ignores
  // permission bits, so for root the file is made immutable as well. The destructor undoes both so
  // the temporary folder can be removed.
  explicit TUndeletable(const std::string& file) : FFile(file), FFolder(fs::path(file).parent_path().string()) {
    ::chmod(FFolder.c_str(), 0555);
    if (::geteuid() == 0) FImmutable = testsupport::SetImmutable(FFile, true);
  }
  ~TUndeletable() {
    if (FImmutable) testsupport::SetImmutable(FFile, false);
    ::chmod(FFolder.c_str(), 0755);
  }
  // False only when running as root and the immutable flag could not be set, the one case where
  // the file could still be deleted.
  bool Active() const { return ::geteuid() != 0 || FImmutable; }

private:
  std::string FFile, FFolder;
  bool FImmutable = false;
};

// Makes paths relative to root for comparing. rfind(root, 0) == 0 tests for the prefix, and the
// extra 1 drops the separator, so "/t/x/sub/d.rmf" with root "/t/x" gives "sub/d.rmf"; other paths
// stay as they are.
std::vector<std::string> Names(const std::vector<std::string>& paths, const std::string& root) {
  std::vector<std::string> r;
  for (const auto& p : paths) r.push_back(p.rfind(root, 0) == 0 ? p.substr(root.size() + 1) : p);
  return r;
}

using Strings = std::vector<std::string>;

}  // namespace

// Retry

TEST(Retry, CallsUntilDoneAndPausesAfterEveryFailedAttempt) {
  TScopedCountingSleeper sleeper;
  std::vector<int> attempts;
  // Five failing attempts with a 2000 ms pause give five pauses, one after each attempt, the last
  // included. That is 10000 ms in total, and the result is false.
  EXPECT_FALSE(Retry(5, 2000, [&](int attempt, bool&) { attempts.push_back(attempt); }));
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sleeper.Pauses.size(), 5u);
  EXPECT_EQ(sleeper.Total(), 10000u);

  attempts.clear();
  sleeper.Pauses.clear();
  // Without a pause argument, the failed first attempt records nothing, so the default pause is
  // zero.
  EXPECT_TRUE(Retry(3, [&](int attempt, bool& done) {
    attempts.push_back(attempt);
    done = attempt == 2;
  }));
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
  EXPECT_TRUE(sleeper.Pauses.empty());  // a pause of 0 is none

  // A count of zero or below makes no attempt and returns false.
  EXPECT_FALSE(Retry(0, 100, [&](int, bool&) { ADD_FAILURE(); }));
  EXPECT_FALSE(Retry(-1, 100, [&](int, bool&) { ADD_FAILURE(); }));

  int calls = 0;
  // An exception from the callback leaves Retry at once: one call, no retry.
  EXPECT_THROW(Retry(5, 100, [&](int, bool&) {
                 ++calls;
                 throw platform::Exception("boom");
               }),
               platform::Exception);
  EXPECT_EQ(calls, 1);
}

// WaitForFile

TEST(WaitForFile, PollsTimeoutDiv105PlusOneTimes) {
  TTempDir dir;
  struct Case {
    int timeout;
    std::size_t polls;
  } cases[] = {{-5, 1}, {0, 1}, {104, 1}, {105, 2}, {209, 2}, {210, 3}, {5000, 48}, {600000, 5715}};
  for (const auto& c : cases) {
    TScopedCountingSleeper sleeper;
    // A missing file never becomes ready, so every poll is used.
    EXPECT_FALSE(WaitForFile(dir / "missing.iso", true, c.timeout));
    EXPECT_EQ(sleeper.Pauses.size(), c.polls) << c.timeout;
    EXPECT_EQ(sleeper.Total(), c.polls * 100) << c.timeout;
  }
}

TEST(WaitForFile, GivesUpWhileAnotherProcessHoldsTheFileOpen) {
  TTempDir dir;
  std::string image = dir.Write("book.iso", "image");
  // The child's open descriptor makes the file busy under the exclusive check.
  THolder holder(image);
  TScopedCountingSleeper sleeper;
  EXPECT_FALSE(WaitForFile(image, true, 5000));
  EXPECT_EQ(sleeper.Pauses.size(), 48u);
  EXPECT_EQ(sleeper.Total(), 4800u);
  // without the exclusive flag the file only has to exist
  sleeper.Pauses.clear();
  EXPECT_TRUE(WaitForFile(image, false, 5000));
  EXPECT_TRUE(sleeper.Pauses.empty());
}

TEST(WaitForFile, SucceedsAsSoonAsTheOtherProcessClosesTheFile) {
  TTempDir dir;
  std::string image = dir.Write("book.iso", "image");
  THolder holder(image);
  TScopedCountingSleeper sleeper;
  // Releasing after the third pause lets the next check succeed. So exactly three pauses are made,
  // even with a ten-minute timeout.
  sleeper.OnSleep = [&](int pauses) {
    if (pauses == 3) holder.Release();
  };
  EXPECT_TRUE(WaitForFile(image, true, 600000));
  EXPECT_EQ(sleeper.Pauses.size(), 3u);
}

TEST(WaitForFile, AFileThisProcessHoldsOpenIsBusyToo) {
  TTempDir dir;
  std::string image = dir.Write("book.iso", "image");
  // A descriptor of this very process counts as busy too; closing it after the second pause ends
  // the wait there.
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  TScopedCountingSleeper sleeper;
  sleeper.OnSleep = [&](int pauses) {
    if (pauses == 2) ::close(fd);
  };
  EXPECT_TRUE(WaitForFile(image, true, 5000));
  EXPECT_EQ(sleeper.Pauses.size(), 2u);
}

// WaitUntilSettled: free is not enough; the files must also stay unchanged for the settle time.
TEST(WaitUntilSettled, WaitsOutTheSettleTimeOnceForAllFilesAndAgainAfterEveryPart) {
  TTempDir dir;
  const std::string image = dir.Write("book.iso", "part 1;");
  const std::string rmf = dir.Write("book.rmf", "[MergeMetaData]");
  // Its pauses move the manual clock, so the settle time measured on that clock passes as pauses
  // are made.
  TScopedClockedSleeper sleeper;
  // kFileSettleTime divided by the 100 ms pause length gives the number of pauses one settle
  // period takes.
  const std::size_t settlePolls = platform::kFileSettleTime.count() / 100;
  // Both files start unchanged and free, so one settle period covers them together rather than one
  // per file.
  EXPECT_TRUE(WaitUntilSettled({image, rmf}, 5000));
  EXPECT_EQ(sleeper.Pauses.size(), settlePolls);

  // A writer that opens the image again for each part, one part every third pause.
  sleeper.Pauses.clear();
  int parts = 2;
  // A fresh ofstream for each append opens, changes and closes the image, as a writer delivering
  // it in parts would.
  std::ofstream(image, std::ios::app) << "part 2;";
  // Parts 3, 4 and 5 arrive at pauses 3, 6 and 9. Each change starts the settle period over, so a
  // full period follows the last one: 9 + settlePolls pauses.
  sleeper.OnSleep = [&](int pauses) {
    if (pauses % 3 == 0 && parts < 5) {
      std::ofstream(image, std::ios::app) << "part " << ++parts << ";";
    }
  };
  EXPECT_TRUE(WaitUntilSettled({image, rmf}, 600000));
  EXPECT_EQ(parts, 5);
  EXPECT_EQ(sleeper.Pauses.size(), 9 + settlePolls);  // the last part came after the 9th pause
}

TEST(WaitUntilSettled, NamesTheFileThatIsNotSettledWhenTheTimeRunsOut) {
  TTempDir dir;
  const std::string image = dir.Write("book.iso", "image");
  const std::string rmf = dir.Write("book.rmf", "[MergeMetaData]");
  // The merge file stays open in the child, so it never settles. The wait ends at the timeout
  // after 48 pauses, as with WaitForFile, and pending names that file.
  THolder holder(rmf);
  TScopedClockedSleeper sleeper;
  std::string pending;
  EXPECT_FALSE(WaitUntilSettled({image, rmf}, 5000, &pending));
  EXPECT_EQ(pending, rmf);
  EXPECT_EQ(sleeper.Pauses.size(), 48u);
  // With a zero timeout, a missing file fails at once and is reported the same way.
  EXPECT_FALSE(WaitUntilSettled({dir / "missing.iso"}, 0, &pending));
  EXPECT_EQ(pending, dir / "missing.iso");
}

// CopyFile and GetFileMD5

TEST(CopyFile, CopiesTheBytesAndReplacesAnExistingTarget) {
  TTempDir dir;
  std::string data;
  // The content is more than three MiB of bytes that vary with position. The target is larger
  // still at 5 MiB, so the copy must also cut it to the new length.
  for (int i = 0; i < 3 * 1048576 + 123; ++i) data += static_cast<char>((i * 31) ^ (i >> 9));
  std::string source = dir.Write("source.iso", data);
  std::string target = dir.Write("target.iso", std::string(5 * 1048576, 'o'));
  // The third argument false keeps the old target out of the trash; the fourth, true, checks the
  // digests after copying.
  EXPECT_TRUE(CopyFile(source, target, false, true));
  EXPECT_EQ(TTempDir::ReadFile(target), data);
  EXPECT_EQ(GetFileMD5(target), GetFileMD5(source));

  // An empty source gives an empty copy.
  std::string empty = dir.Write("empty", "");
  EXPECT_TRUE(CopyFile(empty, dir / "empty-copy", false, true));
  EXPECT_EQ(fs::file_size(dir / "empty-copy"), 0u);
}

TEST(CopyFile, SpecialFilesAreRefusedWithoutBlocking) {
  // A FIFO with no writer would hold a blocking open for good.
  TTempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("pipe.iso").c_str(), 0644), 0);
  // A FIFO and /dev/null are both refused with EFOpenError instead of being opened for copying,
  // and no target is created.
  EXPECT_THROW(CopyFile(dir.File("pipe.iso"), dir.File("copy.iso"), false, false), platform::EFOpenError);
  EXPECT_THROW(CopyFile("/dev/null", dir.File("copy.iso"), false, false), platform::EFOpenError);
  EXPECT_FALSE(fs::exists(dir.File("copy.iso")));
  // GetFileMD5 gives the digest of no bytes for the FIFO without blocking, the same value as for
  // the empty file in the digest test below.
  EXPECT_EQ(GetFileMD5(dir.File("pipe.iso")), "d41d8cd98f00b204e9800998ecf8427e");  // read as empty, at once
}

// A file someone else may place (a book's image) brings no other file in by a link.
TEST(CopyFile, ALinkIsFollowedOnlyWhenAsked) {
  TTempDir dir;
  const std::string secret = dir.Write("secret", "not for the library");
  fs::create_symlink(secret, dir.File("book.iso"));
  // With the fifth argument false, a source that is a symbolic link is refused and no copy is
  // made; when it is left out, the link is followed.
  EXPECT_THROW(CopyFile(dir.File("book.iso"), dir.File("copy.iso"), false, false, false), platform::EFOpenError);
  EXPECT_FALSE(fs::exists(dir.File("copy.iso")));
  EXPECT_TRUE(CopyFile(dir.File("book.iso"), dir.File("copy.iso"), false, false));
  EXPECT_EQ(TTempDir::ReadFile(dir.File("copy.iso")), "not for the library");
}

TEST(CopyFile, WithTheRecycleFlagTheOldTargetGoesToTheTrash) {
  TTempDir dir;
  fs::create_directory(dir / "data");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  std::string source = dir.Write("new.iso", "new");
  std::string target = dir.Write("film.iso", "old");
  // The recycle flag moves the old target to the trash, and the new copy then takes its name.
  EXPECT_TRUE(CopyFile(source, target, true, false));
  EXPECT_EQ(TTempDir::ReadFile(target), "new");
  EXPECT_EQ(TTempDir::ReadFile(dir / "data/Trash/files/film.iso"), "old");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(CopyFile, ErrorsOfTheFilesReachTheCaller) {
  TTempDir dir;
  std::string target = dir.Write("target", "keep");
  // A missing source raises before the target is touched, even with the recycle flag set.
  EXPECT_THROW(CopyFile(dir / "missing", target, true, false), platform::EFOpenError);
  EXPECT_EQ(TTempDir::ReadFile(target), "keep");  // untouched when the source cannot be opened
  // A target in a missing folder raises EFCreateError, and a folder as source raises EFOpenError.
  EXPECT_THROW(CopyFile(target, dir / "no/such/folder/x", false, false), platform::EFCreateError);
  EXPECT_THROW(CopyFile(dir.Path(), dir / "x", false, false), platform::EFOpenError);

  // a file copied onto itself is refused, not truncated
  EXPECT_THROW(CopyFile(target, target, false, false), platform::EFCreateError);
  // With the recycle flag, the same self-copy fails at the step that removes the old target, with
  // this message.
  try {
    CopyFile(target, target, true, false);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "QZW.Misc.CopyFile failed, failed to delete existing destination file");
  }
  EXPECT_EQ(TTempDir::ReadFile(target), "keep");
}

TEST(CopyFile, VerificationRaisesWhenTheDigestsDiffer) {
  TTempDir dir;
  std::string source = dir.Write("source", "some bytes");
  // the null device takes the bytes and gives none back
  try {
    // Writing to /dev/null succeeds, but reading it back yields no bytes. So the target's digest
    // differs from the source's, and the copy raises.
    CopyFile(source, "/dev/null", false, true);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "QZW.Misc.CopyFile failed, checksum mismatch on verify");
  }
}

// A missing file or a folder gives an empty string, not an error.
TEST(GetFileMD5, DigestOfTheWholeFileOrEmpty) {
  TTempDir dir;
  EXPECT_EQ(GetFileMD5(dir.Write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(GetFileMD5(dir.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetFileMD5(dir / "missing"), "");
  EXPECT_EQ(GetFileMD5(dir.Path()), "");
}

// FindFiles, GetSubFolders, DeleteFiles, FolderSize

class FolderTree : public ::testing::Test {
protected:
  // Each file holds its own relative path as content. Dot names, a directory called folder.rmf
  // that matches file masks, a real folder named outside and a symbolic link to it show what each
  // search skips.
  void SetUp() override {
    for (const char* f : {"b.rmf", "A.RMF", "c.iso", ".hidden.rmf", "x.txt", "sub/d.rmf", "sub/deep/e.iso",
                          "sub/deep/f.rmf", "z/g.rmf", ".git/h.rmf"}) {
      fs::create_directories(fs::path(dir / f).parent_path());
      dir.Write(f, f);
    }
    fs::create_directory(dir / "folder.rmf");
    fs::create_directory(dir / "outside");
    dir.Write("outside/keep.rmf", "keep");
    ::symlink((dir / "outside").c_str(), (dir / "link").c_str());
  }
  TTempDir dir;
};

// Masks are split at ';' and used in order. Each mask's matches are sorted and appended, so a file
// matching two masks is listed twice. Matching ignores case, while dot names, .git and the
// folder.rmf directory are left out. With the fourth flag set the entries are full paths, the
// fifth searches sub-folders and the sixth drops the extension.
TEST_F(FolderTree, FindFilesListsMaskByMaskSkippingFoldersAndDotNames) {
  Strings list;
  EXPECT_TRUE(FindFiles(dir.Path(), "*.rmf;*.iso;", list, false, false));
  EXPECT_EQ(list, (Strings{"A.RMF", "b.rmf", "c.iso"}));

  list.clear();
  EXPECT_TRUE(FindFiles(dir.Path(), "*.iso;*.*", list, true, false, true));
  EXPECT_EQ(Names(list, dir.Path()), (Strings{"c", "A", "b", "c", "x"}));  // c matches both masks

  list.clear();
  // keep.rmf is found once through outside and not again through link, so the link is not
  // followed.
  EXPECT_TRUE(FindFiles(dir.Path(), "*.rmf", list, true, true));
  EXPECT_EQ(Names(list, dir.Path()),
            (Strings{"A.RMF", "b.rmf", "outside/keep.rmf", "sub/d.rmf", "sub/deep/f.rmf", "z/g.rmf"}));
}

TEST_F(FolderTree, FindFilesOnAMissingOrBlankFolderLeavesTheList) {
  Strings list{"earlier"};
  // A missing or blank folder returns false and leaves the list as it was.
  EXPECT_FALSE(FindFiles(dir / "missing", "*.*", list, false, false));
  EXPECT_FALSE(FindFiles(" \t", "*.*", list, false, false));
  EXPECT_EQ(list, Strings{"earlier"});
  // The result tells whether the list holds anything afterwards: "earlier" makes it true, though
  // "*.none" added nothing.
  EXPECT_TRUE(FindFiles(dir.Path(), "*.none", list, false, false));  // what it held counts
  Strings empty;
  // With an empty list, false comes back whether the masks match nothing or are blank.
  EXPECT_FALSE(FindFiles(dir.Path(), "*.none; ;", empty, false, false));
  EXPECT_FALSE(FindFiles(dir.Path(), "", empty, false, false));
}

TEST_F(FolderTree, SubFoldersDeepestFirstWithoutDotNamesOrLinks) {
  Strings list;
  // Sub-folders come sorted, without .git and without link. With both flags set, the search goes
  // down and lists full paths, each deeper folder before its parent, as sub/deep before sub.
  EXPECT_TRUE(GetSubFolders(dir.Path(), list, false, false));
  EXPECT_EQ(list, (Strings{"folder.rmf", "outside", "sub", "z"}));
  list.clear();
  EXPECT_TRUE(GetSubFolders(dir.Path(), list, true, true));
  EXPECT_EQ(Names(list, dir.Path()), (Strings{"folder.rmf", "outside", "sub/deep", "sub", "z"}));
  list.clear();
  // A folder that exists but has no sub-folders still returns true.
  EXPECT_TRUE(GetSubFolders(dir / "z", list, true, true));  // only files: still listed
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(GetSubFolders(dir / "missing", list, true, true));
}

TEST_F(FolderTree, DeleteFilesDeletesMatchesInTheFolderAndBelow) {
  // Matching files go in the folder and every real sub-folder, ignoring case. Dot-named files, dot
  // folders and the folder.rmf directory are left alone.
  DeleteFiles(dir.Path(), "*.rmf");
  EXPECT_FALSE(fs::exists(dir / "b.rmf"));
  EXPECT_FALSE(fs::exists(dir / "A.RMF"));
  EXPECT_FALSE(fs::exists(dir / "sub/deep/f.rmf"));
  EXPECT_TRUE(fs::exists(dir / "sub/deep/e.iso"));
  EXPECT_TRUE(fs::exists(dir / ".hidden.rmf"));
  EXPECT_TRUE(fs::exists(dir / ".git/h.rmf"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.rmf"));
  EXPECT_FALSE(fs::exists(dir / "outside/keep.rmf"));  // a real sub-folder
  DeleteFiles(" ", "*.*");                              // nothing for a blank folder
}

TEST(DeleteFiles, NeverFollowsALinkToAFolder) {
  // The link sits inside the folder being cleared and points at another temporary folder, whose
  // file must survive.
  TTempDir dir, other;
  other.Write("keep.rmf", "keep");
  fs::create_directory(dir / "work");
  ::symlink(other.Path().c_str(), (dir / "work/link").c_str());
  dir.Write("work/J1.rmf", "x");
  DeleteFiles(dir / "work", "*.*");
  EXPECT_FALSE(fs::exists(dir / "work/J1.rmf"));
  EXPECT_TRUE(fs::exists(other / "keep.rmf"));
}

TEST(FolderSize, SumsTheMatchingFilesBeyond32Bits) {
  TTempDir dir;
  std::string image = dir / "film.iso";
  int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0644);
  // ftruncate gives a file of 4.7 billion bytes without writing them, so the size passes 32 bits
  // at no disk cost.
  ASSERT_EQ(::ftruncate(fd, 4700000000LL), 0);  // sparse: no real space used
  ::close(fd);
  dir.Write("a.txt", "12345");
  dir.Write("b.TXT", "123");
  fs::create_directories(dir / "sub");
  dir.Write("sub/c.txt", "1234567");
  EXPECT_EQ(FolderSize(image, false), 4700000000LL);
  EXPECT_EQ(FolderSize(dir / "*.txt", false), 8);
  EXPECT_EQ(FolderSize(dir / "*.txt", true), 15);
  EXPECT_EQ(FolderSize(dir / "*", false), 4700000008LL);
  EXPECT_EQ(FolderSize(dir / "missing/*", false), 0);
}

// SaveMergeFile

TEST(SaveMergeFile, WritesNamesThenCopiesPlusOneValueLines) {
  TTempDir dir;
  std::string file = dir / "labelfile.mrg";
  // A comma stays; a quote becomes ” (0x94), so the value keeps its field; Ł has its nearest letter.
  SaveMergeFile(file, {"Titel=Röda rummet", "Kopior=2", "Text=a, \"b\" Ł"}, 1);
  EXPECT_EQ(TTempDir::ReadFile(file),
            "\"Titel\", \"Kopior\", \"Text\"\r\n"
            "\"R\xF6" "da rummet\", \"2\", \"a, \x94" "b\x94 L\"\r\n"
            "\"R\xF6" "da rummet\", \"2\", \"a, \x94" "b\x94 L\"\r\n");
  // An entry without '=' gives an empty name and an empty value, and "B=x=y" is split at the first
  // '=' only. A copy count of 0 gives one value line.
  SaveMergeFile(file, {"A=1", "novalue", "B=x=y"}, 0);
  EXPECT_EQ(TTempDir::ReadFile(file), "\"A\", \"\", \"B\"\r\n\"1\", \"\", \"x=y\"\r\n");
  // No entries and two copies give an empty name line and three empty value lines.
  SaveMergeFile(file, {}, 2);
  EXPECT_EQ(TTempDir::ReadFile(file), "\r\n\r\n\r\n\r\n");
  // a line break inside a value would add lines: it becomes a blank
  SaveMergeFile(file, {"A=line1\r\nline2"}, -3);
  // CR and LF each become a blank, hence the two blanks. A negative count still writes one value
  // line.
  EXPECT_EQ(TTempDir::ReadFile(file), "\"A\"\r\n\"line1  line2\"\r\n");
  EXPECT_THROW(SaveMergeFile(dir / "no/folder/x.mrg", {"A=1"}, 1), platform::EFCreateError);
}

// A reader holding the old merge file keeps it whole: the new one is another file, renamed into
// place, with no temporary file left beside it.
TEST(SaveMergeFile, ReplacesTheFileWholeUnderItsName) {
  TTempDir dir;
  const std::string file = dir / "labelfile.mrg";
  SaveMergeFile(file, {"A=old"}, 0);
  const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The descriptor opened before this save still reads the 12 bytes of the old file, so the new
  // file took the name by rename rather than being written in place. The folder holds one entry
  // afterwards.
  SaveMergeFile(file, {"A=new"}, 0);
  char old[32] = {};
  EXPECT_EQ(::pread(reader, old, sizeof old - 1, 0), 12);
  EXPECT_STREQ(old, "\"A\"\r\n\"old\"\r\n");
  ::close(reader);
  EXPECT_EQ(TTempDir::ReadFile(file), "\"A\"\r\n\"new\"\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(MimeTypes, TheTableHoldsItsRows) {
  const auto& types = MimeTypes();
  // The table must hold exactly 34 entries, of which a few are checked. IIF returns the chosen
  // branch as a Variant.
  EXPECT_EQ(types.size(), 34u);
  EXPECT_EQ(types.at("jpeg").Mime, "image/jpeg");
  EXPECT_EQ(types.at("dotm").FriendlyName, "MS Word Template");
  EXPECT_EQ(types.at("xltm").FriendlyName, "Excel Template Macro");
  EXPECT_EQ(types.at("pot").FriendlyName, "Powerpoint Template");
  EXPECT_EQ(types.at("pdf").Mime, "application/pdf");
  EXPECT_EQ(IIF(true, 1, "b").AsInt64(), 1);
  EXPECT_EQ(IIF(false, 1, "b").AsString(), "b");
}

// TQZWTPathHelper.Files and Combine

TEST_F(FolderTree, FilesMatchesOnePatternRegardlessOfCase) {
  // Files takes one pattern, compared without regard to case, so both spellings give the same
  // list. Unlike FindFiles it lists dot-named files, and with recursion it also searches .git.
  // outside is searched once while link is not followed, and the folder.rmf directory is never
  // listed.
  auto lower = TQZWTPathHelper::Files(dir.Path(), "*.rmf", false);
  auto upper = TQZWTPathHelper::Files(dir.Path(), "*.RMF", false);
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(Names(lower, dir.Path()), (Strings{".hidden.rmf", "A.RMF", "b.rmf"}));
  EXPECT_EQ(Names(TQZWTPathHelper::Files(dir.Path(), "*.rmf", true), dir.Path()),
            (Strings{".git/h.rmf", ".hidden.rmf", "A.RMF", "b.rmf", "outside/keep.rmf", "sub/d.rmf", "sub/deep/f.rmf",
                     "z/g.rmf"}));
  // Bracket sets work and ignore case too: [ab] matches "A.RMF".
  EXPECT_EQ(Names(TQZWTPathHelper::Files(dir.Path(), "[ab].*", false), dir.Path()), (Strings{"A.RMF", "b.rmf"}));
  // ';' is no separator here, so this pattern matches no name.
  EXPECT_TRUE(TQZWTPathHelper::Files(dir.Path(), "*.rmf;*.iso", false).empty());
  EXPECT_EQ(TQZWTPathHelper::Files(dir / "z", "*.*", false).size(), 1u);
}

TEST_F(FolderTree, FilesAsksThePredicate) {
  std::vector<std::string> seen;
  // The predicate gets the folder and every entry whose name matches, dot names included, and
  // decides whether it is kept. Top-level files hold their own name, so Size equals the name's
  // length for each, and only the dot name is turned away.
  auto found = TQZWTPathHelper::Files(dir.Path(), "*.*", false, [&](const std::string& folder, const TDirectoryEntry& e) {
    EXPECT_EQ(folder, dir.Path());
    EXPECT_GT(e.LastWriteTime, 40000.0);
    seen.push_back(e.Name);
    return e.Size == static_cast<std::int64_t>(e.Name.size()) && e.Name[0] != '.';
  });
  EXPECT_EQ(seen, (Strings{".hidden.rmf", "A.RMF", "b.rmf", "c.iso", "x.txt"}));
  EXPECT_EQ(Names(found, dir.Path()), (Strings{"A.RMF", "b.rmf", "c.iso", "x.txt"}));
}

TEST(Files, RaisesForAnEmptyOrMissingFolder) {
  // An empty folder name or one with an embedded NUL is an argument error; a missing folder raises
  // its own exception type.
  EXPECT_THROW(TQZWTPathHelper::Files("", "*.*", false), platform::EArgumentException);
  EXPECT_THROW(TQZWTPathHelper::Files("/no/such/folder", "*.*", false), EDirectoryNotFoundException);
  EXPECT_THROW(TQZWTPathHelper::Files(std::string("/tmp\0x", 6), "*.*", false), platform::EArgumentException);
}

TEST(Combine, JoinsThreePartsByThePathRules) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* result;
  } cases[] = {
      {"/tmp", "work", "job", "/tmp/work/job"},   {"/tmp/", "work/", "job", "/tmp/work/job"},
      {"/tmp", "", "job", "/tmp/job"},            {"/tmp", "work", "", "/tmp/work"},
      {"", "", "", ""},                           {"/tmp", "/abs", "job", "/abs/job"},
      {"/tmp", "work", "/abs", "/abs"},           {"rel", "a", "b", "rel/a/b"},
  };
  // Empty parts are skipped and a trailing separator is not doubled. An absolute part drops
  // everything before it, so ("/tmp", "work", "/abs") gives "/abs".
  for (const auto& c : cases) EXPECT_EQ(Combine(c.a, c.b, c.c), c.result) << c.a << "|" << c.b << "|" << c.c;
  // A NUL inside any part raises.
  EXPECT_THROW(Combine("/tmp", std::string("a\0b", 3), "c"), platform::EArgumentException);
}

// DeleteFile and RenameFile

TEST(DeleteFile, AMissingFileReturnsAtOnce) {
  TTempDir dir;
  TScopedCountingSleeper sleeper;
  // A missing path and a folder both return without error or pause. An existing file goes at the
  // first attempt, also without a pause.
  DeleteFile(dir / "missing", 5, 500);
  DeleteFile(dir.Path(), 5, 500);  // a folder is no file
  EXPECT_TRUE(sleeper.Pauses.empty());
  std::string file = dir.Write("f", "x");
  DeleteFile(file, 5, 500);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(sleeper.Pauses.empty());
}

TEST(DeleteFile, AFileThatStaysRaisesAfterTheLastAttemptAndPause) {
  TTempDir dir;
  fs::create_directory(dir / "locked");
  std::string file = dir.Write("locked/stubborn", "x");
  TUndeletable undeletable(file);
  if (!undeletable.Active()) GTEST_SKIP() << "cannot make a file undeletable here";
  TScopedCountingSleeper sleeper;
  try {
    // Five attempts, each followed by a 500 ms pause, the last included, and then the exception.
    DeleteFile(file, 5, 500);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to delete file.");
  }
  EXPECT_EQ(sleeper.Pauses, (std::vector<std::uint32_t>{500, 500, 500, 500, 500}));
}

TEST(DeleteFile, NoAttemptsAllowedRaisesAtOnceWithoutTouchingTheFile) {
  TTempDir dir;
  std::string file = dir.Write("f", "x");
  TScopedCountingSleeper sleeper;
  // With no attempts allowed, the call raises before touching the file.
  EXPECT_THROW(DeleteFile(file, 0, 500), platform::Exception);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(sleeper.Pauses.empty());
}

TEST(RenameFile, AnExistingTargetRaisesAtOnceAndBothFilesStay) {
  TTempDir dir;
  std::string oldName = dir.Write("C1_1.iso", "disc"), newName = dir.Write("C1.iso", "plain");
  TScopedCountingSleeper sleeper;
  try {
    // The existing target is found before any attempt, so no pause is made and both files keep
    // their content.
    RenameFile(oldName, newName, 3, 500);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "A file with the new name already exists");
  }
  EXPECT_EQ(TTempDir::ReadFile(oldName), "disc");
  EXPECT_EQ(TTempDir::ReadFile(newName), "plain");
  EXPECT_TRUE(sleeper.Pauses.empty());
}

TEST(RenameFile, MovesOrRaisesTheSystemErrorOfTheLastAttempt) {
  TTempDir dir;
  std::string oldName = dir.Write("a.rmf", "rmf");
  TScopedCountingSleeper sleeper;
  // Success at the first attempt makes no pause.
  RenameFile(oldName, dir / "C1-guid.rmf", 5, 500);
  EXPECT_EQ(TTempDir::ReadFile(dir / "C1-guid.rmf"), "rmf");
  EXPECT_FALSE(fs::exists(oldName));
  EXPECT_TRUE(sleeper.Pauses.empty());
  try {
    // A missing source fails every attempt. With 3 given, four pauses of 500 ms are recorded, and
    // the exception carries the error code of the last attempt, ENOENT.
    RenameFile(dir / "missing", dir / "x", 3, 500);
    ADD_FAILURE();
  } catch (const platform::EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
  EXPECT_EQ(sleeper.Pauses, (std::vector<std::uint32_t>{500, 500, 500, 500}));
}

// File times

TEST(GetFileTimes, LocalTimesOrUnchangedValues) {
  TTempDir dir;
  std::string file = dir.Write("f", "x");
  // The last part is milliseconds, as the formatted result below shows.
  platform::SystemTime written = platform::FromLocalParts({2024, 3, 5, 14, 7, 9, 250});
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
  // Splits nanoseconds since the epoch into seconds and remainder. The first entry is the access
  // time and the second the modification time, both set to the same instant.
  struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  TDateTime created = -1, access = -1, write = -1;
  // Times come back as local TDateTime values with milliseconds kept; the creation time is only
  // checked to be positive.
  GetFileTimes(file, created, access, write);
  EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", write), "2024-03-05 14:07:09.250");
  EXPECT_EQ(access, write);
  EXPECT_GT(created, 0);
  TDateTime a = 1, b = 2, c = 3;
  // For a missing file, the three variables keep what they held.
  GetFileTimes(dir / "missing", a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  // User and computer names are only checked to be non-empty.
  EXPECT_FALSE(GetUserName().empty());
  EXPECT_FALSE(GetComputerName().empty());
}
