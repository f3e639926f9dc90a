// The books-folder source run step by step in the test's own thread: the hand-over of one book,
// its job names, the clean-up of finished jobs, and what it does at start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "ServiceFixture.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "qzw_helpers/CountingSleeper.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

class TTestSource : public TZIZAvuzeSourceThread {
public:
  using TZIZAvuzeSourceThread::TZIZAvuzeSourceThread;
  using TZIZAvuzeSourceThread::Check;
  using TZIZAvuzeSourceThread::Cleanup;
  using TZIZAvuzeSourceThread::doAddFileToProduction;
};

class Source : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    Books = Dir.File("books");
    fs::create_directories(Books);
    platform::SetClock(&Clock);
    platform::SetSleeper(&Sleeper);
  }
  void TearDown() override {
    platform::SetSleeper(nullptr);
    platform::SetClock(nullptr);
    TServiceFixture::TearDown();
  }
  std::shared_ptr<TTestSource> Make(const std::string& more = "") {
    WriteConfig(Config(R"("Sources": {"Source1": {"Active": true}})" + (more.empty() ? "" : ", " + more)));
    return TVarnorThread::Create<TTestSource>(nullptr, "Source1");
  }
  std::string Place(const std::string& name, const std::string& identifier) {
    Dir.Write("books/" + name + ".iso", "image of " + name);
    return Dir.Write("books/" + name + ".rmf", "[MergeMetaData]\r\ndc:identifier = " + identifier + "\r\n");
  }
  std::vector<std::string> BookFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Books)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Count(TScopedCapture& cap, const std::string& prefix) {
    int n = 0;
    for (const auto& l : cap.Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  std::string Books;
  // Pauses move the clock on by their whole length, so waits measured on it pass at once.
  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock};
};

}  // namespace

TEST_F(Source, StopBeforeTheLockFileLeavesTheBookUntouched) {
  auto source = Make();
  Place("Book", "C1");
  source->Terminate();
  source->doAddFileToProduction(Dir.File("books/Book.rmf"));
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"Book.iso", "Book.rmf"}));
}

TEST_F(Source, LongIdentifiersAreCutOnACharacterBoundary) {
  auto source = Make();
  // One to three bytes per character (Windows-1252 holds none of four), so the cut meets every
  // kind of boundary.
  const std::string letters[] = {"C", "\xC3\xA5", "\xE2\x82\xAC"};
  for (std::size_t length : {1u, 100u, 300u, 1000u}) {
    for (const auto& letter : letters) {
      std::string identifier;
      for (std::size_t i = 0; i < length; ++i) identifier += letter;
      const std::string part = TZIZAvuzeSourceThread::JobNamePart(identifier);
      EXPECT_LE(part.size(), 100u);
      EXPECT_EQ(identifier.rfind(part, 0), 0u);
      EXPECT_TRUE(platform::IsValidUtf8(part)) << length;
      if (identifier.size() <= 100) {
        EXPECT_EQ(part, identifier);
      }

      // The book takes its job names, and each job name leaves room for the longest names made
      // from it (a lock file's temporary name).
      const std::string rmf = Place("Book", identifier);
      source->doAddFileToProduction(rmf);
      std::vector<std::string> files = BookFiles();
      ASSERT_EQ(files.size(), 3u) << length;
      for (const auto& f : files) {
        EXPECT_EQ(f.rfind(part + "-", 0), 0u) << f;
        EXPECT_LT(f.size() + 17, 200u) << f;
        fs::remove(Dir.File("books/" + f));
      }
    }
  }
}

TEST(JobNamePart, KeepsOnlyWhatWindows1252Carries) {
  // The job name reaches publishers in Windows-1252: a letter it lacks becomes its nearest letter,
  // any other character "_", so the name in a job file is the name of the file.
  const std::pair<const char*, const char*> cases[] = {
      {"C\u0141" "7", "CL7"},                 {"br\u00E4nnare-\u03A9", "br\u00E4nnare-_"},
      {"Ra\u0308ven", "R\u00E4ven"},         {"C \U0001D11E \u6F22", "C _ _"},
      {"C\"\u03A9\"/x", "C____x"},           {"\u2024\u2024", "__"},
      {"..", "_"},                           {"\u20AC 1", "\u20AC 1"},
  };
  for (const auto& [identifier, part] : cases) EXPECT_EQ(TZIZAvuzeSourceThread::JobNamePart(identifier), part) << identifier;
}

