// The built VarnorService under faults: a book that cannot be filed, metadata that cannot be
// read, files that are no plain images, stops and kills at any moment. Whatever happens, a book
// is either filed or still in the books folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "BookRoadFixture.h"
#include "PublisherRoadFixture.h"
#include "platform/IniFile.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using testsupport::kLibraryType;
using testsupport::ReadFileBytes;
using testsupport::RmfText;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

namespace {

class BookSafety : public testsupport::TBookRoadFixture {
protected:
  // The log written since `offset` (the log file is appended to by every start of a day).
  std::string LogSince(std::size_t offset) const {
    const std::string all = Log();
    return all.size() > offset ? all.substr(offset) : "";
  }
  static int Occurrences(const std::string& text, const std::string& fragment) {
    int n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
  }
  // The files of the books folder whose names begin with `prefix`.
  std::vector<std::string> FilesOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& f : BookFiles())
      if (f.rfind(prefix, 0) == 0) out.push_back(f);
    return out;
  }
  std::vector<std::string> LibraryFiles() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Folder("library"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The job name of the book whose filing failed, once the producer that reported it has ended;
  // empty when no such error came.
  std::string NotFiledJob(const std::string& id) const {
    const std::regex error("\\(job (" + id + "-[0-9a-f-]{36})\\), producer Library1: the book was not filed in the library: ");
    std::string job;
    WaitUntil([&] {
      const std::string log = Log();
      std::smatch m;
      if (std::regex_search(log, m, error)) job = m[1];
      return !job.empty();
    }, std::chrono::seconds(120));
    if (!job.empty() && !WaitUntil([&] { return LogHas("-Exit method DoDestroyThread of class TLocalLibraryThread"); }))
      return "";
    return job;
  }
  // The book's image ("image of <id>") is in the library at most once and, when not there, still in
  // the books folder; whether it was filed.
  bool ExpectImageKept(const std::string& id) const {
    int copies = 0;
    for (const auto& f : LibraryFiles())
      if (f.rfind(id + "-", 0) == 0) {
        ++copies;
        EXPECT_EQ(ReadFileBytes(fs::path(Folder("library")) / f), "image of " + id);
      }
    bool inBooks = false;
    for (const auto& f : FilesOf(id))
      inBooks |= f.size() > 4 && f.substr(f.size() - 4) == ".iso" &&
                 ReadFileBytes(Dir.Path() / "books" / f) == "image of " + id;
    EXPECT_LE(copies, 1) << id;
    EXPECT_TRUE(copies == 1 || inBooks) << id << "\n" << Log();
    return copies == 1;
  }
  // The workers named in a lock file.
  static std::vector<std::string> Workers(const std::string& lock) {
    return platform::TIniFile(lock).ReadSection("Workers");
  }
  // Starts the service again (`mark`: the log's size before) and waits until it is up and every
  // book of `ids` not in `held` has left the books folder; false when that does not come.
  bool StartUntilFreeBooksFiled(const std::vector<std::string>& ids, const std::set<std::string>& held,
                                std::chrono::seconds bound, std::size_t& mark) {
    mark = Log().size();
    Service.Start();
    return WaitUntil([&] {
      // Up first (the source made, held books named), so the stop after it meets a running service.
      if (LogSince(mark).find("Skapar source") == std::string::npos) return false;
      for (const auto& id : ids)
        if (!held.count(id) && !FilesOf(id).empty()) return false;
      return true;
    }, bound);
  }
};

}  // namespace

// The database file is not a database: the book stays held with an Error naming it, and once the
// fault is gone and its lock file removed, it is filed.
TEST_F(BookSafety, GarbageDatabaseKeepsTheBookHeldUntilTheFaultIsGone) {
  WriteFileBytes(Dir.Path() / "db/varnor.sqlite", std::string(8192, 'g'));
  Start(Library1());
  Place("C1", RmfText("C1"));
  const std::string job = NotFiledJob("C1");
  ASSERT_FALSE(job.empty()) << Log();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
  EXPECT_EQ(Workers(Folder("books") + "/" + job + ".processing"), std::vector<std::string>{"Library1"});

  fs::remove(Dir.Path() / "db/varnor.sqlite");
  fs::remove(Dir.Path() / "books" / (job + ".processing"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty(); }, std::chrono::seconds(60))) << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C1'"), 1);
  const auto library = LibraryFiles();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(ReadFileBytes(fs::path(Folder("library")) / library[0]), "ISO image bytes");
  Stop();
}

