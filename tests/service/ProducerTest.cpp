/*
 * Runs the producer thread on one book job without a running service. The fixture writes a book's
 * RMF metadata, its image and the parameters a source would pass, and Make writes a configuration
 * with the given producer entries before creating the producer through the factory. The test
 * subclass exposes Prepare and RemoveJobFiles so job steps can run one by one, and it replaces
 * Produce with a log line plus an optional hook. Tests check what construction writes to the lock
 * file, the work folder chosen, the label fields, how a job without a result or found done ends,
 * and which work folders are refused. The two static hooks affect every producer of the test
 * class, so a test that sets one clears it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "LockFile.h"
#include "ProducerThreadUnit.h"
#include "ServiceFixture.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/IniFile.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

// A producer whose job steps can be called one by one.
class TTestProducer : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  // Trace lines name this class, as in "+Enter method Cleanup of class TTestProducer", which the
  // stop test looks for.
  std::string ClassName() const override { return "TTestProducer"; }
  using TProducerThread::Prepare;
  using TProducerThread::RemoveJobFiles;
  // Static, so it holds for every producer made while it is set; the late-failure test sets it
  // only around one Make.
  inline static bool FailAfterRegistration = false;
  // Called from Produce on the producer's own thread. When it is empty, Produce only logs and
  // returns with no result, which the job-without-result test treats as a job that ended without a
  // result.
  inline static std::function<void()> OnProduce;

protected:
  // The base step runs first, so the throw comes after the producer has registered in the lock
  // file; the late-failure test then checks that the entry is removed again.
  void AfterCreate() override {
    TProducerThread::AfterCreate();
    if (FailAfterRegistration) throw platform::Exception("late failure");
  }
  // The "produced <job>" line is what tests search for to learn whether a job was made again; this
  // override reports no result itself.
  void Produce() override {
    qzw::Log().Send("produced %s", {JobNo()});
    if (OnProduce) OnProduce();
  }

public:
  // Calls the base Produce directly, past the override and without starting the thread, so a test
  // can read the rows it writes to the database.
  void RecordProduction() { TProducerThread::Produce(); }
};

class Producer : public TServiceFixture {
protected:
  // The book lies under books/Norrort, so the folder below the books folder becomes the Filial
  // label field. The RMF carries the 15 metadata keys that Prepare maps to label fields. Its
  // copies value of 3 differs from the Copies parameter of 2, so tests can tell which source a
  // value came from.
  void SetUp() override {
    TServiceFixture::SetUp();
    Books = Dir.File("books/Norrort");
    fs::create_directories(Books);
    Rmf = Books + "/C123-job.rmf";
    testsupport::WriteFileBytes(
        Rmf,
        "[MergeMetaData]\r\ndc:identifier = C123\r\ndc:title = R\xE4ven\r\ndc:subject = Sagor\r\n"
        "ncc:totalTime = 01:02:03\r\nncc:setInfo = 2 Of 3\r\nncc:multimediaType = audioNcc\r\ndc:format = Daisy\r\n"
        "ncc:revisionDate = 2024-01-02\r\nncc:narrator = Bo\r\ndc:description = Om r\xE4var\r\ndc:language = sv\r\n"
        "dc:date = 2024-03-05\r\ndc:publisher = VEV\r\ndc:creator = \xC5sa\r\nvev:copies = 3\r\n");
    Iso = Books + "/C123-job.iso";
    testsupport::WriteFileBytes(Iso, "image");
    // Only the path is set here; construction creates the lock file and adds the producer under
    // [Workers].
    Lock = Books + "/C123-job.processing";
    Params.AddValue("RMFFileName", Rmf);
    Params.AddValue("ISOFileName", Iso);
    Params.AddValue("LockFileName", Lock);
    Params.AddValue("Copies", 2);
    Params.AddValue("MediaType", "CDR");
  }
  // The configuration is rewritten on each call, so the producer entry under test is the one that
  // is read. Library and department names come out as the Biblioteket and Avdelning label fields.
  // A refused work folder or a failing AfterCreate reaches the caller as an exception from this
  // call.
  std::shared_ptr<TTestProducer> Make(const std::string& producers) {
    WriteConfig(Config(R"("varnor": {"Library Name": "Biblioteket", "Department Name": "Avd"}, "Producers": )" +
                       producers));
    // The factory is instantiated with TTestProducer, so the base pointer it returns can be cast
    // back to the test class.
    return std::static_pointer_cast<TTestProducer>(
        TProducerThread::CreateProducer<TTestProducer>(nullptr, "P1", "Source1", Params));
  }

  std::string Books, Rmf, Iso, Lock;
  qzw::TValueListClass Params;
};

}  // namespace

TEST_F(Producer, ConstructionTakesTheJobAndRegistersInTheLockFile) {
  TScopedCapture cap;
  auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"(", "Label File": "/nowhere/label.btw"}})");
  // The job number is the RMF file name without its extension.
  EXPECT_EQ(p->JobNo(), "C123-job");
  EXPECT_EQ(p->Copies(), 2);
  EXPECT_EQ(p->MediaType(), "CDR");
  // The job's folder is the configured work folder with the job number appended as a subfolder and
  // a trailing slash.
  EXPECT_EQ(p->WorkFolder(), Dir.File("work") + "/C123-job/");
  EXPECT_TRUE(p->UseUTF8());
  // The start warns of it once; each job only traces it.
  const auto lines = cap.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG|Label File doesn't exists=/nowhere/label.btw"), lines.end());
  // Exactly one worker entry, this producer's, stored under its name in the Workers section.
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 1);
  platform::TIniFile ini(Lock);
  EXPECT_TRUE(ini.ValueExists("Workers", "P1"));
}

// A blank work folder (spaces only) and a missing one are treated alike: each producer gets its
// own new folder directly under the system temporary folder, so the two folders must differ.
TEST_F(Producer, BlankWorkFolderGivesANewFolderUnderTheTemporaryFolder) {
  auto a = Make(R"({"P1": {"Work Folder": "  "}})");
  auto b = Make(R"({"P1": {}})");
  EXPECT_EQ(fs::path(a->BaseWorkFolder()).parent_path(), fs::temp_directory_path());
  EXPECT_NE(a->BaseWorkFolder(), b->BaseWorkFolder());
  EXPECT_TRUE(fs::is_directory(a->BaseWorkFolder()));
  a->RemoveJobFiles();  // a folder made up for the job goes with it
  EXPECT_FALSE(fs::exists(a->BaseWorkFolder()));
  // Nothing called RemoveJobFiles on b, so its folder is removed by hand.
  fs::remove_all(b->BaseWorkFolder());
}

// A job that no producer reported an end for: an error escaping it, or a return without a result,
// fails it; the entry stays as failed, with one Error naming the book, the producer and the cause.
TEST_F(Producer, JobWithoutAResultHoldsTheBook) {
  struct Case {
    const char* name;
    std::function<void()> produce;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"error", [] { throw platform::Exception("the disc is on fire"); }, "the disc is on fire"},
      {"no result", nullptr, "the job ended without a result"},
  };
  for (const auto& c : cases) {
    // Each case starts without a lock file, so the failure cause read back belongs to this case's
    // run.
    fs::remove(Lock);
    // Set before creation; the producer thread reads the static hook only when Produce runs.
    TTestProducer::OnProduce = c.produce;
    TScopedCapture cap;
    auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})");
    p->StartThread();
    // Both cases must end the job on their own within 60 s; only then is the outcome checked.
    ASSERT_TRUE(p->WaitForEnd(60000)) << c.name;
    // Cleared as soon as the thread has ended, so later cases and tests start without a hook.
    TTestProducer::OnProduce = nullptr;
    EXPECT_EQ(ReadLockFile(Lock).FailureCause("P1"), c.cause) << c.name;
    std::vector<std::string> errors;
    for (const auto& l : cap.Lines())
      if (l.rfind("ERROR|", 0) == 0) errors.push_back(l);
    // Exactly one Error line, holding the book id and title from the RMF, the job number, the
    // producer and the cause.
    EXPECT_EQ(errors, std::vector<std::string>{std::string("ERROR|Job failed: book C123 \"Räven\" (job C123-job), producer "
                                                           "P1: ") + c.cause + "; the book is held until it is retried"})
        << c.name;
    // The job's work folder is removed even though the job failed.
    EXPECT_FALSE(fs::exists(Dir.File("work/C123-job"))) << c.name;
  }
}

// A job found "done" (the publisher answered success before the service ended, or the operator,
// having seen the disc made, set it so and retried the book) is only tidied up as a success: no
// job is made again, the entry goes. A retried job that failed is made anew.
TEST_F(Producer, JobFoundDoneIsOnlyTidiedUpEvenWhenRetried) {
  struct Case {
    const char* name;
    bool retry;
    std::string state;
    bool produced;
  };
  const std::vector<Case> cases = {
      {"resumed done", false, "done", false},
      {"retried done", true, "done", false},
      {"retried failed", true, "failed: Job failed", true},
  };
  for (const auto& c : cases) {
    // Writes the lock file as an earlier run would have left it: this producer registered, with
    // the case's state line.
    testsupport::WriteFileBytes(Lock, "[Workers]\r\nP1=2024-01-31 14:05:09\r\n[State]\r\nP1=" + c.state + "\r\n");
    fs::create_directories(Dir.File("work/C123-job"));
    testsupport::WriteFileBytes(Dir.File("work/C123-job/C123-job.iso"), "image");
    // Once added, the retry parameter stays in Params for the remaining cases.
    if (c.retry && Params.IndexOf(kRetryParam) < 0) Params.AddValue(kRetryParam, 1);  // the cases without come first
    TScopedCapture cap;
    auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})");
    p->StartThread();
    ASSERT_TRUE(p->WaitForEnd(60000)) << c.name;
    // Produce runs only for the failed job that was retried; a job found done logs Job Succeeded
    // instead.
    EXPECT_EQ(cap->Contains("produced"), c.produced) << c.name;
    EXPECT_EQ(cap->Contains("Job Succeeded"), !c.produced) << c.name;
    // A done job's entry is removed. The remade job keeps its entry because its Produce reports no
    // result, so it ends failed, as in the test above.
    EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), c.produced ? 1 : 0) << c.name;
    EXPECT_FALSE(fs::exists(Dir.File("work/C123-job"))) << c.name;  // tidied up either way
  }
}

// Prepare reads the label fields and copies the image and the label file into the job's folder,
// each named by the job number with its own extension.
TEST_F(Producer, PrepareReadsTheTwentyLabelFieldsAndCopiesTheImage) {
  testsupport::WriteFileBytes(Dir.File("label.btw"), "label");
  auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"(", "Label File": ")" + Dir.File("label.btw") +
                R"("}})");
  p->Prepare();
  // The fields come in a fixed order. Set comes from setInfo with "Of" shown as "av", Filial from
  // the folder below the books folder (Norrort), and Kopior from the RMF's copies (3), not from
  // the Copies parameter (2).
  EXPECT_EQ(p->LabelFileFields(),
            (std::vector<std::string>{"C-nr=C123", "Titel=Räven", "Ärende=Sagor", "Tid=01:02:03", "Set=2 av 3",
                                      "Mediatyp=audioNcc", "Format=Daisy", "Revisionsdatum=2024-01-02",
                                      "Uppläsare=Bo", "Beskrivning=Om rävar", "Språk=sv", "Datum=2024-03-05",
                                      "Förläggare=VEV", "Författare=Åsa", "Källfilnamn=" + Rmf,
                                      "Källmapp=" + Books + "/", "Filial=Norrort", "Biblioteket=Biblioteket",
                                      "Avdelning=Avd", "Kopior=3"}));
  EXPECT_EQ(p->WorkISOFileName(), Dir.File("work") + "/C123-job/C123-job.iso");
  EXPECT_EQ(p->WorkLabelFileName(), Dir.File("work") + "/C123-job/C123-job.btw");
  EXPECT_EQ(testsupport::ReadFileBytes(p->WorkISOFileName()), "image");
  EXPECT_EQ(testsupport::ReadFileBytes(p->WorkLabelFileName()), "label");
  p->RemoveJobFiles();
  EXPECT_FALSE(fs::exists(Dir.File("work") + "/C123-job"));  // the job's own folder goes with its copies
  // Only the job's subfolder goes; the configured work folder stays.
  EXPECT_TRUE(fs::is_directory(Dir.File("work")));
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 1);  // the entry goes only with the job's end
}

TEST_F(Producer, BranchIsEmptyForTheSystemsOwnDropFolders) {
  // No branch is read for books in these drop folders; ZIZavuze and zizavuze show that the match
  // ignores letter case.
  for (const char* folder : {"ZIZavuze", "zizavuze", "RAVirez", "VORMovies"}) {
    const std::string dir = Dir.File(folder);
    fs::create_directories(dir);
    fs::copy_file(Rmf, dir + "/C123-job.rmf", fs::copy_options::overwrite_existing);
    // Repoints the fixture's parameter, so each later Make in this loop reads the copy in the
    // current folder.
    Params.GetValue("RMFFileName")->SetValue(dir + "/C123-job.rmf");
    auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})");
    p->Prepare();
    EXPECT_EQ(p->LabelField("Filial"), "") << folder;
    // Källmapp still names the folder that holds the RMF, with a trailing slash.
    EXPECT_EQ(p->LabelField("Källmapp"), dir + "/") << folder;
  }
}

TEST_F(Producer, StoppedBeforeItRunsKeepsItsLockEntry) {
  // Its job never ran, so the book stays held instead of being cleared unproduced.
  TScopedCapture cap;
  auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})");
  // Stopped before StartThread, so Prepare and Produce never run, yet Cleanup still does.
  EXPECT_TRUE(p->StopThread());
  EXPECT_FALSE(cap->Contains("produced"));
  EXPECT_FALSE(cap->Contains("+Enter method Prepare"));
  EXPECT_TRUE(cap->Contains("+Enter method Cleanup of class TTestProducer"));
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 1);
}

TEST_F(Producer, WorkFolderThatHoldsTheBooksOrTheLibraryIsRefused) {
  struct Case {
    std::string folder;
    bool refused;
  };
  // Refused are the root, the books folder, the book's own folder, any folder above them and the
  // image library. books/../library/ is refused like library itself, so the check does not depend
  // on how the path is spelled. A sibling folder, or a folder below the book's folder, is
  // accepted.
  const std::vector<Case> cases = {{"/", true},
                                   {Dir.File("books"), true},
                                   {Dir.File("books/Norrort"), true},  // the book's own folder
                                   {Dir.File("."), true},              // above the books folder and the library
                                   {Dir.File("library"), true},
                                   {Dir.File("books/../library/"), true},
                                   {Dir.File("work"), false},  // a sibling
                                   {Dir.File("books/Norrort/work"), false}};
  for (const auto& c : cases) {
    TScopedCapture cap;
    bool created = true;
    std::string refusal;  // the source that asked for the producer reports it with an Error
    try {
      // A refusal throws from construction before the producer registers, so no lock entry exists.
      Make(R"({"P1": {"Work Folder": ")" + c.folder + R"("}})");
    } catch (const platform::Exception& e) {
      created = false;
      refusal = e.what();
    }
    EXPECT_EQ(created, !c.refused) << c.folder;
    // The refusal is still logged here, naming the folder.
    EXPECT_EQ(cap->Contains("Work Folder "), c.refused) << c.folder;
    // The message begins with the folder exactly as configured, not in normalised form.
    EXPECT_EQ(refusal.rfind("Work Folder " + c.folder + " of producer P1 refused: ", 0) == 0, c.refused) << refusal;
    EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), c.refused ? 0 : 1) << c.folder;
    // Removed so each case counts entries from zero.
    fs::remove(Lock);
  }
}

TEST_F(Producer, FailedConstructionAfterRegistrationRemovesTheEntryAgain) {
  TScopedCapture cap;
  TTestProducer::FailAfterRegistration = true;
  // The late failure is logged as TProducerThread.Create=<message> and then thrown on to the
  // caller.
  EXPECT_THROW(Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})"), platform::Exception);
  TTestProducer::FailAfterRegistration = false;
  EXPECT_TRUE(cap->Contains("TProducerThread.Create=late failure"));
  // The entry written during construction is gone again.
  EXPECT_EQ(TVarnorThread::LockFileWorkerCount(Lock), 0);
}

TEST_F(Producer, DiscNumberFromTheSetInfo) {
  struct Case {
    std::string setInfo;
    int disc;
  };
  // The disc number is the first number in setInfo: "2 of 3" gives 2, blanks around the value are
  // ignored (" 7 " gives 7), and a missing key gives 1.
  for (const auto& c : std::vector<Case>{{"ncc:setInfo = 2 of 3\r\n", 2}, {"", 1}, {"ncc:setInfo =  7 \r\n", 7}}) {
    testsupport::WriteFileBytes(Dir.File("b.rmf"), "[MergeMetaData]\r\n" + c.setInfo);
    EXPECT_EQ(TZIZAvuzeSourceThread::ReadDiscNumber(Dir.File("b.rmf")), c.disc) << c.setInfo;
  }
  // A value that is not a number, or an empty value, throws EConvertError instead of falling back
  // to 1.
  for (const char* bad : {"ncc:setInfo = two of three\r\n", "ncc:setInfo =\r\n"}) {
    testsupport::WriteFileBytes(Dir.File("b.rmf"), std::string("[MergeMetaData]\r\n") + bad);
    EXPECT_THROW(TZIZAvuzeSourceThread::ReadDiscNumber(Dir.File("b.rmf")), platform::EConvertError) << bad;
  }
}

// The production row and the book row read an RMF file in UTF-8 without a mark alike, as UTF-8.
TEST_F(Producer, ProductionAndBookRecordsDecodeTheRmfFileAlike) {
  // The identifier and title hold non-ASCII letters in UTF-8 with no byte-order mark;
  // FromLibrary=1 under [DDP] becomes the fromLibrary column.
  testsupport::WriteFileBytes(Rmf, "[MergeMetaData]\r\ndc:identifier = Å1\r\ndc:title = Räven\r\n[DDP]\r\nFromLibrary=1\r\n");
  auto p = Make(R"({"P1": {"Work Folder": ")" + Dir.File("work") + R"("}})");
  // Runs the base Produce on the test's thread, so the rows exist as soon as the call returns.
  p->RecordProduction();
  auto& db = p->DataModule().Connection();
  auto production = db.Prepare("SELECT id, fromLibrary FROM productions");
  ASSERT_TRUE(production.Step());
  EXPECT_EQ(production.ColumnText(0), "Å1");
  EXPECT_EQ(production.ColumnInt64(1), 1);
  auto book = db.Prepare("SELECT id, title FROM books");
  ASSERT_TRUE(book.Step());
  EXPECT_EQ(book.ColumnText(0), "Å1");
  EXPECT_EQ(book.ColumnText(1), "Räven");
}
