// The Rimage client library wrapper against the stand-in library, in this process, on a fast
// sleeper: what crosses to the library, the results of the runs, and the libraries it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Rimage.h"
#include "RimageRecord.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HostInfo.h"
#include "support/CaptureTarget.h"
#include "support/Program.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace varnor;
using testsupport::RimageCalls;
using testsupport::TScopedCapture;
using testsupport::TScopedEnv;
namespace fs = std::filesystem;

namespace {

class RimageApi : public ::testing::Test {
protected:
  void SetUp() override {
    testsupport::WriteFileBytes(Script, "");
    fs::create_directories(Dir.File("work"));
    // The three job inputs exist as one-byte files, because the run methods check for their
    // inputs: ImageRuns shows a missing folder, label or merge file returning 4, 5 or 6 with no
    // library call.
    for (const char* f : {"work/a.iso", "work/a.btw", "work/labelfile.mrg"}) testsupport::WriteFileBytes(Dir.File(f), "x");
  }
  // Tests rewrite the script between runs on one TRimageApi, and each later run follows the new
  // text.
  void SetScript(const std::string& text) { testsupport::WriteFileBytes(Script, text); }
  // Runs one production-only job and notes the status procedure's calls ("status/percent").
  int Run(TRimageApi& api, int copies = 2, std::function<bool(int)> cancelAt = {}) {
    // This counts the callbacks with status 5, and cancelAt gets that 1-based count. For example,
    // `[](int five) { return five == 3; }` asks for a cancel at the third status-5 read.
    int fives = 0;
    return api.RunProductionOnlyJob(api.Connection(), Dir.File("work/a.iso"), Dir.File("work/a.btw"),
                                    Dir.File("work/labelfile.mrg"), "DVDR", copies, 0, false,
                                    [&](int status, std::uint8_t percent, const std::string& message, bool& cancel) {
                                      // Each entry reads "status/percent": a status-5 read at 40
                                      // percent becomes "5/40", and a final 7004 is seen as
                                      // "7/100".
                                      Statuses.push_back(std::to_string(status) + "/" + std::to_string(percent));
                                      Messages.push_back(message);
                                      // Cancel is set only on status-5 reads and only when
                                      // cancelAt is given; otherwise the callback leaves it as the
                                      // library passed it.
                                      if (status == 5 && cancelAt) cancel = cancelAt(++fives);
                                    });
  }

  // Members are initialised in declaration order. Dir must stay above Script and Record, which
  // call Dir.File, and those must stay above the two TScopedEnv members that take them.
  testsupport::TTempDir Dir;
  std::string Script = Dir.File("script"), Record = Dir.File("record");
  TScopedEnv ScriptEnv{"RIMAGE_STANDIN_SCRIPT", Script};
  TScopedEnv RecordEnv{"RIMAGE_STANDIN_RECORD", Record};
  // The mount table is pointed at a file in the temp folder, so only a test that writes "mounts"
  // gives the wrapper any share to translate into.
  TScopedEnv Mounts{"VARNOR_MOUNT_TABLE", Dir.File("mounts")};
  platform::TManualClock Clock;
  platform::TFastSleeper Sleeper{&Clock, 1000000000};
  // This takes the addresses of Clock and Sleeper, so it must stay declared after both.
  // TotalRequested then sums the waits the runs asked for, with no real sleeping.
  platform::TScopedClock Scoped{&Clock, &Sleeper};
  // Messages is never cleared, so its indices count callbacks from the start of the test. Statuses
  // is cleared per case by the test that compares it.
  std::vector<std::string> Statuses, Messages;
};

}  // namespace

TEST_F(RimageApi, ConnectsAsVarnorOfThisComputer) {
  {
    // A blank server name still connects: the first recorded RimageConnect carries "localhost" as
    // its host.
    TRimageApi api(RIMAGE_STANDIN, " ");
    EXPECT_TRUE(api.Loaded());
    EXPECT_EQ(api.DLLFileName(), RIMAGE_STANDIN);
    EXPECT_NE(api.Connection(), nullptr);
  }
  TRimageApi api(RIMAGE_STANDIN, "rimage01");
  // Element 0 of a call is the export's name, so [1] is the client name and [2] the host.
  const auto calls = RimageCalls(Record, "RimageConnect");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][1], "VARNOR-" + platform::ComputerName());
  EXPECT_EQ(calls[0][2], "localhost");
  EXPECT_EQ(calls[1][2], "rimage01");
  api.UnloadDLL();
  EXPECT_FALSE(api.Loaded());
  // Unloading empties DLLFileName as well as clearing Loaded.
  EXPECT_EQ(api.DLLFileName(), "");
}

