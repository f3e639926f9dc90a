// The books held by lock files: a pickup record read at start or at a retry moves only files
// beside its lock file, and the operator's retry releases a producer marked "done".
#include <gtest/gtest.h>

#include "LockFile.h"
#include "SourceFixture.h"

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
// the lock file's own; a record that is not holds its book with one Error and moves nothing, at
// start and at a retry alike. Names that are legal here but not on Windows roll forward.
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
      // The book's files where its record places them (the victim's are there already).
      for (const char* extension : {".iso", ".rmf"})
        if (c.Book.find('/') == std::string::npos && !fs::exists(Books + "/" + c.Book + extension))
          testsupport::WriteFileBytes(Books + "/" + c.Book + extension, extension == std::string(".rmf") ? rmf : "image");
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
        EXPECT_EQ(content.PickupBook, c.Book);
        EXPECT_EQ(Count(cap, "ERROR|"), 0);
        continue;
      }
      EXPECT_FALSE(fs::exists(Dir.File("books/" + job + ".iso")));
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
