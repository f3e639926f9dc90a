// Held books through the built VarnorService: what an operator's or another user's files in the
// books folder can and cannot make the service do, and a pickup whose image goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "BookRoadFixture.h"
#include "platform/Encoding.h"
#include "support/Immutable.h"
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

namespace {

// The job names of the books held in the folder, by their lock files.
std::vector<std::string> HeldJobs(const std::vector<std::string>& files) {
  std::vector<std::string> jobs;
  for (const auto& f : files)
    if (f.size() > 11 && f.compare(f.size() - 11, 11, ".processing") == 0) jobs.push_back(f.substr(0, f.size() - 11));
  return jobs;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// A retry file whose pickup record names another held book's job, or another held book as its own
// book: the other book stays exactly as it is (not filed, though its retry would file it now), and
// the retried one is held with one Error naming the record.
TEST_F(HeldBookRoad, ARecordNamingAnotherBookHoldsOnlyItsOwn) {
  Start(Library1());
  // Two books without a title: the library holds each.
  Place("Other", "[MergeMetaData]\r\ndc:identifier = C1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job failed: book C1 "); })) << Log();
  Place("Own", "[MergeMetaData]\r\ndc:identifier = C2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job failed: book C2 "); })) << Log();
  const std::vector<std::string> jobs = HeldJobs(BookFiles());
  ASSERT_EQ(jobs.size(), 2u);
  const std::string other = jobs[0], own = jobs[1];  // C1-..., C2-...
  const fs::path books = Dir.Path() / "books";
  WriteFileBytes(books / (other + ".rmf"), RmfText("C1"));
  std::map<std::string, std::string> otherFiles;
  for (const char* extension : {".iso", ".rmf", ".processing"})
    otherFiles[other + extension] = ReadFileBytes(books / (other + extension));

  const auto record = [](const std::string& book, const std::string& job) {
    return "[Workers]\r\nSource1=2024-01-31 14:05:09\r\n[State]\r\nSource1=failed: the image was gone\r\n"
           "[Pickup]\r\nBook=" + book + "\r\nJob=" + job + "\r\n";
  };
  // This book's record names the other's job.
  fs::remove(books / (own + ".processing"));
  WriteFileBytes(books / (own + ".retry"), record(own, other));
  const std::string ownHeld = "(job " + own + "), source Source1: its lock file's pickup record (Book=" + own;
  ASSERT_TRUE(WaitUntil([&] { return LogHas(ownHeld); })) << Log();
  // A new job's record names the other book as its own.
  const std::string added = "C3-00000000-0000-4000-8000-000000000003";
  WriteFileBytes(books / (added + ".retry"), record(other, added));
  const std::string addedHeld = "(job " + added + "), source Source1: its lock file's pickup record (Book=" + other;
  ASSERT_TRUE(WaitUntil([&] { return LogHas(addedHeld); })) << Log();
  // A later book goes its whole road meanwhile, so later cycles have passed over the held ones.
  Place("Later", RmfText("C99"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("is done (job C99-"); })) << Log();
  Stop();

  for (const auto& [name, bytes] : otherFiles) EXPECT_EQ(ReadFileBytes(books / name), bytes) << name;
  for (const auto& f : FilesIn(Dir.Path() / "library")) EXPECT_EQ(f.rfind("C99-", 0), 0u) << f;
  EXPECT_EQ(Occurrences(Log(), ownHeld), 1u);
  EXPECT_EQ(Occurrences(Log(), addedHeld), 1u);
  EXPECT_TRUE(fs::exists(books / (own + ".processing")));
  EXPECT_TRUE(fs::exists(books / "Own.rmf") || fs::exists(books / (own + ".rmf")));
}

// A book whose name is not UTF-8, held in its pickup because its image could not be renamed, is
// retried once the image can be, and filed.
TEST_F(HeldBookRoad, ABookNamedOutsideUtf8HeldInItsPickupIsRetriedAndFiled) {
  const std::string name = "Bok\xE4";
  const fs::path books = Dir.Path() / "books";
  Place(name, RmfText("C1"));
  std::optional<testsupport::TWriteProtected> image(std::in_place, (books / (name + ".iso")).string());
  if (!image->Active()) GTEST_SKIP() << "no immutable files here";
  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Job failed: book C1 "); })) << Log();
  ASSERT_TRUE(fs::exists(books / (name + ".processing")));
  image.reset();
  fs::rename(books / (name + ".processing"), books / (name + ".retry"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("is done (job C1-"); })) << Log();
  Stop();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C1'"), 1);
  EXPECT_EQ(BookFiles(), std::vector<std::string>{});
  EXPECT_EQ(Occurrences(Log(), "Job failed: "), 1u);
  EXPECT_EQ(Occurrences(Log(), "pickup record does not name this lock file"), 0u);
  // The log names the book as its pickup record does, so the file stays UTF-8.
  EXPECT_TRUE(platform::IsValidUtf8(Log()));
  EXPECT_NE(Log().find("Bok\\xE4"), std::string::npos);
}

