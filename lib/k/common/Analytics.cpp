/*
 * Sends JSON posts to an analytics server through libcurl, with one easy handle per request,
 * either on the calling thread (Post, PostJson) or on a detached thread (PostJsonAsync). Every
 * setting (address, app, install id, server time, timeouts) lives in one never-freed TState behind
 * a mutex; each post copies what it needs under the lock and then works without it. Init comes
 * first: it stores the address, where an empty one makes every post return at once, and keeps the
 * install id and server time from the "install" answer that LogEvent and RegisterUser later send.
 * Request failures are logged through the k logger rather than raised; asynchronous posts are
 * counted so that WaitForPosts and program end can wait for them within a bound.
 */
#include "Analytics.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Iso8601.h"
#include "TypesHelpers.h"
#include "k/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/JsonDepth.h"
#include "platform/JsonError.h"
#include "platform/MainThreadQueue.h"

namespace k {
namespace {

const char* const kAnalyticsSource = "lib\\k\\common\\k.Analytics";
// Hosts that are reached directly even when the environment names a proxy.
const char* const kLoopbackHosts = "localhost,127.0.0.0/8,::1";

// A request that ended without an answer from the server, or could not be prepared.
class EAnalyticsRequestError : public platform::Exception {
public:
  using platform::Exception::Exception;
  // Raise throws the object as its own type, so the dynamic type survives being raised through a
  // platform::Exception reference.
  const char* ClassName() const noexcept override { return "EAnalyticsRequestError"; }
  [[noreturn]] void Raise() const override { throw *this; }
};

// The class-wide state; never destroyed, as worker threads may still run while the program ends.
struct TState {
  std::mutex Lock;
  std::string BaseAddress;
  std::string App;
  TGUID InstallId;
  // Zero until Init has stored a time from the server or the local clock.
  platform::TDateTime ServerTime = 0;
  std::uint32_t ConnectTimeoutMs = TAnalyticsClient::kDefaultConnectTimeoutMs;
  std::uint32_t TotalTimeoutMs = TAnalyticsClient::kDefaultTotalTimeoutMs;

  // The number of detached post threads not yet finished; PostsChanged is notified after each one
  // ends, so a waiter can check the count again.
  std::atomic<std::size_t> PostsUnderWay{0};
  platform::TWaker PostsChanged;