TEST_F(RimageApi, RefusedLibraries) {
  // This file carries a library suffix but holds only text, so loading it fails.
  testsupport::WriteFileBytes(Dir.File("text.so"), "not a library\n");
  struct Case {
    std::string file;
    std::string script;
    std::string message;
  } cases[] = {
      {RIMAGE_STANDIN_NOCOPYJOB, "", "RimageCopyJob function not found"},
      {Dir.File("text.so"), "", "Failed to load Rimage.DLL: ("},
      {Dir.File("missing.so"), "", "TRimageApi.SetDLLFileName: DLL File doesn't exist: " + Dir.File("missing.so")},
      {"", "", "TRimageApi.SetDLLFileName: FileName is empty"},
      {RIMAGE_STANDIN, "connect fail\n", "RimageConnect: Failed to connect to a Rimage server"},
  };
  for (const auto& c : cases) {
    // The script changes per case; only the connect case's "connect fail" reaches the library.
    SetScript(c.script);
    TScopedCapture cap;
    try {
      TRimageApi api(c.file, "");
      ADD_FAILURE() << c.file << " was taken";
    } catch (const std::exception& e) {
      // rfind(message, 0) == 0 checks for a prefix, because the load failure continues after "("
      // with the loader's own text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    // Every refusal is logged as an exception as well as thrown.
    EXPECT_TRUE(cap->Contains("Exception Class:")) << c.file;
  }
  // Only the library whose connection failed was ever called.
  EXPECT_EQ(RimageCalls(Record).size(), 1u);
}

TEST_F(RimageApi, ProductionOnlyJobArgumentsAndResults) {
  TRimageApi api(RIMAGE_STANDIN, "");
  struct Case {
    const char* script;
    int result;
    const char* statuses;
    const char* line;
  } cases[] = {
      {"status 40 Writing\nfinal 7004\n", 0, "1/0 2/0 3/0 5/40 5/100 7/100", "Job Completed ok"},
      {"final 7005\n", 2, "1/0 2/0 3/0 5/0 7/0", "Job cancelled"},
      {"final 7006\n", 1, "1/0 2/0 3/0 5/0 7/0", "Job failed"},
      {"submit 2\n", 1, "1/0 2/0", "Submit job failed, error code: 2"},
      {"job none\n", 3, "1/0", "ProductionJob: Failed to create ProductionOnlyJob"},
      {"throw RimageGetStatus\n", 1, "1/0 2/0 3/0", "Rimage stand-in: RimageGetStatus failed"},
  };
  for (const auto& c : cases) {
    SetScript(c.script);
    Statuses.clear();
    TScopedCapture cap;
    // The completed case runs with 0 copies to show that 0 is sent as "1". Every other case runs
    // with 3, which jobs[1][5] checks.
    EXPECT_EQ(Run(api, c.result == 0 ? 0 : 3), c.result) << c.script;
    std::string statuses;
    for (const auto& s : Statuses) statuses += (statuses.empty() ? "" : " ") + s;
    EXPECT_EQ(statuses, c.statuses) << c.script;
    EXPECT_TRUE(cap->Contains(c.line)) << c.script;
    // Submit and status failures end in an exception line naming the method, while a failed final
    // status (7006) does not.
    if (c.result == 1 && std::string(c.script) != "final 7006\n") {
      EXPECT_TRUE(cap->Contains(" - RunProductionOnlyJob (")) << c.script;
    }
  }
  const auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  // "job none" still records its RimageProductionOnlyJob call, which makes six calls. It never
  // submits, which leaves five.
  ASSERT_EQ(jobs.size(), 6u);
  // connection, image, label, merge file, copies (0 goes as 1), verify, media type, burn speed
  EXPECT_EQ(std::vector<std::string>(jobs[0].begin() + 2, jobs[0].end()),
            (std::vector<std::string>{Dir.File("work/a.iso"), Dir.File("work/a.btw"), Dir.File("work/labelfile.mrg"),
                                      "1", "0", "DVDR", "0"}));
  EXPECT_EQ(jobs[1][5], "3");
  EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 0u);
  EXPECT_EQ(RimageCalls(Record, "RimageSubmitJob").size(), 5u);
  // A second between status reads and no pause after the final one: only the completed job read
  // twice.
  EXPECT_EQ(Sleeper.TotalRequested(), 1000u);
}

