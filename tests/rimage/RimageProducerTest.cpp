// The Rimage producer in this process against the stand-in library, on a manual clock: the merge
// file, the job it sends, the merge file's retries, refusals, and where it finds the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "LockFile.h"
#include "PublisherJobFixture.h"
#include "RimageRecord.h"
#include "RimageThreadUnit.h"
#include "support/CaptureTarget.h"
#include "support/ScopedEnv.h"

using namespace varnor;
using testsupport::RimageCalls;
using testsupport::TScopedCapture;
using testsupport::TScopedEnv;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

class RimageProducer : public testsupport::TPublisherJobFixture {
protected:
  RimageProducer() : TPublisherJobFixture("R1") {}
  void SetUp() override {
    TPublisherJobFixture::SetUp();
    SetWork(Work);
    testsupport::WriteFileBytes(Script, "status 50 Writing\nfinal 7004\n");
  }
  // The configuration with this work folder and library.
  void SetWork(const std::string& work, const std::string& dll = RIMAGE_STANDIN) {
    Work = work;
    JobFolder = Work + "/C55-job/";
    WriteConfig(Config(R"("varnor": {"Library Name": "Bibblan", "Department Name": "Avd"},
                          "Producers": {"R1": {"Work Folder": ")" + Work + R"(", "Label File": ")" +
                       Dir.File("label.btw") + R"(", "Rimage DLL 64bit": ")" + dll + R"("}})"));
  }
  std::shared_ptr<TProducerThread> Run(std::vector<testsupport::TActingSleeper::TAction> actions = {}) {
    auto p = StartWith<TRimageThread>(std::move(actions));
    Started = p.get();
    EXPECT_TRUE(WaitUntil([&] { return p->Finished(); }));
    return p;
  }
  // Stops the producer from inside its own sleeps (it may not be known yet at the first one).
  void StopProducer() {
    WaitUntil([&] { return Started.load() != nullptr; });
    Started.load()->Terminate();
  }

  std::string Script = Dir.File("script"), Record = Dir.File("record"), JobFolder;
  TScopedEnv ScriptEnv{"RIMAGE_STANDIN_SCRIPT", Script};
  TScopedEnv RecordEnv{"RIMAGE_STANDIN_RECORD", Record};
  std::atomic<TProducerThread*> Started{nullptr};
};

// Keeps the lock file as it stands when each of the watched log lines is written (the first time):
// what a service killed at that line leaves for its next start.
class TLockFileAtLines : public qzw::TLogTarget {
public:
  TLockFileAtLines(std::string lockFile, std::vector<std::string> lines)
      : TLogTarget("LOCKPROBE", "Lock probe"), FLockFile(std::move(lockFile)), FLines(std::move(lines)) {}
  void DoWrite(const qzw::TLogMessage& m) override {
    std::lock_guard g(FLock);
    if (std::find(FLines.begin(), FLines.end(), m.PayLoad) != FLines.end() && !Seen.count(m.PayLoad))
      Seen[m.PayLoad] = testsupport::ReadFileBytes(FLockFile);
  }
  std::map<std::string, std::string> Seen;

private:
  std::mutex FLock;
  std::string FLockFile;
  std::vector<std::string> FLines;
};

}  // namespace

