// Held books through the built VarnorService: what an operator's or another user's files in the
// books folder can and cannot make the service do, and a pickup whose image goes away.
#include <gtest/gtest.h>

#include <filesystem>

#include "BookRoadFixture.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RmfText;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;
using HeldBookRoad = testsupport::TBookRoadFixture;

namespace {

const std::string kJob = "C1-00000000-0000-4000-8000-000000000001";

}  // namespace

// A retry file whose pickup record names a book outside the books folder moves, files and deletes
// nothing there: the book is held with one Error.
TEST_F(HeldBookRoad, RetryRecordNamingAnOutsideBookLeavesItsFolderUntouched) {
  fs::create_directories(Dir.Path() / "victim");
  for (const char* f : {"one.iso", "two.iso", "two.rmf"}) WriteFileBytes(Dir.Path() / "victim" / f, f);
  WriteFileBytes(Dir.Path() / "books" / (kJob + ".retry"),
                 "[Workers]\r\nSource1=2024-01-31 14:05:09\r\n[State]\r\nSource1=failed: the image was gone\r\n"
                 "[Pickup]\r\nBook=../victim/two\r\nJob=" + kJob + "\r\n");
  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return LogHas("its lock file's pickup record names \"../victim/two\""); })) << Log();
  Stop();
  for (const char* f : {"one.iso", "two.iso", "two.rmf"}) EXPECT_EQ(ReadFileBytes(Dir.Path() / "victim" / f), f);
  EXPECT_EQ(FilesIn(Dir.Path() / "library"), std::vector<std::string>{});
  EXPECT_EQ(BookFiles(), std::vector<std::string>{kJob + ".processing"});
}

// A held book whose operator made an empty retry file in place of renaming its lock file stays,
// held with one Error, instead of being cleared unproduced.
TEST_F(HeldBookRoad, EmptyRetryFileKeepsTheBook) {
  Start(Library1());
  // No title: the library holds the book.
  Place("Book", "[MergeMetaData]\r\ndc:identifier = C1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job failed: book C1 "); })) << Log();
  std::string lock;
  for (const auto& f : BookFiles())
    if (f.size() > 11 && f.compare(f.size() - 11, 11, ".processing") == 0) lock = f;
  ASSERT_FALSE(lock.empty());
  const std::string job = lock.substr(0, lock.size() - 11);
  WriteFileBytes(Dir.Path() / "books" / (job + ".rmf"), "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
  fs::remove(Dir.Path() / "books" / lock);
  WriteFileBytes(Dir.Path() / "books" / (job + ".retry"), "");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("(job " + job + ") is held: its lock file "); })) << Log();
  // A later book goes its whole road meanwhile, so later clean-ups have seen the held one.
  Place("Later", RmfText("C99"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("is done (job C99-"); })) << Log();
  Stop();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
  EXPECT_FALSE(LogHas("is done (job " + job));
  EXPECT_FALSE(fs::exists(Dir.Path() / "library" / (job + ".iso")));
}

// An image deleted while its book waits out the pickup's pause ends that pickup with one line; the
// road goes on, and a later book is filed.
TEST_F(HeldBookRoad, ImageGoneDuringThePauseHoldsUpNoLaterBook) {
  Start(Library1());
  bool gone = false;
  // The deletion must fall into the pause: the lock file written during it shows the moment.
  for (int attempt = 0; attempt < 20 && !gone; ++attempt) {
    const std::string name = "Book" + std::to_string(attempt);
    Place(name, RmfText("C1" + std::to_string(attempt)));
    const std::string prepared = "." + name + ".processing.";
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const auto& f : FilesIn(Dir.Path() / "books"))
            if (f.rfind(prepared, 0) == 0 || f.rfind("C1" + std::to_string(attempt) + "-", 0) == 0) return true;
          return false;
        },
        std::chrono::seconds(30)));
    fs::remove(Dir.Path() / "books" / (name + ".iso"));
    ASSERT_TRUE(WaitUntil([&] {
      return LogHas("The image " + (Dir.Path() / "books" / (name + ".iso")).string() + " went away") ||
             LogHas("(job C1" + std::to_string(attempt) + "-");
    })) << Log();
    gone = LogHas("The image " + (Dir.Path() / "books" / (name + ".iso")).string() + " went away");
  }
  ASSERT_TRUE(gone) << "no deletion fell into a pause";
  Place("Later", RmfText("C99"));
  EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT count(*) FROM books WHERE id = 'C99'") == 1; })) << Log();
  Stop();
}
