/*
 * Exercises the platform file helpers against real files in a temporary folder: listing,
 * case-insensitive lookup (one-off, listed and watched folders), path strings, busy and lock
 * checks, moves that never replace a target, data copies, whole-file reads and comparisons, the
 * home trash, file times, host names and file name parts. Each test builds its own TTempDir, so no
 * test sees another's files. The cross-volume tests use /dev/shm only when it lies on another
 * device than the temporary folder, and skip otherwise. StatOf gives the device and inode numbers
 * that the busy and volume checks compare.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Encoding.h"
#include "platform/Exception.h"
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

// A failed stat leaves the zeroed struct, so a missing path reads as device 0 and inode 0 rather
// than raising an error.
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
  // Five entries: the files b.txt and A.txt, the folder c, the link d to that folder and the link
  // e to a file.
  ASSERT_EQ(entries.size(), 5u);
  // "A.txt" comes before "b.txt" both by byte value and when case is ignored.
  EXPECT_EQ(entries[0].Name, "A.txt");
  EXPECT_EQ(entries[1].Name, "b.txt");
  // Index 2 is the real folder c. Index 3 is the link d, which counts as a folder link and not as
  // a folder. Index 4 is the file link e, which is neither.
  EXPECT_TRUE(entries[2].IsFolder);
  EXPECT_FALSE(entries[3].IsFolder);
  EXPECT_TRUE(entries[3].IsFolderLink);
  EXPECT_FALSE(entries[4].IsFolder || entries[4].IsFolderLink);
  // A missing folder makes the listing fail rather than come back empty.
  EXPECT_FALSE(ListDirectory(dir / "missing", entries));
}

TEST(FileSystem, AFileBesideAnotherIsFoundRegardlessOfCase) {
  TTempDir dir;
  std::string image = dir.Write("Book Å.ISO", "x");
  EXPECT_EQ(FindFileNoCase(image), image);
  // Another case of both the ASCII letters and Å resolves to the name as stored.
  EXPECT_EQ(FindFileNoCase(dir / "book å.iso"), image);
  // With no match, or with a folder that does not exist, the asked path comes back unchanged.
  EXPECT_EQ(FindFileNoCase(dir / "book b.iso"), dir / "book b.iso");
  EXPECT_EQ(FindFileNoCase(dir / "nofolder/x.iso"), dir / "nofolder/x.iso");
}

TEST(FileSystem, FindFileNoCaseTakesWholeNamesOnly) {
  TTempDir dir;
  // A file whose name only begins with "book.iso" must not be taken for it.
  dir.Write("book.iso\xFF" "old", "stray");
  EXPECT_EQ(FindFileNoCase(dir / "book.iso"), dir / "book.iso");
  dir.Write("Book\xFF.ISO", "image");
  EXPECT_EQ(FindFileNoCase(dir / "BOOK\xFF.iso"), dir / "Book\xFF.ISO");
  // One byte differs from the stored name, so nothing matches and the path comes back as asked.
  EXPECT_EQ(FindFileNoCase(dir / "BOOK\xFE.iso"), dir / "BOOK\xFE.iso");
  dir.Write("BOOK.ISO", "image");
  // Once a whole name matches in another case, it is taken over the stray file that only begins
  // alike.
  EXPECT_EQ(FindFileNoCase(dir / "book.iso"), dir / "BOOK.ISO");
}

// A folder listed once answers as FindFileNoCase would, also for letters whose other case lies
// outside ASCII, and follows what went away since and what it is told came in.
TEST(FileSystem, AListedFolderFindsNamesRegardlessOfCase) {
  TTempDir dir;
  for (const char* name : {"Book Å.ISO", "k\xE2\x84\xAA.rmf" /* "kK" with the Kelvin sign */, "Gl\xC3\xB6gg.iso",
                           "Book\xFF.ISO", "Sagor.iso", "Other.iso"})
    dir.Write(name, "x");
  // The folder is listed here, once; later lookups answer from that listing.
  TNoCaseFolder folder(dir.Path().string());
  const struct {
    const char* Asked;
    const char* Found;  // "" for none
  } cases[] = {
      {"book å.iso", "Book Å.ISO"},     {"BOOK Å.ISO", "Book Å.ISO"},
      {"KK.RMF", "k\xE2\x84\xAA.rmf"}, {"\xC5\xBF" "AGOR.iso", "Sagor.iso"} /* the long s */,
      {"GLÖGG.ISO", "Gl\xC3\xB6gg.iso"}, {"BOOK\xFF.iso", "Book\xFF.ISO"},
      {"BOOK\xFE.iso", ""},              {"Book A.iso", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    // Find gives an empty string for no match, while FindFileNoCase gives back the asked path, so
    // each case checks both forms.
    EXPECT_EQ(folder.Find(c.Asked), *c.Found ? dir / c.Found : "");
    EXPECT_EQ(FindFileNoCase(dir / c.Asked), dir / (*c.Found ? c.Found : c.Asked));
  }

  // A removed file stops being found without any call, but a new file is found only after Add
  // names it.
  std::filesystem::remove(dir / "Other.iso");
  EXPECT_EQ(folder.Find("other.iso"), "");
  dir.Write("New.iso", "x");
  EXPECT_EQ(folder.Find("New.iso"), "");  // not listed
  folder.Add("New.iso");
  EXPECT_EQ(folder.Find("new.iso"), dir / "New.iso");
}