// The library cannot be written (its path is a file, which holds also for a service run as root).
TEST_F(BookSafety, UnwritableLibraryKeepsTheBookHeldUntilTheFaultIsGone) {
  fs::remove_all(Dir.Path() / "library");
  WriteFileBytes(Dir.Path() / "library", "not a folder");
  Start(Library1());
  Place("C2", RmfText("C2"));
  const std::string job = NotFiledJob("C2");
  ASSERT_FALSE(job.empty()) << Log();
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));

  fs::remove(Dir.Path() / "library");
  fs::create_directories(Dir.Path() / "library");
  fs::remove(Dir.Path() / "books" / (job + ".processing"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && !LibraryFiles().empty(); }, std::chrono::seconds(60)))
      << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C2'"), 1);
  Stop();
}

// Files that are no plain image or RMF file, and RMF files without their metadata section, are
// skipped once each with a line naming them; a normal book beside them is filed.
TEST_F(BookSafety, SpecialFilesAndUnreadableMetadataAreSkippedBesideANormalBook) {
  ASSERT_EQ(::mkfifo((Dir.Path() / "books/Fifo.iso").c_str(), 0644), 0);
  WriteFileBytes(Dir.Path() / "books/Fifo.rmf", RmfText("C11"));
  WriteFileBytes(Dir.Path() / "secret", "any file on the machine");
  fs::create_symlink(Dir.Path() / "secret", Dir.Path() / "books/Link.iso");
  WriteFileBytes(Dir.Path() / "books/Link.rmf", RmfText("C12"));
  fs::create_directories(Dir.Path() / "books/Folder.iso");
  WriteFileBytes(Dir.Path() / "books/Folder.rmf", RmfText("C13"));
  Place("Garbage", std::string("\x00\xFF\xFE garbage \x81\x01", 13));
  Place("Empty", "");
  Start(Library1());
  Place("C10", RmfText("C10"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Clearing complete job ") && FilesOf("C10").empty(); })) << Log();
  // One cycle more, so a repeated line would show.
  const std::size_t mark = Log().size();
  Place("C14", RmfText("C14"));
  ASSERT_TRUE(WaitUntil([&] {
    return LogSince(mark).find("Clearing complete job ") != std::string::npos && FilesOf("C14").empty();
  })) << Log();

  EXPECT_EQ(Scalar("SELECT count(*) FROM books"), 2);
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "secret"), "any file on the machine");
  EXPECT_EQ(BookFiles(), (std::vector<std::string>{"Empty.iso", "Empty.rmf", "Fifo.iso", "Fifo.rmf", "Folder.iso",
                                                   "Folder.rmf", "Garbage.iso", "Garbage.rmf", "Link.iso",
                                                   "Link.rmf"}));
  const std::string log = Log();
  for (const char* name : {"Fifo.iso", "Link.iso", "Folder.iso"})
    EXPECT_EQ(Occurrences(log, "Skipping " + Folder("books") + "/" + name + ": "), 1) << name;
  for (const char* name : {"Garbage.rmf", "Empty.rmf"})
    EXPECT_EQ(Occurrences(log, "RMF file " + Folder("books") + "/" + name + " refused: "), 1) << name;
  Stop();
}

// The only producer's type changed to the wrong letter case while the service runs (a start
// would refuse it): the book stays held.
TEST_F(BookSafety, BookWithoutAnyCreatedProducerStaysHeld) {
  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Skapar source"); })) << Log();
  WriteConfig(R"("Library1": {"Type": "{70d29bc5-2eef-4f15-a9c0-81a794ed1143}", "Active": true})");
  Place("C3", RmfText("C3"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("No producer could be created for the book;"); })) << Log();
  // A later book is taken in a later cycle, after a clean-up that must leave the first one.
  Place("C4", RmfText("C4"));
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(Log(), "No producer could be created for the book;") == 2; }))
      << Log();
  const auto files = FilesOf("C3-");
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    if (f.size() > 11 && f.substr(f.size() - 11) == ".processing") {
      EXPECT_EQ(Workers(Folder("books") + "/" + f), std::vector<std::string>{"Source1"});
    }
  }
  Stop();
}

