// The books held by lock files: a pickup record read at start or at a retry names only its own
// book's files, whatever the book's name holds; the operator's retry releases a producer marked
// "done"; a book whose producers cannot be made, or cannot be taken up again, is held.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <type_traits>

#include "LockFile.h"
#include "BookFiles.h"
#include "SourceFixture.h"
#include "support/Immutable.h"

namespace {

// Writes a lock or retry file as the service would, with the given pickup record: the producer's
// entry of a pickup cut before its renames or, `held`, the source's failed entry of a pickup that
// could not be completed.
void WriteRecord(const std::string& file, const TPickupRecord& pickup, bool held) {
  platform::TIniFile ini;
  ini.SetFileName(file);
  if (held)
    HoldPickupInLockFile(ini, "Source1", "the pickup could not be completed: the image was gone", pickup);
  else
    WriteLockFileEntry(ini, "Library1", "2024-01-31 14:05:09", pickup);
  ini.UpdateFile();
}

}  // namespace

// Every name of a pickup record must be a plain name in the lock file's own folder, one of them
// the lock file's own and the other a job's name; a record that is not holds its book with one
// Error and moves nothing, at start and at a retry alike. Names that are legal here but not on
// Windows roll forward. The lock file is named for the job, so its image has the job's name.
TEST_F(Source, PickupRecordsMoveOnlyFilesBesideTheirLockFile) {
  const std::string job = JobOf("C1", 1);
  const std::string rmf = "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n";
  const std::string victim = Dir.File("victim");
  struct Case {
    std::string Book, Job;
    bool Used;
  };
  const std::vector<Case> cases = {
      {"../victim/two", job, false}, {victim + "/two", job, false},     {"..", job, false},
      {".", job, false},             {"Bok\\mapp", job, true},
      {"Bok", "../victim/two", false}, {"Bok", "Other", false},         {"Boken \"X\"", job, true},
      {"Vad?", job, true},           {".dold", job, true},              {" Bok med blanker ", job, true},
  };
  for (const bool retry : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE((retry ? "retry, book " : "start, book ") + c.Book + ", job " + c.Job);
      fs::remove_all(Books);
      fs::remove_all(victim);
      fs::create_directories(Books);
      fs::create_directories(victim);
      for (const char* f : {"two.iso", "two.rmf", "two.processing"}) Dir.Write(std::string("victim/") + f, f);
      // The book's RMF file where its record places it (the victim's is there already).
      if (c.Book.find('/') == std::string::npos && !fs::exists(Books + "/" + c.Book + ".rmf"))
        testsupport::WriteFileBytes(Books + "/" + c.Book + ".rmf", rmf);
      testsupport::WriteFileBytes(Books + "/" + job + ".iso", "image");
      const std::string lock = Dir.File("books/" + job + (retry ? ".retry" : ".processing"));
      WriteRecord(lock, {c.Book, c.Job}, retry);
      TScopedCapture cap;
      auto source = Make(LibraryProducer());
      source->Cleanup();

      for (const char* f : {"two.iso", "two.rmf", "two.processing"})
        EXPECT_EQ(testsupport::ReadFileBytes(Dir.File(std::string("victim/") + f)), f);
      const TLockFileContent content = ReadLockFile(Dir.File("books/" + job + ".processing"));
      if (c.Used) {
        EXPECT_EQ(BookFiles(), (std::vector<std::string>{job + ".iso", job + ".processing", job + ".rmf"}));
        EXPECT_EQ(content.Workers, std::vector<std::string>{"Library1"});
        EXPECT_EQ(content.Pickup.Book, c.Book);
        EXPECT_EQ(Count(cap, "ERROR|"), 0);
        continue;
      }
      EXPECT_FALSE(fs::exists(Dir.File("books/" + job + ".rmf")));
      // At start only a record that names its lock file and a book's RMF file tells of a pickup
      // cut short; any other is no pickup at all.
      if (!retry && (c.Job != job || !fs::exists(Books + "/" + c.Book + ".rmf"))) continue;
      EXPECT_EQ(content.Workers, std::vector<std::string>{"Source1"});
      EXPECT_EQ(content.FailureCause("Source1").rfind("its lock file's pickup record ", 0), 0u)
          << content.FailureCause("Source1");
      EXPECT_EQ(Count(cap, "ERROR|"), 1);
      EXPECT_EQ(Count(cap, "ERROR|Job failed: book "), 1);
    }
}