// A watched folder follows names that others put in, rename and remove, without listing again,
// and a folder that goes away and comes back.
TEST(FileSystem, AWatchedFolderFollowsWhatComesAndGoes) {
  TTempDir dir;
  const std::string books = dir / "books";
  std::filesystem::create_directories(books);
  TTempDir::WriteFile(books + "/Old.rmf", "x");
  // Unlike TNoCaseFolder, this one takes in changes made by others, so Names() is asked again
  // before each lookup.
  TWatchedNoCaseFolder folder(books);
  EXPECT_EQ(folder.Names().Find("old.RMF"), books + "/Old.rmf");
  TTempDir::WriteFile(books + "/New.iso", "x");
  // A rename inside the folder drops the old name and adds the new one. A rename in from elsewhere
  // only adds its target.
  std::filesystem::rename(books + "/Old.rmf", books + "/C1-job.rmf");
  TTempDir::WriteFile(dir / "elsewhere.iso", "x");
  std::filesystem::rename(dir / "elsewhere.iso", books + "/Moved.ISO");
  EXPECT_EQ(folder.Names().Find("new.iso"), books + "/New.iso");
  EXPECT_EQ(folder.Names().Find("c1-JOB.rmf"), books + "/C1-job.rmf");
  EXPECT_EQ(folder.Names().Find("moved.iso"), books + "/Moved.ISO");
  EXPECT_EQ(folder.Names().Find("old.rmf"), "");
  // Removed and written again many times: the room of the names removed is given back.
  for (int i = 0; i < 20000; ++i) {
    TTempDir::WriteFile(books + "/Passing through with a long name.iso", "x");
    std::filesystem::remove(books + "/Passing through with a long name.iso");
    // Names() is called every thousandth round, so the folder follows the churn while it happens
    // and not only at the end.
    if (i % 1000 == 0) (void)folder.Names();
  }
  // After 20000 add-and-remove rounds of one name, the bytes held for removed names must stay
  // under 2 MiB.
  EXPECT_LT(folder.Names().RemovedBytes(), 2u * 1048576);
  EXPECT_EQ(folder.Names().Find("passing through with a long name.iso"), "");

  // Removing the whole folder empties the names. Creating it again at the same path is followed,
  // both for a file written at once and for one written later.
  std::filesystem::remove_all(books);
  EXPECT_EQ(folder.Names().Find("new.iso"), "");
  std::filesystem::create_directories(books);
  TTempDir::WriteFile(books + "/Again.iso", "x");
  EXPECT_EQ(folder.Names().Find("AGAIN.iso"), books + "/Again.iso");
  TTempDir::WriteFile(books + "/Later.iso", "x");
  EXPECT_EQ(folder.Names().Find("later.iso"), books + "/Later.iso");
}

TEST(FileSystem, PathHelpers) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  // An empty folder part yields the name alone, with no leading slash.
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(ExtractFileDir("/a/b/c.iso"), "/a/b");
  // A file at the root keeps "/" as its folder, and a bare name gets ".".
  EXPECT_EQ(ExtractFileDir("/c.iso"), "/");
  EXPECT_EQ(ExtractFileDir("c.iso"), ".");
  EXPECT_EQ(ExtractFileName("/a/b/c.iso"), "c.iso");
  // Dot segments are resolved and the trailing slash is dropped.
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c");
}

