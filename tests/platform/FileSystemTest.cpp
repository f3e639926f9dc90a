#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/FileBusy.h"
#include "platform/FileContent.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/HostInfo.h"
#include "platform/MoveFile.h"
#include "platform/Trash.h"
#include "support/TempDir.h"

using namespace platform;
using testsupport::TTempDir;

namespace {

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

}  // namespace

TEST(FileSystem, ListingIsSortedAndTellsFoldersFromLinksToThem) {
  TTempDir dir;
  dir.Write("b.txt", "");
  dir.Write("A.txt", "");
  std::filesystem::create_directory(dir / "c");
  ::symlink((dir / "c").c_str(), (dir / "d").c_str());
  ::symlink((dir / "b.txt").c_str(), (dir / "e").c_str());
  std::vector<TDirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.Path(), entries));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Name, "A.txt");
  EXPECT_EQ(entries[1].Name, "b.txt");
  EXPECT_TRUE(entries[2].IsFolder);
  EXPECT_FALSE(entries[3].IsFolder);
  EXPECT_TRUE(entries[3].IsFolderLink);
  EXPECT_FALSE(entries[4].IsFolder || entries[4].IsFolderLink);
  EXPECT_FALSE(ListDirectory(dir / "missing", entries));
}

TEST(FileSystem, AFileBesideAnotherIsFoundRegardlessOfCase) {
  TTempDir dir;
  std::string image = dir.Write("Book Å.ISO", "x");
  EXPECT_EQ(FindFileNoCase(image), image);
  EXPECT_EQ(FindFileNoCase(dir / "book å.iso"), image);
  EXPECT_EQ(FindFileNoCase(dir / "book b.iso"), dir / "book b.iso");
  EXPECT_EQ(FindFileNoCase(dir / "nofolder/x.iso"), dir / "nofolder/x.iso");
}

TEST(FileSystem, FindFileNoCaseTakesWholeNamesOnly) {
  TTempDir dir;
  dir.Write("book.iso\xFF" "old", "stray");
  EXPECT_EQ(FindFileNoCase(dir / "book.iso"), dir / "book.iso");
  dir.Write("Book\xFF.ISO", "image");
  EXPECT_EQ(FindFileNoCase(dir / "BOOK\xFF.iso"), dir / "Book\xFF.ISO");
  EXPECT_EQ(FindFileNoCase(dir / "BOOK\xFE.iso"), dir / "BOOK\xFE.iso");
  dir.Write("BOOK.ISO", "image");
  EXPECT_EQ(FindFileNoCase(dir / "book.iso"), dir / "BOOK.ISO");
}

TEST(FileSystem, PathHelpers) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(ExtractFileDir("/a/b/c.iso"), "/a/b");
  EXPECT_EQ(ExtractFileDir("/c.iso"), "/");
  EXPECT_EQ(ExtractFileDir("c.iso"), ".");
  EXPECT_EQ(ExtractFileName("/a/b/c.iso"), "c.iso");
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c");
}

TEST(FileBusy, AFileIsBusyWhileOpenInThisProcessOrLocked) {
  TTempDir dir;
  std::string path = dir.Write("image.iso", "data");
  struct stat st = StatOf(path);
  EXPECT_FALSE(IsFileOpenAnywhere(st.st_dev, st.st_ino));
  EXPECT_TRUE(CanOpenExclusive(path));
  {
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(IsFileOpenAnywhere(st.st_dev, st.st_ino));
    EXPECT_FALSE(CanOpenExclusive(path));
    ::flock(fd.Get(), LOCK_EX);
    EXPECT_TRUE(IsFileLocked(st.st_dev, st.st_ino));
  }
  EXPECT_FALSE(IsFileLocked(st.st_dev, st.st_ino));
  EXPECT_TRUE(CanOpenExclusive(path));
  EXPECT_FALSE(CanOpenExclusive(dir / "missing"));
  EXPECT_FALSE(CanOpenExclusive(dir.Path()));
}

TEST(MoveFile, NeverReplacesTheTarget) {
  TTempDir dir;
  std::string a = dir.Write("a", "A"), b = dir.Write("b", "B");
  EXPECT_EQ(MoveFileNoReplace(a, b), EEXIST);
  EXPECT_EQ(TTempDir::ReadFile(a), "A");
  EXPECT_EQ(TTempDir::ReadFile(b), "B");
  EXPECT_EQ(MoveFileNoReplace(a, dir / "c"), 0);
  EXPECT_FALSE(PathExists(a));
  EXPECT_EQ(TTempDir::ReadFile(dir / "c"), "A");
  EXPECT_EQ(MoveFileNoReplace(dir / "missing", dir / "d"), ENOENT);
}

