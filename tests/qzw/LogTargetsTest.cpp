/*
 * Checks the logger's output targets: the file target (signature, CR LF lines, header layout,
 * appending, rotation, reopening, and reporting of files that cannot be made or written), the
 * standard-error debug target, the event-log target and its registration, byte escaping,
 * per-thread indentation and the trace levels services leave out. Some tests build a target and
 * call its Write directly with a level, a header and a payload. Others go through the process-wide
 * Log() registry, where a target is added and removed by its code. TScopedCapture records what the
 * logger sends while it lives, and TRemoveTargets removes the named targets when its scope ends,
 * so a failed assertion leaves no target behind for later tests.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "support/CaptureTarget.h"
#include "support/ChildStderr.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "platform/Encoding.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/KeyStore.h"
#include "qzw/LogTargets.h"

using namespace qzw;
using testsupport::ReadFileBytes;
using testsupport::TCaptureTarget;
using testsupport::TScopedCapture;
using testsupport::TTempDir;

namespace {

// Each CR LF found closes one line and moves start past its two bytes. The check after the loop
// fails the test when bytes follow the last CR LF, so "a\r\nb" gives {"a"} and a failure, while an
// empty text gives no lines and passes.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  EXPECT_EQ(start, text.size()) << "every line must end with CR LF";
  return lines;
}

}  // namespace

TEST(FileLogTarget, LinesHeadersAndIndentation) {
  TTempDir dir;
  const std::string file = dir / "logs/varnor.20240305.log";  // the folder is created
  Log().AddFileTarget("FILE", file);
  Log().EnterMethod(nullptr, "Start");
  Log().Send("inside");
  Log().Send(TLogLevel::LogInternalError, "internal");
  Log().ExitMethod("done");
  Log().ExitMethod();  // unbalanced: a warning, then an exit line at depth 0
  // The target leaves the shared registry before the file is checked, so no later line reaches
  // this file.
  Log().RemoveLogTarget("FILE");

  const std::string bytes = ReadFileBytes(file);
  // The file begins with the three-byte UTF-8 signature, which must be cut off before SplitCrLf
  // sees the text.
  ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  auto lines = SplitCrLf(bytes.substr(3));
  ASSERT_EQ(lines.size(), 6u);
  // Group 1 is the sender, here the file name, and group 2 the timestamp to the millisecond. Group
  // 3 is the level name padded or cut to exactly ten characters, so "LogInternalError" shows as
  // "LOGINTERNA". Group 4 is the payload after one blank.
  const std::regex header(R"(\[(.*)\|(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)>(.{10})\] (.*))");
  std::vector<std::string> levels, payloads;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, header)) << l;
    EXPECT_EQ(m[1], file);
    levels.push_back(m[3]);
    payloads.push_back(m[4]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"ENTER     ", "INFO      ", "LOGINTERNA", "EXIT      ", "WARNING   ",
                                               "EXIT      "}));
  // Enter and exit lines carry "+" and "-" and stand at the outer depth, and the lines between
  // carry one blank per level. The unbalanced warning has no blank because the depth is already
  // back at zero.
  EXPECT_EQ(payloads, (std::vector<std::string>{"+Enter method Start", " inside", " internal", "-Exit method Start - done",
                                                 "Logger CallStack unbalanced", "-Exit method Unknown Method Name"}));
}

// Each target lives in its own scope, so the first has let go of the file before the second opens
// it; a second target on a held file switches itself off, as a later test shows. The signature
// goes only into a new file.
TEST(FileLogTarget, ReopeningAppendsWithoutASecondSignature) {
  TTempDir dir;
  const std::string file = dir / "a.log";
  {
    TFileLogTarget t("FILE", file);
    // The message is level, header and payload; the header is written as given and CR LF ends the
    // line.
    t.Write({TLogLevel::Information, "[h] ", "one"});
  }
  {
    TFileLogTarget t("FILE", file);
    t.Write({TLogLevel::Information, "[h] ", "two"});
  }
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF[h] one\r\n[h] two\r\n");
}

// GetSenderName keeps the name as given, while CompleteFileName resolves it against the working
// directory; the working directory is restored only after the target's scope has closed.
TEST(FileLogTarget, RelativeNameIsTheSenderAndTheFileOpensUnderItsCompleteName) {
  TTempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    TFileLogTarget t("FILE", "rel.log");
    EXPECT_EQ(t.GetSenderName(), "rel.log");
    EXPECT_EQ(t.CompleteFileName(), (dir.Path() / "rel.log").string());
  }
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "rel.log"));
}

// A plain file named blocker stands where a folder is needed, so the folder cannot be created. The
// capture starts before the target is added, so all three reports are recorded: an internal error
// about the folder, the line saying file logging is disabled, and one Error naming the file.
TEST(FileLogTarget, FolderThatCannotBeCreatedLeavesAnInactiveTarget) {
  TTempDir dir;
  testsupport::WriteFileBytes(dir.Path() / "blocker", "a file where a folder should be");
  TScopedCapture cap;
  testsupport::TRemoveTargets cleanup{"FILE"};
  Log().AddFileTarget("FILE", dir / "blocker/sub/x.log");
  auto target = Log()._GetTarget("FILE");
  EXPECT_FALSE(target->GetActive());
  auto texts = cap->Texts();
  ASSERT_EQ(texts.size(), 3u);
  // rfind(prefix, 0) == 0 is the starts-with check; only the start is compared, so whatever
  // follows the parenthesis is not checked.
  EXPECT_EQ(texts[0].rfind("Failed to create log folder " + (dir / "blocker/sub") + " (", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("Failure to create log file or folder. File logging has been disabled.=", 0), 0u);
  EXPECT_EQ(cap->Levels[0], TLogLevel::LogInternalError);
  // One Error, which the system log takes, names the file.
  EXPECT_EQ(texts[2].rfind("The log file " + (dir / "blocker/sub/x.log") + " cannot be written (", 0), 0u) << texts[2];
  EXPECT_EQ(cap->Levels[2], TLogLevel::Error);
  // An inactive target does not stop the logger: the capture still takes later lines.
  Log().Send("later sends still work");
  EXPECT_EQ(cap->Texts().back(), "later sends still work");
}

// first opens the file and keeps it. second is made while the capture runs, finds the file taken,
// reports this and stays inactive, so its Write is dropped and only first's line reaches the file.
TEST(FileLogTarget, SecondWriterFindsTheFileTakenAndSwitchesOff) {
  TTempDir dir;
  const std::string file = dir / "shared.log";
  TFileLogTarget first("FILE", file);
  TScopedCapture cap;
  TFileLogTarget second("FILE2", file);
  EXPECT_TRUE(first.GetActive());
  EXPECT_FALSE(second.GetActive());
  EXPECT_TRUE(cap->Contains("Failure to create log file or folder. File logging has been disabled.="));
  second.Write({TLogLevel::Information, "[x] ", "dropped"});
  first.Write({TLogLevel::Information, "[x] ", "kept"});
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF[x] kept\r\n");
}

// Rotation is checked before a write. With a 1 MiB limit, the first write leaves 3 + 1048576 + 2
// bytes, past the limit but still one file. The next write first renames that file to a
// timestamped part and then starts a new file with its own signature.
TEST(FileLogTarget, RotatesPastTheLimitWhichIsAtMostFourMebibytes) {
  TTempDir dir;
  const std::string file = dir / "varnor.20240305.log";
  const std::string big(1024 * 1024, 'x');
  {
    TFileLogTarget t("FILE", file);
    t.UseCircularLogs = true;
    t.MaxPartSizeInMBytes = 1;
    t.Write({TLogLevel::Information, "", big});  // 3 + 1 MiB + 2 bytes: past the limit now
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    t.Write({TLogLevel::Information, "", "next"});
  }
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  // Sorting puts the rotated part first, since "-" sorts before ".".
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(varnor-\d{8}T\d{6}-\d{3}\.log)"))) << names[0];
  EXPECT_EQ(names[1], "varnor.20240305.log");
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBFnext\r\n");

  // A setting above 4 is still held to 4 MiB.
  const std::string file2 = dir / "other.log";
  TFileLogTarget t("FILE", file2);
  t.UseCircularLogs = true;
  t.MaxPartSizeInMBytes = 10;
  // Four writes leave 3 + 4 × 1048578 = 4194315 bytes, past 4 MiB, so the fifth write rotates and
  // the new file holds 6 bytes. Held at 10 MiB there would be no rotation, and the file would end
  // at 4194318 bytes and fail the check.
  for (int i = 0; i < 4; ++i) t.Write({TLogLevel::Information, "", big});
  t.Write({TLogLevel::Information, "", "x"});
  EXPECT_LT(std::filesystem::file_size(file2), 4u * 1024 * 1024);
}

// With an empty sender the debug target names itself "QZW.Logger (" + code + ")", and the header
// begins with "[", that name and "|". The registry already holds a DEBUGSTR target named the same
// way.
TEST(DebugTarget, SenderNameFollowsTheCode) {
  TOutputDebugStringsLogTarget t("DEBUGSTR", "");
  EXPECT_EQ(t.GetSenderName(), "QZW.Logger (DEBUGSTR)");
  EXPECT_EQ(t.GetHeader(TLogLevel::Information).substr(0, 23), "[QZW.Logger (DEBUGSTR)|");
  EXPECT_EQ(Log()._GetTarget("DEBUGSTR")->GetSenderName(), "QZW.Logger (DEBUGSTR)");
}

// Each line is the header, the indentation and the payload with a line feed; whether the target
// writes at all is decided as it is made, from the setting and standard error of that moment.
TEST(DebugTarget, WritesLinesToStandardErrorAsDecidedWhenMade) {
  // The lambda's standard-error output is returned for comparison. The setting is "1" when shown
  // is made and "0" when silent is made. The loop sets it back to "1" after each target, so silent
  // writes while the setting says yes and still writes nothing.
  const std::string written = testsupport::StandardErrorOf([] {
    ::setenv("VARNOR_DEBUG_OUTPUT", "1", 1);
    TOutputDebugStringsLogTarget shown("SHOWN", "");
    ::setenv("VARNOR_DEBUG_OUTPUT", "0", 1);
    TOutputDebugStringsLogTarget silent("SILENT", "");
    for (TOutputDebugStringsLogTarget* t : {&shown, &silent}) {
      const std::string header = "[" + t->GetCode() + "] ";
      t->Write({TLogLevel::EnterMethod, header, "Start"});
      t->Write({TLogLevel::Information, header, "inside"});
      t->Write({TLogLevel::ExitMethod, header, "Start"});
      ::setenv("VARNOR_DEBUG_OUTPUT", "1", 1);
    }
  });
  // Lines end with a bare line feed. The enter and exit lines stand at depth zero, and the
  // information line, at depth one, has one blank after the header.
  EXPECT_EQ(written, "[SHOWN] Start\n[SHOWN]  inside\n[SHOWN] Start\n");
}

// SetEventSink hands each event to the lambda instead of the system log, and the false argument
// makes the target without registering its source. Of the lines sent, only the warning, the error
// and the exception line arrive; information, debug, enter, exit and the internal error do not.
TEST(EventLogTarget, ReceivesErrorsExceptionsAndWarningsOnly) {
  std::vector<std::pair<int, std::string>> events;
  platform::SetEventSink([&](const std::string& source, int type, const std::string& text) {
    EXPECT_EQ(source, "Varnor Event Viewer");
    events.emplace_back(type, text);
  });
  Log().AddLogTarget(std::make_shared<TEventLogTarget>("EVENT", "Varnor Event Viewer", false));
  Log().EnterMethod(nullptr, "Start");
  Log().Send("info");
  Log().Send(TLogLevel::Debug, "debug");
  Log().Send(TLogLevel::Warning, "warn");
  Log().Send(TLogLevel::Error, "err");
  Log().Send(TLogLevel::LogInternalError, "internal");
  try {
    throw platform::Exception("bad");
  } catch (const std::exception& e) {
    // The false argument logs the exception without raising it again.
    Log().Send("Step", e, false);
  }
  Log().ExitMethod();
  Log().RemoveLogTarget("EVENT");
  // The sink is cleared before the checks, because the lambda holds events by reference and must
  // not outlive the test.
  platform::SetEventSink(nullptr);

  ASSERT_EQ(events.size(), 3u);
  // The warning arrives with type 2, the error and the exception line with type 1.
  EXPECT_EQ(events[0].first, 2);
  EXPECT_EQ(events[1].first, 1);
  EXPECT_EQ(events[2].first, 1);
  EXPECT_EQ(events[0].second.rfind("[Varnor Event Viewer|", 0), 0u);
  EXPECT_NE(events[0].second.find(">WARNING   ] warn"), std::string::npos);  // never indented
  EXPECT_NE(events[2].second.find("Exception Class: Exception - Step (bad)"), std::string::npos);
}

// An exception line that details an Error logged beside it goes to every other target (with the
// flush an exception line brings), while the event log gets the Error alone.
TEST(EventLogTarget, TakesTheErrorAloneWhereAnExceptionLineDetailsIt) {
  // TScopedEventLog gathers the texts sent to the system log during its scope. SendErrorDetail
  // takes the exception as an object or as std::current_exception(), and both give the same line.
  testsupport::TScopedEventLog eventLog;
  TScopedCapture cap;
  try {
    throw platform::EFOpenError("Cannot open file \"x\"");
  } catch (const std::exception& e) {
    Log().SendErrorDetail("Produce", e);
    Log().SendErrorDetail("Produce", std::current_exception());
    Log().Send(TLogLevel::Error, "Job failed: x");
  }
  const std::vector<std::string> events = eventLog.Texts();

  const std::string detail = "EXCEPTION|Exception Class: EFOpenError - Produce (Cannot open file \"x\")";
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{detail, detail, "ERROR|Job failed: x"}));
  // Three flushes: one for each exception line and one for the Error.
  EXPECT_EQ(cap->Flushes, 3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(">ERROR     ] Job failed: x"), std::string::npos) << events[0];
}

// Names bring any bytes into a line; the log file and the system log get them as valid UTF-8 on
// one line: a control byte (tab aside) or a byte outside UTF-8 as "\xHH", everything else, the
// backslashes of a path among it, as it is.
TEST(LogLines, BytesOutsideUtf8AndControlBytesAreWrittenEscaped) {
  // Each case pairs a name with how it must appear. The Error level sends every line both to the
  // file and to the system log.
  TTempDir dir;
  const std::string file = dir / "varnor.log";
  const struct {
    std::string Name;
    std::string Written;
  } cases[] = {
      {"Bok\xE4", "Bok\\xE4"},
      {std::string("Bok\0.iso", 8), "Bok\\x00.iso"},
      {"one\r\ntwo", "one\\x0D\\x0Atwo"},
      {"bell\x07 del\x7F", "bell\\x07 del\\x7F"},
      {"cut \xC3 overlong \xC0\xAF", "cut \\xC3 overlong \\xC0\\xAF"},
      {"C:\\Varnor 4\\Library\\x41", "C:\\Varnor 4\\Library\\x41"},
      {"tab\there", "tab\there"},
      {"Åsa € 漢 😀", "Åsa € 漢 😀"},
  };
  {
    testsupport::TScopedEventLog eventLog;
    Log().AddFileTarget("FILE", file);
    for (const auto& c : cases) Log().Send(TLogLevel::Error, "Held: %s.", {c.Name});
    Log().RemoveLogTarget("FILE");
    const std::vector<std::string> events = eventLog.Texts();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(cases[i].Written);
      EXPECT_TRUE(events[i].ends_with(">ERROR     ] Held: " + cases[i].Written + ".")) << events[i];
    }
  }
  const std::string bytes = ReadFileBytes(file);
  ASSERT_TRUE(platform::IsValidUtf8(bytes));
  // Past the signature, SplitCrLf must find exactly one line per case, which holds only if the CR
  // LF of "one\r\ntwo" was escaped rather than written.
  const auto lines = SplitCrLf(bytes.substr(3));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].Written);
    EXPECT_TRUE(lines[i].ends_with(">ERROR     ] Held: " + cases[i].Written + ".")) << lines[i];
  }
}

// The target is used directly. An exit at depth zero writes its line and leaves the depth at zero
// instead of going below. An inactive target ignores an enter, so the depth does not move.
TEST(LogTargetIndent, EntryInfoExitAndExitAtZero) {
  TCaptureTarget t("T");
  t.Write({TLogLevel::ExitMethod, "", "exit at zero"});
  EXPECT_EQ(t.CurrentIndent(), 0);
  t.Write({TLogLevel::EnterMethod, "", "enter"});
  t.Write({TLogLevel::Information, "", "info"});
  t.Write({TLogLevel::ExitMethod, "", "exit"});
  EXPECT_EQ(t.Texts(), (std::vector<std::string>{"exit at zero", "enter", " info", "exit"}));
  t.SetActive(false);
  t.Write({TLogLevel::EnterMethod, "", "ignored"});
  EXPECT_EQ(t.CurrentIndent(), 0);
}

// Each thread's lines stand at its own depth, whatever other threads have entered meanwhile.
TEST(LogTargetIndent, EachThreadIndentsByItsOwnDepth) {
  // The worker starts at its own depth zero although the main thread is inside Outer, so its enter
  // line is not indented; " main" is back at the main thread's depth of one.
  TScopedCapture cap;
  Log().EnterMethod(nullptr, "Outer");
  std::thread([] {
    Log().EnterMethod(nullptr, "Inner");
    Log().Send("worker");
    Log().ExitMethod();
  }).join();
  Log().Send("main");
  Log().ExitMethod();
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"+Enter method Outer", "+Enter method Inner", " worker",
                                                    "-Exit method Inner", " main", "-Exit method Outer"}));
}

// VARNOR_MACHINE_HIVE points the machine hive at an ini file in the temporary folder. The true
// argument makes the target register its source under the event log's Application key with these
// values.
TEST(EventLogTarget, RegistrationWritesTheSourceIntoTheMachineHive) {
  TTempDir dir;
  ::setenv("VARNOR_MACHINE_HIVE", (dir / "registry.ini").c_str(), 1);
  TEventLogTarget t("EVENT", "Varnor Event Viewer", true);
  platform::TKeyStore store(platform::THiveKey::LocalMachine);
  ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Varnor Event Viewer"));
  EXPECT_EQ(store.ReadString("TypesSupported"), "7");
  EXPECT_FALSE(store.ReadString("EventMessageFile").empty());

  // A hive that cannot be written refuses the target.
  testsupport::WriteFileBytes(dir.Path() / "blocker", "");
  ::setenv("VARNOR_MACHINE_HIVE", (dir / "blocker/registry.ini").c_str(), 1);
  // A file named blocker stands where the hive's folder would be, so the registration fails and
  // the constructor raises; FAIL is reached only if it does not.
  try {
    TEventLogTarget refused("EVENT", "Other", true);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Error updating the registry. This action requires administrative rights.");
  }
  ::unsetenv("VARNOR_MACHINE_HIVE");
}

// The header's time is local time to the millisecond; the part up to the seconds is kept from
// line to line only while the second stays the same.
TEST(DebugTarget, HeaderShowsTheLocalTimeOfEachLine) {
  // The manual clock starts at 2024-03-05 14:07:09.042 local time, and the scoped clock makes it
  // the one the target reads. The steps run 0 to .042, 1 to .043, and 957 to exactly 10.000. A
  // further day changes only the date, and 999 more ms reach 10.999 within the same second.
  platform::TManualClock clock(platform::FromLocalParts({2024, 3, 5, 14, 7, 9, 42}));
  platform::TScopedClock scoped(&clock, nullptr);
  TOutputDebugStringsLogTarget t("DEBUGSTR", "Sändare");
  const std::pair<int, std::string> steps[] = {
      {0, "[Sändare|2024-03-05T14:07:09.042Z>WARNING   ] "},
      {1, "[Sändare|2024-03-05T14:07:09.043Z>WARNING   ] "},
      {957, "[Sändare|2024-03-05T14:07:10.000Z>WARNING   ] "},
      {86400 * 1000, "[Sändare|2024-03-06T14:07:10.000Z>WARNING   ] "},
      {999, "[Sändare|2024-03-06T14:07:10.999Z>WARNING   ] "},
  };
  for (const auto& [advance, header] : steps) {
    clock.Advance(std::chrono::milliseconds(advance));
    EXPECT_EQ(t.GetHeader(TLogLevel::Warning), header);
  }
  // "[Sändare|" is 10 bytes, ä taking two, and the timestamp is 24, so the level part begins at
  // byte 34.
  EXPECT_EQ(t.GetHeader(TLogLevel::LogInternalError).substr(34), ">LOGINTERNA] ");
}

// A file that takes no more lines (here: the file-size limit, as a full disk would): one Error
// for the whole time, the lines are lost, not raised, and one line says when they are written
// again.
TEST(FileLogTarget, UnwritableFileIsReportedOnceAndItsRecoveryOnce) {
  TTempDir dir;
  const std::string file = dir / "full.log";
  TScopedCapture cap;
  testsupport::TRemoveTargets cleanup{"FILE"};
  Log().AddFileTarget("FILE", file);
  Log().Send("fits");
  {
    // The file-size limit is set to the file's size after "fits", so every further write fails.
    // SIGXFSZ is ignored, so the failing write returns an error instead of ending the process.
    // Both settings are restored before "kept".
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit full{static_cast<rlim_t>(std::filesystem::file_size(file)), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    Log().Send("dropped");
    Log().Send("dropped too");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  }
  Log().Send("kept");
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes.find("dropped"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("] kept\r\n"), std::string::npos) << bytes;
  // The recovery is announced in the file itself, naming the file.
  EXPECT_NE(bytes.find("] The log file " + file + " is written again; "), std::string::npos) << bytes;
  int errors = 0;
  for (const auto& line : cap.Lines())
    if (line.rfind("ERROR|", 0) == 0) {
      ++errors;
      EXPECT_EQ(line.rfind("ERROR|The log file " + file + " cannot be written (", 0), 0u) << line;
    }
  // The two dropped lines together bring a single Error, and the target is still active at the
  // end.
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(Log()._GetTarget("FILE")->GetActive());
}

// After a rotation renamed the file, a reopen begins a new one; after one that copied and emptied
// it in place, lines go on at its new end, reopened or not.
TEST(FileLogTarget, ReopenAfterARotationWritesTheFileOfItsName) {
  // Reopen after the rename starts a new file under the name, with its own signature, and that
  // file is later copied to .2. After the copy and truncation, "three" lands at offset zero with
  // no gap and no signature. The Reopen that follows keeps appending to the same file, again
  // without a signature since the file is not new.
  TTempDir dir;
  const std::string file = dir / "varnor.20240305.log";
  TFileLogTarget t("FILE", file);
  t.Write({TLogLevel::Information, "[h] ", "one"});
  std::filesystem::rename(file, file + ".1");
  t.Reopen();
  t.Write({TLogLevel::Information, "[h] ", "two"});
  std::filesystem::copy_file(file, file + ".2");
  std::filesystem::resize_file(file, 0);
  t.Write({TLogLevel::Information, "[h] ", "three"});
  t.Reopen();
  t.Write({TLogLevel::Information, "[h] ", "four"});
  EXPECT_EQ(ReadFileBytes(file + ".1"), "\xEF\xBB\xBF[h] one\r\n");
  EXPECT_EQ(ReadFileBytes(file + ".2"), "\xEF\xBB\xBF[h] two\r\n");
  EXPECT_EQ(ReadFileBytes(file), "[h] three\r\n[h] four\r\n");
}

// A target whose file could not be opened takes it up at a reopen once the cause is gone.
TEST(FileLogTarget, ReopenTakesUpAFileThatCouldNotBeOpened) {
  // A folder with the file's name makes the open fail, so the target starts inactive with one
  // Error. The first ReopenFiles finds the same cause and reports nothing more. Once the folder is
  // gone, the second one opens a new file with its signature, makes the target active and writes
  // the recovery line.
  TTempDir dir;
  const std::string file = dir / "x.log";
  std::filesystem::create_directories(file);  // a folder holds the name
  TScopedCapture cap;
  testsupport::TRemoveTargets cleanup{"FILE"};
  Log().AddFileTarget("FILE", file);
  auto target = Log()._GetTarget("FILE");
  EXPECT_FALSE(target->GetActive());
  LogInstance().ReopenFiles();  // still a folder: nothing more is reported
  EXPECT_FALSE(target->GetActive());
  std::filesystem::remove(file);
  LogInstance().ReopenFiles();
  EXPECT_TRUE(target->GetActive());
  Log().Send("after");
  EXPECT_EQ(ReadFileBytes(file).rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(ReadFileBytes(file).find("] after\r\n"), std::string::npos);
  int errors = 0;
  for (const auto& line : cap.Lines()) errors += line.rfind("ERROR|The log file ", 0) == 0;
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(cap->Contains("The log file " + file + " is written again; "));
}

// ServiceLogLevels reads VARNOR_LOG_TRACES: unset or "0" leaves the trace levels out, and "1"
// keeps all levels. TScopedEnv sets the variable for one loop pass, or unsets it for std::nullopt.
TEST(LogLevels, ServicesLeaveTheTracesOutUnlessAsked) {
  const std::pair<std::optional<std::string>, TLogLevels> cases[] = {
      {std::nullopt, kAllLogLevels & ~kTraceLogLevels},
      {"0", kAllLogLevels & ~kTraceLogLevels},
      {"1", kAllLogLevels},
  };
  for (const auto& [value, levels] : cases) {
    testsupport::TScopedEnv env("VARNOR_LOG_TRACES", value);
    EXPECT_EQ(ServiceLogLevels(), levels) << value.value_or("(unset)");
  }
  // The trace levels are exactly enter, exit and debug.
  EXPECT_EQ(kTraceLogLevels, LogLevelBit(TLogLevel::EnterMethod) | LogLevelBit(TLogLevel::ExitMethod) |
                                 LogLevelBit(TLogLevel::Debug));
}