TEST_F(RimageProducer, WritesTheMergeFileAndSendsTheWorkCopies) {
  TScopedCapture cap;
  std::string merge;
  Run({{1000, [&] { merge = testsupport::ReadFileBytes(JobFolder + "labelfile.mrg"); }}});  // while the job runs
  std::string names, values;
  const char* const fields[20] = {"C-nr", "Titel", "\xC4rende", "Tid", "Set", "Mediatyp", "Format", "Revisionsdatum",
                                  "Uppl\xE4sare", "Beskrivning", "Spr\xE5k", "Datum", "F\xF6rl\xE4ggare",
                                  "F\xF6rfattare", "K\xE4llfilnamn", "K\xE4llmapp", "Filial", "Biblioteket",
                                  "Avdelning", "Kopior"};
  // A quote in a value is written as ”, so it cannot end its field early.
  const std::string rmfValues[20] = {"C55", "R\xE4ven \x94Rex\x94", "", "", "1 av 2", "", "", "", "", "", "", "", "", "",
                                     Rmf, Dir.File("books/"), "books", "Bibblan", "Avd", "3"};
  for (int i = 0; i < 20; ++i) {
    names += std::string(i ? ", " : "") + "\"" + fields[i] + "\"";
    values += std::string(i ? ", " : "") + "\"" + rmfValues[i] + "\"";
  }
  // Names, then copies + 1 value lines, Windows-1252, CR LF.
  EXPECT_EQ(merge, names + "\r\n" + values + "\r\n" + values + "\r\n" + values + "\r\n");
  const auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(jobs[0].begin() + 2, jobs[0].end()),
            (std::vector<std::string>{JobFolder + "C55-job.iso", JobFolder + "C55-job.btw", JobFolder + "labelfile.mrg",
                                      "2", "0", "CDR", "0"}));
  EXPECT_TRUE(cap->Contains("Job Succeeded"));
  EXPECT_TRUE(cap->Contains("Job Result=0"));
  EXPECT_FALSE(cap->Contains("WorkerId doesn't exists"));  // the entry is removed once
  EXPECT_EQ(LockEntries(), 0);
  // The job's work folder went at the job's final status, before its success was reported.
  const auto lines = cap.Lines();
  const auto removed = std::find(lines.begin(), lines.end(), "ENTER|+Enter method Cleanup of class TRimageThread");
  const auto reported = std::find(lines.begin(), lines.end(), "INFO|Job Succeeded");
  EXPECT_LT(removed, reported);
  EXPECT_FALSE(fs::exists(JobFolder));
  EXPECT_TRUE(fs::is_directory(Work));
}

// A stop cancels the running job; the next start submits it again. A job that a run submitted and
// then left without a stop (a crash) cannot be looked up: its book is held for the operator, who
// releases it without a second burn by retrying it with the state "done" once the robot shows the
// disc made.
TEST_F(RimageProducer, StoppedJobIsSubmittedAgainAndACrashedOneIsHeldUntilReleased) {
  testsupport::WriteFileBytes(Script, "status 10 Writing\nfinal hold\n");
  {
    TScopedCapture cap;
    Run({{2000, [this] { StopProducer(); }}});
    EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 1u);
    EXPECT_TRUE(cap->Contains("Job interrupted: book C55 "));
    const auto lock = varnor::ReadLockFile(Dir.File("books/C55-job.processing"));
    EXPECT_EQ(lock.Workers.size(), 1u);
    EXPECT_EQ(lock.State("R1"), "");  // not with the publisher any more: made again at the next start
    EXPECT_FALSE(fs::exists(JobFolder));
  }
  varnor::SetLockFileState(Dir.File("books/C55-job.processing"), "R1", "handed over");  // as a crash leaves it
  TScopedCapture cap;
  Started = nullptr;
  Run();
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 1u);  // nothing submitted the second time
  EXPECT_TRUE(cap->Contains("the Rimage job was submitted before the service ended without a stop"));
  EXPECT_TRUE(varnor::ReadLockFile(Dir.File("books/C55-job.processing")).Failed("R1"));

  testsupport::WriteFileBytes(Script, "final 7004\n");
  varnor::SetLockFileState(Dir.File("books/C55-job.processing"), "R1", "done");
  Params.AddValue(kRetryParam, 1);
  TScopedCapture released("RELEASED");
  Started = nullptr;
  Run();
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 1u);
  EXPECT_FALSE(released->Contains("Creating merge file"));  // no job made
  EXPECT_TRUE(released->Contains("Job Succeeded"));
  EXPECT_FALSE(released->Contains("Job failed"));
  EXPECT_EQ(LockEntries(), 0);
}

