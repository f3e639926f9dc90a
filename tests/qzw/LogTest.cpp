/*
 * Checks TLog's sending calls and its target registry through the shared Log() instance with a
 * capture target. Covered are how a name, a value and format arguments become one line,
 * separators, which levels flush, exception lines and raising them again, switching the logger
 * off, target codes, delivery past failing targets, attachments and shutdown. Tests that add their
 * own targets name them in a TRemoveTargets so they leave the registry at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/CaptureTarget.h"
#include "support/TempDir.h"
#include "platform/Exception.h"
#include "qzw/Log.h"

using namespace qzw;
using testsupport::TCaptureTarget;
using testsupport::TRemoveTargets;
using testsupport::TScopedCapture;

// A name with a value gives "name=value", and a null value leaves nothing after "=". The
// four-argument form formats the text with the arguments, then adds "=" and the value unless the
// value is empty or blank. A single string is not formatted, so "100%" stays as it is.
TEST(LogSend, ValueAndFormattedForms) {
  TScopedCapture cap;
  Log().Send("Copies", Variant(3));
  Log().Send("Copies", Variant::Null());
  Log().Send(TLogLevel::Information, "Count: %d", "", {5});
  Log().Send(TLogLevel::Information, "Count", "5", {});
  Log().Send(TLogLevel::Information, "Count", "", {});
  Log().Send(TLogLevel::Information, "Count", "  ", {});
  Log().Send("100%");
  Log().Send("Id", platform::TGUID{0x1AFE31E5, 0xE18C, 0x4FCE, {0xAE, 0x93, 0x1D, 0x37, 0x8A, 0x4D, 0x44, 0xC5}});
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"Copies=3", "Copies=", "Count: 5", "Count=5", "Count", "Count",
                                                     "100%", "Id={1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}"}));
}

// The value is appended after formatting, so its "%s%d" is kept literally while the "%d" of the
// text takes 2.
TEST(LogSend, ValueIsAppendedAsDataNeverAsPattern) {
  TScopedCapture cap;
  Log().Send(TLogLevel::Warning, "File %d", "C:\\Böcker\\100%s%d.rmf", {2});
  EXPECT_EQ(cap->Texts(), std::vector<std::string>{"File 2=C:\\Böcker\\100%s%d.rmf"});
}

TEST(LogSend, FormatErrorReachesTheCallerAndWritesNothing) {
  TScopedCapture cap;
  // A string given for %d raises EConvertError before any target writes.
  EXPECT_THROW(Log().Send("Count: %d", {"text"}), platform::EConvertError);
  EXPECT_TRUE(cap->Texts().empty());
  Log().Send("after");  // the lock was released
  EXPECT_EQ(cap->Texts().size(), 1u);
}

TEST(LogSend, SeparatorIs120Characters) {
  TScopedCapture cap;
  Log().SendSeparator();
  Log().SendSeparator("Start");
  Log().SendSeparator(std::string(130, 'x'));
  // The tag's length counts characters (UTF-16 units), not bytes.
  Log().SendSeparator("Början");
  Log().SendSeparator("Ö\xF0\x9F\x93\x80");  // a letter and one character of two units
  auto t = cap->Texts();
  EXPECT_EQ(t[0], std::string(120, '-'));
  // Dashes, a blank and the tag make 120 characters: 114 + 1 + 5 for "Start".
  EXPECT_EQ(t[1], std::string(114, '-') + " Start");
  EXPECT_EQ(t[2], std::string(130, 'x'));  // no dashes, leading blank trimmed
  EXPECT_EQ(t[3], std::string(113, '-') + " Början");
  // "Början" counts 6 units, so 113 dashes; "Ö" and a two-unit character count 3, so 120 − 1 − 3 =
  // 116.
  EXPECT_EQ(t[4], std::string(116, '-') + " Ö\xF0\x9F\x93\x80");
  EXPECT_EQ(cap->Levels[0], TLogLevel::Separator);
}

// b takes only information lines. A warning flushes no target, while an error flushes each
// registered target once, including those that filtered the line out.
TEST(LogSend, ErrorsFlushEveryTargetOnceWarningsDoNot) {
  TRemoveTargets cleanup{"A", "B"};
  auto a = std::make_shared<TCaptureTarget>("A");
  auto b = std::make_shared<TCaptureTarget>("B");
  b->SetEnabledLogLevels(LogLevelBit(TLogLevel::Information));
  Log().AddLogTarget(a);
  Log().AddLogTarget(b);
  Log().Send(TLogLevel::Warning, "w");
  EXPECT_EQ(a->Flushes, 0);
  EXPECT_EQ(b->Flushes, 0);
  Log().Send(TLogLevel::Error, "e");
  EXPECT_EQ(a->Flushes, 1);
  EXPECT_EQ(b->Flushes, 1);  // flushed although it did not take the line
  EXPECT_TRUE(b->Texts().empty());
}

// An exception line reads "Exception Class: ", the class, " - ", the step and the message in
// parentheses. An exception that is no platform one, like std::runtime_error, is named Exception.
TEST(LogSend, ExceptionLine) {
  TScopedCapture cap;
  try {
    throw platform::EFOpenError("Cannot open file");
  } catch (const std::exception& e) {
    Log().Send("Check", e, false);
  }
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    Log().Send("DoWork", std::current_exception(), false);
  }
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"Exception Class: EFOpenError - Check (Cannot open file)",
                                                     "Exception Class: Exception - DoWork (boom)"}));
  EXPECT_EQ(cap->Levels[0], TLogLevel::Exception);
}

// With true, the exception is raised again after the line is written, as its own class. EOSError
// keeps its error code, and std::out_of_range, named ERangeError in the line, is raised as
// std::out_of_range.
TEST(LogSend, ReraiseRaisesTheExceptionGivenAsItsOwnClass) {
  TScopedCapture cap;
  // While another exception is being handled, and while none is.
  try {
    throw std::runtime_error("being handled");
  } catch (...) {
    const platform::EFOpenError given("Cannot open file");
    try {
      Log().Send("Open", given, true);
      ADD_FAILURE() << "nothing raised";
    } catch (const platform::EFOpenError& e) {
      EXPECT_STREQ(e.what(), "Cannot open file");
    } catch (...) {
      ADD_FAILURE() << "another exception raised";
    }
  }
  const platform::EOSError os("Access denied", 13);
  try {
    Log().Send("Move", os, true);
  } catch (const platform::EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 13);
  } catch (...) {
    ADD_FAILURE() << "EOSError expected";
  }
  EXPECT_THROW(Log().Send("Index", std::out_of_range("past the end"), true), std::out_of_range);
  // The exception being handled is raised as that very object.
  try {
    try {
      throw platform::EConvertError("'x' is not a valid integer value");
    } catch (const std::exception& e) {
      const std::exception* sent = &e;
      try {
        Log().Send("Read", e, true);
      } catch (const platform::EConvertError& again) {
        // The address check proves the object caught is the one being handled, not a copy.
        EXPECT_EQ(&again, sent);
        // Rethrown so the outer handler ends it.
        throw;
      }
    }
  } catch (const platform::EConvertError&) {
  }
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{
                              "Exception Class: EFOpenError - Open (Cannot open file)",
                              "Exception Class: EOSError - Move (Access denied)",
                              "Exception Class: ERangeError - Index (past the end)",
                              "Exception Class: EConvertError - Read ('x' is not a valid integer value)",
                          }));
}

// While disabled, the logger writes nothing, raises nothing again, and Trace returns no tracer.
TEST(LogSend, DisabledLoggerNeitherWritesNorReraises) {
  TScopedCapture cap;
  Log().SetEnabled(false);
  platform::Exception e("x");
  EXPECT_NO_THROW(Log().Send("Step", e, true));
  Log().Send("nothing");
  EXPECT_EQ(Log().Trace(nullptr, "Start"), nullptr);
  Log().SetEnabled(true);
  EXPECT_TRUE(cap->Texts().empty());
  EXPECT_GE(cap->Flushes, 2);  // each change of Enabled flushes
}

// Codes differ by case, so "FILE" and "file" are two targets, while a second "FILE" raises
// EListError.
TEST(LogRegistry, CodesAreCaseSensitiveAndUnique) {
  TRemoveTargets cleanup{"FILE", "file"};
  Log().AddLogTarget(std::make_shared<TCaptureTarget>("FILE"));
  Log().AddLogTarget(std::make_shared<TCaptureTarget>("file"));
  EXPECT_TRUE(Log().TargetExists("FILE"));
  EXPECT_TRUE(Log().TargetExists("file"));
  try {
    Log().AddLogTarget(std::make_shared<TCaptureTarget>("FILE"));
    FAIL();
  } catch (const platform::EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  EXPECT_EQ(Log().TargetCount(), 3);  // with DEBUGSTR
  try {
    Log()._GetTarget("NOPE");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "QZW.Logger LogTarget NOPE not found");
  }
  Log().RemoveLogTarget("NOPE");  // ignored
  Log().RemoveLogTarget("file");
  EXPECT_FALSE(Log().TargetExists("file"));
}

// Lines the target filters out leave its depth alone: the EnterMethod it did not take moves no
// indentation.
TEST(LogRegistry, LevelFilterLeavesTargetUntouched) {
  TScopedCapture cap;
  cap->SetEnabledLogLevels(kAllLogLevels & ~LogLevelBit(TLogLevel::Debug) & ~LogLevelBit(TLogLevel::EnterMethod));
  Log().Send(TLogLevel::Debug, "debug");
  Log().EnterMethod(nullptr, "Start");
  EXPECT_TRUE(cap->Texts().empty());
  EXPECT_EQ(cap->CurrentIndent(), 0);
  Log().ExitMethod();  // the call stack as it was
}

// A target whose output fails (disk full, file gone).
class TFailingTarget : public TCaptureTarget {
public:
  using TCaptureTarget::TCaptureTarget;
  void DoWrite(const TLogMessage&) override { throw platform::EInOutError("No space left on device"); }
};

// A target whose flush raises something that is no standard exception.
class TFlushFailingTarget : public TCaptureTarget {
public:
  using TCaptureTarget::TCaptureTarget;
  void Flush() override { throw 42; }
};

// Neither FlushAllWrites nor the error's flush lets the int escape. The target after the failing
// one is still flushed by both, so twice, and it still gets the line.
TEST(LogDelivery, AFlushThatRaisesAnythingEndsNeitherTheLineNorTheProcess) {
  TRemoveTargets cleanup{"A", "B"};
  auto failing = std::make_shared<TFlushFailingTarget>("A");
  auto after = std::make_shared<TCaptureTarget>("B");
  Log().AddLogTarget(failing);
  Log().AddLogTarget(after);
  EXPECT_NO_THROW(Log().FlushAllWrites());
  EXPECT_NO_THROW(Log().Send(TLogLevel::Error, "e"));  // an error line flushes every target
  EXPECT_EQ(after->Flushes, 2);
  EXPECT_EQ(after->Texts(), std::vector<std::string>{"e"});
}

TEST(LogDelivery, FailingTargetDoesNotKeepTheLineFromOthers) {
  TRemoveTargets cleanup{"A", "B"};
  // Codes are visited in order: "A" fails before "B".
  Log().AddLogTarget(std::make_shared<TFailingTarget>("A"));
  auto b = std::make_shared<TCaptureTarget>("B");
  Log().AddLogTarget(b);
  // The exception from A's write does not reach the caller.
  EXPECT_NO_THROW(Log().Send("line"));
  EXPECT_EQ(b->Texts(), std::vector<std::string>{"line"});
}

// Without a file target, an attachment writes nothing, not even the line. With one, the content
// goes to a new file beside the log, named by a 36-character stem with the .attachment extension
// and starting with the signature, and the line names that file's full path.
TEST(LogAttachment, WrittenBesideEachFileLog) {
  testsupport::TTempDir dir;
  TScopedCapture cap;
  TRemoveTargets cleanup{"FILE"};
  Log().SendAttachment(TLogLevel::Information, "no file target");
  EXPECT_TRUE(cap->Texts().empty());

  Log().AddFileTarget("FILE", dir / "a.log");
  Log().SendAttachment(TLogLevel::Information, "långt innehåll");
  ASSERT_EQ(cap->Texts().size(), 1u);
  const std::string line = cap->Texts()[0];
  const std::string prefix = "Large content was attached in file ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u);
  std::filesystem::path file = line.substr(prefix.size());
  EXPECT_EQ(file.parent_path(), dir.Path());
  EXPECT_EQ(file.extension(), ".attachment");
  EXPECT_EQ(file.stem().string().size(), 36u);
  EXPECT_EQ(testsupport::ReadFileBytes(file), "\xEF\xBB\xBFlångt innehåll");
}

TEST(LogLifecycle, ShutdownSendsTheClosingLineToEveryTarget) {
  // A logger of its own: the process's one stays in use by the other tests.
  auto log = std::make_shared<TLog>();
  auto cap = std::make_shared<TCaptureTarget>("C");
  log->AddLogTarget(cap);
  // Shutdown sends the closing line, then removes every target, so the later Send reaches none.
  log->Shutdown();
  EXPECT_EQ(cap->Texts().back(), "Logger has been closed down.");
  EXPECT_EQ(log->TargetCount(), 0);
  log->Send("after the end");  // harmless
  EXPECT_EQ(cap->Texts().back(), "Logger has been closed down.");
}
