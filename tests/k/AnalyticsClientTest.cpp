/*
 * Black-box tests of TAnalyticsClient against a local THttpReceiver that records each request and
 * sends back the answer set by SetAnswer. Each test builds the fixture, which routes the k logger
 * into a capturing provider, and then checks both the requests the server saw and the lines logged
 * at each level. Posts that run on another thread finish in two steps: WaitForPosts waits for the
 * network part, and platform::MainThread::Drain runs the completion step that was queued for the
 * main thread. Warnings and reports of asynchronous posts only show up after that drain. The
 * fixture's destructor runs both steps, so no post or completion step carries over into the next
 * test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "CapturingProvider.h"
#include "k/common/Analytics.h"
#include "k/common/TypesHelpers.h"
#include "k/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/MainThreadQueue.h"
#include "support/HttpReceiver.h"
#include "support/ScopedEnv.h"

using namespace std::chrono_literals;
using k::TAnalyticsClient;
using k::TGUID;
using k::TkLogLevel;
using testsupport::THttpReceiver;

namespace {

// This is the text that Init logs for a default-constructed TGUID, and it is what InstallId shows
// after a failed or empty install answer.
const std::string kNullText = "{00000000-0000-0000-0000-000000000000}";
const std::string kInstallText = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
// The server gives the id in lower case without braces; the tests expect it back as kInstallText,
// in upper case with braces.
const std::string kInstallAnswer = R"({"id":"1afe31e5-e18c-4fce-ae93-1d378a4d44c5","time":"2024-03-05T14:07:09Z"})";

// Renders a date-time down to milliseconds so that tests can compare times as plain strings.
std::string Text(platform::TDateTime dt) { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt); }

struct Analytics : ::testing::Test {
  k::TScopedLogger logger;
  TAnalyticsClient::TScopedState state;
  THttpReceiver receiver;
  std::shared_ptr<ktest::TCapturingProvider> capture = std::make_shared<ktest::TCapturingProvider>();

  // SetMainThread marks the test thread as the one that Drain serves. The provider is added to the
  // logger before anything is logged, so it captures every line of the test.
  Analytics() {
    platform::MainThread::SetMainThread();
    k::Logger().AddProvider(capture);
    TAnalyticsClient::SetTimeouts(2000, 3000);
  }
  // The order matters: WaitForPosts first lets running posts queue their completion steps, and
  // Drain then runs them while the capture and the receiver still exist.
  ~Analytics() override {
    // No post of this test is left under way, nor its completion step in the main-thread queue.
    TAnalyticsClient::WaitForPosts(5000);
    platform::MainThread::Drain();
  }

  // Returns, in logging order, the formatted texts of the captured lines at exactly the given
  // level.
  std::vector<std::string> At(TkLogLevel level) {
    std::vector<std::string> out;
    for (auto& l : capture->Lines())
      if (l.Level == level) out.push_back(l.Formatted);
    return out;
  }

  // Init against the receiver answering the install with kInstallAnswer.
  void Install() {
    // Init posts the install synchronously, so the answer has to be in place before the call.
    receiver.SetAnswer(200, kInstallAnswer);
    TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{});
    ASSERT_EQ(k::GuidToText(TAnalyticsClient::InstallId()), kInstallText);
  }
};

}  // namespace

// A successful install calls the callback exactly once, with the same id and time that InstallId
// and ServerTime then return. The first Debug line shows the id that was passed in, here the
// default TGUID.
TEST_F(Analytics, InstallSendsTheAppAndTakesOverIdAndTime) {
  receiver.SetAnswer(200, kInstallAnswer);
  int calls = 0;
  TGUID seenId;
  platform::TDateTime seenTime = 0;
  TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{}, [&](const TGUID& id, platform::TDateTime time) {
    ++calls;
    seenId = id;
    seenTime = time;
  });
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/api.php");
  EXPECT_EQ(requests[0].Query, "action=install");
  EXPECT_EQ(requests[0].Headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].Body, R"({"app":"VARNOR","details":""})");

  EXPECT_EQ(k::GuidToText(TAnalyticsClient::InstallId()), kInstallText);
  EXPECT_EQ(Text(TAnalyticsClient::ServerTime()), "2024-03-05 14:07:09.000");
  EXPECT_EQ(TAnalyticsClient::BaseAddress(), receiver.Url());
  EXPECT_EQ(TAnalyticsClient::App(), "VARNOR");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(k::GuidToText(seenId), kInstallText);
  EXPECT_EQ(Text(seenTime), "2024-03-05 14:07:09.000");

  auto debug = At(TkLogLevel::Debug);
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.front(), "> Init( '" + receiver.Url() + "', 'VARNOR', '" + kNullText + "' )");
  EXPECT_NE(std::find(debug.begin(), debug.end(), "> PostJson: install"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Request successful"), debug.end());
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
  EXPECT_TRUE(At(TkLogLevel::Exception).empty());
}

TEST_F(Analytics, InstallWithAKnownIdAndDetails) {
  receiver.SetAnswer(200, kInstallAnswer);
  TGUID known{0xabcdef01, 0xc0fe, 0x00ff, {0xca, 0xfe, 1, 2, 3, 4, 5, 0x0f}};
  TAnalyticsClient::Init(receiver.Url(), "VARNOR", "första start", known);
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_EQ(receiver.Requests()[0].Body,
            R"({"app":"VARNOR","id":"{ABCDEF01-C0FE-00FF-CAFE-01020304050F}","details":"första start"})");
}

// A base address with or without a trailing slash ends up at the same path. A query already
// present in the base is kept, and action is appended after it with '&'.
TEST_F(Analytics, ApiPhpIsAFurtherPathSegmentOfTheBaseAddress) {
  struct TCase {
    std::string Base;
    std::string Path;
    std::string Query;
  } cases[] = {
      {receiver.Url(), "/api.php", "action=log"},
      {receiver.Url("stats"), "/stats/api.php", "action=log"},
      {receiver.Url("stats/"), "/stats/api.php", "action=log"},
      {"http://127.0.0.1:" + std::to_string(receiver.Port()), "/api.php", "action=log"},
      {receiver.Url("stats/?site=7"), "/stats/api.php", "site=7&action=log"},
  };
  // The same answer serves every case: each Init repeats the install, and then one log post is
  // sent to the new address.
  receiver.SetAnswer(200, "{}");
  for (auto& c : cases) {
    TAnalyticsClient::Init(c.Base, "VARNOR", "", TGUID{});
    TAnalyticsClient::PostJson("log", nlohmann::ordered_json::object());
    auto requests = receiver.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Path, c.Path) << c.Base;
    EXPECT_EQ(requests.back().Query, c.Query) << c.Base;
  }
}

// The install is the first request, so the two events are requests 1 and 2. An event that has a
// ticket gains a "ticketId" key at the end; for example, the field 11 is printed as 0B.
TEST_F(Analytics, LogEventsCarryTheInstallation) {
  Install();
  receiver.SetAnswer(200, "{}");
  TAnalyticsClient::LogEvent("PRODUCTION", "/srv/books/C12345-{A}.rmf", false);
  TGUID ticket{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  TAnalyticsClient::LogEvent("PRODUCTION", "x", ticket, false);
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Query, "action=log");
  EXPECT_EQ(requests[1].Body, R"({"app":"VARNOR","install_id":")" + kInstallText +
                                  R"(","event":"PRODUCTION","details":"/srv/books/C12345-{A}.rmf"})");
  EXPECT_EQ(requests[2].Body, R"({"app":"VARNOR","install_id":")" + kInstallText +
                                  R"(","event":"PRODUCTION","details":"x","ticketId":"{00000001-0002-0003-0405-060708090A0B}"})");
}

// The network part finishes within WaitForPosts, but the 500 answer is only logged as three
// warnings (status, URL, sent JSON) once Drain runs the single queued completion step.
TEST_F(Analytics, AsynchronousLogReturnsAtOnceAndCompletesOnTheMainThread) {
  Install();
  receiver.SetAnswer(500, "oops");
  TAnalyticsClient::LogEvent("PRODUCTION", "/books/C1.rmf", true);
  ASSERT_TRUE(receiver.WaitForRequests(2));
  ASSERT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  EXPECT_EQ(TAnalyticsClient::PostsUnderWay(), 0u);
  // The completion waits for the main thread.
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
  EXPECT_EQ(platform::MainThread::Drain(), 1u);
  const std::string body =
      R"({"app":"VARNOR","install_id":")" + kInstallText + R"(","event":"PRODUCTION","details":"/books/C1.rmf"})";
  EXPECT_EQ(receiver.Requests()[1].Body, body);
  EXPECT_EQ(At(TkLogLevel::Warning),
            (std::vector<std::string>{"StatusCode: 500", "URL: " + receiver.Url(), "JSON: " + body}));
  auto debug = At(TkLogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "> PostJsonAsync: log"), debug.end());
}

// Drain still runs the two completion steps here; for a 200 answer they log no warning and no
// exception.
TEST_F(Analytics, ASuccessfulAsynchronousPostReportsNothing) {
  Install();
  receiver.SetAnswer(200, "{}");
  TAnalyticsClient::LogEvent("PRODUCTION", "a", true);
  TAnalyticsClient::LogEvent("PRODUCTION", "b", true);
  ASSERT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  platform::MainThread::Drain();
  EXPECT_EQ(receiver.Requests().size(), 3u);
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
  EXPECT_TRUE(At(TkLogLevel::Exception).empty());
}

// A manual clock is installed, so that after the failed install ServerTime can be compared with a
// known local time rather than with the real time.
TEST_F(Analytics, AFailedInstallGivesWarningsTheNullIdAndNoSuccess) {
  platform::TManualClock clock(platform::FromLocalParts({2025, 1, 2, 3, 4, 5, 0}));
  platform::TScopedClock scoped(&clock, nullptr);
  receiver.SetAnswer(500, kInstallAnswer);
  bool called = false;
  // A non-200 install answer does not call the callback and is logged as warnings, in the same
  // form as a failed event post.
  TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{}, [&](const TGUID&, platform::TDateTime) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(TAnalyticsClient::InstallId(), TGUID{});
  EXPECT_EQ(Text(TAnalyticsClient::ServerTime()), "2025-01-02 03:04:05.000");
  EXPECT_EQ(At(TkLogLevel::Warning),
            (std::vector<std::string>{"StatusCode: 500", "URL: " + receiver.Url(),
                                      R"(JSON: {"app":"VARNOR","details":""})"}));
  // Every later event carries the null GUID.
  receiver.SetAnswer(200, "{}");
  // The event is posted even though the install failed; only its install_id is the default one.
  TAnalyticsClient::LogEvent("PRODUCTION", "p", false);
  ASSERT_EQ(receiver.Requests().size(), 2u);
  EXPECT_NE(receiver.Requests()[1].Body.find(R"("install_id":")" + kNullText + "\""), std::string::npos);
}

// The sent JSON keeps the order of the keys as they were inserted ("b" before "a"), because the
// body is an nlohmann::ordered_json.
TEST_F(Analytics, SynchronousPostAnsweredWith500ReturnsNothing) {
  Install();
  receiver.SetAnswer(500, "server trouble");
  nlohmann::ordered_json body = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(TAnalyticsClient::PostJson("log", body), "");
  EXPECT_EQ(At(TkLogLevel::Warning),
            (std::vector<std::string>{"StatusCode: 500", "URL: " + receiver.Url(), R"(JSON: {"b":1,"a":"x"})"}));
  receiver.SetAnswer(200, R"({"ok":true})");
  EXPECT_EQ(TAnalyticsClient::PostJson("log", body), R"({"ok":true})");
}

// A manual clock makes the current-time fallback comparable. The offset in the first case is taken
// off, so the stored time is the UTC time.
TEST_F(Analytics, InstallAnswers) {
  platform::TManualClock clock(platform::FromLocalParts({2025, 6, 7, 8, 9, 10, 0}));
  platform::TScopedClock scoped(&clock, nullptr);
  struct TCase {
    std::string Answer;
    std::string Id;    // expected installation id afterwards
    std::string Time;  // expected server time afterwards
    bool Success;
    bool Reported;  // an Exception-level line
  } cases[] = {
      // Id without braces, time in UTC.
      {R"({"id":"1afe31e5-e18c-4fce-ae93-1d378a4d44c5","time":"2024-03-05T16:07:09+02:00"})", kInstallText,
       "2024-03-05 14:07:09.000", true, false},
      // No time: the current local time.
      {R"({"id":"{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}"})", kInstallText, "2025-06-07 08:09:10.000", true, false},
      // Empty or missing id: the null GUID.
      {R"({"id":"","time":""})", kNullText, "2025-06-07 08:09:10.000", true, false},
      {"", kNullText, "2025-06-07 08:09:10.000", true, false},
      // An id that is no GUID: reported, the previous state stays.
      {R"({"id":"nope","time":"2020-01-01T00:00:00Z"})", "previous", "previous", false, true},
      // A time that is no ISO 8601 text: the id is taken, the time stays.
      {R"({"id":"1afe31e5-e18c-4fce-ae93-1d378a4d44c5","time":"soon"})", kInstallText, "previous", false, true},
      // Not a JSON object.
      {R"([1,2])", "previous", "previous", false, true},
      // Nested deeper than the limit (once a stack overflow when "id" was turned into text): a
      // failed post.
      {R"({"id":)" + std::string(200000, '[') + std::string(200000, ']') + "}", kNullText,
       "2025-06-07 08:09:10.000", false, true},
      {"<html>", "previous", "previous", false, true},
  };
  // Each case first installs this known state. A case that must leave the state unchanged can only
  // be told apart from one that resets it when there is a non-default previous id and time.
  const std::string previousId = "{ABCDEF01-C0FE-00FF-CAFE-01020304050F}";
  for (auto& c : cases) {
    receiver.SetAnswer(200, R"({"id":")" + previousId + R"(","time":"2001-02-03T04:05:06Z"})");
    TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{});
    ASSERT_EQ(k::GuidToText(TAnalyticsClient::InstallId()), previousId);
    const std::size_t exceptionsBefore = At(TkLogLevel::Exception).size();

    // The second Init sees the case's answer, under a 200 status, so only the content of the
    // answer decides the outcome.
    receiver.SetAnswer(200, c.Answer);
    bool called = false;
    TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{}, [&](const TGUID&, platform::TDateTime) { called = true; });
    // Only the first 80 characters label a failure, so the case nested 200000 levels deep does not
    // flood the output.
    const std::string shown = c.Answer.substr(0, 80);
    EXPECT_EQ(k::GuidToText(TAnalyticsClient::InstallId()), c.Id == "previous" ? previousId : c.Id) << shown;
    EXPECT_EQ(Text(TAnalyticsClient::ServerTime()), c.Time == "previous" ? "2001-02-03 04:05:06.000" : c.Time)
        << shown;
    EXPECT_EQ(called, c.Success) << shown;
    // Each case adds either exactly one Exception line or none at all.
    EXPECT_EQ(At(TkLogLevel::Exception).size() - exceptionsBefore, c.Reported ? 1u : 0u) << shown;
  }
  auto exceptions = At(TkLogLevel::Exception);
  EXPECT_NE(std::find(exceptions.begin(), exceptions.end(),
                      "Illegal content return from analytics (lib\\k\\common\\k.Analytics)"),
            exceptions.end());
  // An answer that is no JSON is said in plain words.
  EXPECT_NE(std::find(exceptions.begin(), exceptions.end(),
                      "Illegal content return from analytics: error at line 1, column 1: invalid literal "
                      "(lib\\k\\common\\k.Analytics)"),
            exceptions.end());
}

// Nothing listens on this port, so connecting fails at once. The check that this takes under two
// seconds shows that no 2000/3000 time-out was waited out.
TEST_F(Analytics, AnUnreachableEndpointEndsQuietly) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/";
  bool called = false;
  const auto started = std::chrono::steady_clock::now();
  TAnalyticsClient::Init(url, "VARNOR", "", TGUID{}, [&](const TGUID&, platform::TDateTime) { called = true; });
  TAnalyticsClient::LogEvent("PRODUCTION", "p", false);
  TAnalyticsClient::LogEvent("PRODUCTION", "p", true);
  EXPECT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  platform::MainThread::Drain();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(called);
  EXPECT_EQ(TAnalyticsClient::InstallId(), TGUID{});
  // The two synchronous posts are reported as exceptions; the asynchronous one is not.
  EXPECT_EQ(At(TkLogLevel::Exception).size(), 2u);
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
}

// The silent receiver accepts the connection but never answers. With time-outs of 200/300 both
// posts end well within 1500 ms. Only the install, which is synchronous, is reported as an
// exception; the asynchronous post produces neither an exception nor a warning.
TEST_F(Analytics, AReceiverThatNeverAnswersEndsWithinTheTimeout) {
  receiver.SetSilent(true);
  TAnalyticsClient::SetTimeouts(200, 300);
  const auto started = std::chrono::steady_clock::now();
  bool called = false;
  TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{}, [&](const TGUID&, platform::TDateTime) { called = true; });
  TAnalyticsClient::LogEvent("PRODUCTION", "p", true);
  EXPECT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  platform::MainThread::Drain();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(receiver.Requests().size(), 2u);
  EXPECT_FALSE(called);
  EXPECT_EQ(TAnalyticsClient::InstallId(), TGUID{});
  EXPECT_EQ(At(TkLogLevel::Exception).size(), 1u);
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
}

// The inner scope destroys the silent receiver while one asynchronous post is still waiting for
// its answer, which is longer than the 2000/3000 time-outs set before it.
TEST_F(Analytics, WaitingForPostsIsBounded) {
  {
    THttpReceiver silent;
    silent.SetSilent(true);
    silent.SetAnswer(200, "{}");
    // Only Init sets the address; the install itself is answered by nobody within the time-out.
    TAnalyticsClient::SetTimeouts(200, 300);
    TAnalyticsClient::Init(silent.Url(), "VARNOR", "", TGUID{});
    TAnalyticsClient::SetTimeouts(2000, 3000);
    TAnalyticsClient::LogEvent("PRODUCTION", "p", true);
    // Two requests means the install and the asynchronous log have both reached the receiver, so
    // the log post is the one under way.
    ASSERT_TRUE(silent.WaitForRequests(2));
    // A fast sleeper stands for the bound: the wait gives up without waiting in real time.
    platform::TManualClock clock;
    platform::TFastSleeper sleeper(&clock, 1000000);
    {
      platform::TScopedClock scoped(&clock, &sleeper);
      EXPECT_FALSE(TAnalyticsClient::WaitForPosts(1000));
    }
    // The sleeper was asked for exactly the bound passed to WaitForPosts, in total. After that the
    // wait returns false, with the post still counted as under way.
    EXPECT_EQ(sleeper.TotalRequested(), 1000u);
    EXPECT_EQ(TAnalyticsClient::PostsUnderWay(), 1u);
  }
  // The receiver has gone and closed the connection: the post ends at once.
  EXPECT_TRUE(TAnalyticsClient::WaitForPosts(5000));
}

// Every proxy variable points at an unused loopback port and no_proxy is cleared. If the client
// routed loopback traffic through an environment proxy, the install would fail and the ASSERT in
// Install would stop the test.
TEST_F(Analytics, EnvironmentProxiesAreNotUsedForLoopback) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
  std::vector<std::unique_ptr<testsupport::TScopedEnv>> environment;
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    environment.push_back(std::make_unique<testsupport::TScopedEnv>(name, proxy));
  for (const char* name : {"no_proxy", "NO_PROXY"})
    environment.push_back(std::make_unique<testsupport::TScopedEnv>(name, std::nullopt));
  Install();
  EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST_F(Analytics, AnOversizedAnswerIsRefused) {
  // The id string alone is kMaxAnswerSize characters long, so the whole answer is larger than that
  // limit.
  receiver.SetAnswer(200, R"({"id":")" + std::string(TAnalyticsClient::kMaxAnswerSize, 'x') + "\"}");
  EXPECT_EQ(TAnalyticsClient::PostJson("install", nlohmann::ordered_json::object()), "");
  TAnalyticsClient::Init(receiver.Url(), "VARNOR", "", TGUID{});
  EXPECT_EQ(TAnalyticsClient::PostJson("install", nlohmann::ordered_json::object()), "");
  EXPECT_EQ(At(TkLogLevel::Exception).size(), 2u);
}

TEST_F(Analytics, BadAddressesAreReportedNotRaised) {
  // Each bad address is logged as one Exception line at Init, and Init does not throw.
  for (const std::string url : {"not a url", "file:///etc/hostname", "ftp://127.0.0.1:1/"}) {
    const std::size_t before = At(TkLogLevel::Exception).size();
    EXPECT_NO_THROW(TAnalyticsClient::Init(url, "VARNOR", "", TGUID{}));
    EXPECT_EQ(At(TkLogLevel::Exception).size(), before + 1) << url;
  }
}

TEST_F(Analytics, AnEmptyAddressTurnsAnalyticsOff) {
  // An address that is only blank counts as empty. No post is sent, none is counted as under way,
  // nothing is logged, and PostJson returns an empty string.
  for (const std::string url : {"", "  "}) {
    bool called = false;
    TAnalyticsClient::Init(url, "VARNOR", "", TGUID{}, [&](const TGUID&, platform::TDateTime) { called = true; });
    TAnalyticsClient::LogEvent("PRODUCTION", "p", false);
    TAnalyticsClient::LogEvent("PRODUCTION", "p", true);
    EXPECT_EQ(TAnalyticsClient::PostJson("log", nlohmann::ordered_json::object()), "");
    EXPECT_FALSE(called);
    EXPECT_EQ(TAnalyticsClient::PostsUnderWay(), 0u);
  }
  EXPECT_TRUE(At(TkLogLevel::Exception).empty());
  EXPECT_TRUE(At(TkLogLevel::Warning).empty());
}

TEST_F(Analytics, RegisterUserNeedsAnInstallation) {
  // Without an install id, RegisterUser raises k::EAssertionFailed before it sends anything, so
  // the receiver stays empty.
  try {
    TAnalyticsClient::RegisterUser("Anna", "anna@example.org", "Biblioteket", true);
    FAIL() << "no assertion";
  } catch (const k::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "InstallID not set");
    EXPECT_EQ(e.Source(), "lib\\k\\common\\k.Analytics");
  }
  EXPECT_TRUE(receiver.Requests().empty());

  Install();
  receiver.SetAnswer(200, "{}");
  TAnalyticsClient::RegisterUser("Anna", "anna@example.org", "Biblioteket", true);
  // RegisterUser is waited for with WaitForPosts, so its post runs in the background. The keys of
  // the body come in a fixed order, with install_id after company.
  ASSERT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Query, "action=register");
  EXPECT_EQ(requests[1].Body, R"({"app":"VARNOR","name":"Anna","email":"anna@example.org","company":"Biblioteket",)"
                              R"("install_id":")" + kInstallText + R"(","newsletter_optin":true})");
}

// The support body holds only the ticket and the question fields, even though an installation
// exists.
TEST_F(Analytics, SupportSendsNeitherAppNorInstallation) {
  Install();
  receiver.SetAnswer(200, "{}");
  TGUID ticket{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  TAnalyticsClient::SendSupport(ticket, "Anna", "anna@example.org", "Varför?");
  ASSERT_TRUE(TAnalyticsClient::WaitForPosts(5000));
  auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Query, "action=support");
  EXPECT_EQ(requests[1].Body, R"({"ticketId":"{00000001-0002-0003-0405-060708090A0B}","name":"Anna",)"
                              R"("email":"anna@example.org","question":"Varför?"})");
}

// The byte 0xE5 on its own is not valid UTF-8. It arrives as the UTF-8 replacement character, the
// post still goes out, and no exception is logged.
TEST_F(Analytics, DetailsThatAreNotUtf8AreStillSent) {
  Install();
  receiver.SetAnswer(200, "{}");
  TAnalyticsClient::LogEvent("PRODUCTION", std::string("/books/bok\xE5.rmf"), false);
  ASSERT_EQ(receiver.Requests().size(), 2u);
  EXPECT_NE(receiver.Requests()[1].Body.find("/books/bok\xEF\xBF\xBD.rmf"), std::string::npos);
  EXPECT_TRUE(At(TkLogLevel::Exception).empty());
}
