// The built VarnorLegimusService beside writers that are not done yet, and killed between the two
// moves of a book: the books folder receives each file only whole, and a move cut short is
// completed by the next start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

#include "LegimusServiceFixture.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;
using testsupport::FolderNames;
using testsupport::ReadFileBytes;
using testsupport::TLegimusService;
using testsupport::TTempDir;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;
using TNames = std::vector<std::string>;

namespace {

constexpr const char* kRmf = "[MergeMetaData]\r\ndc:identifier = C1\r\nncc:setInfo = 1 of 1\r\n";

// The opens of one file in a folder, or of the folder itself (a listing).
class TOpens {
public:
  TOpens(const std::string& folder, std::string name)
      : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), FName(std::move(name)) {
    ::inotify_add_watch(FFd.Get(), folder.c_str(), IN_OPEN);
  }
  // Waits until the file (the folder itself when the name is empty) was opened `count` more times
  // from now on.
  bool WaitForMore(int count) {
    Count();
    int seen = 0;
    return WaitUntil([&] { return (seen += Count()) >= count; });
  }

private:
  int Count() {
    int n = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(FFd.Get(), buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        n += event->len ? FName == event->name : FName.empty();
        p += sizeof(inotify_event) + event->len;
      }
    return n;
  }
  platform::TFd FFd;
  std::string FName;
};

// A download folder on this volume or on another one, and a books folder.
class TFolders {
public:
  explicit TFolders(bool acrossVolumes) {
    fs::create_directories(Books);
    if (!acrossVolumes) {
      fs::create_directories(Download);
    } else if (const std::string why = testsupport::NoSecondVolume(Shm, Dir.Path()); why.empty()) {
      Download = Shm.Path().string();
    } else {
      Skip = why;
    }
  }
  TTempDir Dir;
  testsupport::TShmDir Shm;
  std::string Download = Dir / "download";
  std::string Books = Dir / "books";
  std::string Skip;
};

struct TWriterCase {
  const char* Name;
  bool AcrossVolumes;
  bool RMFHeldOpen;  // else the image, written in parts, opened again for each
};

void PrintTo(const TWriterCase& c, std::ostream* out) { *out << c.Name; }

class LegimusWriters : public ::testing::TestWithParam<TWriterCase> {};