TEST(FileBusy, AFileIsBusyWhileOpenInThisProcessOrLocked) {
  TTempDir dir;
  std::string path = dir.Write("image.iso", "data");
  struct stat st = StatOf(path);
  // Device and inode identify the file whatever path it is reached by.
  EXPECT_FALSE(IsFileOpenAnywhere(st.st_dev, st.st_ino));
  EXPECT_TRUE(CanOpenExclusive(path));
  {
    // Any descriptor open in this process, even a read-only one, makes the file busy and blocks an
    // exclusive open.
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(IsFileOpenAnywhere(st.st_dev, st.st_ino));
    EXPECT_FALSE(CanOpenExclusive(path));
    ::flock(fd.Get(), LOCK_EX);
    EXPECT_TRUE(IsFileLocked(st.st_dev, st.st_ino));
  }
  // TFd closes its descriptor when the block ends, which releases the flock, so the lock and the
  // busy state both clear.
  EXPECT_FALSE(IsFileLocked(st.st_dev, st.st_ino));
  EXPECT_TRUE(CanOpenExclusive(path));
  // A missing path and a folder both fail the exclusive open.
  EXPECT_FALSE(CanOpenExclusive(dir / "missing"));
  EXPECT_FALSE(CanOpenExclusive(dir.Path()));
}

TEST(MoveFile, NeverReplacesTheTarget) {
  TTempDir dir;
  std::string a = dir.Write("a", "A"), b = dir.Write("b", "B");
  // MoveFileNoReplace returns an errno value, 0 on success. An existing target gives EEXIST and
  // leaves both files untouched.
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
  // /dev/shm counts as the other volume only when its device differs from the temporary folder's.
  std::string other = "/dev/shm";
  if (!DirectoryExists(other) || StatOf(other).st_dev == StatOf(dir.Path()).st_dev)
    GTEST_SKIP() << "no second volume here";
  // The size is 3 MiB plus 5 bytes, so the copy does not end on a MiB boundary.
  std::string source = dir.Write("book.iso", std::string(3 * 1048576 + 5, 'x'));
  ::chmod(source.c_str(), 0640);
  // Access time is 1000000000 s and write time is 1200000000 s plus 500 ns. The move must keep the
  // mode and the write time.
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
  // A single entry means only back remains, with no temporary file left by the refused move.
  ListDirectory(dir.Path(), entries);
  EXPECT_EQ(entries.size(), 1u);
  ::unlink(target.c_str());
}

// A name up to the file system's limit crosses volumes: its temporary name is shortened to fit
// and is still known as ours by the final name's extension.
TEST(MoveFile, NamesUpToTheLimitCrossVolumes) {
  TTempDir dir;
  // A folder of its own under /dev/shm, named by process id. TRemove deletes it when the scope
  // ends, even after a failed ASSERT.
  const std::string other = "/dev/shm/varnor-move-test-" + std::to_string(::getpid());
  if (!DirectoryExists("/dev/shm") || StatOf("/dev/shm").st_dev == StatOf(dir.Path()).st_dev)
    GTEST_SKIP() << "no second volume here";
  std::filesystem::create_directories(other);
  struct TRemove {
    std::string Path;
    ~TRemove() { std::filesystem::remove_all(Path); }
  } remove{other};
  const std::string a3 = "\xC3\xA5\xC3\xA4\xC3\xB6";  // "åäö": two bytes each, so cuts meet a character
  // Full names of 241, 242, 250 and 255 bytes end in ".iso". One 255-byte name ends in six
  // two-byte characters before ".iso", and one 255-byte name has no extension.
  const std::string names[] = {std::string(237, 'b') + ".iso", std::string(238, 'b') + ".iso",
                               std::string(246, 'b') + ".iso", std::string(251, 'b') + ".iso",
                               std::string(239, 'b') + a3 + a3 + ".iso", std::string(255, 'n')};
  for (const auto& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    ASSERT_LE(name.size(), 255u);
    // The extension runs from the last dot. A name without a dot has none.
    const std::string extension = name.rfind('.') == std::string::npos ? "" : name.substr(name.rfind('.'));
    const std::string source = dir.Write(name, std::string(1048576 + 3, 'x'));
    TMoveOptions options;
    std::string seen;
    // The callback receives the temporary path, and its file name is kept for the checks below.
    options.OnCopied = [&](std::uint64_t, const std::string& temporary) { seen = ExtractFileName(temporary); };
    ASSERT_EQ(MoveFileNoReplace(source, other + "/" + name, options), 0);
    EXPECT_TRUE(FileExists(other + "/" + name));
    EXPECT_FALSE(PathExists(source));
    EXPECT_LE(seen.size(), 255u);
    EXPECT_TRUE(IsTemporaryFileName(seen, extension)) << seen;
    EXPECT_TRUE(IsValidUtf8(seen)) << seen;
    // The temporary name is expected to begin with the dotted name and a dot only where the name
    // plus 14 bytes fits in 255: 241 + 14 = 255 holds for the first name only.
    if (name.size() + 14 <= 255) {
      EXPECT_EQ(seen.substr(0, name.size() + 2), "." + name + ".");
    }
  }
}

