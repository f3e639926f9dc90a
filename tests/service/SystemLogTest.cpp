// Failures reported by an Error: the system log gets the Error alone, the log file keeps the
// exception line that details it ("Exception Class: ...").
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LocalLibraryThreadUnit.h"
#include "MainFormUnit.h"
#include "ProducerThreadUnit.h"
#include "Registration.h"
#include "RimageThreadUnit.h"
#include "ServiceFixture.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"
#include "support/CaptureTarget.h"
#include "support/ScopedEnv.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

// TSource only makes CreateProducers public, so the test can call it and inspect the producers it
// returns; construction is inherited unchanged.
class TSource : public TZIZAvuzeSourceThread {
public:
  using TZIZAvuzeSourceThread::TZIZAvuzeSourceThread;
  using TZIZAvuzeSourceThread::CreateProducers;
};

// The fixture places a job's RMF and ISO files in books and fills Params with their names, the
// lock file name, one copy and CDR media, for every case to use.
class SystemLog : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    platform::MainThread::SetMainThread();
    // Worker types are registered only when the library type is not found yet, so repeated SetUp
    // calls in one process do not register them twice.
    if (ProducerTypes().Find(kLocalLibraryProducerType) == nullptr) RegisterWorkerTypes();
    // The sleeper is a fixture member, so TearDown clears it before the fixture, and the sleeper
    // with it, goes away.
    platform::SetSleeper(&Sleeper);
    fs::create_directories(Dir.File("books"));
    Dir.Write("books/C1-job.rmf", "[MergeMetaData]\r\ndc:identifier = C1\r\ndc:title = Titel\r\n");
    Dir.Write("books/C1-job.iso", "image");
    Params.AddValue("RMFFileName", Dir.File("books/C1-job.rmf"));
    Params.AddValue("ISOFileName", Dir.File("books/C1-job.iso"));
    Params.AddValue("LockFileName", Dir.File("books/C1-job.processing"));
    Params.AddValue("Copies", 1);
    Params.AddValue("MediaType", "CDR");
  }
  void TearDown() override {
    platform::SetSleeper(nullptr);
    TServiceFixture::TearDown();
  }
  // The configuration with one active producer entry of this type and these settings.
  void WriteProducer(const char* type, const std::string& settings) {
    WriteConfig(Config(R"("Sources": {"Source1": {"Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Active": true}},
                          "Producers": {"P1": {"Type": ")" + std::string(type) + R"(", "Active": true, )" + settings + "}}"));
  }
  template <class T>
  void RunProducer() {
    // P1 is created for Source1 with a null first argument and the fixture's Params; the assertion
    // fails if its thread has not ended within 60000 ms.
    auto p = TProducerThread::CreateProducer<T>(nullptr, "P1", "Source1", Params);
    p->StartThread();
    ASSERT_TRUE(p->WaitForEnd(60000));
  }

  platform::TFastSleeper Sleeper;
  qzw::TValueListClass Params;
};

}  // namespace

TEST_F(SystemLog, FailuresReportedByAnErrorReachItWithoutTheirDetail) {
  const std::string work = R"("Work Folder": ")" + Dir.File("work") + R"(")";
  const struct {
    const char* Name;
    std::function<void()> Run;
    std::string Error;   // in the system log's Error
    std::string Detail;  // the exception line's step, in the log file alone
    int Details;         // how many of them
  } cases[] = {
      {"library filing on a garbage database",
       [&] {
         fs::create_directories(Dir.File("db"));
         // A 4096-byte file of 'x' stands where the database file goes, so filing the book fails;
         // the case expects five exception lines with " - AddBook (".
         Dir.Write("db/varnor.sqlite", std::string(4096, 'x'));
         WriteProducer(kLocalLibraryProducerType, work);
         RunProducer<TLocalLibraryThread>();
       },
       "producer P1: the book was not filed in the library: ", " - AddBook (", 5},
      {"producer refused at creation",
       [&] {
         // The work folder is set to the books folder itself; the producer is refused at creation,
         // so CreateProducers returns no producers.
         WriteProducer(kLocalLibraryProducerType, R"("Work Folder": ")" + Dir.File("books") + R"(")");
         auto source = TVarnorThread::Create<TSource>(nullptr, "Source1");
         EXPECT_TRUE(source->CreateProducers(Params).Producers.empty());
       },
       "Producer P1 could not be created: Work Folder " + Dir.File("books") + " of producer P1 refused: ",
       " - ProducerFactory (", 1},
      {"work folder that cannot take the job's copies",
       [&] {
         WriteProducer(kRimageProducerType, work + R"(, "Rimage DLL 64bit": ")" RIMAGE_STANDIN R"(")");
         fs::create_directories(Dir.File("work"));
         // A regular file sits at work/C1-job, where the job's folder would go, so the job's
         // copies cannot be prepared.
         Dir.Write("work/C1-job", "a file where the job's folder goes");
         RunProducer<TRimageThread>();
       },
       "producer P1: ", " - Prepare (", 1},
      {"start on a database that cannot be opened",
       [&] {
         // The database folder is set to a regular file, so the database cannot be opened and
         // ServiceStart returns false; ServiceStop is still called afterwards.
         Dir.Write("blocker", "");
         WriteConfig(R"({"Paths": {"Database Folder": ")" + Dir.File("blocker") + R"(", "Books Folder": ")" +
                     Dir.File("books") + R"("}})");
         TVRService service;
         EXPECT_FALSE(service.ServiceStart());
         service.ServiceStop();
       },
       "The service does not start: ", " - DatamoduleCreate (", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removing db, work and the lock file clears what an earlier case left, so each case starts
    // from the fixture's files alone.
    fs::remove_all(Dir.File("db"));
    fs::remove_all(Dir.File("work"));
    fs::remove(Dir.File("books/C1-job.processing"));
    // The event log and the capture are made inside the loop, so each one holds only the current
    // case's lines.
    testsupport::TScopedEventLog eventLog;
    TScopedCapture cap;
    c.Run();
    const std::vector<std::string> events = eventLog.Texts();
    bool error = false;
    for (const auto& e : events) {
      // No system log text may carry an EXCEPTION line; at least one must be an ERROR line that
      // contains the case's Error text.
      EXPECT_EQ(e.find(">EXCEPTION"), std::string::npos) << e;
      error |= e.find(">ERROR     ] ") != std::string::npos && e.find(c.Error) != std::string::npos;
    }
    EXPECT_TRUE(error) << testing::PrintToString(events);
    int details = 0;
    for (const auto& l : cap.Lines())
      details += l.rfind("EXCEPTION|Exception Class: ", 0) == 0 && l.find(c.Detail) != std::string::npos;
    EXPECT_EQ(details, c.Details) << testing::PrintToString(cap.Lines());
  }
}
