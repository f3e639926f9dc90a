#include "platform/FolderListing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

using namespace platform;
using namespace std::chrono_literals;
using testsupport::TTempDir;

namespace {

class FolderListing : public ::testing::Test {
protected:
  TManualClock Clock;
  TFastSleeper Sleeper{&Clock};
  TScopedClock Scoped{&Clock, &Sleeper};
  TTempDir Dir;
};

// Listings that a folder's times can never vouch for (every pass lists), and ones that they can
// vouch for at once.
constexpr TFolderListings::TTimings kNeverSettled{500ms, 3600000ms, 30000ms};
constexpr TFolderListings::TTimings kAtOnceSettled{500ms, 0ms, 30000ms};

}  // namespace

// The same answers as the one-off lookups, whatever the letters and kinds: exact names, other
// cases of ASCII and other letters, letters whose other case lies outside ASCII, names that only
// begin alike, folders, links to files and dangling links.
TEST_F(FolderListing, AnswersAsTheOneOffLookups) {
  for (const char* name : {"C55-job.DON", "C55-job.err", "\xC5\x81ukasz.INP", "Kelvin.QRJ", "BOOK.ISO", "Book.iso",
                           "a.NWP.part"})
    Dir.Write(name, "");
  std::filesystem::create_directory(Dir / "folder.DON");
  ::symlink((Dir / "C55-job.DON").c_str(), (Dir / "link.DON").c_str());
  ::symlink((Dir / "gone").c_str(), (Dir / "dangling.DON").c_str());
  struct Case {
    const char* lookedUp;
    const char* expected;  // the name found; nullptr: the path as it was
    bool file;
  };
  const Case cases[] = {
      {"C55-job.DON", "C55-job.DON", true},
      {"C55-job.don", "C55-job.DON", true},
      {"C55-JOB.ERR", "C55-job.err", true},
      {"\xC5\x82UKASZ.inp", "\xC5\x81ukasz.INP", true},  // Łukasz as łUKASZ
      {"\xE2\x84\xAA" "elvin.qrj", "Kelvin.QRJ", true},  // the Kelvin sign is a K
      {"book.iso", "BOOK.ISO", true},                    // of two, the first in listing order
      {"a.NWP", nullptr, false},
      {"C55-job.INP", nullptr, false},
      {"FOLDER.don", "folder.DON", false},
      {"link.don", "link.DON", true},
      {"dangling.DON", "dangling.DON", false},
  };
  TFolderListings listings;
  for (const auto& c : cases) {
    const std::string path = Dir / c.lookedUp;
    const std::string expected = c.expected ? Dir / c.expected : path;
    EXPECT_EQ(listings.Find(path), expected) << c.lookedUp;
    EXPECT_EQ(FindFileNoCase(path), expected) << c.lookedUp;
    EXPECT_EQ(listings.FileExists(path), c.file) << c.lookedUp;
    EXPECT_EQ(platform::FileExists(FindFileNoCase(path)), c.file) << c.lookedUp;
  }
  EXPECT_EQ(listings.Find(Dir / "missing/x.DON"), Dir / "missing/x.DON");
  EXPECT_FALSE(listings.FileExists(Dir / "missing/x.DON"));
  EXPECT_EQ(listings.Listings(), 2u);  // one per folder
}

// Many threads looking up names in one folder within one pass share one listing; what appears
// meanwhile, under its own name or in another case, is seen from the next pass on. While the
// folder's time cannot vouch for the listing, each pass lists again.
TEST_F(FolderListing, OneListingPerFolderAndPass) {
  TFolderListings listings(kNeverSettled);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::string path = Dir / ("j" + std::to_string(t) + ".INP");
      for (int i = 0; i < 50; ++i) EXPECT_FALSE(listings.FileExists(path));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(listings.Listings(), 1u);

  Dir.Write("j0.inp", "");
  Dir.Write("j1.INP", "");
  Clock.Advance(499ms);
  EXPECT_FALSE(listings.FileExists(Dir / "j0.INP"));
  EXPECT_FALSE(listings.FileExists(Dir / "j1.INP"));
  Clock.Advance(1ms);
  EXPECT_EQ(listings.Find(Dir / "j0.INP"), Dir / "j0.inp");
  EXPECT_TRUE(listings.FileExists(Dir / "j1.INP"));
  EXPECT_EQ(listings.Listings(), 2u);

  Clock.Advance(500ms);
  listings.FileExists(Dir / "j2.INP");
  EXPECT_EQ(listings.Listings(), 3u);
}

// A folder whose time has settled is not listed again until it changes, or until the recheck is
// due.
TEST_F(FolderListing, UnchangedFolderIsNotListedAgain) {
  TFolderListings listings(kAtOnceSettled);
  Dir.Write("old.ERR", "");
  for (int pass = 0; pass < 10; ++pass, Clock.Advance(500ms)) {
    EXPECT_FALSE(listings.FileExists(Dir / "j.DON"));
    EXPECT_TRUE(listings.FileExists(Dir / "old.ERR"));
  }
  EXPECT_EQ(listings.Listings(), 1u);

  Dir.Write("J.don", "");
  EXPECT_EQ(listings.Find(Dir / "j.DON"), Dir / "J.don");
  EXPECT_EQ(listings.Listings(), 2u);

  std::filesystem::remove(Dir / "J.don");
  Clock.Advance(500ms);
  EXPECT_FALSE(listings.FileExists(Dir / "j.DON"));
  EXPECT_EQ(listings.Listings(), 3u);

  Clock.Advance(29500ms);
  listings.FileExists(Dir / "j.ERR");
  EXPECT_EQ(listings.Listings(), 3u);
  Clock.Advance(500ms);
  listings.FileExists(Dir / "j.ERR");
  EXPECT_EQ(listings.Listings(), 4u);
}

// A clock that goes back (a new manual clock) starts a new pass rather than trusting an old listing.
TEST_F(FolderListing, ClockGoingBackStartsANewPass) {
  TFolderListings listings(kNeverSettled);
  EXPECT_FALSE(listings.FileExists(Dir / "j.DON"));
  Dir.Write("J.don", "");
  Clock.Advance(-1000ms);
  EXPECT_TRUE(listings.FileExists(Dir / "j.DON"));
}