// The operator's release of a book whose disc the publisher made: the producer's state set to
// "done" and the lock file renamed to ".retry". The retry makes that producer again with its state
// kept, so it only tidies up; nothing is handed over again.
TEST_F(Source, RetryOfAProducerMarkedDoneKeepsItsState) {
  const std::string job = JobOf("C1", 1);
  // Asked for while the service runs, and while it was stopped.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
    Dir.Write("books/" + job + ".iso", "image");
    const std::string retry = "[Workers]\r\nLibrary1=x\r\n[State]\r\nLibrary1=done\r\n";
    if (stopped) Dir.Write("books/" + job + ".retry", retry);
    TScopedCapture cap;
    auto source = Make(LibraryProducer());
    if (!stopped) Dir.Write("books/" + job + ".retry", retry);
    source->Cleanup();
    EXPECT_EQ(ReadLockFile(Dir.File("books/" + job + ".processing")).State("Library1"), "done");
    EXPECT_EQ(Count(cap, "INFO|Book C1 \"Ett\" (job " + job + ") is retried with Library1"), 1);
    EXPECT_EQ(Count(cap, "INFO|Producter Id"), 1);
    for (const auto& f : BookFiles()) fs::remove(Dir.File("books/" + f));
  }
}

// What keeps a retry waiting (its lock file still there, a folder that refuses the rename back) is
// said once until it changes, however many cycles it waits, and the retry goes on once it can.
TEST_F(Source, ARetryThatWaitsIsSaidOncePerCause) {
  const std::string job = JobOf("C1", 1);
  Dir.Write("books/" + job + ".rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
  Dir.Write("books/" + job + ".iso", "image");
  const std::string held = "[Workers]\r\nLibrary1=x\r\n[State]\r\nLibrary1=failed: the library was full\r\n";
  Dir.Write("books/" + job + ".processing", held);
  Dir.Write("books/" + job + ".retry", held);
  TScopedCapture cap;
  auto source = Make(LibraryProducer());
  for (int cycle = 0; cycle < 3; ++cycle) source->Cleanup();
  EXPECT_EQ(Count(cap, "WARNING|Both "), 1);
  fs::remove(Dir.File("books/" + job + ".processing"));
  {
    testsupport::TWriteProtected folder(Books);
    if (!folder.Active()) GTEST_SKIP() << "no immutable folders here";
    for (int cycle = 0; cycle < 3; ++cycle) source->Cleanup();
    EXPECT_EQ(Count(cap, "WARNING|The retry of "), 1);
  }
  source->Cleanup();
  EXPECT_EQ(Count(cap, "INFO|Book C1 \"Ett\" (job " + job + ") is retried with Library1"), 1);
}

// A retry or a resume that cannot take its book up holds it again, every worker it took up, so the
// operator's next retry finds them; nothing is left waiting without a state.
TEST_F(Source, RetriesAndResumesThatFailHoldTheirBook) {
  const std::string job = JobOf("C1", 1);
  const std::string rmf = "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n";
  const std::string twoLibraries = R"("Producers": {
      "Library1": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                                   Dir.File("work") + R"("},
      "Library2": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                                   Dir.File("work2") + R"("}})";
  const std::string failed = "[Workers]\r\nLibrary1=x\r\nLibrary2=x\r\n[State]\r\nLibrary1=failed: full\r\n"
                             "Library2=failed: full\r\n";
  enum class TCase { RetryOfAFolder, RetryOfALink, ResumeOfAFolder, RetryOfAProducerSwitchedOff };
  for (const TCase c : {TCase::RetryOfAFolder, TCase::RetryOfALink, TCase::ResumeOfAFolder,
                        TCase::RetryOfAProducerSwitchedOff}) {
    SCOPED_TRACE(static_cast<int>(c));
    fs::remove_all(Books);
    fs::create_directories(Books);
    if (c == TCase::RetryOfAFolder || c == TCase::ResumeOfAFolder)
      fs::create_directories(Dir.File("books/" + job + ".rmf"));  // the RMF file's name on a folder
    else
      Dir.Write("books/" + job + ".rmf", rmf);
    if (c == TCase::RetryOfALink) {
      if (!fs::exists(Dir.File("secret"))) Dir.Write("secret", "not a book");
      fs::create_symlink(Dir.File("secret"), Dir.File("books/" + job + ".iso"));
    } else {
      Dir.Write("books/" + job + ".iso", "image");
    }
    if (c == TCase::ResumeOfAFolder) Dir.Write("books/" + job + ".processing", "[Workers]\r\nLibrary1=x\r\nLibrary2=x\r\n");
    TScopedCapture cap;
    auto source = Make(twoLibraries);
    if (c != TCase::ResumeOfAFolder) Dir.Write("books/" + job + ".retry", failed);
    if (c == TCase::RetryOfAProducerSwitchedOff) {
      std::string off = twoLibraries;
      off.replace(off.find("\"Active\": true"), 14, "\"Active\": false");
      WriteConfig(Config(R"("Sources": {"Source1": {"Active": true}}, )" + off));
    }
    source->Cleanup();
    const TLockFileContent lock = ReadLockFile(Dir.File("books/" + job + ".processing"));
    if (c == TCase::RetryOfAProducerSwitchedOff) {
      EXPECT_EQ(lock.FailureCause("Library1"), "the producer is not active in the configuration");
      EXPECT_EQ(lock.State("Library2"), "");  // made again
      EXPECT_EQ(Count(cap, "ERROR|"), 1);
      continue;
    }
    for (const char* worker : {"Library1", "Library2"}) {
      EXPECT_TRUE(lock.Failed(worker)) << worker;
      EXPECT_NE(lock.FailureCause(worker).find("is not a regular file"), std::string::npos) << lock.FailureCause(worker);
    }
    EXPECT_EQ(Count(cap, "ERROR|Job failed: book "), 2);
  }
}