  // curl_global_init runs once, when the single state is created, so before any handle is made;
  // since the state is never destroyed, curl_global_cleanup is never called.
  TState() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TState& State() {
  // Allocated and never deleted, so the state outlives every static destructor, including
  // TWaitAtExit's, and any detached thread still running at exit.
  static TState* s = new TState;
  return *s;
}

// At program end, the posts still under way are given a bounded time to finish.
struct TWaitAtExit {
  ~TWaitAtExit() {
    // The bound is read under the lock and the wait happens outside it; with a total timeout of
    // 10000 ms it waits at most 11000 ms.
    std::uint32_t bound;
    {
      std::lock_guard g(State().Lock);
      bound = State().TotalTimeoutMs + 1000;
    }
    TAnalyticsClient::WaitForPosts(bound);
  }
};

// Created on the first asynchronous post, so its destructor runs at program end only once a post
// has been started.
void EnsureWaitAtExit() { static TWaitAtExit wait; }

void EndPost() {
  // The count is lowered before the notify, so a woken waiter sees the new value.
  State().PostsUnderWay.fetch_sub(1);
  State().PostsChanged.Notify();
}

// One deleter for every libcurl type by overload; each pointer is freed with the libcurl function
// that matches it.
struct TCurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <class T>
using TCurlPtr = std::unique_ptr<T, TCurlFree>;

// The base address with "api.php" appended as a further path segment and "action" added to
// the query.
std::string RequestUrl(const std::string& base, const std::string& action) {
  TCurlPtr<CURLU> url(curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    throw EAnalyticsRequestError("Invalid analytics address: " + base);
  char* raw = nullptr;
  std::string path = "/";
  if (curl_url_get(url.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK && raw) {
    // The path text from curl_url_get is owned here and freed at the end of this block, after it
    // has been copied into path.
    TCurlPtr<char> owned(raw);
    path = raw;
  }
  if (path.empty() || path.back() != '/') path += '/';
  path += "api.php";
  const std::string query = "action=" + action;
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
    throw EAnalyticsRequestError("Invalid analytics address: " + base);
  raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw)
    throw EAnalyticsRequestError("Invalid analytics address: " + base);
  TCurlPtr<char> owned(raw);
  return raw;
}

// The hosts never reached through a proxy: the environment's own list and the loopback hosts.
std::string NoProxyHosts() {
  // The lowercase variable wins; the uppercase one is used only when it is unset or empty.
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string hosts = env ? Trim(env) : std::string();
  // "*" turns the proxy off for every host, so it is returned alone rather than combined with
  // other hosts.
  if (hosts == "*") return hosts;
  if (!hosts.empty()) hosts += ',';
  return hosts + kLoopbackHosts;
}

std::size_t CollectAnswer(char* data, std::size_t size, std::size_t count, void* target) {
  auto* answer = static_cast<std::string*>(target);
  const std::size_t n = size * count;
  // Taking fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR, so the
  // collected answer never grows beyond kMaxAnswerSize.
  if (answer->size() + n > TAnalyticsClient::kMaxAnswerSize) return 0;  // ends the transfer
  answer->append(data, n);
  return n;
}

std::string Compact(const nlohmann::ordered_json& json) {
  // Texts that are not valid UTF-8 (a file name, say) are sent with replacement characters.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw EAnalyticsRequestError(curl_easy_strerror(code));
}

// The text of a member of the answer: "" when it is missing or null.
std::string MemberText(const nlohmann::ordered_json& answer, const char* name) {
  auto it = answer.find(name);
  if (it == answer.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Errors not derived from std::exception are wrapped in a platform::Exception built from
// ExceptionMessage, so both kinds are logged the same way.
void ReportException(std::exception_ptr e) noexcept {
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      Logger().Exception(error);
    } catch (...) {
      Logger().Exception(platform::Exception(platform::ExceptionMessage(e)));
    }
  } catch (...) {
    // A provider of the k logger failed: the analytics client never passes that on.
  }
}

}  // namespace

// A post's settings, copied from the state, and its result; an asynchronous post hands a copy of
// it to its thread.
struct TAnalyticsClient::TRequest {
  std::string BaseAddress;
  std::string Url;
  std::string Body;
  std::uint32_t ConnectTimeoutMs = 0;
  std::uint32_t TotalTimeoutMs = 0;
  long StatusCode = 0;
  std::string Answer;

  // Runs the request on the calling thread; raises EAnalyticsRequestError when no answer came.
  void Perform() {
    TCurlPtr<CURL> h(curl_easy_init());
    if (!h) throw EAnalyticsRequestError("The HTTP client could not be created");
    TCurlPtr<curl_slist> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) throw std::bad_alloc();
    // No "Expect: 100-continue" round trip for larger bodies.
    curl_slist* more = curl_slist_append(headers.get(), "Expect:");
    if (!more) throw std::bad_alloc();
    // The error buffer must outlive curl_easy_perform, which runs within this same scope.
    char errorText[CURL_ERROR_SIZE] = "";
    const std::string noProxy = NoProxyHosts();
    Answer.clear();
    Check(curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errorText));
    Check(curl_easy_setopt(h.get(), CURLOPT_URL, Url.c_str()));
    Check(curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https"));
    Check(curl_easy_setopt(h.get(), CURLOPT_POST, 1L));
    // libcurl does not copy POSTFIELDS, so Body must stay unchanged until perform returns; as a
    // member of this request it does.
    Check(curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, Body.data()));
    Check(curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size())));
    Check(curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get()));
    Check(curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs)));
    Check(curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeoutMs)));
    // Without signals libcurl can apply its timeouts safely on a thread other than the main one.
    Check(curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(h.get(), CURLOPT_NOPROXY, noProxy.c_str()));
    Check(curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &CollectAnswer));
    Check(curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &Answer));
    const CURLcode result = curl_easy_perform(h.get());
    if (result != CURLE_OK) {
      std::string text = errorText[0] ? errorText : curl_easy_strerror(result);
      // CollectAnswer is the only write callback, so a write error here means the answer went past
      // kMaxAnswerSize.
      if (result == CURLE_WRITE_ERROR) text = "The answer is larger than the client accepts";
      throw EAnalyticsRequestError(text);
    }
    // Any HTTP status counts as an answer here; callers treat only 200 as success.
    Check(curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &StatusCode));
  }
};