namespace {

// A held book's lock file: the source's failed entry and the pickup record's lines.
std::string HeldRecord(const std::string& recordLines) {
  return "[Workers]\r\nSource1=2024-01-31 14:05:09\r\n[State]\r\nSource1=failed: the image was gone\r\n[Pickup]\r\n" +
         recordLines;
}

const std::string kOtherJob = "C2-00000000-0000-4000-8000-000000000002";

class HeldBookRecords : public HeldBookRoad {
protected:
  // The files of a folder, by name, with their bytes.
  static std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& name : FilesIn(folder)) files[name] = ReadFileBytes(folder / name);
    return files;
  }

  // Starts the service over the books folder as it is, waits for the Error that holds the book of
  // `lockFile` (named as it will be once held) and for a later book's whole road, and stops: every
  // other file of the books folder and of the library is as it was, and neither book is filed.
  void RunUntilHeld(const std::string& lockFile, const std::string& error) {
    const fs::path books = Dir.Path() / "books";
    std::map<std::string, std::string> before = Contents(books);
    before.erase(lockFile);
    before.erase(fs::path(lockFile).replace_extension(".retry").string());
    const std::map<std::string, std::string> library = Contents(Dir.Path() / "library");
    Start(Library1());
    ASSERT_TRUE(WaitUntil([&] { return LogHas(error); })) << Log();
    Place("Later", RmfText("C99"));
    ASSERT_TRUE(WaitUntil([&] { return LogHas("is done (job C99-"); })) << Log();
    Stop();
    std::map<std::string, std::string> after = Contents(books);
    EXPECT_TRUE(after.count(lockFile)) << lockFile;
    after.erase(lockFile);
    for (auto it = after.begin(); it != after.end();) it = it->first.rfind("C99-", 0) == 0 ? after.erase(it) : ++it;
    EXPECT_EQ(after, before);
    std::map<std::string, std::string> filed = Contents(Dir.Path() / "library");
    for (auto it = filed.begin(); it != filed.end();) it = it->first.rfind("C99-", 0) == 0 ? filed.erase(it) : ++it;
    EXPECT_EQ(filed, library);
    EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id <> 'C99'"), 0);
    EXPECT_EQ(Occurrences(Log(), "Job failed: book "), 1u) << Log();
    const std::string held = ReadFileBytes(books / lockFile);
    EXPECT_NE(held.find("Source1=failed: "), std::string::npos) << held;
  }
};

// X held in the middle of its pickup (its image and lock file under X's job, its RMF file still
// X.rmf), beside H's image under H's job and H.rmf; returns the books folder.
fs::path PlaceXHeldInItsPickupBesideH(const fs::path& books) {
  WriteFileBytes(books / (kJob + ".iso"), "X's image");
  WriteFileBytes(books / "X.rmf", RmfText("C1"));
  WriteFileBytes(books / (kJob + ".processing"), HeldRecord("Book=X\r\nJob=" + kJob + "\r\n"));
  WriteFileBytes(books / (kOtherJob + ".iso"), "H's image");
  WriteFileBytes(books / "H.rmf", RmfText("C2"));
  return books;
}

}  // namespace

// A retry file whose pickup record's job name holds a NUL byte: every path made of it would end at
// the NUL. The book is held with one Error naming the record; its image and RMF file stay.
TEST_F(HeldBookRecords, ANulInARetryRecordsJobHoldsTheBook) {
  const fs::path books = Dir.Path() / "books";
  Place("Bok", RmfText("C1"));
  WriteFileBytes(books / "Other.rmf", "[DDP]\r\ncopies = 1\r\n");  // refused, waits as it is
  WriteFileBytes(books / "Bok.retry",
                 HeldRecord("Book=Bok\r\nJob=Nowhere\\x00-" + kJob.substr(3) + "\r\nEscaped=1\r\n"));
  RunUntilHeld("Bok.processing", "which is no plain file name in its folder");
}

// Another held book's record edited to name the book X, whose pickup was held in its middle (its
// image and lock file under X's job, its RMF file still X.rmf): at a retry and at a start, the
// edited book is held with one Error naming both records, and neither book's files move.
TEST_F(HeldBookRecords, ARecordNamingABookAnotherRecordClaimsHoldsItAtARetry) {
  const fs::path books = PlaceXHeldInItsPickupBesideH(Dir.Path() / "books");
  WriteFileBytes(books / (kOtherJob + ".retry"), HeldRecord("Book=X\r\nJob=" + kOtherJob + "\r\n"));
  RunUntilHeld(kOtherJob + ".processing",
               "names a book or job that the pickup record of " + (books / (kJob + ".processing")).string() + " claims");
}

TEST_F(HeldBookRecords, ARecordNamingABookAnotherRecordClaimsHoldsItAtAStart) {
  const fs::path books = PlaceXHeldInItsPickupBesideH(Dir.Path() / "books");
  // H's pickup cut short after its image and lock file took the job's name.
  WriteFileBytes(books / (kOtherJob + ".processing"),
                 "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n[Pickup]\r\nBook=X\r\nJob=" + kOtherJob + "\r\n");
  RunUntilHeld(kOtherJob + ".processing",
               "names a book or job that the pickup record of " + (books / (kJob + ".processing")).string() + " claims");
}

// A pickup cut before its renames whose image is gone, beside a waiting book whose name differs in
// letter case only (not taken yet: its RMF file waits to be mended): the start holds the cut
// pickup and takes none of the other book's files.
TEST_F(HeldBookRecords, ACutPickupTakesNoFileOfABookNamedAlikeButForLetterCase) {
  const fs::path books = Dir.Path() / "books";
  WriteFileBytes(books / "Bok.rmf", RmfText("C1"));
  WriteFileBytes(books / "Bok.processing",
                 "[Workers]\r\nLibrary1=2024-01-31 14:05:09\r\n[Pickup]\r\nBook=Bok\r\nJob=" + kJob + "\r\n");
  WriteFileBytes(books / "BOK.iso", "BOK's image");
  WriteFileBytes(books / "BOK.rmf", "[DDP]\r\ncopies = 1\r\n");
  RunUntilHeld("Bok.processing", "Job failed: book C1 ");
}