// The robot's completed status is in the lock file as "done" before anything else happens at the
// job's end: a service killed at any later line finds it so, and its next start only tidies up,
// burning nothing again. A failed or cancelled end is never recorded as done.
TEST_F(RimageProducer, CompletedStatusIsRecordedAtOnceSoAKillAfterItBurnsNothingAgain) {
  const std::string lock = Dir.File("books/C55-job.processing");
  const std::vector<std::string> endLines = {"Job Completed ok", "+Enter method Cleanup of class TRimageThread",
                                             "Job Succeeded"};
  struct Case {
    const char* script;
    const char* state;  // at the first clean-up of the job's end
  } cases[] = {{"final 7006\n", "handed over"}, {"final 7005\n", "handed over"}, {"status 50 Writing\nfinal 7004\n", "done"}};
  std::map<std::string, std::string> atKill;
  for (const auto& c : cases) {
    fs::remove(lock);
    testsupport::WriteFileBytes(Script, c.script);
    auto probe = std::make_shared<TLockFileAtLines>(lock, endLines);
    qzw::Log().AddLogTarget(probe);
    Started = nullptr;
    Run();
    qzw::Log().RemoveLogTarget("LOCKPROBE");
    ASSERT_TRUE(probe->Seen.count(endLines[1])) << c.script;
    platform::TIniFile seen;
    seen.SetText(probe->Seen[endLines[1]]);
    EXPECT_EQ(seen.ReadString(kStateSection, "R1", ""), c.state) << c.script;
    atKill = probe->Seen;
  }
  // The completed job (the last case): nothing waits between its final status and the record,
  // only the second between its two status reads.
  EXPECT_EQ(FActing->TotalRequested(), 1000u);
  ASSERT_EQ(atKill.size(), endLines.size());
  const std::size_t jobs = RimageCalls(Record, "RimageProductionOnlyJob").size();
  for (const auto& [line, content] : atKill) {
    testsupport::WriteFileBytes(lock, content);
    TScopedCapture cap;
    Started = nullptr;
    Run();
    EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), jobs) << line;
    EXPECT_TRUE(cap->Contains("Job Succeeded")) << line;
    EXPECT_FALSE(cap->Contains("Job failed")) << line;
    EXPECT_EQ(LockEntries(), 0) << line;
    EXPECT_FALSE(fs::exists(JobFolder)) << line;
  }
}

TEST_F(RimageProducer, MergeFileIsTriedElevenTimesThenTheJobGoesOn) {
  fs::create_directories(JobFolder + "labelfile.mrg");  // no file can take its name
  TScopedCapture cap;
  Run();
  int tries = 0, retries = 0;
  for (const auto& line : cap.Lines()) {
    tries += line == "INFO|Creating merge file " + JobFolder + "labelfile.mrg";
    retries += line == "INFO|Creating merge file failed. Retrying...";
  }
  EXPECT_EQ(tries, 11);
  EXPECT_EQ(retries, 11);
  EXPECT_TRUE(cap->Contains("Time out trying to create the merge file. Aborting..."));
  // 2000 ms after each try, then the second between the job's two status reads.
  EXPECT_EQ(FActing->TotalRequested(), 11 * 2000u + 1000u);
  ASSERT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 1u);
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob")[0][4], JobFolder + "labelfile.mrg");
}

TEST_F(RimageProducer, StopWhileRetryingTheMergeFileSkipsTheJob) {
  fs::create_directories(JobFolder + "labelfile.mrg");
  TScopedCapture cap;
  Run({{500, [this] { StopProducer(); }}});
  int retries = 0;
  for (const auto& line : cap.Lines()) retries += line == "INFO|Creating merge file failed. Retrying...";
  EXPECT_EQ(retries, 1);
  EXPECT_LT(FActing->TotalRequested(), 2000u);  // the wait ended at the stop
  EXPECT_FALSE(cap->Contains("Time out trying"));
  EXPECT_FALSE(cap->Contains("ISOfilen saknas"));
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 0u);
  EXPECT_EQ(LockEntries(), 1);  // the job never ran: the book stays held
}

TEST_F(RimageProducer, ImageGoneFromTheBooksFolderEndsTheJob) {
  fs::create_directories(JobFolder + "labelfile.mrg");
  TScopedCapture cap;
  // While the merge file is retried, the book's image goes and the way is cleared for the file.
  Run({{500, [this] {
          fs::remove(Dir.File("books/C55-job.iso"));
          fs::remove(JobFolder + "labelfile.mrg");
        }}});
  const auto lines = cap.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARNING|ISOfilen saknas " + Dir.File("books/C55-job.iso")),
            lines.end());
  EXPECT_TRUE(cap->Contains(" - Prepare (ISOfilen saknas " + Dir.File("books/C55-job.iso") + ")"));
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 0u);
  EXPECT_EQ(LockEntries(), 1);
}