void TAnalyticsClient::LogRequestFailure(long AStatusCode, const std::string& ABaseAddress, const std::string& ABody) {
  Logger().Warning("StatusCode: %d", {static_cast<std::int64_t>(AStatusCode)});
  Logger().Warning("URL: %s", {ABaseAddress});
  Logger().Warning("JSON: %s", {ABody});
}

// The settings are copied under the lock, which is then released before the request is made. An
// empty address returns nothing without a request. A 200 answer within the depth limit is
// returned; any other status is logged with the address and body. Every exception is logged
// through ReportException, and nothing is returned.
std::optional<std::string> TAnalyticsClient::Post(const std::string& AAction, const nlohmann::ordered_json& AJson) {
  try {
    auto trace = Logger().Trace("PostJson: %s", {AAction}, TkLogLevel::Debug);
    TRequest request;
    {
      std::lock_guard g(State().Lock);
      request.BaseAddress = State().BaseAddress;
      request.ConnectTimeoutMs = State().ConnectTimeoutMs;
      request.TotalTimeoutMs = State().TotalTimeoutMs;
    }
    if (IsEmpty(request.BaseAddress)) return std::nullopt;  // analytics is off
    try {
      request.Url = RequestUrl(request.BaseAddress, AAction);
      request.Body = Compact(AJson);
      request.Perform();
      if (request.StatusCode == 200) {
        // An answer nested too deep to be read safely is a failed post.
        if (!platform::JsonDepthWithin(request.Answer))
          throw EAnalyticsRequestError("The answer is nested deeper than " +
                                       std::to_string(platform::kMaxJsonDepth) + " levels");
        Logger().Debug("Request successful");
        return std::move(request.Answer);
      }
      LogRequestFailure(request.StatusCode, request.BaseAddress, request.Body);
    } catch (...) {
      ReportException(std::current_exception());
    }
  } catch (...) {
    // Only a failing k-logger provider gets here; the caller never sees it.
  }
  return std::nullopt;
}

std::string TAnalyticsClient::PostJson(const std::string& AAction, const nlohmann::ordered_json& AJson) {
  auto answer = Post(AAction, AJson);
  // A failed post and an empty 200 answer both come back as "".
  return answer ? std::move(*answer) : std::string();
}

void TAnalyticsClient::PostJsonAsync(const std::string& AAction, const nlohmann::ordered_json& AJson) {
  try {
    auto trace = Logger().Trace("PostJsonAsync: %s", {AAction}, TkLogLevel::Debug);
    auto request = std::make_shared<TRequest>();
    {
      std::lock_guard g(State().Lock);
      request->BaseAddress = State().BaseAddress;
      request->ConnectTimeoutMs = State().ConnectTimeoutMs;
      request->TotalTimeoutMs = State().TotalTimeoutMs;
    }
    if (IsEmpty(request->BaseAddress)) return;  // analytics is off
    try {
      // The address and body are built on the calling thread, so an invalid address is reported
      // here rather than from the worker.
      request->Url = RequestUrl(request->BaseAddress, AAction);
      request->Body = Compact(AJson);
      // The exit waiter exists before the count is raised, and the count is raised before the
      // thread starts, so the thread's EndPost always finds it counted; EndPost below undoes the
      // raise if the thread cannot be started.
      EnsureWaitAtExit();
      State().PostsUnderWay.fetch_add(1);
      try {
        std::thread([request] { RunAsync(request); }).detach();
      } catch (...) {
        EndPost();
        throw;
      }
    } catch (...) {
      ReportException(std::current_exception());
    }
  } catch (...) {
    // Only a failing k-logger provider gets here; the caller never sees it.
  }
}