TEST_F(RimageApi, CancelRequestCancelsTheJobOnce) {
  TRimageApi api(RIMAGE_STANDIN, "");
  SetScript("status 10 Writing\nfinal hold\n");
  // The cancel is asked at the third status-5 read. That gives three RimageGetStatus calls and one
  // RimageCancelJob, and the run ends with result 1.
  EXPECT_EQ(Run(api, 1, [](int five) { return five == 3; }), 1);
  EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 1u);
  EXPECT_EQ(RimageCalls(Record, "RimageGetStatus").size(), 3u);
  // A request after a final status read still cancels, and the final status decides.
  SetScript("final 7004\n");
  // The cancel asked at the first read is still sent, yet final 7004 makes the result 0. The
  // cancel count of 2 includes the first run's call.
  EXPECT_EQ(Run(api, 1, [](int) { return true; }), 0);
  EXPECT_EQ(RimageCalls(Record, "RimageCancelJob").size(), 2u);
}

TEST_F(RimageApi, StatusTextsAreCutTo255Bytes) {
  TRimageApi api(RIMAGE_STANDIN, "");
  const std::string longText(300, 'a');
  const std::string fullBuffer(600, 'b');  // fills the whole buffer without an end byte
  // Messages 0 to 2 come from statuses 1, 2 and 3 before any library read, so the script's three
  // status texts land at indices 3 to 5.
  SetScript("status 1 Br\xE4nner\nstatus 2 " + longText + "\nstatus 3 " + fullBuffer + "\nfinal 7004\n");
  EXPECT_EQ(Run(api), 0);
  ASSERT_GE(Messages.size(), 6u);
  // The Windows-1252 byte E4 comes back as its two-byte UTF-8 form.
  EXPECT_EQ(Messages[3], "Br\xC3\xA4nner");
  EXPECT_EQ(Messages[4], std::string(255, 'a'));
  EXPECT_EQ(Messages[5], std::string(255, 'b'));
}

TEST_F(RimageApi, FileNamesOnSharesGoInUncFormAndTooLongNamesAreRefused) {
  testsupport::WriteFileBytes(Dir.File("mounts"),
                              "50 1 0:50 / " + platform::ResolvedPath(Dir.File("work")) + " rw - cifs //nas01/Produktion rw\n");
  TRimageApi api(RIMAGE_STANDIN, "");
  SetScript("final 7004\n");
  EXPECT_EQ(Run(api), 0);
  auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0][2], "\\\\nas01\\Produktion\\a.iso");
  EXPECT_EQ(jobs[0][4], "\\\\nas01\\Produktion\\labelfile.mrg");

  // 255 bytes in Windows-1252 fit; one more is refused, not cut, and no job is made.
  const std::string prefix = "\\\\nas01\\Produktion\\";
  std::string name;  // "ä": two bytes here, one in the code page
  for (std::size_t i = prefix.size() + 4; i < 255; ++i) name += "\xC3\xA4";
  // The prefix is 19 bytes and ".iso" adds 4. The loop from 23 to 254 adds 232 "ä", giving 19 +
  // 232 + 4 = 255 bytes in the code page.
  ASSERT_EQ(prefix.size() + name.size() / 2 + 4, 255u);
  EXPECT_EQ(api.RunProductionOnlyJob(api.Connection(), Dir.File("work/" + name + ".iso"), Dir.File("work/a.btw"),
                                     Dir.File("work/labelfile.mrg"), "CDR", 1, 0, false, {}),
            0);
  jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 2u);
  // The record holds the path as the library got it: 255 bytes, one per "ä".
  EXPECT_EQ(jobs[1][2].size(), 255u);
  TScopedCapture cap;
  // The extra "a" makes 256 bytes, which is refused before any job call, so the count stays at 2.
  EXPECT_EQ(api.RunProductionOnlyJob(api.Connection(), Dir.File("work/" + name + "a.iso"), Dir.File("work/a.btw"),
                                     Dir.File("work/labelfile.mrg"), "CDR", 1, 0, false, {}),
            1);
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 2u);
  EXPECT_TRUE(cap->Contains("The path is longer than the Rimage library takes (255 bytes)"));

  // A name that Windows-1252 cannot carry would name another file: refused, no job.
  testsupport::WriteFileBytes(Dir.File("work/C\xC5\x81" "7.iso"), "x");
  EXPECT_EQ(api.RunProductionOnlyJob(api.Connection(), Dir.File("work/C\xC5\x81" "7.iso"), Dir.File("work/a.btw"),
                                     Dir.File("work/labelfile.mrg"), "CDR", 1, 0, false, {}),
            1);
  EXPECT_EQ(RimageCalls(Record, "RimageProductionOnlyJob").size(), 2u);
  // The message names the UNC form, so the code-page check runs after the share translation.
  EXPECT_TRUE(cap->Contains("The path holds characters that Windows-1252 lacks: \\\\nas01\\Produktion\\C\xC5\x81" "7.iso"));
}