TEST(MoveFile, AcrossVolumesTheFileIsCopiedThenTheSourceDeleted) {
  TTempDir dir;
  std::string other = "/dev/shm";
  if (!DirectoryExists(other) || StatOf(other).st_dev == StatOf(dir.Path()).st_dev)
    GTEST_SKIP() << "no second volume here";
  std::string source = dir.Write("book.iso", std::string(3 * 1048576 + 5, 'x'));
  ::chmod(source.c_str(), 0640);
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  std::string target = other + "/varnor-move-test-" + std::to_string(::getpid()) + ".iso";
  ASSERT_EQ(MoveFileNoReplace(source, target), 0);
  EXPECT_FALSE(PathExists(source));
  struct stat st = StatOf(target);
  EXPECT_EQ(st.st_size, 3 * 1048576 + 5);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // back again onto an existing name: refused, both kept, no temporary file left
  std::string back = dir.Write("book.iso", "other");
  EXPECT_EQ(MoveFileNoReplace(target, back), EEXIST);
  EXPECT_EQ(TTempDir::ReadFile(back), "other");
  std::vector<TDirEntry> entries;
  ListDirectory(dir.Path(), entries);
  EXPECT_EQ(entries.size(), 1u);
  ::unlink(target.c_str());
}

TEST(FileCopy, CopiesTheGivenSizeAndTellsAShortSource) {
  TTempDir dir;
  std::string data;
  for (int i = 0; i < 2 * 1048576 + 17; ++i) data += static_cast<char>(i * 7);
  std::string source = dir.Write("s", data);
  TFd in(::open(source.c_str(), O_RDONLY));
  TFd out(::open((dir / "t").c_str(), O_WRONLY | O_CREAT, 0644));
  ::lseek(in.Get(), 100, SEEK_SET);  // the descriptors' offsets play no part
  ASSERT_EQ(CopyFileData(in.Get(), out.Get(), data.size()), 0);
  EXPECT_EQ(TTempDir::ReadFile(dir / "t"), data);
  TFd out2(::open((dir / "u").c_str(), O_WRONLY | O_CREAT, 0644));
  EXPECT_EQ(CopyFileData(in.Get(), out2.Get(), data.size() + 1), ENODATA);
}

TEST(FileContent, SameFileBytesComparesWholeRegularFiles) {
  TTempDir dir;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 13);
  std::string differentAtTheEnd = big;
  differentAtTheEnd.back() ^= 1;
  const std::string a = dir.Write("a", big);
  std::filesystem::create_symlink(a, dir.File("link"));
  struct Case {
    std::string other;
    bool same;
  };
  const std::vector<Case> cases = {{dir.Write("b", big), true},
                                   {dir.Write("c", differentAtTheEnd), false},
                                   {dir.Write("d", big.substr(1)), false},
                                   {dir.File("link"), false},  // a link is never taken for the file
                                   {dir.File("missing"), false},
                                   {dir.File("."), false}};
  for (const auto& c : cases) EXPECT_EQ(SameFileBytes(a, c.other), c.same) << c.other;
}

TEST(Trash, AFileMovesToTheHomeTrashWithItsInfo) {
  TTempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  std::filesystem::create_directory(dir / "data");
  std::string file = dir.Write("old image.iso", "old");
  ASSERT_TRUE(MoveToTrash(file));
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(TTempDir::ReadFile(dir / "data/Trash/files/old image.iso"), "old");
  std::string info = TTempDir::ReadFile(dir / "data/Trash/info/old image.iso.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + dir.Path().string() + "/old%20image.iso\nDeletionDate="), std::string::npos);
  // a second file of the same name gets a name of its own
  dir.Write("old image.iso", "newer");
  ASSERT_TRUE(MoveToTrash(file));
  EXPECT_EQ(TTempDir::ReadFile(dir / "data/Trash/files/old image.iso.2"), "newer");
  EXPECT_FALSE(MoveToTrash(dir / "missing"));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(FileTimes, ReadsTheThreeTimes) {
  TTempDir dir;
  std::string file = dir.Write("f", "x");
  struct timespec times[2] = {{1600000000, 250000000}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  TFileTimes t;
  ASSERT_TRUE(GetFileTimesUtc(file, t));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t.LastAccess.time_since_epoch()).count(),
            1600000000250);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(t.LastWrite), 1500000000);
  EXPECT_GT(t.Created.time_since_epoch().count(), 0);
  TFileTimes untouched{};
  EXPECT_FALSE(GetFileTimesUtc(dir / "missing", untouched));
  EXPECT_EQ(untouched.LastWrite.time_since_epoch().count(), 0);
}

TEST(HostInfo, NamesAreTexts) {
  std::string computer = ComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  EXPECT_EQ(computer.find('.'), std::string::npos);
  for (char c : computer) EXPECT_FALSE(c >= 'a' && c <= 'z');
  EXPECT_FALSE(UserName().empty());
}

TEST(FileSystem, SafeFileNamePartIsOneVisibleNamePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"C12345", "C12345"}, {"../x", "_._x"}, {".hidden", "_hidden"}, {".", "_"},      {"..", "_"},
      {"a/b\\c", "a_b_c"},  {"x\ty", "x_y"},  {"a:b*?", "a_b__"},      {"", ""},        {"Räven.", "Räven."},
  };
  for (const auto& [text, part] : cases) EXPECT_EQ(SafeFileNamePart(text), part) << text;
}
