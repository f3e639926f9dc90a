// The local-library producer when the book cannot be filed: the database is garbage or held
// locked by another program, or the library folder cannot be written. The book must stay held in
// the books folder, and be filed once the fault is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "LocalLibraryThreadUnit.h"
#include "LockFile.h"
#include "ServiceFixture.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/CaptureTarget.h"
#include "support/Immutable.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

class LibraryFiling : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    platform::SetSleeper(&Sleeper);
    fs::create_directories(Dir.File("books"));
    WriteConfig(Config(R"("Producers": {"Library1": {"Active": true, "Work Folder": ")" + Dir.File("work") + R"("}})"));
    Rmf = Dir.Write("books/C1-job.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Titel\r\n");
    Iso = Dir.Write("books/C1-job.iso", "image");
    Lock = Dir.File("books/C1-job.processing");
    Params.AddValue("RMFFileName", Rmf);
    Params.AddValue("ISOFileName", Iso);
    Params.AddValue("LockFileName", Lock);
    Params.AddValue("Copies", 1);
    Params.AddValue("MediaType", "CDR");
  }
  void TearDown() override {
    platform::SetSleeper(nullptr);
    TServiceFixture::TearDown();
  }
  std::shared_ptr<TProducerThread> Make() {
    return TProducerThread::CreateProducer<TLocalLibraryThread>(nullptr, "Library1", "Source1", Params);
  }
  static void Run(const std::shared_ptr<TProducerThread>& p) {
    p->StartThread();
    ASSERT_TRUE(p->WaitForEnd(60000));
  }

  platform::TFastSleeper Sleeper;
  std::string Rmf, Iso, Lock;
  qzw::TValueListClass Params;
};

}  // namespace

TEST_F(LibraryFiling, BookThatCannotBeFiledStaysHeldUntilTheFaultIsGone) {
  struct Case {
    std::string name;
    std::function<void()> before;                                   // before the producer is made
    std::function<void(TProducerThread&)> made;                     // once it is made
    std::function<void()> lift;
    std::string cause;  // what the error names, when it is checked
  };
  std::unique_ptr<platform::TSqliteConnection> other;
  std::unique_ptr<testsupport::TWriteProtected> protect;
  const std::string db = Dir.File("db/varnor.sqlite");
  const std::string library = Dir.File("library");
  std::vector<Case> cases = {
      {"garbage database", [&] { Dir.Write("db/varnor.sqlite", std::string(4096, 'x')); }, nullptr,
       [&] { fs::remove(db); }},
      {"database held locked",
       nullptr,
       [&](TProducerThread& p) {
         p.DataModule().Connection().ExecScript("PRAGMA busy_timeout = 0");
         other = std::make_unique<platform::TSqliteConnection>();
         other->Open(db);
         other->ExecScript("BEGIN EXCLUSIVE");
       },
       [&] { other.reset(); }},
      {"library folder is a file",
       [&] {
         fs::remove_all(library);
         Dir.Write("library", "a file");
       },
       nullptr,
       [&] {
         fs::remove(library);
         fs::create_directories(library);
       },
       "the image library folder " + library + " cannot be written: Not a directory"},
  };
  fs::create_directories(library);
  if (testsupport::TWriteProtected(library).Active())
    cases.push_back({"library folder write-protected", [&] { protect = std::make_unique<testsupport::TWriteProtected>(library); },
                     nullptr, [&] { protect.reset(); },
                     "the image library folder " + library + " cannot be written: " +
                         (::geteuid() == 0 ? "Operation not permitted" : "Permission denied")});
  for (const auto& c : cases) {
    fs::create_directories(Dir.File("db"));
    fs::create_directories(Dir.File("library"));
    if (c.before) c.before();
    {
      TScopedCapture cap;
      auto p = Make();
      if (c.made) c.made(*p);
      Run(p);
      EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 1) << c.name;
      EXPECT_TRUE(ReadLockFile(Lock).Failed("Library1")) << c.name;  // a restart leaves it for the operator
      int named = 0;
      for (const auto& l : cap.Lines()) {
        if (l.rfind("ERROR|Job failed: book C1 \"Titel\" (job C1-job), producer Library1: the book was not filed "
                    "in the library: ", 0) != 0)
          continue;
        ++named;
        EXPECT_NE(l.find(c.cause), std::string::npos) << l;
      }
      EXPECT_EQ(named, 1) << c.name;
      EXPECT_TRUE(fs::exists(Iso)) << c.name;
    }
    c.lift();
    fs::remove(Lock);
    auto p = Make();
    Run(p);
    EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 0) << c.name;
    EXPECT_EQ(testsupport::ReadFileBytes(Dir.File("library/C1-job.iso")), "image") << c.name;
    platform::TSqliteConnection check;
    check.Open(db, true);
    auto st = check.Prepare("SELECT title FROM books WHERE id = 'C1'");
    EXPECT_TRUE(st.Step() && st.ColumnText(0) == "Titel") << c.name;
    fs::remove(Lock);
    fs::remove_all(Dir.File("library"));
    fs::remove_all(Dir.File("db"));
  }
}

// A book the library does not file (its RMF file gives no title, or no library folder is set) is
// held with one error naming the cause, not cleared unfiled.
TEST_F(LibraryFiling, BookTheLibraryDoesNotFileStaysHeld) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* cause;
  };
  const Case cases[] = {
      {"no title", [&] { Dir.Write("books/C1-job.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\n"); },
       "its RMF file gives no title (dc:title)"},
      {"no library folder",
       [&] {
         WriteConfig(R"({"Paths": {"Database Folder": ")" + Dir.File("db") + R"(", "Books Folder": ")" +
                     Dir.File("books") + R"("}, "Producers": {"Library1": {"Active": true}}})");
       },
       "\"Paths\" / \"Image File Folder\" is not set"},
  };
  for (const auto& c : cases) {
    c.arrange();
    fs::remove(Lock);
    TScopedCapture cap;
    Run(Make());
    EXPECT_TRUE(ReadLockFile(Lock).Failed("Library1")) << c.name;
    EXPECT_TRUE(fs::is_empty(Dir.File("library"))) << c.name;
    int named = 0;
    for (const auto& l : cap.Lines())
      named += l.rfind("ERROR|Job failed: book C1 ", 0) == 0 && l.find(c.cause) != std::string::npos;
    EXPECT_EQ(named, 1) << c.name;
  }
}

// A job filed again after a restart (the copy was made, the entry not yet removed) finds its own
// copy in the library and is done; another file of that name is never replaced.
TEST_F(LibraryFiling, FilingAgainFindsItsOwnCopy) {
  struct Case {
    const char* name;
    const char* inLibrary;
    bool filed;
  };
  for (const auto& c : {Case{"the same image", "image", true}, Case{"another file", "other", false}}) {
    fs::remove(Lock);
    fs::create_directories(Dir.File("library"));
    Dir.Write("library/C1-job.iso", c.inLibrary);
    auto p = Make();
    Run(p);
    EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), c.filed ? 0 : 1) << c.name;
    EXPECT_EQ(testsupport::ReadFileBytes(Dir.File("library/C1-job.iso")), c.inLibrary) << c.name;
  }
}
