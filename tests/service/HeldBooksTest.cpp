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
      {".", job, false},             {"Bok\\mapp", job, false},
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