// A writer that opens the image again for each part, after placing the RMF file first: the
// image is free between its parts, yet the book is taken only once the last part is written.
TEST_F(Source, AnImageWrittenInPartsIsTakenOnlyWhole) {
  auto source = Make();
  Dir.Write("books/Book.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\n");
  const std::string image = Dir.File("books/Book.iso");
  std::string whole;
  auto writePart = [&] {
    const std::string part(65536, static_cast<char>('a' + whole.size() / 65536));
    std::ofstream(image, std::ios::app | std::ios::binary) << part;
    whole += part;
  };
  writePart();
  constexpr std::size_t kParts = 8;
  TCountingSleeper sleeper;  // one part at every pause of the source, until the last
  sleeper.Clock = &Clock;
  sleeper.OnSleep = [&](int) {
    if (whole.size() < kParts * 65536) writePart();
  };
  platform::SetSleeper(&sleeper);
  source->Check();
  const auto files = BookFiles();
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  const std::string jobImage = Dir.File("books/" + files[0]);
  ASSERT_EQ(files[0].substr(files[0].size() - 4), ".iso");
  EXPECT_EQ(whole.size(), kParts * 65536);
  EXPECT_TRUE(testsupport::ReadFileBytes(jobImage) == whole);
}

TEST_F(Source, CleanupFindsALockFilesNeighboursRegardlessOfCase) {
  auto source = Make();
  Dir.Write("books/C1-job.processing", "[Workers]\r\n");
  Dir.Write("books/C1-job.RMF", "rmf");
  Dir.Write("books/C1-job.Iso", "image");
  // An old lock file whose RMF file is there in other letters is no orphan.
  const std::string held = Dir.Write("books/C2-job.processing", "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
  Dir.Write("books/C2-job.Rmf", "rmf");
  const auto twoHoursBack = std::chrono::system_clock::now() - std::chrono::hours(2);
  const timespec when{std::chrono::system_clock::to_time_t(twoHoursBack), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), times, 0), 0);
  // A FIFO in place of a lock file neither blocks the clean-up nor clears its book.
  ASSERT_EQ(::mkfifo(Dir.File("books/C3-job.processing").c_str(), 0644), 0);
  Dir.Write("books/C3-job.rmf", "rmf");
  Dir.Write("books/C3-job.iso", "image");
  source->Cleanup();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"C2-job.Rmf", "C2-job.processing", "C3-job.iso", "C3-job.processing",
                                                   "C3-job.rmf"}));
}

// A held book whose lock file is deleted by hand (to release it) while the clean-up looks at it
// stays in the books folder: a lock file that is gone is no finished job.
TEST_F(Source, LockFileDeletedDuringCleanupNeverClearsItsBook) {
  auto source = Make();
  Dir.Write("books/C1-job.rmf", "rmf");
  Dir.Write("books/C1-job.iso", "image");
  const std::string lock = Dir.File("books/C1-job.processing");
  const std::string next = Dir.File("books/C1-job.next");
  // The lock file comes and goes whole, as the service writes it, over and over.
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    while (!done) {
      testsupport::WriteFileBytes(next, "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n");
      std::error_code ec;
      fs::rename(next, lock, ec);
      fs::remove(lock, ec);
    }
  });
  for (int i = 0; i < 3000 && fs::exists(Dir.File("books/C1-job.rmf")); ++i) source->Cleanup();
  done = true;
  releaser.join();
  EXPECT_TRUE(fs::exists(Dir.File("books/C1-job.rmf")));
  EXPECT_TRUE(fs::exists(Dir.File("books/C1-job.iso")));
}

TEST_F(Source, TakeOverErrorNamesTheBook) {
  auto source = Make();
  const std::string rmf = Place("Book", "C1");
  // A folder where the lock file should go: the take-over fails after the image was found.
  fs::create_directories(Dir.File("books/Book.processing"));
  TScopedCapture cap;
  source->doAddFileToProduction(rmf);
  EXPECT_EQ(Count(cap, "EXCEPTION|Exception Class: "), 1);
  bool named = false;
  for (const auto& l : cap.Lines())
    named |= l.rfind("EXCEPTION|", 0) == 0 && l.find(" - doAddFileToProduction " + rmf + " (") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_TRUE(fs::exists(Dir.File("books/Book.iso")));
}