// A stop at each step of a pickup, then a restart: every book is filed or still in the books
// folder, never lost.
TEST_F(BookSafety, StopAtEachStepOfAPickupLosesNoBook) {
  const std::vector<std::string> ids = {"C20", "C21", "C22", "C23", "C24", "C25", "C26", "C27"};
  for (const auto& id : ids) Place(id, RmfText(id));
  for (const auto& id : ids) WriteFileBytes(Dir.Path() / "books" / (id + ".iso"), "image of " + id);
  const std::vector<std::string> steps = {"+Enter method doAddFileToProduction",
                                          "+Enter method CreateProducers",
                                          "Producter Id",
                                          "Add lock entry: TLocalLibraryThread",
                                          "+Enter method Add of class TManagerThread",
                                          "Adding book to library"};
  bool first = true;
  for (const auto& step : steps) {
    const std::size_t mark = Log().size();
    if (first) Start(Library1()); else Service.Start();
    const bool reached = WaitUntil([&] { return LogSince(mark).find(step) != std::string::npos; });
    int held = -1;
    if (reached && first) {
      // The image of the book being taken is held open, and let go just after the signal.
      std::smatch m;
      const std::string since = LogSince(mark);
      if (std::regex_search(since, m, std::regex(R"(\+Enter method doAddFileToProduction (\S+)\.rmf)")))
        held = ::open((m[1].str() + ".iso").c_str(), O_RDONLY | O_CLOEXEC);
    }
    Service.Signal(SIGTERM);
    if (held >= 0) {
      WaitUntil([&] { return LogSince(mark).find("Stoppar Varnor Managerthread") != std::string::npos; });
      ::close(held);
    }
    EXPECT_EQ(Service.WaitForExit(std::chrono::seconds(60)), 0) << step;
    first = false;
  }
  // The last start takes up what each stop cut short: every book ends in the library, once.
  std::size_t lastMark = 0;
  ASSERT_TRUE(StartUntilFreeBooksFiled(ids, {}, std::chrono::seconds(60), lastMark)) << Log();
  Stop();
  for (const auto& id : ids) EXPECT_TRUE(ExpectImageKept(id)) << id;
  EXPECT_TRUE(BookFiles().empty());
}

// The service killed at random moments while it takes 30 books to the library and a publisher,
// and started again each time: after the last start every book is filed once and produced once
// with no operator action, nothing of ours is left in the books, work or library folders, and the
// database stays sound.
TEST_F(BookSafety, KillsAtRandomMomentsLoseNoBookAndDoNothingTwice) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back("C" + std::to_string(3000 + i));
  for (const auto& id : ids) {
    WriteFileBytes(Dir.Path() / "books" / (id + ".iso"), "image of " + id);
    WriteFileBytes(Dir.Path() / "books" / (id + ".rmf"), RmfText(id));
  }
  const std::string jobs = Folder("work") + "/NP1";
  fs::create_directories(jobs);
  // A publisher that answers every job the moment it appears, counting the jobs it takes.
  testsupport::TInstantPublisher publisher(jobs, publishermock::NetPublisherJobs(),
                                           [](const std::string&, const std::string&) { return std::string(); });
  ASSERT_TRUE(publisher.Watching());
  const std::string producers = Library1() + R"(, "NP1": {"Type": "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}",
                                                        "Active": true, "Work Folder": ")" + jobs + R"("})";
  // The moments are random but fixed by the seed, so a failure can be run again as it was.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> moment(0, 1200);
  bool first = true;
  for (int kill = 0; kill < 50; ++kill) {
    if (first) Start(producers); else Service.Start();
    first = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    Service.Signal(SIGKILL);
    ASSERT_EQ(Service.WaitForExit(std::chrono::seconds(30)), 128 + SIGKILL);
  }

  std::size_t mark = 0;
  ASSERT_TRUE(StartUntilFreeBooksFiled(ids, {}, std::chrono::seconds(120), mark)) << LogSince(mark);
  Stop();
  EXPECT_TRUE(BookFiles().empty());
  for (const auto& id : ids) {
    EXPECT_TRUE(ExpectImageKept(id)) << id;
    EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = '" + id + "'"), 1) << id;
    EXPECT_EQ(Scalar("SELECT count(*) FROM productions WHERE id = '" + id + "'"), 1) << id;
  }
  // One job per book, each taken once by the publisher.
  const auto takes = publisher.Takes();
  EXPECT_EQ(takes.size(), ids.size());
  for (const auto& [job, count] : takes) EXPECT_EQ(count, 1) << job;
  EXPECT_EQ(Occurrences(Log(), "Job failed"), 0) << Log();
  const std::regex ours(R"(\..+\.([0-9A-Fa-f]{8}|[0-9a-z]{10})\.tmp)");
  for (const std::string& folder : {Folder("books"), Folder("library"), jobs})
    for (auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(std::regex_match(e.path().filename().string(), ours)) << e.path();
  EXPECT_TRUE(fs::is_empty(jobs));
  EXPECT_EQ(LibraryFiles().size(), ids.size());
  EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");
}