TEST_F(RimageProducer, JobsTheLibraryCannotTakeAreRefused) {
  struct Case {
    int copies;
    std::string work;
    std::string reason;
  };
  const std::string deep = Dir.File(std::string(120, 'w') + "/" + std::string(120, 'v'));
  const std::vector<Case> cases = {
      {1001, Work, "The job asks for 1001 copies, more than the 1000 a job may have; it is not sent to Rimage"},
      {2, deep, "The path " + deep + "/C55-job/C55-job.iso is longer than the 255 bytes the Rimage library takes"},
  };
  for (const auto& c : cases) {
    fs::remove(Dir.File("books/C55-job.processing"));
    SetWork(c.work);
    Params.GetValue("Copies")->SetValue(c.copies);
    TScopedCapture cap;
    Run();
    EXPECT_TRUE(cap->Contains("Job refused: " + c.reason)) << c.reason;
    int errors = 0;
    for (const auto& l : cap.Lines()) errors += l.rfind("ERROR|", 0) == 0;
    EXPECT_EQ(errors, 1) << c.reason;
    EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 0u);
    EXPECT_EQ(LockEntries(), 1);  // held for the operator
    EXPECT_TRUE(varnor::ReadLockFile(Dir.File("books/C55-job.processing")).Failed("R1"));
    EXPECT_FALSE(fs::exists(JobFolder));
  }
}

// Only the names the library receives decide a refusal: a label file configured under a name
// Windows-1252 cannot carry is sent as its work copy, with the merge file written beside it.
TEST_F(RimageProducer, TheWorkCopiesNotTheConfiguredLabelFileDecide) {
  const std::string label = Dir.File("etikett-\u03A9.btw");
  testsupport::WriteFileBytes(label, "label");
  WriteConfig(Config(R"("Producers": {"R1": {"Work Folder": ")" + Work + R"(", "Label File": ")" + label +
                     R"(", "Rimage DLL 64bit": ")" RIMAGE_STANDIN R"("}})"));
  bool merged = false;
  Run({{1000, [&] { merged = fs::exists(JobFolder + "labelfile.mrg"); }}});  // while the job runs
  EXPECT_TRUE(merged);
  const auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0][4], JobFolder + "labelfile.mrg");
  EXPECT_EQ(LockEntries(), 0);
}

TEST_F(RimageProducer, FindsTheLibraryByPathOrInTheProgramFolder) {
  auto create = [&](const std::string& configured) {
    SetWork(Work, configured);
    auto p = TProducerThread::CreateProducer<TRimageThread>(nullptr, ProducerId, "Source1", Params);
    return std::static_pointer_cast<TRimageThread>(p)->RimageDLL();
  };
  fs::create_directories(App + "lib");
  fs::create_directories(Dir.File("drives/c/Rimage"));
  fs::copy_file(RIMAGE_STANDIN, App + "lib/standin.so");
  fs::copy_file(RIMAGE_STANDIN, Dir.File("drives/c/Rimage/client.so"));
  EXPECT_EQ(create("lib/standin.so"), App + "lib/standin.so");
  EXPECT_EQ(create("C:\\\\Rimage\\\\client.so"), Dir.File("drives/c/Rimage/client.so"));
  EXPECT_EQ(create(RIMAGE_STANDIN), RIMAGE_STANDIN);
  fs::remove(Dir.File("books/C55-job.processing"));
  TScopedCapture cap;
  try {
    create(Dir.File("missing.so"));
    ADD_FAILURE() << "created without a library";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Rimage DLL File doesn't exist: " + App + "Rimage.dll");
  }
  EXPECT_TRUE(cap->Contains(" - Failed to setup Rimage API (Rimage DLL File doesn't exist: " + App + "Rimage.dll)"));
  EXPECT_FALSE(fs::exists(Dir.File("books/C55-job.processing")));  // no lock entry for the book
  // A configured file that is missing falls back to the program folder without a word.
  fs::copy_file(RIMAGE_STANDIN, App + "Rimage.dll");
  EXPECT_EQ(create(Dir.File("missing.so")), App + "Rimage.dll");
}