TEST_F(Source, SpecialFilesAndMetadataWithoutItsSectionAreSkippedOncePerChange) {
  auto source = Make();
  Place("Normal", "C1");
  ASSERT_EQ(::mkfifo(Dir.File("books/Fifo.iso").c_str(), 0644), 0);
  Dir.Write("books/Fifo.rmf", "[MergeMetaData]\r\ndc:identifier = C2\r\n");
  Dir.Write("secret", "not a book");
  fs::create_symlink(Dir.File("secret"), Dir.File("books/Link.iso"));
  Dir.Write("books/Link.rmf", "[MergeMetaData]\r\ndc:identifier = C3\r\n");
  fs::create_directories(Dir.File("books/Folder.iso"));
  Dir.Write("books/Folder.rmf", "[MergeMetaData]\r\ndc:identifier = C4\r\n");
  fs::create_symlink(Dir.File("secret"), Dir.File("books/LinkRmf.rmf"));
  Dir.Write("books/LinkRmf.iso", "image");
  Dir.Write("books/Garbage.iso", "image");
  Dir.Write("books/Garbage.rmf", std::string("\xFF\xFE\x00garbage\x01\x02", 12));
  Dir.Write("books/Empty.iso", "image");
  Dir.Write("books/Empty.rmf", "");
  Dir.Write("books/OtherSection.iso", "image");
  Dir.Write("books/OtherSection.rmf", "[DDP]\r\ncopies = 2\r\n");

  TScopedCapture cap;
  source->Check();
  source->Check();
  // Only the normal book was taken over (no producer: it is cleared by the next clean-up).
  const auto files = BookFiles();
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.rfind("C1-", 0) == 0; }), 3);
  for (const char* name : {"Fifo.iso", "Fifo.rmf", "Link.iso", "Link.rmf", "Folder.iso", "Folder.rmf", "LinkRmf.rmf",
                           "LinkRmf.iso", "Garbage.iso", "Garbage.rmf", "Empty.iso", "Empty.rmf", "OtherSection.iso",
                           "OtherSection.rmf"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(Dir.File(std::string("books/") + name)))) << name;
  for (const char* name : {"Fifo.iso", "Link.iso", "Folder.iso", "LinkRmf.rmf"})
    EXPECT_EQ(Count(cap, std::string("WARNING|Skipping ") + Dir.File(std::string("books/") + name) + ": "), 1) << name;
  for (const char* name : {"Garbage.rmf", "Empty.rmf", "OtherSection.rmf"})
    EXPECT_EQ(Count(cap, std::string("ERROR|RMF file ") + Dir.File(std::string("books/") + name) + " refused: "), 1)
        << name;

  // Once the RMF file changes it is looked at again.
  Dir.Write("books/Empty.rmf", "[MergeMetaData]\r\ndc:identifier = C5\r\n");
  source->Check();
  EXPECT_FALSE(fs::exists(Dir.File("books/Empty.rmf")));
  EXPECT_FALSE(fs::exists(Dir.File("books/Empty.iso")));
}

TEST_F(Source, StartRemovesOurTemporaryFilesAndNamesHeldBooks) {
  fs::create_directories(Dir.File("library"));
  fs::create_directories(Dir.File("work"));
  const std::vector<std::string> ours = {Dir.Write("books/.C1-job.processing.k3j9x0a8qz.tmp", "[Workers]"),
                                         Dir.Write("library/.C1-job.iso.1A2B3C4D.tmp", "part"),
                                         Dir.Write("work/.C1-job.NWP.0123456789.tmp", "job"),
                                         Dir.Write("work/.C1-job.txt.abcdefghij.tmp", "merge")};
  const std::vector<std::string> others = {Dir.Write("books/.Book.rmf.k3j9x0a8qz.tmp", "someone else's"),
                                           Dir.Write("books/notes.tmp", "x"),
                                           Dir.Write("library/.C1-job.iso.XYZ.tmp", "x"),
                                           Dir.Write("library/C2-job.iso", "filed"),
                                           Dir.Write("work/.C1.NWP.ABCDEFGHIJ.tmp", "x")};
  Dir.Write("books/C3-job.rmf", "[MergeMetaData]\r\n");
  const std::string held = Dir.Write("books/C3-job.processing", "[Workers]\r\nlibrary1=2024-01-31 14:05:09\r\n");
  const std::string foreign = Dir.Write("books/C4-job.processing", "[Workers]\r\nSomeoneElse=2024-01-31 14:05:09\r\n");
  const std::string done = Dir.Write("books/C5-job.processing", "[Workers]\r\n");

  TScopedCapture cap;
  Make(R"("Producers": {"Library1": {"Active": true, "Work Folder": ")" + Dir.File("work") + R"("}})");
  for (const auto& f : ours) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(Count(cap, "WARNING|Book held by library1 of an earlier run that no longer runs: " + held), 1);
  EXPECT_EQ(Count(cap, "WARNING|Book held by "), 1);
}
