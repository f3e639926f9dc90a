// Each publisher producer in this process with a work folder whose name Windows-1252 cannot carry:
// the job is refused with an error naming the path, and the publisher is handed nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "EpsonThreadUnit.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "PublisherJobFixture.h"
#include "RimageRecord.h"
#include "RimageThreadUnit.h"
#include "support/CaptureTarget.h"
#include "support/ScopedEnv.h"

using namespace varnor;
using testsupport::TScopedCapture;
using testsupport::TScopedEnv;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

class RefusedPaths : public testsupport::TPublisherJobFixture {
protected:
  RefusedPaths() : TPublisherJobFixture("P1") {}
  // A folder that was never created counts as empty, so a publisher drop folder that nothing
  // created also passes.
  bool Empty(const std::string& folder) const { return !fs::exists(folder) || fs::is_empty(folder); }

  // Record must stay declared above RecordEnv, because members are initialised in declaration
  // order and RecordEnv reads Record.
  std::string Record = Dir.File("record");
  TScopedEnv ScriptEnv{"RIMAGE_STANDIN_SCRIPT", Dir.File("no-script")};
  TScopedEnv RecordEnv{"RIMAGE_STANDIN_RECORD", Record};
};

}  // namespace

// Every producer kind is started against the same configuration, and each must refuse the job
// before anything reaches its publisher.
TEST_F(RefusedPaths, AWorkFolderWindows1252CannotCarryIsNeverSent) {
  // The name is spelled as UTF-8 bytes, so the test does not depend on the encoding of the source
  // file.
  const std::string work = Dir.File("work-\xC5\x81\xC3\xB3" "d\xC5\xBA");  // Łódź
  WriteConfig(Config(R"("Producers": {"P1": {"Work Folder": ")" + work + R"(", "Label File": ")" +
                     Dir.File("label.btw") + R"(", "Rimage DLL 64bit": ")" + RIMAGE_STANDIN + R"("}})"));
  // Each case pairs a way to start one producer with a check of the place where that producer
  // would have delivered its job.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<TProducerThread>()> start;
    std::function<bool()> nothingSent;
  } cases[] = {
      {"Primera", [&] { return StartWith<TPrimeraThread>({}); },
       [&] { return Empty(Dir.File("drives/c/PTBurnJobs")); }},
      {"Epson", [&] { return StartWith<TEpsonThread>({}); },
       [&] { return Empty(Dir.File("drives/c/EPSON/TDBridge/Orders")); }},
      {"NetPublisher", [&] { return StartWith<TNetPublisherThread>({}); },
       [&] { return !fs::exists(work + "/C55-job.NWP") && !fs::exists(work + "/C55-job.txt"); }},
      {"Rimage", [&] { return StartWith<TRimageThread>({}); },
       [&] { return testsupport::RimageCalls(Record, "RimageProductionOnlyJob").empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own capture, so the errors counted below come from that producer alone.
    TScopedCapture cap;
    auto p = c.start();
    // An ASSERT inside the loop ends the whole test, so a producer that never finishes stops the
    // remaining cases too.
    ASSERT_TRUE(WaitUntil([&] { return p->Finished(); }));
    const auto lines = cap.Lines();
    // One Error: the job's end, naming the refused path and its cause.
    std::vector<std::string> errors;
    for (const auto& line : lines)
      if (line.rfind("ERROR|", 0) == 0) errors.push_back(line);
    // Exactly one error is allowed, so a refusal logged separately from the job's failure line
    // would fail here.
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(errors[0].rfind("ERROR|Job failed: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("Job refused: "), std::string::npos) << errors[0];
    // The trailing slash requires the message to name a path inside the work folder, not just the
    // folder itself.
    EXPECT_NE(errors[0].find(" path " + work + "/"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("holds characters that Windows-1252 lacks"), std::string::npos) << errors[0];
    EXPECT_TRUE(c.nothingSent());
  }
}