void TAnalyticsClient::RunAsync(const std::shared_ptr<const TRequest>& ARequest) noexcept {
  try {
    // The thread works on its own copy; the result is handed to the main thread's queue, so the
    // failure logging runs on the main thread, and EndPost runs last whatever happened.
    TRequest request = *ARequest;
    request.Perform();
    platform::MainThread::Post(
        [status = request.StatusCode, base = std::move(request.BaseAddress), body = std::move(request.Body)] {
          PostJsonAsyncDone(status, base, body);
        });
  } catch (...) {
    // No answer: an asynchronous post that fails this way is not reported.
  }
  EndPost();
}

void TAnalyticsClient::PostJsonAsyncDone(long AStatusCode, const std::string& ABaseAddress, const std::string& ABody) {
  try {
    // Only the status is checked here; the answer of an asynchronous post is not used.
    if (AStatusCode != 200) LogRequestFailure(AStatusCode, ABaseAddress, ABody);
  } catch (...) {
    // A failing k-logger provider must not break the main thread's loop.
  }
}

void TAnalyticsClient::Init(const std::string& AServerUrl, const std::string& AApp, const std::string& AExtraInfo,
                            const TGUID& AInstallId, const TOnSuccess& AOnSuccess) {
  try {
    auto trace = Logger().Trace("Init( '%s', '%s', '%s' )", {AServerUrl, AApp, GuidToText(AInstallId)},
                                TkLogLevel::Debug);
    {
      std::lock_guard g(State().Lock);
      // The trimmed address and the app are stored even when empty, so an empty URL turns
      // analytics off for every later post.
      State().BaseAddress = Trim(AServerUrl);
      State().App = AApp;
    }
    if (IsEmpty(AServerUrl)) return;  // analytics is off
    try {
      nlohmann::ordered_json body = nlohmann::ordered_json::object();
      body["app"] = AApp;
      // An all-zero install id is left out of the body, and the server's "id" member is taken
      // instead.
      if (AInstallId != TGUID{}) body["id"] = GuidToText(AInstallId);
      body["details"] = AExtraInfo;
      const std::optional<std::string> answer = Post("install", body);

      // A failed post reads as an empty answer.
      nlohmann::ordered_json reply = nlohmann::ordered_json::object();
      // A value that is not an object raises before the install id and server time are stored, so
      // both keep their earlier values.
      if (answer && !IsEmpty(*answer)) {
        try {
          reply = nlohmann::ordered_json::parse(*answer);
        } catch (const nlohmann::json::parse_error& e) {
          throw EAssertionFailed("Illegal content return from analytics: " + platform::JsonParseErrorText(e, *answer),
                                 kAnalyticsSource);
        }
        if (!reply.is_object()) throw EAssertionFailed("Illegal content return from analytics", kAnalyticsSource);
      }
      const TGUID installId = ToGUID(MemberText(reply, "id"));
      {
        std::lock_guard g(State().Lock);
        State().InstallId = installId;
      }
      const std::string time = MemberText(reply, "time");
      // Without a "time" member, the local clock is taken as server time.
      const platform::TDateTime serverTime = IsEmpty(time) ? platform::Now() : ISO8601ToUTC(time);
      {
        std::lock_guard g(State().Lock);
        State().ServerTime = serverTime;
      }
      // Called only when the post gave a 200 answer, even an empty one; a failed post still stores
      // an install id and server time but skips the callback.
      if (answer && AOnSuccess) AOnSuccess(installId, serverTime);
    } catch (...) {
      ReportException(std::current_exception());
    }
  } catch (...) {
    // Only a failing k-logger provider gets here; the caller never sees it.
  }
}

void TAnalyticsClient::LogEvent(const std::string& AEventType, const std::string& ADetails, bool AAsync) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // App and InstallId are whatever Init stored; each is read under the lock on its own.
  body["app"] = App();
  body["install_id"] = GuidToText(InstallId());
  body["event"] = AEventType;
  body["details"] = ADetails;
  if (AAsync)
    PostJsonAsync("log", body);
  else
    PostJson("log", body);
}

