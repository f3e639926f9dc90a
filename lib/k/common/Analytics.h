// The analytics client: reports the use of the service to an analytics web endpoint. Every
// request is an HTTP POST of a compact JSON object to the endpoint's "api.php" with the action in
// the query parameter "action":
//   "install"  {"app", "id" (only when not the null GUID), "details"}       Init, waits
//   "log"      {"app", "install_id", "event", "details", "ticketId"?}     LogEvent
//   "register" {"app", "name", "email", "company", "install_id", "newsletter_optin"}
//   "support"  {"ticketId", "name", "email", "question"}
// GUIDs travel in the braced upper-case form. Network and server failures never reach the
// callers: they are reported to the k logger only. An empty endpoint address means analytics is
// off: nothing is posted at all. The service takes the address from the setting "Analytics URL"
// of the "varnor" section of varnor.conf and passes it to Init.
//
// The connection and total time-outs are short (settable), HTTPS certificates are verified,
// proxies from the environment are not used for loopback addresses, redirects are not followed
// and an answer is read up to kMaxAnswerSize bytes and platform::kMaxJsonDepth levels of nesting.
//
// Thread-safety: every operation may be called from any thread; the class-wide state is guarded
// by a lock. Asynchronous posts run on worker threads of their own; their completion step runs on
// the program's main thread (platform::MainThread), one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Guid.h"

namespace k {

using platform::TGUID;

class TAnalyticsClient {
public:
  using TOnSuccess = std::function<void(const TGUID& AInstallId, platform::TDateTime AServerTime)>;

  static constexpr std::uint32_t kDefaultConnectTimeoutMs = 3000;
  static constexpr std::uint32_t kDefaultTotalTimeoutMs = 5000;
  static constexpr std::size_t kMaxAnswerSize = 1024 * 1024;

  TAnalyticsClient() = delete;

  // Stores the endpoint's base address and the application name, posts "install" and waits for
  // the answer, whose "id" (braces optional; empty or missing: the null GUID) becomes the
  // installation id and whose "time" (ISO 8601, read as UTC; empty or missing: the current local
  // time) becomes the server time. AOnSuccess is called only after a 200 answer that read as a
  // JSON object. A failed post leaves the null GUID and the current local time. An empty
  // AServerUrl turns analytics off: Init returns at once. Never raises.
  static void Init(const std::string& AServerUrl, const std::string& AApp, const std::string& AExtraInfo,
                   const TGUID& AInstallId, const TOnSuccess& AOnSuccess = {});
  // Posts "log"; on a worker thread when AAsync, else on the calling thread, the answer ignored.
  static void LogEvent(const std::string& AEventType, const std::string& ADetails, bool AAsync);
  static void LogEvent(const std::string& AEventType, const std::string& ADetails, const TGUID& ATicketId,
                       bool AAsync);
  // Raises EAssertionFailed "InstallID not set", sending nothing, while the installation id is
  // the null GUID; else posts "register" asynchronously.
  static void RegisterUser(const std::string& AName, const std::string& AEmail, const std::string& ACompany,
                           bool ANewsletterOptIn);
  // Posts "support" asynchronously.
  static void SendSupport(const TGUID& ATicketId, const std::string& AName, const std::string& AEmail,
                          const std::string& AQuestion);

  // The synchronous post: the answer's body after status 200, else "" (and three warnings, or
  // the exception, to the k logger). An answer nested deeper than platform::kMaxJsonDepth is a
  // failed post.
  static std::string PostJson(const std::string& AAction, const nlohmann::ordered_json& AJson);
  // The asynchronous post: returns at once.
  static void PostJsonAsync(const std::string& AAction, const nlohmann::ordered_json& AJson);

  // The class-wide state.
  static std::string BaseAddress();
  static std::string App();
  static TGUID InstallId();
  static platform::TDateTime ServerTime();

  // Connection and total time-outs of every later request, in milliseconds.
  static void SetTimeouts(std::uint32_t AConnectMs, std::uint32_t ATotalMs);
  // Waits, up to AWaitMs through the platform sleeper, for the asynchronous posts still under way;
  // true when none is left. Called at program end (and by the client itself at exit, with a bound
  // of the total time-out and a second).
  static bool WaitForPosts(std::uint32_t AWaitMs);
  static std::size_t PostsUnderWay();

  // Keeps the class-wide state (address, application name, installation id, server time and
  // time-outs) and puts it back when it goes (tests).
  class TScopedState {
  public:
    TScopedState();
    ~TScopedState();
    TScopedState(const TScopedState&) = delete;
    TScopedState& operator=(const TScopedState&) = delete;

  private:
    std::string FBaseAddress;
    std::string FApp;
    TGUID FInstallId;
    platform::TDateTime FServerTime = 0;
    std::uint32_t FConnectTimeoutMs = 0;
    std::uint32_t FTotalTimeoutMs = 0;
  };

private:
  struct TRequest;
  // The answer's body after status 200; nothing after any failure, which is reported.
  static std::optional<std::string> Post(const std::string& AAction, const nlohmann::ordered_json& AJson);
  static void RunAsync(const std::shared_ptr<const TRequest>& ARequest) noexcept;
  static void PostJsonAsyncDone(long AStatusCode, const std::string& ABaseAddress, const std::string& ABody);
  static void LogRequestFailure(long AStatusCode, const std::string& ABaseAddress, const std::string& ABody);
};

}  // namespace k