// A pickup record names only its own book. Each case: the lock file's name, the record, the files
// in the folder besides the lock file, and what the check finds ("" when the record is usable).
// A record that is not usable moves nothing when asked to complete its pickup.
// A name is claimed by one record at most: another lock or retry file's record claims its job's
// name, and its book's name while the book's RMF file is not under the job's name yet.
TEST(CheckedPickup, ARecordNamesOnlyItsOwnBook) {
  static_assert(!std::is_default_constructible_v<TCheckedPickup>, "made by its check only");
  const std::string j1 = JobOf("C1", 1), j2 = JobOf("C2", 2);
  const std::string guid = j1.substr(3);
  struct Case {
    const char* Name;
    std::string Lock;
    TPickupRecord Record;
    std::vector<std::string> Files;
    std::string Fault;
    std::map<std::string, TPickupRecord> Others = {};  // other lock or retry files, by their records
  };
  TPickupRecord garbled{"Bok", j1};
  garbled.Garbled = true;
  const std::vector<Case> cases = {
      {"named as the book, nothing renamed", "Bok.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf"}, ""},
      {"named as the book, image renamed", "Bok.processing", {"Bok", j1}, {j1 + ".iso", "Bok.rmf"}, ""},
      {"named for the job, image renamed", j1 + ".processing", {"Bok", j1}, {j1 + ".iso", "Bok.rmf"}, ""},
      {"named for the job, all renamed", j1 + ".processing", {"Bok", j1}, {j1 + ".iso", j1 + ".rmf"}, ""},
      {"the job is another book's", "Bok.processing", {"Bok", j1},
       {"Bok.iso", "Bok.rmf", j1 + ".iso", j1 + ".rmf", j1 + ".processing"}, "names another book's job: "},
      {"the job is another book's, retried", "Bok.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf", j1 + ".RETRY"},
       "names another book's job: "},
      {"an image under both names", "Bok.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf", j1 + ".iso"},
       "names another book's job: "},
      {"the book is another held book", j1 + ".processing", {j2, j1}, {j2 + ".iso", j2 + ".rmf", j2 + ".processing"},
       "names a job whose image "},
      {"the book's name is held by a retry file", j1 + ".processing", {j2, j1}, {j1 + ".iso", j2 + ".retry"},
       "names another book, held by "},
      {"the book's name is a book still waiting", j1 + ".processing", {"Bok", j1}, {j1 + ".iso", "Bok.iso", "Bok.rmf"},
       "names another book: "},
      {"the job is no job's name", "Bok.processing", {"Bok", "Other"}, {"Bok.iso", "Bok.rmf"}, "names no job: "},
      {"the same name twice", j1 + ".processing", {j1, j1}, {j1 + ".iso"}, "names the same file as the book and"},
      {"neither name is the lock file's", "Annan.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf"},
       "does not name this lock file"},
      {"a name with a folder", "Bok.processing", {"../Bok", j1}, {"Bok.iso"}, "which is no plain file name"},
      {"escapes that do not decode", "Bok.processing", garbled, {"Bok.iso", "Bok.rmf"}, "cannot be read"},
      {"the extensions in another letter case", "Bok.processing", {"Bok", j1}, {"Bok.ISO", "Bok.RMF"}, ""},
      {"a NUL in the job's name", "Bok.processing", {"Bok", std::string("Nowhere\0-", 9) + guid},
       {"Bok.iso", "Bok.rmf"}, "which is no plain file name"},
      {"a NUL in the book's name", j1 + ".processing", {std::string("Bok\0", 4), j1}, {j1 + ".iso"},
       "which is no plain file name"},
      {"a GUID in upper case", "Bok.processing", {"Bok", "C1-ABCDEF" + guid.substr(6)}, {"Bok.iso", "Bok.rmf"},
       "names no job: "},
      {"a job's name too long for a file", "Bok.processing", {"Bok", std::string(250, 'C') + "-" + guid},
       {"Bok.iso", "Bok.rmf"}, "too long"},
      {"the book is claimed by a pickup cut short", j1 + ".processing", {"X", j1}, {j1 + ".iso", "X.rmf", j2 + ".iso"},
       "the pickup record of ", {{j2 + ".processing", {"X", j2}}}},
      {"the book is claimed by a retry file", "X.processing", {"X", j1}, {"X.iso", "X.rmf", j2 + ".iso"},
       "the pickup record of ", {{j2 + ".retry", {"X", j2}}}},
      {"a book named alike but for letter case", "X.processing", {"X", j1}, {"X.iso", "X.rmf", j2 + ".iso"}, "",
       {{j2 + ".retry", {"x", j2}}}},
      {"a job named alike but for letter case", "Bok.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf", "Y.rmf"},
       "the pickup record of ", {{"Y.processing", {"Y", "c1" + j1.substr(2)}}}},
      {"the job is claimed as another's book", "Bok.processing", {"Bok", j1}, {"Bok.iso", "Bok.rmf", "Y.rmf"},
       "the pickup record of ", {{"Y.processing", {j1, JobOf("C3", 3)}}}},
      {"a name taken by a job whose pickup is complete", "X.processing", {"X", j1}, {"X.iso", "X.rmf", j2 + ".rmf"}, "",
       {{j2 + ".processing", {"X", j2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TTempDir dir;
    for (const auto& f : c.Files) dir.Write(f, f);
    for (const auto& [file, record] : c.Others) WriteRecord(dir.File(file), record, true);
    dir.Write(c.Lock, "[Workers]\r\nSource1=x\r\n");
    const std::vector<std::string> before = dir.Entries();
    const TCheckedPickup pickup = TCheckedPickup::Check(dir.File(c.Lock), c.Record);
    if (c.Fault.empty()) {
      EXPECT_EQ(pickup.Fault(), "");
      EXPECT_EQ(pickup.Complete(), dir.File(j1 + ".processing"));
      continue;
    }
    EXPECT_NE(pickup.Fault().find(c.Fault), std::string::npos) << pickup.Fault();
    EXPECT_EQ(pickup.Fault().rfind("its lock file's pickup record ", 0), 0u) << pickup.Fault();
    EXPECT_THROW(pickup.Complete(), std::exception);
    EXPECT_EQ(dir.Entries(), before);
  }
  // A pickup cut before its renames whose image is gone, beside a waiting book whose name differs
  // in letter case only: the renames take the record's names exactly, so the other book stays.
  testsupport::TTempDir dir;
  for (const char* f : {"Bok.rmf", "BOK.iso", "BOK.rmf"}) dir.Write(f, f);
  dir.Write("Bok.processing", "[Workers]\r\nSource1=x\r\n");
  const TCheckedPickup pickup = TCheckedPickup::Check(dir.File("Bok.processing"), {"Bok", j1});
  if (pickup.Usable()) {
    EXPECT_THROW(pickup.Complete(), std::exception);
  }
  for (const char* f : {"BOK.iso", "BOK.rmf"}) EXPECT_EQ(testsupport::ReadFileBytes(dir.File(f)), f);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Bok.rmf")), "Bok.rmf");
}

namespace {

int Lines(TScopedCapture& cap, const std::string& prefix) {
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

// The held books' source, seen from THeldBooks alone: it notes what it is asked to do.
struct TNotingSource : IHeldBooksSource {
  std::string Id = "Source1";
  std::vector<std::string> Active{"Library1"};
  std::vector<std::string> Made, Left;  // lock files producers were made for, or left

  const std::string& HeldBooksSourceId() const override { return Id; }
  const std::vector<std::string>& ActiveProducers() const override { return Active; }
  bool IsOurSource(const std::string& worker) const override { return worker == Id; }
  bool IsOurProducer(const std::string& worker) const override { return worker == "Library1"; }
  TCreatedProducers MakeJobProducers(const qzw::TValueListClass& params, const std::vector<std::string>*) override {
    Made.push_back(params.GetValueAsString("LockFileName"));
    return {};
  }
  void StartJobProducers(const TCreatedProducers&) override {}
  void LeaveLockFile(const std::string& lockFile, const std::string&) override { Left.push_back(lockFile); }
};

}  // namespace

// A record that names another book's job, or another book as its own, at start (a pickup cut
// short) and at the operator's retry: the other book's files stay exactly as they are, nothing is
// made or left for any book, and this book is held with one Error naming the record.
TEST(HeldBooks, ARecordNamingAnotherBookHoldsOnlyItsOwn) {
  const std::string other = JobOf("C1", 1), own = JobOf("C2", 2);
  const std::string rmf = "[MergeMetaData]\r\ndc:identifier = C2\r\ndc:title = Ett\r\n";
  const std::string otherLock = "[Workers]\r\nLibrary1=x\r\n[State]\r\nLibrary1=failed: no title\r\n";
  struct Case {
    const char* Name;
    TPickupRecord Record;
  };
  for (const bool retry : {false, true})
    for (const Case& c : {Case{"another book's job", {own, other}}, Case{"another book as its own", {other, own}}}) {
      SCOPED_TRACE(std::string(retry ? "retry, " : "start, ") + c.Name);
      testsupport::TTempDir dir;
      const std::map<std::string, std::string> otherFiles = {
          {other + ".iso", "the other image"}, {other + ".rmf", rmf}, {other + ".processing", otherLock}};
      for (const auto& [name, bytes] : otherFiles) dir.Write(name, bytes);
      // This book's files under the name its record gives the book (none when that is the other's).
      if (c.Record.Book == own) {
        dir.Write(own + ".iso", "own image");
        dir.Write(own + ".rmf", rmf);
      }
      platform::TIniFile ini;
      ini.SetFileName(dir.File(own + (retry ? ".retry" : ".processing")));
      if (retry)
        HoldPickupInLockFile(ini, "Source1", "the image was gone", c.Record);
      else
        WriteLockFileEntry(ini, "Library1", "2024-01-31 14:05:09", c.Record);
      ini.UpdateFile();

      TScopedCapture cap;
      TNotingSource source;
      THeldBooks held(source);
      held.ScanAtStart(dir.Path().string(), false);
      held.Resume();
      if (retry) held.Retry({dir.File(own + ".retry")});

      for (const auto& [name, bytes] : otherFiles) EXPECT_EQ(testsupport::ReadFileBytes(dir.File(name)), bytes) << name;
      EXPECT_EQ(source.Made, std::vector<std::string>{});
      EXPECT_EQ(source.Left, std::vector<std::string>{});
      const TLockFileContent lock = ReadLockFile(dir.File(own + ".processing"));
      EXPECT_EQ(lock.Workers, std::vector<std::string>{"Source1"});
      EXPECT_EQ(lock.FailureCause("Source1").rfind("its lock file's pickup record (Book=" + c.Record.Book, 0), 0u)
          << lock.FailureCause("Source1");
      EXPECT_EQ(Lines(cap, "ERROR|"), 1);
      EXPECT_EQ(Lines(cap, "ERROR|Job failed: book "), 1);
      EXPECT_TRUE(cap->Contains("(job " + own + "), source Source1: its lock file's pickup record (Book="));
    }
}

// Any book name rolls forward and retries as a plain one: a pickup held because its image could
// not be renamed is completed by the operator's retry once the image can be, and a pickup cut
// before its renames is completed at the next start.
TEST_F(Source, BooksOfAnyNameRollForwardAndRetry) {
  const std::string rmf = "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n";
  const struct {
    const char* Name;
    std::string Book;
  } names[] = {{"plain", "Bok"},
               {"blank-edged", " Bok "},
               {"a Windows-1252 byte", "Bok\xE4"},
               {"a tab", "Bok\tA"},
               {"UTF-8 beyond ASCII", "B\u00F6k \u0141\u00F3d\u017A"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.Name);
    const auto job = [&] {
      for (const auto& f : BookFiles())
        if (Extension(f) == ".processing") return BookStem(f);
      return std::string();
    };
    // Held mid-pickup: the image refuses its rename.
    {
      fs::remove_all(Books);
      fs::create_directories(Books);
      Dir.Write("books/" + n.Book + ".iso", "image");
      const std::string book = Dir.Write("books/" + n.Book + ".rmf", rmf);
      auto source = Make(LibraryProducer());
      TScopedCapture cap;
      {
        testsupport::TWriteProtected image(Books + "/" + n.Book + ".iso");
        if (!image.Active()) GTEST_SKIP() << "no immutable files here";
        source->doAddFileToProduction(book);
      }
      // The Error names the book by its identifier and title, its job, and the rename that failed.
      ASSERT_TRUE(fs::exists(Books + "/" + n.Book + ".processing"));
      const TPickupRecord record = ReadLockFile(Books + "/" + n.Book + ".processing").Pickup;
      EXPECT_EQ(record.Book, n.Book);
      EXPECT_EQ(Count(cap, "ERROR|Job failed: book C1 \"Ett\" (job " + record.Job + "), source Source1: "), 1);
      EXPECT_TRUE(cap->Contains("(renaming " + Books + "/" + n.Book + ".iso to " + Books + "/" + record.Job + ".iso: "));
      fs::rename(Books + "/" + n.Book + ".processing", Books + "/" + n.Book + ".retry");
      // The retry's cycle: the clean-up renames the book's files, the look at the books passes
      // over the RMF file it listed under the book's name.
      source->Cleanup();
      source->Check();
      EXPECT_EQ(Count(cap, "WARNING|"), 0);
      EXPECT_EQ(Count(cap, "ERROR|"), 1);
      const std::string j = job();
      EXPECT_EQ(BookFiles(), (std::vector<std::string>{j + ".iso", j + ".processing", j + ".rmf"}));
      EXPECT_EQ(ReadLockFile(Books + "/" + j + ".processing").Workers, std::vector<std::string>{"Library1"});
    }
    // Cut before its renames at a stop.
    {
      fs::remove_all(Books);
      fs::create_directories(Books);
      Dir.Write("books/" + n.Book + ".iso", "image");
      Dir.Write("books/" + n.Book + ".rmf", rmf);
      ChangeLockFile(Books + "/" + n.Book + ".processing", true, [&](platform::TIniFile& ini) {
        WriteLockFileEntry(ini, "Library1", LockFileEntryTime(), {n.Book, JobOf("C1", 1)});
        return true;
      });
      TScopedCapture cap;
      auto source = Make(LibraryProducer());
      const std::string j = JobOf("C1", 1);
      EXPECT_EQ(BookFiles(), (std::vector<std::string>{j + ".iso", j + ".processing", j + ".rmf"}));
      EXPECT_EQ(Count(cap, "ERROR|"), 0);
    }
  }
}

// A taken book whose producers cannot be made is held by each producer its lock file names, with
// the standard Error: when the lock file cannot be written as a producer that failed leaves it,
// and when the making itself fails. The operator's retry then makes them, once the cause is gone.
TEST_F(Source, ATakenBookWhoseProducersCannotBeMadeIsHeld) {
  // Library2 is refused when it is made: its work folder is the books folder.
  const std::string producers = R"("Producers": {
      "Library1": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                                Dir.File("work") + R"("},
      "Library2": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}", "Work Folder": ")" +
                                Books + R"("}})";
  enum class TCase { LockFileCannotBeWritten, MakingRaises };
  for (const TCase c : {TCase::LockFileCannotBeWritten, TCase::MakingRaises}) {
    SCOPED_TRACE(static_cast<int>(c));
    fs::remove_all(Books);
    fs::create_directories(Books);
    const std::string rmf = Place("Book", "C1");
    Dir.Write("books/Book.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Ett\r\n");
    auto source = Make(producers);
    TScopedCapture cap;
    source->doAddFileToProduction(rmf);
    std::string lock;
    for (const auto& f : BookFiles())
      if (Extension(f) == ".processing") lock = Books + "/" + f;
    ASSERT_FALSE(lock.empty());
    std::optional<testsupport::TWriteProtected> locked;
    if (c == TCase::LockFileCannotBeWritten) {
      locked.emplace(lock);
      if (!locked->Active()) GTEST_SKIP() << "no immutable files here";
    } else {
      source->AfterCreateProducers = [] { throw platform::Exception("out of threads"); };
    }
    source->MakeProducers();
    locked.reset();
    source->AfterCreateProducers = nullptr;
    EXPECT_EQ(Count(cap, "ERROR|Job failed: book C1 \"Ett\" (job " + BookStem(lock) + "), producer Library1: the "
                         "producers could not be made: "),
              1);
    EXPECT_EQ(Count(cap, "ERROR|Job failed: book C1 \"Ett\" (job " + BookStem(lock) + "), producer Library2: the "
                         "producers could not be made: "),
              1);
    if (c == TCase::LockFileCannotBeWritten) continue;  // the next start resumes it
    const TLockFileContent held = ReadLockFile(lock);
    EXPECT_TRUE(held.Failed("Library1"));
    EXPECT_TRUE(held.Failed("Library2"));
    fs::rename(lock, WithExtension(lock, ".retry"));
    source->Cleanup();
    EXPECT_EQ(ReadLockFile(lock).Workers, (std::vector<std::string>{"Library1", "Library2"}));
    EXPECT_EQ(ReadLockFile(lock).FailureCause("Library2").rfind("the producer could not be created: ", 0), 0u);
    EXPECT_FALSE(ReadLockFile(lock).Failed("Library1"));  // made again
  }
}