// The service's clock stands still: a file settles only when the test moves the clock, which it
// does by less than the settle time between two parts, and by more only after the last part.
TEST_P(LegimusWriters, AFileStillBeingWrittenReachesTheBooksFolderOnlyWhole) {
  const TWriterCase& c = GetParam();
  TFolders folders(c.AcrossVolumes);
  if (!folders.Skip.empty()) GTEST_SKIP() << folders.Skip;
  const std::string clock = folders.Dir / "clock";
  std::int64_t now = 0;
  const auto moveClock = [&](std::int64_t by) { platform::WriteFileReplacing(clock, std::to_string(now += by)); };
  moveClock(0);
  TLegimusService service(folders.Dir.Path() / "app", folders.Download, folders.Books, PROBED_LEGIMUS_SERVICE_PROGRAM);
  service.Program.Environment["VARNOR_TEST_CLOCK_FILE"] = clock;
  service.Program.Environment["VARNOR_TEST_CLOCK_STILL"] = "1";

  const std::string written = c.RMFHeldOpen ? "Book.rmf" : "Book.iso";
  const std::string path = folders.Download + "/" + written;
  std::string whole = c.RMFHeldOpen ? kRmf : "ISO image, part 1";
  WriteFileBytes(folders.Download + "/Book.iso", c.RMFHeldOpen ? "ISO image bytes" : whole);
  platform::TFd held;
  if (c.RMFHeldOpen) {
    held = platform::TFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(held.Get(), whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  } else {
    WriteFileBytes(folders.Download + "/Book.rmf", kRmf);  // placed before the image is whole
  }
  // Each listing of the download folder begins a cycle that looks at the book.
  TOpens looks(folders.Download, "");
  service.Program.Start();

  for (int part = 2; part <= 5; ++part) {
    ASSERT_TRUE(looks.WaitForMore(2)) << service.Output();
    EXPECT_EQ(FolderNames(folders.Books), TNames{});
    const std::string text = "; part " + std::to_string(part) + "\r\n";
    if (held) {
      ASSERT_EQ(::write(held.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    } else {
      std::ofstream(path, std::ios::app | std::ios::binary) << text;
    }
    whole += text;
    moveClock(300);
  }
  held.Close();
  ASSERT_TRUE(looks.WaitForMore(2)) << service.Output();
  EXPECT_EQ(FolderNames(folders.Books), TNames{});
  moveClock(600);
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(folders.Download); })) << service.Output();
  EXPECT_EQ(FolderNames(folders.Books), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_EQ(ReadFileBytes(folders.Books + "/" + written), whole);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_EQ(service.Events(), "");  // waiting for a writer is no warning
}

INSTANTIATE_TEST_SUITE_P(Writers, LegimusWriters,
                         ::testing::Values(TWriterCase{"RMFHeldOpenSameVolume", false, true},
                                           TWriterCase{"RMFHeldOpenAcrossVolumes", true, true},
                                           TWriterCase{"ImageInPartsSameVolume", false, false},
                                           TWriterCase{"ImageInPartsAcrossVolumes", true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct THaltCase {
  const char* Name;
  bool AcrossVolumes;
  const char* HaltAt;  // the step before which the service is killed
  TNames DownloadLeft;
};

void PrintTo(const THaltCase& c, std::ostream* out) { *out << c.Name; }

class LegimusKilled : public ::testing::TestWithParam<THaltCase> {};

TEST_P(LegimusKilled, TheNextStartCompletesTheBook) {
  const THaltCase& c = GetParam();
  TFolders folders(c.AcrossVolumes);
  if (!folders.Skip.empty()) GTEST_SKIP() << folders.Skip;
  std::string image;
  for (int i = 0; i < 3 * 1048576 + 7; ++i) image += static_cast<char>(i * 31 + i / 4096);
  WriteFileBytes(folders.Download + "/Book.iso", image);
  WriteFileBytes(folders.Download + "/Book.rmf", kRmf);
  const std::string halted = folders.Dir / "halted";
  TLegimusService service(folders.Dir.Path() / "app", folders.Download, folders.Books, PROBED_LEGIMUS_SERVICE_PROGRAM);
  service.Program.Environment["VARNOR_TEST_HALT_AT"] = c.HaltAt;
  service.Program.Environment["VARNOR_TEST_HALT_FILE"] = halted;
  service.Program.Start();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(halted); })) << service.Output();
  service.Program.Signal(SIGKILL);
  service.Program.WaitForExit(std::chrono::seconds(30));
  // Cut short: the image in the books folder, the RMF file still in the download folder.
  EXPECT_EQ(FolderNames(folders.Books), TNames{"Book.iso"});
  EXPECT_EQ(FolderNames(folders.Download), c.DownloadLeft);

  service.Program.Environment.erase("VARNOR_TEST_HALT_AT");
  service.Program.Start();
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(folders.Download); })) << service.Output();
  EXPECT_EQ(FolderNames(folders.Books), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_TRUE(ReadFileBytes(folders.Books + "/Book.iso") == image);
  EXPECT_EQ(ReadFileBytes(folders.Books + "/Book.rmf"), kRmf);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_EQ(service.Events(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, LegimusKilled,
    ::testing::Values(THaltCase{"BetweenTheMovesSameVolume", false, "rename:/Book.rmf", {"Book.rmf"}},
                      THaltCase{"BetweenTheMovesAcrossVolumes", true, "rename:/Book.rmf", {"Book.rmf"}},
                      THaltCase{"BeforeTheImageSourceIsDeleted", true, "unlink:/Book.iso", {"Book.iso", "Book.rmf"}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