// On one file system the kernel copies in place; between two it copies page by page.
TEST(FileCopy, CopiesTheGivenSizeAndTellsAShortSource) {
  TTempDir dir;
  std::string data;
  // Each byte is i * 7 cut to a char, which repeats only every 256 bytes, so a misplaced page
  // shows up.
  for (int i = 0; i < 2 * 1048576 + 17; ++i) data += static_cast<char>(i * 7);
  std::string source = dir.Write("s", data);
  std::vector<std::string> targets{dir.Path().string()};
  char shm[] = "/dev/shm/varnor-copy-test-XXXXXX";
  // The second target is added only when /dev/shm lies on another device and mkdtemp succeeds.
  if (DirectoryExists("/dev/shm") && StatOf("/dev/shm").st_dev != StatOf(dir.Path()).st_dev && ::mkdtemp(shm))
    targets.push_back(shm);
  for (const auto& folder : targets) {
    SCOPED_TRACE(folder);
    TFd in(::open(source.c_str(), O_RDONLY));
    TFd out(::open((folder + "/t").c_str(), O_WRONLY | O_CREAT, 0644));
    ::lseek(in.Get(), 100, SEEK_SET);  // the source's offset plays no part
    std::uint64_t reported = 0;
    // The last progress value reported must equal the full size.
    ASSERT_EQ(CopyFileData(in.Get(), out.Get(), data.size(), [&](std::uint64_t copied) { reported = copied; }), 0);
    EXPECT_EQ(TTempDir::ReadFile(folder + "/t"), data);
    EXPECT_EQ(reported, data.size());
    TFd out2(::open((folder + "/u").c_str(), O_WRONLY | O_CREAT, 0644));
    // Asking for one byte more than the source holds gives ENODATA.
    EXPECT_EQ(CopyFileData(in.Get(), out2.Get(), data.size() + 1), ENODATA);
  }
  if (targets.size() > 1) std::filesystem::remove_all(targets[1]);
}

// Only a regular file is read whole: a FIFO (with or without a writer), a device or a folder in
// its place is a file that cannot be read, never an empty one and never a wait.
TEST(FileContent, ReadFileBytesReadsOnlyRegularFiles) {
  TTempDir dir;
  const std::string file = dir.Write("book.rmf", "[MergeMetaData]");
  std::filesystem::create_symlink(file, dir / "link.rmf");
  ASSERT_EQ(::mkfifo((dir / "idle.rmf").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "written.rmf").c_str(), 0644), 0);
  const TFd writer(::open((dir / "written.rmf").c_str(), O_RDWR | O_NONBLOCK));  // holds a writer's end
  ASSERT_TRUE(writer);
  EXPECT_EQ(ReadFileBytes(file), "[MergeMetaData]");
  EXPECT_EQ(ReadFileBytes(dir / "link.rmf"), "[MergeMetaData]");
  // A missing file gives nullopt rather than an exception, while the refused cases below throw.
  EXPECT_EQ(ReadFileBytes(dir / "missing.rmf"), std::nullopt);
  const struct {
    std::string Path;
    int Code;
    const char* Reason;
  } refused[] = {{dir / "idle.rmf", kNotRegularFile, "Not a regular file"},
                 {dir / "written.rmf", kNotRegularFile, "Not a regular file"},
                 {"/dev/null", kNotRegularFile, "Not a regular file"},
                 {dir.Path().string(), EISDIR, "Is a directory"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Path);
    try {
      ReadFileBytes(c.Path);
      ADD_FAILURE() << "read";
    } catch (const EFOpenError& e) {
      // FIFOs and the null device carry kNotRegularFile, and a folder carries EISDIR. The message
      // names the path and then the reason.
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.Path + "\". " + c.Reason);
    }
  }
}