TEST_F(RimageApi, AWorkFolderThroughALinkOrABindMountReachesTheLibraryAsTheShare) {
  // Mounting needs a mount namespace of the test's own (root); without one the mountinfo rules are
  // covered by the platform's tests on fixture texts.
  testsupport::TProgram job(RIMAGE_SHARE_MOUNT_JOB, Dir.Path() / "program");
  const int code = job.Run({Dir.File("mounted")});
  // Exit code 77 from the helper program means it could not set up its mount namespace, and the
  // test is skipped with its output.
  if (code == 77) GTEST_SKIP() << job.Output();
  ASSERT_EQ(code, 0) << job.Output();
  const auto jobs = RimageCalls(Record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u) << job.Output();
  EXPECT_EQ(jobs[0][2], "\\\\nas01\\Produktion\\varnor\\work\\a.iso");  // through the link
  EXPECT_EQ(jobs[0][3], "\\\\nas01\\Produktion\\varnor\\work\\a.btw");  // through the bind mount
  EXPECT_EQ(jobs[0][4], "\\\\nas01\\Produktion\\varnor\\work\\labelfile.mrg");
}

TEST_F(RimageApi, ImageRuns) {
  TRimageApi api(RIMAGE_STANDIN, "");
  SetScript("status 50 Imaging\nfinal 7004\n");
  const std::string folder = Dir.File("work"), label = Dir.File("work/a.btw"), merge = Dir.File("work/labelfile.mrg");
  // Each missing input gets its own result (image folder 4, label 5, merge file 6), and none of
  // them reaches the library.
  EXPECT_EQ(api.RunImageAndRecordJob(api.Connection(), Dir.File("none"), label, merge, "CDR", "2", 1, 0, false, {}), 4);
  EXPECT_EQ(api.RunImageAndRecordJob(api.Connection(), folder, Dir.File("none"), merge, "CDR", "2", 1, 0, false, {}), 5);
  EXPECT_EQ(api.RunImageAndRecordJob(api.Connection(), folder, label, Dir.File("none"), "CDR", "2", 1, 0, false, {}), 6);
  EXPECT_EQ(RimageCalls(Record, "RimageImageAndRecordJob").size(), 0u);
  // These go out as copies "1" (0 is sent as 1), verify "1", media "CDR", "2" and "4", as the
  // record below shows.
  EXPECT_EQ(api.RunImageAndRecordJob(api.Connection(), folder, label, merge, "CDR", "2", 0, 4, true, {}), 0);
  EXPECT_EQ(api.RunImageOnlyJob(api.Connection(), folder, "a.iso", "CDR", "2", 1, false, {}), 0);
  // A null connection fails with 1 and records nothing, so only two RimageImageOnlyJob calls
  // appear.
  EXPECT_EQ(api.RunImageOnlyJob(nullptr, folder, "a.iso", "CDR", "2", 1, false, {}), 1);
  SetScript("final 7006\n");
  EXPECT_EQ(api.RunImageOnlyJob(api.Connection(), folder, "a.iso", "CDR", "2", 1, false, {}), 1);
  const auto record = RimageCalls(Record, "RimageImageAndRecordJob");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(record[0].begin() + 2, record[0].end()),
            (std::vector<std::string>{folder, label, merge, "1", "1", "CDR", "2", "4"}));
  EXPECT_EQ(RimageCalls(Record, "RimageImageOnlyJob").size(), 2u);
  // Two reads each for the completed runs, one for the failed, 500 ms apart.
  EXPECT_EQ(Sleeper.TotalRequested(), 1000u);
}
