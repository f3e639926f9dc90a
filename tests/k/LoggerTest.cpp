/*
 * Tests of the k logger through capturing providers: the logging forms and their levels,
 * formatting, registering and finding providers, indentation, separator lines, profiling, tracers,
 * what a disabled logger does, exceptions thrown by providers, re-entry and concurrent use. The
 * fixture installs a manual clock, and a fast sleeper on it, before logging starts, so message
 * times and profiled durations come out exact. Most tests use the logger that k::Logger returns.
 * The re-entrancy and concurrency tests build their own logger with TkLogger::Create.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "CapturingProvider.h"
#include "k/logger/Logger.h"
#include "k/logger/Message.h"
#include "k/logger/Tracer.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Encoding.h"

using namespace std::chrono_literals;
using k::TkLogLevel;
using ktest::TCapturingProvider;

namespace {

// Gives tests a caller object to pass, so they can check that the same pointer comes back in the
// record.
class TNamed : public platform::TObject {
public:
  std::string ClassName() const override { return "TNamed"; }
};

// The members are initialised in the order they are declared. The sleeper and the scoped clock
// take the address of clock, so clock has to be declared before them.
struct KLogger : ::testing::Test {
  k::TScopedLogger logger;
  platform::TManualClock clock;
  platform::TFastSleeper sleeper{&clock};
  platform::TScopedClock scoped{&clock, &sleeper};
  std::shared_ptr<TCapturingProvider> capture = std::make_shared<TCapturingProvider>();
  KLogger() { k::Logger().AddProvider(capture); }
};

}  // namespace

// With no provider registered, every form returns without effect. TryGetProvider fails and also
// resets found to null, even though found held a provider before.
TEST(KLoggerWithoutProvider, EveryFormReturnsAndFindsNothing) {
  k::TScopedLogger fresh;
  auto& log = k::Logger();
  TNamed obj;
  log.Log("a");
  log.Log("a %d", {1});
  log.Log(&obj, "a");
  log.Information("i");
  log.Warning(&obj, "w");
  log.Debug("d", {1});
  log.Error("e");
  log.Exception(std::runtime_error("x"));
  log.Separator("cap", u'-', TkLogLevel::Information);
  log.IncIndentation();
  log.DecIndentation();
  log.Flush();
  log.Clear();
  log.Profile(&obj, "p", [] {});
  { auto t = log.Trace("t", TkLogLevel::Debug); }
  k::IkLogProviderPtr found = std::make_shared<TCapturingProvider>();
  EXPECT_FALSE(log.TryGetProvider("capture", found));
  EXPECT_EQ(found, nullptr);
}

// Every thread gets the same logger instance. It starts enabled, at Information level, with a
// caller-name width of 15 and no indentation.
TEST(KLoggerAccessor, OneLoggerForAllThreads) {
  k::IkLogger* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &k::Logger(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, &k::Logger());
  EXPECT_TRUE(k::Logger().GetEnabled());
  EXPECT_EQ(k::Logger().GetLogLevel(), TkLogLevel::Information);
  EXPECT_EQ(k::Logger().GetCallerNameWidth(), 15);
  EXPECT_EQ(k::Logger().GetIndentationLevel(), 0);
}

// Whenever the arguments do not fit the format (too few, or of the wrong type), the formatted
// message is the unformatted text.
TEST(KLogMessage, FormattedMessageFallsBackToThePlainText) {
  struct TCase {
    std::string Message;
    k::TVarRecArray Arguments;
    std::string Expected;
  } cases[] = {
      {"Value %d", {5}, "Value 5"},
      {"Value %d", {}, "Value %d"},
      {"%s and %s", {"one"}, "%s and %s"},
      {"Count %d", {"text"}, "Count %d"},
      {"Plain", {}, "Plain"},
      {"%s=%d", {"n", 3}, "n=3"},
  };
  for (auto& c : cases) {
    k::TkLogMessage m(nullptr, c.Message, c.Arguments, TkLogLevel::Information);
    EXPECT_EQ(m.GetFormattedMessage(), c.Expected) << c.Message;
  }
}

// The argument is formatted when the message is logged: changing the string afterwards, or letting
// it go out of scope, does not alter the formatted text. The time is read from the manual clock,
// milliseconds included.
TEST_F(KLogger, RecordsCarryTimeCallerLevelAndTheirOwnArguments) {
  clock.SetSystemTime(platform::FromLocalParts({2024, 3, 5, 14, 7, 9, 250}));
  TNamed obj;
  {
    std::string passing = "temporary";
    k::Logger().Warning(&obj, "Name %s", {passing});
    passing.assign("changed");
  }
  auto messages = capture->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetCaller(), &obj);
  EXPECT_EQ(messages[0]->GetLogLevel(), TkLogLevel::Warning);
  EXPECT_EQ(messages[0]->GetMessage(), "Name %s");
  EXPECT_EQ(messages[0]->GetFormattedMessage(), "Name temporary");
  EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", messages[0]->GetTime()), "2024-03-05 14:07:09.250");
}

// Forms without an explicit level log at Information. The Exception form that takes a
// std::exception logs its text as it is, without formatting, so "x3 %s" stays unchanged.
TEST_F(KLogger, EachFormLogsAtItsLevelWithOrWithoutCaller) {
  TNamed obj;
  auto& log = k::Logger();
  log.Log(&obj, "l1", {}, TkLogLevel::Error);
  log.Log(&obj, "l2 %d", {2});
  log.Log(&obj, "l3");
  log.Log("l4", {}, TkLogLevel::Debug);
  log.Log("l5 %d", {5});
  log.Log("l6");
  log.Information(&obj, "i1");
  log.Information("i2 %d", {2});
  log.Warning(&obj, "w1 %d", {1});
  log.Warning("w2");
  log.Debug(&obj, "d1 %d", {1});
  log.Debug("d2");
  log.Error(&obj, "e1 %d", {1});
  log.Error("e2");
  log.Exception(&obj, "x1");
  log.Exception("x2 %d", {2});
  log.Exception(&obj, std::runtime_error("x3 %s"));
  log.Exception(std::runtime_error("x4"));

  struct TExpect {
    TkLogLevel Level;
    bool WithCaller;
    std::string Text;
  } expected[] = {
      {TkLogLevel::Error, true, "l1"},         {TkLogLevel::Information, true, "l2 2"},
      {TkLogLevel::Information, true, "l3"},   {TkLogLevel::Debug, false, "l4"},
      {TkLogLevel::Information, false, "l5 5"}, {TkLogLevel::Information, false, "l6"},
      {TkLogLevel::Information, true, "i1"},   {TkLogLevel::Information, false, "i2 2"},
      {TkLogLevel::Warning, true, "w1 1"},     {TkLogLevel::Warning, false, "w2"},
      {TkLogLevel::Debug, true, "d1 1"},       {TkLogLevel::Debug, false, "d2"},
      {TkLogLevel::Error, true, "e1 1"},       {TkLogLevel::Error, false, "e2"},
      {TkLogLevel::Exception, true, "x1"},     {TkLogLevel::Exception, false, "x2 2"},
      {TkLogLevel::Exception, true, "x3 %s"},  {TkLogLevel::Exception, false, "x4"},
  };
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Level, expected[i].Level) << i;
    EXPECT_EQ(lines[i].Caller, expected[i].WithCaller ? &obj : nullptr) << i;
    EXPECT_EQ(lines[i].Formatted, expected[i].Text) << i;
  }
}

// Adding the same provider a second time calls SetLogger again, but a message still reaches it
// only once.
TEST_F(KLogger, ProvidersAreToldOnceAndKeptOnce) {
  auto& log = k::Logger();
  EXPECT_EQ(capture->SetLoggerCalls(), 1);
  log.AddProvider(capture);
  EXPECT_EQ(capture->SetLoggerCalls(), 2);
  log.Log("once");
  EXPECT_EQ(capture->Texts(), std::vector<std::string>{"once"});

  // Disabled: a new provider is neither added nor told.
  auto late = std::make_shared<TCapturingProvider>("late");
  log.SetEnabled(false);
  log.AddProvider(late);
  log.SetEnabled(true);
  EXPECT_EQ(late->SetLoggerCalls(), 0);
  k::IkLogProviderPtr found;
  EXPECT_FALSE(log.TryGetProvider("late", found));
}

// The null check runs before the enabled check, so adding a null provider raises the assertion in
// both states.
TEST_F(KLogger, AnEmptyProviderFailsItsAssertionEvenWhileDisabled) {
  for (bool enabled : {true, false}) {
    k::Logger().SetEnabled(enabled);
    try {
      k::Logger().AddProvider(nullptr);
      FAIL() << "no assertion";
    } catch (const k::EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "LogProvider not assigned");
      EXPECT_EQ(e.Source(), "lib\\k\\logger\\k.Logger");
      EXPECT_EQ(e.Line(), 239);
      EXPECT_STREQ(e.ClassName(), "EAssertionFailed");
    }
  }
}

// Names are compared case-sensitively, and of two providers with the same name the one registered
// first is found. While the logger is disabled the search fails and found is set to null.
TEST_F(KLogger, ProviderSearchIsExactAndInRegistrationOrder) {
  auto& log = k::Logger();
  auto lower = std::make_shared<TCapturingProvider>("file");
  auto second = std::make_shared<TCapturingProvider>("file");
  log.AddProvider(lower);
  log.AddProvider(second);
  k::IkLogProviderPtr found;
  EXPECT_FALSE(log.TryGetProvider("File", found));
  EXPECT_EQ(found, nullptr);
  ASSERT_TRUE(log.TryGetProvider("file", found));
  EXPECT_EQ(found, lower);
  log.SetEnabled(false);
  EXPECT_FALSE(log.TryGetProvider("file", found));
  EXPECT_EQ(found, nullptr);
}

// DecIndentation at level 0 stays at 0 and tells no provider. Each real change is passed on with
// the new level. While disabled, IncIndentation, Flush and Clear have no effect.
TEST_F(KLogger, IndentationIsOneLevelToldToEveryProvider) {
  auto& log = k::Logger();
  log.DecIndentation();
  EXPECT_TRUE(capture->Indentations().empty());
  EXPECT_EQ(log.GetIndentationLevel(), 0);
  log.IncIndentation();
  log.IncIndentation();
  log.DecIndentation();
  EXPECT_EQ(capture->Indentations(), (std::vector<std::uint16_t>{1, 2, 1}));
  EXPECT_EQ(log.GetIndentationLevel(), 1);
  log.SetEnabled(false);
  log.IncIndentation();
  log.Flush();
  log.Clear();
  log.SetEnabled(true);
  EXPECT_EQ(log.GetIndentationLevel(), 1);
  EXPECT_EQ(capture->Flushes(), 0);
  log.Flush();
  log.Clear();
  EXPECT_EQ(capture->Flushes(), 1);
  EXPECT_EQ(capture->Clears(), 1);
}

// Worked example: with a caption the line is two fill characters, a space, the caption, a space,
// and then 120 minus 2 minus the caption length of further fill. "abc" gets 115 trailing fill
// characters, 122 units in all. A caption of 118 units or more gets no trailing fill, though the
// trailing space stays.
TEST_F(KLogger, SeparatorLines) {
  struct TCase {
    std::string Caption;
    char16_t Fill;
    std::string Expected;
  } cases[] = {
      {"", u'-', std::string(120, '-')},
      {"abc", u'=', "== abc " + std::string(115, '=')},
      {std::string(117, 'c'), u'*', "** " + std::string(117, 'c') + " *"},
      {std::string(118, 'c'), u'*', "** " + std::string(118, 'c') + " "},
      {std::string(130, 'c'), u'*', "** " + std::string(130, 'c') + " "},
      // Length counts UTF-16 units: "åäö" is three characters.
      {"åäö", u'-', "-- åäö " + std::string(115, '-')},
  };
  for (auto& c : cases) k::Logger().Separator(c.Caption, c.Fill, TkLogLevel::Warning);
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Formatted, cases[i].Expected) << i;
    EXPECT_EQ(lines[i].Level, TkLogLevel::Warning);
    EXPECT_EQ(lines[i].Caller, nullptr);
  }
  EXPECT_EQ(platform::Utf16Length(lines[1].Formatted), 122u);
  // A fill character outside ASCII counts as one UTF-16 unit, so the empty-caption line is still
  // 120 units long.
  k::Logger().Separator("", u'═', TkLogLevel::Information);
  EXPECT_EQ(platform::Utf16Length(capture->Texts().back()), 120u);
}

// The elapsed milliseconds, taken from the manual clock advanced inside the procedure, are
// appended as " N msec". In the form with arguments they are appended to the format text, which is
// formatted after that.
TEST_F(KLogger, ProfileTimesTheProcedure) {
  TNamed obj;
  bool ran = false;
  k::Logger().Profile(&obj, "Load", [&] {
    ran = true;
    clock.Advance(15ms);
  });
  EXPECT_TRUE(ran);
  k::Logger().Profile(&obj, "Read %s", {"book.rmf"}, [&] { clock.Advance(1500ms); });
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Formatted, "Load 15 msec");
  EXPECT_EQ(lines[0].Level, TkLogLevel::Information);
  EXPECT_EQ(lines[0].Caller, &obj);
  EXPECT_EQ(lines[1].Message, "Read %s 1500 msec");
  EXPECT_EQ(lines[1].Formatted, "Read book.rmf 1500 msec");
}

// The timing line is logged first, then an Exception line with the exception's text unformatted
// and the same caller. After that the exception is rethrown to the caller.
TEST_F(KLogger, ProfileLogsAndPassesOnTheProceduresException) {
  TNamed obj;
  EXPECT_THROW(k::Logger().Profile(&obj, "Load", [&] {
    clock.Advance(15ms);
    throw std::runtime_error("disk gone %s");
  }),
               std::runtime_error);
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Formatted, "Load 15 msec");
  EXPECT_EQ(lines[1].Level, TkLogLevel::Exception);
  EXPECT_EQ(lines[1].Formatted, "disk gone %s");
  EXPECT_EQ(lines[1].Caller, &obj);
}

// While disabled, neither procedure is run and nothing is logged. Only the form with arguments
// checks for an empty procedure in that state.
TEST_F(KLogger, ProfileAssertionsAndTheDisabledLogger) {
  auto& log = k::Logger();
  log.SetEnabled(false);
  bool ran = false;
  log.Profile(nullptr, "p", [&] { ran = true; });
  log.Profile(nullptr, "p", {}, [&] { ran = true; });
  EXPECT_FALSE(ran);
  // The form with arguments asserts even while disabled; the short form does not.
  EXPECT_THROW(log.Profile(nullptr, "p", {}, std::function<void()>()), k::EAssertionFailed);
  EXPECT_NO_THROW(log.Profile(nullptr, "p", std::function<void()>()));
  log.SetEnabled(true);
  try {
    log.Profile(nullptr, "p", std::function<void()>());
    FAIL() << "no assertion";
  } catch (const k::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Profilee not assigned");
    EXPECT_EQ(e.Line(), 497);
  }
  EXPECT_TRUE(capture->Lines().empty());
}

// A disabled logger hands out a TkDummyLogTracer and logs nothing. An enabled logger returns a
// TkLogTracer, which logs "> t" as soon as it is created.
TEST_F(KLogger, DisabledLoggerBuildsNothingAndHandsOutTheDummyTracer) {
  auto& log = k::Logger();
  log.SetEnabled(false);
  log.Log("hidden");
  log.Separator("s", u'-', TkLogLevel::Information);
  auto tracer = log.Trace("t", TkLogLevel::Debug);
  EXPECT_NE(dynamic_cast<k::TkDummyLogTracer*>(tracer.get()), nullptr);
  log.SetEnabled(true);
  auto live = log.Trace("t", TkLogLevel::Debug);
  EXPECT_EQ(dynamic_cast<k::TkDummyLogTracer*>(live.get()), nullptr);
  EXPECT_NE(dynamic_cast<k::TkLogTracer*>(live.get()), nullptr);
  EXPECT_EQ(capture->Texts(), std::vector<std::string>{"> t"});
}

namespace {

// Throws from Log, to check what happens to the providers registered after it and to the logger's
// lock.
class TFailingProvider : public TCapturingProvider {
public:
  using TCapturingProvider::TCapturingProvider;
  void Log(const k::IkLogMessagePtr&) override { throw std::runtime_error("provider failed"); }
};

// Logs through the same logger from inside its own Log, once.
class TReentrantProvider : public k::IkLogProvider {
public:
  std::string GetName() const override { return "reentrant"; }
  void SetLogger(const std::weak_ptr<k::IkLogger>& logger) override { FLogger = logger; }
  void SetIndentation(std::uint16_t) override {}
  void Log(const k::IkLogMessagePtr& message) override {
    Seen.push_back(message->GetFormattedMessage());
    if (Seen.size() == 1)
      if (auto l = FLogger.lock()) l->Log("inner");
  }
  void Flush() override {}
  void Clear() override {}
  std::vector<std::string> Seen;

private:
  std::weak_ptr<k::IkLogger> FLogger;
};

}  // namespace

// Providers are called in the order they were registered. The fixture's capture gets the message
// first, the failing provider then throws to the caller of Log, and "after" never sees the
// message. The other thread's lookup would block for ever if the lock were still held.
TEST_F(KLogger, AProvidersExceptionReachesTheCallerAndReleasesTheLock) {
  auto failing = std::make_shared<TFailingProvider>("failing");
  auto after = std::make_shared<TCapturingProvider>("after");
  k::Logger().AddProvider(failing);
  k::Logger().AddProvider(after);
  EXPECT_THROW(k::Logger().Log("lost"), std::runtime_error);
  EXPECT_EQ(capture->Texts(), std::vector<std::string>{"lost"});
  EXPECT_TRUE(after->Texts().empty());
  // The lock is free again: another thread can use the logger.
  std::thread other([] {
    k::IkLogProviderPtr p;
    EXPECT_TRUE(k::Logger().TryGetProvider("after", p));
  });
  other.join();
}

// The inner message is delivered while the outer call is still running, so the logger must allow a
// provider to log from inside Log without blocking itself.
TEST(KLoggerReentrancy, AProviderMayLogThroughTheSameLogger) {
  auto logger = k::TkLogger::Create();
  auto provider = std::make_shared<TReentrantProvider>();
  logger->AddProvider(provider);
  logger->Log("outer");
  EXPECT_EQ(provider->Seen, (std::vector<std::string>{"outer", "inner"}));
}

// Each iteration yields three lines, the tracer's two and the Log line: 4 threads × 200 iterations
// × 3 = 2400. The indentation ends at 0 once all tracers are gone.
TEST(KLoggerConcurrency, EveryProviderSeesEveryMessageOnce) {
  auto logger = k::TkLogger::Create();
  auto capture = std::make_shared<TCapturingProvider>();
  logger->AddProvider(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto tracer = logger->Trace("work %d", {t}, TkLogLevel::Debug);
        logger->Log("line %d", {i});
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture->Lines().size(), 4u * 200 * 3);
  EXPECT_EQ(logger->GetIndentationLevel(), 0);
}
