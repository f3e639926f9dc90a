/*
 * Tests the tracer that logs an operation's entry and exit lines, the scale and text of its
 * elapsed time, and the stamped, result and profile lines it writes in between. Each fixture test
 * installs a manual clock, so elapsed time comes only from Advance calls. It also adds a capturing
 * provider to the global logger, and the tests compare that provider's recorded lines, texts and
 * indentation levels. A tracer from Logger().Trace writes its exit line when its owning pointer is
 * dropped, so scopes and reset calls fix where that line lands in the order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "CapturingProvider.h"
#include "k/logger/Logger.h"
#include "k/logger/Tracer.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"

using namespace std::chrono_literals;
using k::TkLogLevel;
using k::TTraceDurationScale;
using ktest::TCapturingProvider;

namespace {

// Gives the tests a caller object whose address they compare with each recorded line's Caller.
class TNamed : public platform::TObject {
public:
  std::string ClassName() const override { return "TNamed"; }
};

// Members initialize in declaration order, so the sleeper and the scoped clock both get a clock
// that already exists. The constructor adds the capture provider, so every line the logger emits
// during a test is recorded.
struct KTracer : ::testing::Test {
  k::TScopedLogger logger;
  platform::TManualClock clock;
  platform::TFastSleeper sleeper{&clock};
  platform::TScopedClock scoped{&clock, &sleeper};
  std::shared_ptr<TCapturingProvider> capture = std::make_shared<TCapturingProvider>();
  KTracer() { k::Logger().AddProvider(capture); }
};

}  // namespace

// The cases fix the Auto thresholds: under 60000 ms stays milliseconds, from 60000 ms seconds,
// from 600000 ms minutes, and from 3600000 ms hours. Seconds are truncated to whole units (75500
// ms gives 75), while minutes and hours keep fractions (750000 ms gives 12.5).
TEST(KDurationScale, AutoPicksTheUnitByWholeUnitsElapsed) {
  struct TCase {
    std::chrono::milliseconds Elapsed;
    TTraceDurationScale Scale;
    double Value;
    const char* Unit;
  } cases[] = {
      {0ms, TTraceDurationScale::Milliseconds, 0, "ms"},
      {250ms, TTraceDurationScale::Milliseconds, 250, "ms"},
      {59999ms, TTraceDurationScale::Milliseconds, 59999, "ms"},
      {60000ms, TTraceDurationScale::Seconds, 60, "s"},
      {75500ms, TTraceDurationScale::Seconds, 75, "s"},
      {599999ms, TTraceDurationScale::Seconds, 599, "s"},
      {600000ms, TTraceDurationScale::Minutes, 10, "m"},
      {750000ms, TTraceDurationScale::Minutes, 12.5, "m"},
      {3599999ms, TTraceDurationScale::Minutes, 3599999 / 60000.0, "m"},
      {3600000ms, TTraceDurationScale::Hours, 1, "h"},
      {5400000ms, TTraceDurationScale::Hours, 1.5, "h"},
  };
  // Starting 100 hours past the zero time leaves room for the swapped call below, where the first
  // argument lies before the second.
  const auto start = platform::SteadyTime{} + 100h;
  for (auto& c : cases) {
    const auto now = start + c.Elapsed;
    EXPECT_EQ(k::EffectiveScale(TTraceDurationScale::Auto, now, start), c.Scale) << c.Elapsed.count();
    EXPECT_DOUBLE_EQ(k::DurationValue(TTraceDurationScale::Auto, now, start), c.Value) << c.Elapsed.count();
    EXPECT_EQ(k::UnitText(TTraceDurationScale::Auto, now, start), c.Unit) << c.Elapsed.count();
    // The elapsed time is the absolute difference.
    EXPECT_EQ(k::EffectiveScale(TTraceDurationScale::Auto, start, now), c.Scale);
  }
  // A scale other than Auto is kept whatever the time.
  EXPECT_EQ(k::EffectiveScale(TTraceDurationScale::Seconds, start + 5ms, start), TTraceDurationScale::Seconds);
  // A fixed Seconds scale truncates too: 1999 ms gives 1, not 1.999.
  EXPECT_DOUBLE_EQ(k::DurationValue(TTraceDurationScale::Seconds, start + 1999ms, start), 1);
  // A fixed Hours scale keeps the fraction: 90 minutes gives 1.5.
  EXPECT_DOUBLE_EQ(k::DurationValue(TTraceDurationScale::Hours, start + 90min, start), 1.5);
  EXPECT_EQ(k::UnitText(TTraceDurationScale::Minutes, start, start), "m");
}

// Whole values print with no decimals, and fractional ones with one decimal. 59 min 59 s is
// 3599000 ms, about 59.98 m, so it prints as "60.0 m" rather than "60 m". 9 min 59 s is 599000 ms,
// still under the minutes threshold, so it prints as 599 s.
TEST_F(KTracer, TimingTexts) {
  struct TCase {
    std::chrono::milliseconds Elapsed;
    TTraceDurationScale Scale;
    std::string Text;
  } cases[] = {
      {250ms, TTraceDurationScale::Auto, "(250 ms)"},
      {59900ms, TTraceDurationScale::Auto, "(59900 ms)"},
      {75s, TTraceDurationScale::Auto, "(75 s)"},
      {9min + 59s, TTraceDurationScale::Auto, "(599 s)"},
      {12min + 30s, TTraceDurationScale::Auto, "(12.5 m)"},
      {59min + 59s, TTraceDurationScale::Auto, "(60.0 m)"},
      {90min, TTraceDurationScale::Auto, "(1.5 h)"},
      {2h, TTraceDurationScale::Auto, "(2 h)"},
      {1500ms, TTraceDurationScale::Seconds, "(1 s)"},
      {90s, TTraceDurationScale::Minutes, "(1.5 m)"},
      {30min, TTraceDurationScale::Hours, "(0.5 h)"},
      {2s, TTraceDurationScale::Milliseconds, "(2000 ms)"},
  };
  for (auto& c : cases) {
    // The tracer is built directly, with no caller. The clock moves only after construction, so
    // the measured time is exactly the case's elapsed time.
    k::TkLogTracer tracer(k::LoggerPtr(), nullptr, "op", {}, TkLogLevel::Debug, c.Scale);
    clock.Advance(c.Elapsed);
    EXPECT_EQ(tracer.FormattedProfiling(), c.Text) << c.Elapsed.count();
  }
}

// An entry line is logged at the current level, and the level is raised after it. An exit line is
// logged after the level is lowered, so both lines of one operation share an indentation. The
// outer exit shows 250 ms because the shared clock advanced 50 ms inside the inner scope and 200
// ms after it.
TEST_F(KTracer, EntryAndExitLinesBalanceTheIndentation) {
  TNamed obj;
  {
    auto outer = k::Logger().Trace(&obj, "Init( %s )", {"http://x/"}, TkLogLevel::Debug);
    EXPECT_EQ(k::Logger().GetIndentationLevel(), 1);
    {
      auto inner = k::Logger().Trace("Inner", TkLogLevel::Information);
      EXPECT_EQ(k::Logger().GetIndentationLevel(), 2);
      clock.Advance(50ms);
    }
    clock.Advance(200ms);
  }
  EXPECT_EQ(k::Logger().GetIndentationLevel(), 0);
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 4u);
  // Message keeps the unformatted pattern with the "> " prefix, while Formatted has the arguments
  // substituted.
  EXPECT_EQ(lines[0].Message, "> Init( %s )");
  EXPECT_EQ(lines[0].Formatted, "> Init( http://x/ )");
  EXPECT_EQ(lines[0].Indentation, 0);
  EXPECT_EQ(lines[0].Level, TkLogLevel::Debug);
  EXPECT_EQ(lines[0].Caller, &obj);
  EXPECT_EQ(lines[1].Formatted, "> Inner");
  EXPECT_EQ(lines[1].Indentation, 1);
  EXPECT_EQ(lines[1].Caller, nullptr);
  EXPECT_EQ(lines[2].Formatted, "< Inner (50 ms)");
  EXPECT_EQ(lines[2].Indentation, 1);
  EXPECT_EQ(lines[2].Level, TkLogLevel::Information);
  EXPECT_EQ(lines[3].Message, "< Init( %s ) (250 ms)");
  EXPECT_EQ(lines[3].Formatted, "< Init( http://x/ ) (250 ms)");
  EXPECT_EQ(lines[3].Indentation, 0);
  EXPECT_EQ(lines[3].Level, TkLogLevel::Debug);
  // These are the logger's levels after each of the four lines: raised after each entry and
  // lowered before each exit.
  EXPECT_EQ(capture->Indentations(), (std::vector<std::uint16_t>{1, 2, 1, 0}));
}

// LogResult hands back a value of the same type and adds an Information line one level deeper,
// just before the exit line. An empty variant prints "<empty>", a double prints up to 15
// significant digits (1/3 gives fifteen 3s), a boolean prints "True", and an unhandled type prints
// a fixed text.
TEST_F(KTracer, ResultLineComesBeforeTheExitLineOneLevelDeeper) {
  struct TCase {
    platform::Variant Value;
    std::string Text;
  } cases[] = {
      {42, "Method result: 42"},
      {platform::Variant(), "Method result: <empty>"},
      {"abc", "Method result: abc"},
      {std::int64_t(-9000000000), "Method result: -9000000000"},
      {std::uint8_t(7), "Method result: 7"},
      {2.5, "Method result: 2.5"},
      {1.0 / 3, "Method result: 0.333333333333333"},
      {true, "Method result: True"},
      {platform::Variant::OfType(0x2000), "Method result: Unhandled value conversion"},
  };
  for (auto& c : cases) {
    {
      auto t = k::Logger().Trace("Calc", TkLogLevel::Debug);
      platform::Variant back = t->LogResult(c.Value);
      EXPECT_EQ(back.VarType(), c.Value.VarType());
    }
    auto lines = capture->Lines();
    ASSERT_GE(lines.size(), 3u);
    // The result line is second to last because the exit line follows it at release.
    const auto& result = lines[lines.size() - 2];
    EXPECT_EQ(result.Formatted, c.Text);
    EXPECT_EQ(result.Level, TkLogLevel::Information);
    EXPECT_EQ(result.Indentation, 1);
    EXPECT_EQ(lines.back().Formatted, "< Calc (0 ms)");
    EXPECT_EQ(lines.back().Indentation, 0);
  }
  // No result set: no result line.
  { auto t = k::Logger().Trace("Plain", TkLogLevel::Debug); }
  auto texts = capture->Texts();
  // Without a result, the line just before the exit line is the entry line itself.
  EXPECT_EQ(texts[texts.size() - 2], "> Plain");
}

// Profile returns the tracer for chaining and logs at the tracer's level. "<(12 ms)> step " is 15
// characters and is padded with 105 dashes to reach 120. A 110-character text gives 10 + 110 + 1 =
// 121 characters with no padding. A 109-character text lands exactly on 120, so no dashes are
// added.
TEST_F(KTracer, ProfileLinesAreOneHundredTwentyCharactersWhenTheyFit) {
  auto t = k::Logger().Trace("Op", TkLogLevel::Warning);
  clock.Advance(12ms);
  EXPECT_EQ(&t->Profile("step"), t.get());
  t->Profile(std::string(110, 'm'));
  t->Profile(std::string(109, 'm'));
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].Formatted, "<(12 ms)> step " + std::string(105, '-'));
  EXPECT_EQ(lines[1].Formatted.size(), 120u);
  EXPECT_EQ(lines[1].Level, TkLogLevel::Warning);
  EXPECT_EQ(lines[2].Formatted, "<(12 ms)> " + std::string(110, 'm') + " ");
  EXPECT_EQ(lines[2].Formatted.size(), 121u);
  EXPECT_EQ(lines[3].Formatted, "<(12 ms)> " + std::string(109, 'm') + " ");
  EXPECT_EQ(lines[3].Formatted.size(), 120u);
}

// Each stamped line ends with the elapsed time in the tracer's Auto scale, 2000 ms here. Log and
// Debug take the operation's level, while Warning, Error and Exception take their own. Debug with
// another caller still records the tracer's caller. The std::exception form logs only what() with
// no stamp and no caller.
TEST_F(KTracer, StampedLinesTakeTheLevelOfTheirOperation) {
  TNamed obj, other;
  auto t = k::Logger().Trace(&obj, "Op", TkLogLevel::Debug);
  clock.Advance(2s);
  EXPECT_EQ(&t->Log("Saved"), t.get());
  t->Log("Saved %s", {"book"});
  EXPECT_EQ(&t->Warning("Slow"), t.get());
  t->Warning("Slow %d", {3});
  EXPECT_EQ(&t->Error("Bad"), t.get());
  t->Debug(&other, "Detail %d", {1});
  t->Debug("Plain");
  t->Exception("Caught %s", {"it"});
  t->Exception(std::runtime_error("boom"));

  struct TExpect {
    std::string Text;
    TkLogLevel Level;
    const platform::TObject* Caller;
  } expected[] = {
      {"Saved (2000 ms)", TkLogLevel::Debug, &obj},      {"Saved book (2000 ms)", TkLogLevel::Debug, &obj},
      {"Slow (2000 ms)", TkLogLevel::Warning, &obj},     {"Slow 3 (2000 ms)", TkLogLevel::Warning, &obj},
      {"Bad (2000 ms)", TkLogLevel::Error, &obj},        {"Detail 1 (2000 ms)", TkLogLevel::Debug, &obj},
      {"Plain (2000 ms)", TkLogLevel::Debug, &obj},      {"Caught it (2000 ms)", TkLogLevel::Exception, &obj},
      {"boom", TkLogLevel::Exception, nullptr},
  };
  auto lines = capture->Lines();
  // The first captured line is the tracer's entry line, so the expected lines start at index 1.
  ASSERT_EQ(lines.size(), 1 + std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(lines[i + 1].Formatted, expected[i].Text) << i;
    EXPECT_EQ(lines[i + 1].Level, expected[i].Level) << i;
    EXPECT_EQ(lines[i + 1].Caller, expected[i].Caller) << i;
  }
}

// The procedure runs, and the time it advances the clock is logged as "<text> N msec" at
// Information with the tracer's caller, whatever the tracer's own level.
TEST_F(KTracer, ProfileOfAProcedureGoesThroughTheLoggerForTheTracersCaller) {
  TNamed obj;
  auto t = k::Logger().Trace(&obj, "Op", TkLogLevel::Debug);
  t->Profile("Load %s", {"x"}, [&] { clock.Advance(15ms); });
  t->Profile("Save", [&] { clock.Advance(5ms); });
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Formatted, "Load x 15 msec");
  EXPECT_EQ(lines[1].Caller, &obj);
  EXPECT_EQ(lines[1].Level, TkLogLevel::Information);
  EXPECT_EQ(lines[2].Formatted, "Save 5 msec");
}

// A tracer made while the logger is disabled stays a dummy after re-enabling. Every method returns
// it for chaining, no procedure runs, and LogResult returns its argument while GetResult stays
// null. Nothing is logged while it lives.
TEST_F(KTracer, TheDummyTracerDoesNothingAndChains) {
  k::Logger().SetEnabled(false);
  auto t = k::Logger().Trace("Op", TkLogLevel::Debug);
  k::Logger().SetEnabled(true);
  ASSERT_NE(dynamic_cast<k::TkDummyLogTracer*>(t.get()), nullptr);
  bool ran = false;
  EXPECT_EQ(&t->Profile("p"), t.get());
  EXPECT_EQ(&t->Log("a"), t.get());
  EXPECT_EQ(&t->Log("a %d", {1}), t.get());
  EXPECT_EQ(&t->Warning("w").Error("e").Log("l"), t.get());
  EXPECT_EQ(&t->Warning("w %d", {1}), t.get());
  EXPECT_EQ(&t->Error("e %d", {1}), t.get());
  t->Profile("p", [&] { ran = true; });
  t->Profile("p", {1}, [&] { ran = true; });
  t->Debug("d");
  t->Debug("d %d", {1});
  t->Debug(nullptr, "d", {});
  t->Exception("x");
  t->Exception("x %d", {1});
  t->Exception(std::runtime_error("x"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(t->LogResult(42).AsInt64(), 42);
  EXPECT_TRUE(t->GetResult().IsNull());
  EXPECT_TRUE(capture->Lines().empty());
}

// Released after re-enabling, the tracer still writes its exit line, but the level it lowers was
// never raised, so it stays at zero instead of going negative.
TEST_F(KTracer, ADisabledTracerReleasedWhileEnabledLowersNoFurtherThanZero) {
  k::Logger().SetEnabled(false);
  auto t = k::Logger().Trace("Op", TkLogLevel::Debug);
  k::Logger().SetEnabled(true);
  EXPECT_EQ(k::Logger().GetIndentationLevel(), 0);
  t.reset();
  EXPECT_EQ(k::Logger().GetIndentationLevel(), 0);
  EXPECT_EQ(capture->Texts(), std::vector<std::string>{"< Op (0 ms)"});
}

// Released while the logger is disabled, the tracer writes no exit line and the level stays raised
// at 1.
TEST_F(KTracer, DisablingTheLoggerWhileATracerLivesKeepsTheLevelRaised) {
  auto t = k::Logger().Trace("Op", TkLogLevel::Debug);
  k::Logger().SetEnabled(false);
  t.reset();
  k::Logger().SetEnabled(true);
  EXPECT_EQ(k::Logger().GetIndentationLevel(), 1);
  EXPECT_EQ(capture->Texts(), std::vector<std::string>{"> Op"});
}

// Once its logger is destroyed, the tracer logs nothing and runs no procedure, yet LogResult still
// returns its argument.
TEST(KTracerWithoutLogger, DoesNothingOnceItsLoggerIsGone) {
  auto logger = k::TkLogger::Create();
  auto capture = std::make_shared<TCapturingProvider>();
  logger->AddProvider(capture);
  auto t = logger->Trace("Op", TkLogLevel::Debug);
  ASSERT_EQ(capture->Lines().size(), 1u);
  logger.reset();
  bool ran = false;
  t->Log("after");
  t->Profile("p", [&] { ran = true; });
  EXPECT_EQ(t->LogResult("kept").AsString(), "kept");
  t.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ(capture->Lines().size(), 1u);
}

// The provider throws on every line that starts with "<". A profile line starts with "<(", so
// Profile lets the exception reach the caller. The exit line starts with "<" too, but its
// exception must not leave the scope's end, and only the entry line is recorded.
TEST_F(KTracer, AFailingProviderNeverEscapesTheRelease) {
  struct TFailOnExit : TCapturingProvider {
    void Log(const k::IkLogMessagePtr& m) override {
      if (m->GetMessage().rfind("<", 0) == 0) throw std::runtime_error("provider failed");
      TCapturingProvider::Log(m);
    }
  };
  auto failing = std::make_shared<TFailOnExit>();
  k::Logger().AddProvider(failing);
  {
    auto t = k::Logger().Trace("Op", TkLogLevel::Debug);
    EXPECT_THROW(t->Profile("p"), std::runtime_error);
  }
  EXPECT_EQ(failing->Texts(), std::vector<std::string>{"> Op"});
}

// Setters called before release change the exit line's text, level and caller.
TEST_F(KTracer, FormattedMessageAndProperties) {
  TNamed obj;
  auto t = k::Logger().Trace(&obj, "Init( %s )", {"a"}, TkLogLevel::Debug);
  EXPECT_EQ(t->GetFormattedMessage(), "Init( a )");
  EXPECT_EQ(t->GetCaller(), &obj);
  EXPECT_EQ(t->GetLogLevel(), TkLogLevel::Debug);
  EXPECT_EQ(t->GetMessage(), "Init( %s )");
  ASSERT_EQ(t->GetArguments().size(), 1u);
  EXPECT_TRUE(t->GetResult().IsNull());
  t->SetMessage("Changed");
  t->SetLogLevel(TkLogLevel::Warning);
  t->SetCaller(nullptr);
  t.reset();
  auto lines = capture->Lines();
  EXPECT_EQ(lines.back().Formatted, "< Changed (0 ms)");
  EXPECT_EQ(lines.back().Level, TkLogLevel::Warning);
  EXPECT_EQ(lines.back().Caller, nullptr);
}