TEST(FileContent, SameContentComparesEveryByteOfRegularFiles) {
  TTempDir dir;
  const std::string bytes(2 * 1048576 + 9, 'b');
  std::string other = bytes;
  // Only the last byte differs, past the 2 MiB mark, so a comparison that stopped early would call
  // the files the same.
  other.back() = 'c';
  const std::string a = dir.Write("a", bytes);
  dir.Write("secret", bytes);
  // A link to an identical file still compares unequal, like a missing path or a folder.
  std::filesystem::create_symlink(dir / "secret", dir / "link");
  const struct {
    std::string B;
    bool Same;
  } cases[] = {{dir.Write("same", bytes), true},
               {dir.Write("last byte differs", other), false},
               {dir.Write("shorter", bytes.substr(1)), false},
               {dir / "missing", false},
               {dir / "link", false},
               {dir.Path().string(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.B);
    EXPECT_EQ(SameFileContent(a, c.B), c.Same);
    // Each pair is checked in both orders.
    EXPECT_EQ(SameFileContent(c.B, a), c.Same);
  }
}

TEST(Trash, AFileMovesToTheHomeTrashWithItsInfo) {
  TTempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // XDG_DATA_HOME, set just above, points the home trash into the temporary folder.
  std::filesystem::create_directory(dir / "data");
  std::string file = dir.Write("old image.iso", "old");
  ASSERT_TRUE(MoveToTrash(file));
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(TTempDir::ReadFile(dir / "data/Trash/files/old image.iso"), "old");
  std::string info = TTempDir::ReadFile(dir / "data/Trash/info/old image.iso.trashinfo");
  // The info file records the original path with the space written as %20, followed by a deletion
  // date.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + dir.Path().string() + "/old%20image.iso\nDeletionDate="), std::string::npos);
  // a second file of the same name gets a name of its own
  dir.Write("old image.iso", "newer");
  ASSERT_TRUE(MoveToTrash(file));
  // The second file of the same name is stored with the suffix ".2".
  EXPECT_EQ(TTempDir::ReadFile(dir / "data/Trash/files/old image.iso.2"), "newer");
  EXPECT_FALSE(MoveToTrash(dir / "missing"));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(FileTimes, ReadsTheThreeTimes) {
  TTempDir dir;
  std::string file = dir.Write("f", "x");
  // Access time is 1600000000.25 s, and write time is 1500000000 s.
  struct timespec times[2] = {{1600000000, 250000000}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  TFileTimes t;
  ASSERT_TRUE(GetFileTimesUtc(file, t));
  // The access time keeps its milliseconds: 1600000000 s and 250000000 ns give 1600000000250 ms.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t.LastAccess.time_since_epoch()).count(),
            1600000000250);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(t.LastWrite), 1500000000);
  // For the creation time, only that it is set is checked.
  EXPECT_GT(t.Created.time_since_epoch().count(), 0);
  TFileTimes untouched{};
  // On failure the out value is left as it was.
  EXPECT_FALSE(GetFileTimesUtc(dir / "missing", untouched));
  EXPECT_EQ(untouched.LastWrite.time_since_epoch().count(), 0);
}

TEST(HostInfo, NamesAreTexts) {
  std::string computer = ComputerName();
  EXPECT_FALSE(computer.empty());
  // The computer name has at most 15 characters, no dot and no lowercase ASCII letter.
  EXPECT_LE(computer.size(), 15u);
  EXPECT_EQ(computer.find('.'), std::string::npos);
  for (char c : computer) EXPECT_FALSE(c >= 'a' && c <= 'z');
  EXPECT_FALSE(UserName().empty());
}

TEST(FileSystem, SafeFileNamePartIsOneVisibleNamePart) {
  // Separators, leading dots, tabs and the characters ":*?" become underscores. A lone "." or ".."
  // becomes one underscore, and a trailing dot is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"C12345", "C12345"}, {"../x", "_._x"}, {".hidden", "_hidden"}, {".", "_"},      {"..", "_"},
      {"a/b\\c", "a_b_c"},  {"x\ty", "x_y"},  {"a:b*?", "a_b__"},      {"", ""},        {"Räven.", "Räven."},
      {"a\u0081b\u009F", "a_b_"}, {"\u00A0\u00C5", "\u00A0\u00C5"},  // C1 controls, not the letters after them
  };
  for (const auto& [text, part] : cases) EXPECT_EQ(SafeFileNamePart(text), part) << text;
}