void TAnalyticsClient::LogEvent(const std::string& AEventType, const std::string& ADetails, const TGUID& ATicketId,
                                bool AAsync) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["app"] = App();
  body["install_id"] = GuidToText(InstallId());
  body["event"] = AEventType;
  body["details"] = ADetails;
  body["ticketId"] = GuidToText(ATicketId);
  if (AAsync)
    PostJsonAsync("log", body);
  else
    PostJson("log", body);
}

void TAnalyticsClient::RegisterUser(const std::string& AName, const std::string& AEmail, const std::string& ACompany,
                                    bool ANewsletterOptIn) {
  const TGUID installId = InstallId();
  // Raised to the caller before any post is made, unlike the failures of the post itself.
  if (installId == TGUID{}) throw EAssertionFailed("InstallID not set", kAnalyticsSource);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["app"] = App();
  body["name"] = AName;
  body["email"] = AEmail;
  body["company"] = ACompany;
  body["install_id"] = GuidToText(installId);
  body["newsletter_optin"] = ANewsletterOptIn;
  PostJsonAsync("register", body);
}

void TAnalyticsClient::SendSupport(const TGUID& ATicketId, const std::string& AName, const std::string& AEmail,
                                   const std::string& AQuestion) {
  // Carries neither the app nor the install id, unlike the other posts.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["ticketId"] = GuidToText(ATicketId);
  body["name"] = AName;
  body["email"] = AEmail;
  body["question"] = AQuestion;
  PostJsonAsync("support", body);
}

// Each getter copies its value under the lock.
std::string TAnalyticsClient::BaseAddress() {
  std::lock_guard g(State().Lock);
  return State().BaseAddress;
}

std::string TAnalyticsClient::App() {
  std::lock_guard g(State().Lock);
  return State().App;
}

TGUID TAnalyticsClient::InstallId() {
  std::lock_guard g(State().Lock);
  return State().InstallId;
}

platform::TDateTime TAnalyticsClient::ServerTime() {
  std::lock_guard g(State().Lock);
  return State().ServerTime;
}

// Only posts started afterwards use the new timeouts; a running request holds its own copy.
void TAnalyticsClient::SetTimeouts(std::uint32_t AConnectMs, std::uint32_t ATotalMs) {
  std::lock_guard g(State().Lock);
  State().ConnectTimeoutMs = AConnectMs;
  State().TotalTimeoutMs = ATotalMs;
}

bool TAnalyticsClient::WaitForPosts(std::uint32_t AWaitMs) {
  auto none = [] { return State().PostsUnderWay.load() == 0; };
  // Returns at once when nothing is under way; otherwise it waits on PostsChanged up to AWaitMs
  // and checks the count again, since the wait can end on the bound with posts still running.
  if (none()) return true;
  platform::Sleeper().SleepUntil(AWaitMs, State().PostsChanged, none);
  return none();
}

std::size_t TAnalyticsClient::PostsUnderWay() { return State().PostsUnderWay.load(); }

// Takes a snapshot of every setting except the post count; the destructor writes it back, so
// changes made in its scope, such as by Init, are undone.
TAnalyticsClient::TScopedState::TScopedState() {
  std::lock_guard g(State().Lock);
  FBaseAddress = State().BaseAddress;
  FApp = State().App;
  FInstallId = State().InstallId;
  FServerTime = State().ServerTime;
  FConnectTimeoutMs = State().ConnectTimeoutMs;
  FTotalTimeoutMs = State().TotalTimeoutMs;
}

TAnalyticsClient::TScopedState::~TScopedState() {
  std::lock_guard g(State().Lock);
  State().BaseAddress = FBaseAddress;
  State().App = FApp;
  State().InstallId = FInstallId;
  State().ServerTime = FServerTime;
  State().ConnectTimeoutMs = FConnectTimeoutMs;
  State().TotalTimeoutMs = FTotalTimeoutMs;
}

}  // namespace k
