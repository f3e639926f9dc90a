/*
 * Checks the method-tracing texts: enter and exit lines, the unbalanced exit, tracers that time
 * their scope, per-thread call stacks, Block, and entry texts built from a caller's method
 * descriptions. A caller is a TObject whose ClassName gives the "of class" part and whose
 * MethodInfos, where given, lists each method's parameters and result type. The values traced are
 * paired with those parameters in order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/CaptureTarget.h"
#include "platform/Exception.h"
#include "qzw/Log.h"
#include "qzw/TypesHelpers.h"

using namespace qzw;
using testsupport::TScopedCapture;

namespace {

class TBase : public TObject {
public:
  std::string ClassName() const override { return "TBase"; }
};

class TManagerThread : public TBase {
public:
  std::string ClassName() const override { return "TManagerThread"; }
};

// A class describing two traced methods; "Add" is also described by its ancestor.
class TTraced : public TBase {
public:
  std::string ClassName() const override { return "TTraced"; }
  // Each entry is a name, its parameters as name and type, and a result type that is empty for
  // none. The function-local static keeps the vector alive behind the returned pointer.
  const std::vector<platform::TMethodInfo>* MethodInfos() const override {
    static const std::vector<platform::TMethodInfo> methods = {
        {"AddToLockFile", {{"ALockFileName", "string"}, {"AId", "string"}}, ""},
        {"Add", {{"AValue", "Integer"}}, "Boolean"},
        {"Mixed", {{"ACount", "Integer"}, {"AScale", "Double"}, {"ADay", "TDate"}, {"AFlag", "Boolean"}}, ""},
        // the ancestor's method of the same name
        {"Add", {{"AText", "string"}, {"ASize", "Int64"}}, ""},
    };
    return &methods;
  }
};

}  // namespace

// A nested line gets one blank, and with a caller but no name the entry reads "of class" after a
// single blank.
TEST(Tracing, EntryAndExitTexts) {
  TScopedCapture cap;
  TManagerThread manager;
  Log().EnterMethod(nullptr, "Start");
  Log().EnterMethod(&manager);
  Log().ExitMethod();
  Log().ExitMethod("done");
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"+Enter method Start", " +Enter method of class TManagerThread",
                                                     " -Exit method  of class TManagerThread",  // the empty name leaves two blanks
                                                     "-Exit method Start - done"}));
}

TEST(Tracing, UnbalancedExit) {
  TScopedCapture cap;
  // An exit with nothing entered first warns, then writes its exit line with "Unknown Method
  // Name".
  Log().ExitMethod("x");
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"Logger CallStack unbalanced", "-Exit method Unknown Method Name - x"}));
  EXPECT_EQ(cap->Levels[0], TLogLevel::Warning);
}

// The tracer's exit line, written when it leaves scope, adds the milliseconds elapsed on the
// installed manual clock.
TEST(Tracing, TracerWritesTheElapsedTimeOnRelease) {
  platform::TManualClock clock;
  platform::TScopedClock scoped(&clock, nullptr);
  TScopedCapture cap;
  TManagerThread manager;
  {
    ITracer t = Log().Trace(&manager, "DoWork");
    ASSERT_NE(t, nullptr);
    clock.Advance(std::chrono::milliseconds(15));
    EXPECT_EQ(t->CurrentDuration(), 15);
  }
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{"+Enter method DoWork of class TManagerThread",
                                                     "-Exit method DoWork of class TManagerThread - (15 ms)"}));
}

TEST(Tracing, CallStackIsKeptPerThread) {
  TScopedCapture cap;
  Log().EnterMethod(nullptr, "MainStep");
  std::thread other([] {
    Log().EnterMethod(nullptr, "OtherStep");
    Log().ExitMethod();
  });
  other.join();
  Log().ExitMethod();
  auto t = cap->Texts();
  ASSERT_EQ(t.size(), 4u);
  // Trim removes the indentation, which differs between the threads' lines; each exit names the
  // method its own thread entered.
  EXPECT_EQ(Trim(t[2]), "-Exit method OtherStep");
  EXPECT_EQ(Trim(t[3]), "-Exit method MainStep");
}

// Block writes the enter line, runs the function and writes the exit with the name as its text.
// When the function raises, the exception line is written one level in, the exit follows, and the
// exception reaches the caller.
TEST(Tracing, BlockWrapsAndLogsTheFailure) {
  TScopedCapture cap;
  TManagerThread manager;
  int ran = 0;
  Log().Block(&manager, "Load", [&] { ++ran; });
  EXPECT_THROW(Log().Block(nullptr, "Fail", [] { throw platform::Exception("boom"); }), platform::Exception);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(cap->Texts(), (std::vector<std::string>{
                              "+Enter method Load of class TManagerThread",
                              "-Exit method Load of class TManagerThread - Load",
                              "+Enter method Fail",
                              " Exception Class: Exception - Failed in log block (boom)",
                              "-Exit method Fail - Fail",
                          }));
}

struct TraceCase {
  const char* name;
  const char* message;
  std::vector<Variant> params;
  const char* expectedEntry;
};

// gtest prints each case by its name.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class TraceParams : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceParams, EntryText) {
  TScopedCapture cap;
  TTraced traced;
  const auto& c = GetParam();
  { auto t = Log().TraceParams(&traced, c.message, FormatArgs(c.params.data(), c.params.size())); }
  auto texts = cap->Texts();
  EXPECT_EQ(texts.front(), c.expectedEntry);
}

// Strings are quoted with inner quotes doubled, a missing value shows as "-", and Empty and Null
// show as <empty> and <null> of type Variant. Without a method of that name, the message is
// formatted with the values, and it is left as it is when they do not fit.
INSTANTIATE_TEST_SUITE_P(
    Tracing, TraceParams,
    ::testing::Values(
        TraceCase{"TwoStrings", "AddToLockFile", {"C:\\Books\\x.processing", "Source1"},
                  "+Enter method AddToLockFile( 'C:\\Books\\x.processing' : string; 'Source1' : string ) of class TTraced"},
        TraceCase{"QuoteDoubled", "AddToLockFile", {"it's", "b"},
                  "+Enter method AddToLockFile( 'it''s' : string; 'b' : string ) of class TTraced"},
        TraceCase{"MissingValueIsADash", "AddToLockFile", {"only"},
                  "+Enter method AddToLockFile( 'only' : string; - : string ) of class TTraced"},
        TraceCase{"NoMethodOfThatName", "Wait for %s", {"x"}, "+Enter method Wait for x of class TTraced"},
        TraceCase{"NoMethodAndValuesThatDoNotFit", "Wait for %d", {"x"}, "+Enter method Wait for %d of class TTraced"},
        TraceCase{"KindsOfValues", "Mixed", {7, 0.1, Variant::FromDate(platform::EncodeDateTime(2024, 3, 5)), true},
                  "+Enter method Mixed( 7 : Integer; 0.100000001490116 : Double; '2024-03-05' : TDate; True : Boolean ) "
                  "of class TTraced"},
        TraceCase{"EmptyAndNull", "AddToLockFile", {Variant(), Variant::Null()},
                  "+Enter method AddToLockFile( <empty> : Variant; <null> : Variant ) of class TTraced"}));

TEST(Tracing, OverloadAndInheritedMethodGiveTwoTexts) {
  TScopedCapture cap;
  TTraced traced;
  { auto t = Log().Trace(&traced, "Add", {5}); }
  auto texts = cap->Texts();
  // The values pair with each method's parameters from the first on.
  EXPECT_EQ(texts[0], "+Enter method Add( 5 : Integer ):Boolean\r\nAdd( 5 : string; - : Int64 ) of class TTraced");
  // The exit line repeats the entry text.
  EXPECT_NE(texts[1].find("-Exit method Add( 5 : Integer )"), std::string::npos);
}

TEST(Tracing, UnhandledKindIsLeftOutWithAWarning) {
  // Unsigned 64-bit values (code 21) are no kind the text describes either.
  struct Case {
    Variant Value;
    const char* Warning;
  } cases[] = {
      {Variant::OfType(platform::varUnknown),
       "TLog.GetTraceLogString: TQZWLog internal error - Unhandled variant type: 13 (ALockFileName)"},
      {Variant(std::uint64_t(5)),
       "TLog.GetTraceLogString: TQZWLog internal error - Unhandled variant type: 21 (ALockFileName)"},
  };
  // After a warning naming the type code and the parameter, the unhandled value and its parameter
  // are left out of the text, while 'second' still appears.
  for (const auto& c : cases) {
    TScopedCapture cap;
    TTraced traced;
    { auto t = Log().Trace(&traced, "AddToLockFile", {c.Value, "second"}); }
    auto texts = cap->Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], c.Warning);
    EXPECT_EQ(cap->Levels[0], TLogLevel::Warning);
    EXPECT_EQ(texts[1], "+Enter method AddToLockFile( 'second' : string ) of class TTraced");
  }
}

// A caller without method descriptions gets the internal error text, with the method name in
// parentheses, in place of the method text.
TEST(Tracing, CallerWithoutDescriptionGivesTheInternalErrorText) {
  TScopedCapture cap;
  TManagerThread manager;
  { auto t = Log().Trace(&manager, "Run", {1}); }
  EXPECT_EQ(cap->Texts()[0].rfind("+Enter method TLog.GetTraceLogString: TQZWLog internal error - (Run) ", 0), 0u);
}
