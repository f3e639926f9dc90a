// The process-wide logger of the framework. Every unit logs through Log(): a call becomes one
// line (the payload) at one level and goes to every registered target whose level set holds
// that level. Targets build their own header and indentation (LogTargets.h).
//
// Thread-safety: every operation may be called from any thread. Composition and delivery run
// under one re-entrant lock, so lines never interleave within a target. A pattern given to the
// formatted sends is always a literal of ours; outside text goes in as an argument or a value.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Guid.h"
#include "platform/Object.h"
#include "platform/Variant.h"

namespace qzw {

using platform::FormatArgs;
using platform::TGUID;
using platform::TObject;
using platform::Variant;

enum class TLogLevel : std::uint8_t {
  Error = 0,
  Exception = 1,
  Warning = 2,
  Information = 3,
  EnterMethod = 4,
  ExitMethod = 5,
  Separator = 6,
  LogInternalError = 7,
  Debug = 8,
};

// A set of levels as a bit mask, bit n for ordinal n.
using TLogLevels = std::uint32_t;
constexpr TLogLevels kAllLogLevels = 511;
constexpr TLogLevels LogLevelBit(TLogLevel level) { return TLogLevels(1) << static_cast<unsigned>(level); }
// The trace levels: entry and exit lines, and Debug lines (routine detail).
constexpr TLogLevels kTraceLogLevels =
    LogLevelBit(TLogLevel::EnterMethod) | LogLevelBit(TLogLevel::ExitMethod) | LogLevelBit(TLogLevel::Debug);
// The levels the services write to their log file and debugger output: every level when the
// environment sets VARNOR_LOG_TRACES=1, else every level but the traces.
TLogLevels ServiceLogLevels();

// "ERROR", "EXCEPTION", ..., "LOGINTERNAL", "DEBUG".
const char* LogLevelName(TLogLevel level);
// 1 error, 2 warning, 4 information.
int LogLevelEventType(TLogLevel level);

// One line as handed to one target.
struct TLogMessage {
  TLogLevel Level;
  std::string Header;
  std::string PayLoad;
  // The line is the exception detail of a failure that an Error logged beside it reports: the
  // event log takes the Error alone.
  bool RepeatsError = false;
};

// The target contract (implemented by TLogTarget and its descendants).
class ILogTarget {
public:
  virtual ~ILogTarget() = default;
  virtual void SetActive(bool value) = 0;
  virtual void SetEnabledLogLevels(TLogLevels value) = 0;
  virtual void SetSenderName(const std::string& value) = 0;
  virtual bool GetActive() const = 0;
  virtual std::string GetSenderName() const = 0;
  virtual std::string GetCode() const = 0;
  virtual TLogLevels GetEnabledLogLevels() const = 0;
  // The logger's entry point: honours the active flag and moves the indentation.
  virtual void Write(const TLogMessage& message) = 0;
  // Writes one line to the output as it is.
  virtual void DoWrite(const TLogMessage& message) = 0;
  virtual std::string GetHeader(TLogLevel level) const = 0;
  virtual std::string FormatLine(const std::string& header, const std::string& payload) const = 0;
  virtual void Flush() = 0;
  virtual TObject* GetObject() = 0;
};
using ILogTargetPtr = std::shared_ptr<ILogTarget>;

// One entry of a thread's call stack.
struct TLogCallstackItem {
  std::string _ClassName;   // empty when the entry had no caller
  std::string _MethodName;  // the entry's message
};

class ILog;

// The scope object of a traced step: its destruction writes the exit line with the elapsed
// milliseconds, "(%d ms)". Never throws.
class TTracer {
public:
  TTracer(const TObject* caller, std::shared_ptr<ILog> logger);
  explicit TTracer(const TObject* caller);
  ~TTracer();
  TTracer(const TTracer&) = delete;
  TTracer& operator=(const TTracer&) = delete;
  // Whole milliseconds since creation.
  std::int64_t CurrentDuration() const;

private:
  std::shared_ptr<ILog> FLogger;
  platform::SteadyTime FStarted;
  const TObject* FCaller;
};
// nullptr when the logger is disabled.
using ITracer = std::unique_ptr<TTracer>;

// Writes the exit line of an EnterMethod when the scope ends, also on an exception: for steps
// whose exit line carries a message of its own or no elapsed time (Trace's tracer writes one).
// Never throws.
class TExitMethod {
public:
  // The exit goes to `logger`, or to the process's logger when none is given.
  explicit TExitMethod(std::string message = {}, ILog* logger = nullptr)
      : FMessage(std::move(message)), FLogger(logger) {}
  ~TExitMethod();
  TExitMethod(const TExitMethod&) = delete;
  TExitMethod& operator=(const TExitMethod&) = delete;

private:
  std::string FMessage;
  ILog* FLogger;
};

class ILog {
public:
  virtual ~ILog() = default;

  virtual void SetEnabled(bool value) = 0;
  virtual bool GetEnabled() const = 0;
  // The target registered under the code; raises "QZW.Logger LogTarget %s not found".
  virtual ILogTargetPtr _GetTarget(const std::string& code) = 0;
  // Delivers one line to the targets; no lock, no Enabled test (callers hold the lock).
  virtual void DoSend(TLogLevel level, const std::string& payload) = 0;

  virtual void AddLogTarget(ILogTargetPtr target) = 0;
  virtual void RemoveLogTarget(const std::string& code) = 0;
  virtual bool TargetExists(const std::string& code) = 0;
  virtual void AddFileTarget(const std::string& code, const std::string& fileName) = 0;
  virtual void AddDebugStringsTarget(const std::string& name) = 0;
  virtual void AddEventViewerTarget(const std::string& code, const std::string& name, bool registerEventLog) = 0;
  virtual int TargetCount() = 0;
  virtual void FlushAllWrites() = 0;

  // Method tracing.
  virtual std::optional<TLogCallstackItem> PopCallStack() = 0;
  virtual ITracer Trace(const TObject* caller, std::string_view message) = 0;
  virtual ITracer TraceParams(const TObject* caller, std::string_view message, FormatArgs params) = 0;
  ITracer Trace(const TObject* caller, std::string_view message, std::initializer_list<Variant> params) {
    return TraceParams(caller, message, FormatArgs(params.begin(), params.size()));
  }
  virtual void EnterMethod(const TObject* caller, std::string_view message = {}) = 0;
  virtual void ExitMethod(std::string_view message = {}) = 0;
  virtual void Block(const TObject* caller, std::string_view message, const std::function<void()>& proc) = 0;

  // Formatted send: message formatted with params; a value that is not blank is appended as
  // "=" and the value, as data.
  virtual void SendFormatted(TLogLevel level, std::string_view message, std::string_view value, FormatArgs params) = 0;
  void Send(TLogLevel level, std::string_view message, std::string_view value, std::initializer_list<Variant> params) {
    SendFormatted(level, message, value, FormatArgs(params.begin(), params.size()));
  }
  void Send(TLogLevel level, std::string_view message, std::initializer_list<Variant> params) {
    SendFormatted(level, message, {}, FormatArgs(params.begin(), params.size()));
  }
  void Send(std::string_view message, std::initializer_list<Variant> params) {
    SendFormatted(TLogLevel::Information, message, {}, FormatArgs(params.begin(), params.size()));
  }
  // "message=value", the value's text as it is.
  virtual void Send(TLogLevel level, std::string_view message, const Variant& value) = 0;
  void Send(std::string_view message, const Variant& value) { Send(TLogLevel::Information, message, value); }
  // "message=" and the GUID in braces, upper case.
  void Send(std::string_view message, const TGUID& value) {
    Send(TLogLevel::Information, message, Variant(platform::GUIDToString(value)));
  }
  // The message unchanged.
  virtual void Send(TLogLevel level, std::string_view message) = 0;
  void Send(std::string_view message) { Send(TLogLevel::Information, message); }
  // The exception line "Exception Class: %s - %s (%s)" at level Exception; with `reraise`, the
  // exception given is raised afterwards, as its own class.
  virtual void Send(std::string_view message, const std::exception& e, bool reraise) = 0;
  virtual void Send(std::string_view message, std::exception_ptr e, bool reraise) = 0;
  // The same exception line where an Error logged beside it reports the failure already: every
  // target gets it but the event log, which gets that Error alone.
  virtual void SendErrorDetail(std::string_view message, const std::exception& e) = 0;
  virtual void SendErrorDetail(std::string_view message, std::exception_ptr e) = 0;

  virtual void SendSeparator(std::string_view tag = {}) = 0;
  virtual void SendAttachment(TLogLevel level, const std::string& text) = 0;
};

// The logger itself.
class TLog : public ILog, public std::enable_shared_from_this<TLog> {
public:
  TLog();
  ~TLog() override;

  void SetEnabled(bool value) override;
  bool GetEnabled() const override { return FEnabled.load(); }
  ILogTargetPtr _GetTarget(const std::string& code) override;
  void DoSend(TLogLevel level, const std::string& payload) override;
  void AddLogTarget(ILogTargetPtr target) override;
  void RemoveLogTarget(const std::string& code) override;
  bool TargetExists(const std::string& code) override;
  void AddFileTarget(const std::string& code, const std::string& fileName) override;
  void AddDebugStringsTarget(const std::string& name) override;
  void AddEventViewerTarget(const std::string& code, const std::string& name, bool registerEventLog) override;
  int TargetCount() override;
  void FlushAllWrites() override;

  std::optional<TLogCallstackItem> PopCallStack() override;
  ITracer Trace(const TObject* caller, std::string_view message) override;
  ITracer TraceParams(const TObject* caller, std::string_view message, FormatArgs params) override;
  void EnterMethod(const TObject* caller, std::string_view message = {}) override;
  void ExitMethod(std::string_view message = {}) override;
  void Block(const TObject* caller, std::string_view message, const std::function<void()>& proc) override;

  using ILog::Send;
  void SendFormatted(TLogLevel level, std::string_view message, std::string_view value, FormatArgs params) override;
  void Send(TLogLevel level, std::string_view message, const Variant& value) override;
  void Send(TLogLevel level, std::string_view message) override;
  void Send(std::string_view message, const std::exception& e, bool reraise) override;
  void Send(std::string_view message, std::exception_ptr e, bool reraise) override;
  void SendErrorDetail(std::string_view message, const std::exception& e) override;
  void SendErrorDetail(std::string_view message, std::exception_ptr e) override;
  void SendSeparator(std::string_view tag = {}) override;
  void SendAttachment(TLogLevel level, const std::string& text) override;

  // The parameter text of a traced entry: for every method of the caller's class named
  // `message`, "Name( value : Type; ... )"; texts of several methods joined by CR LF.
  std::string GetTraceLogString(const TObject* caller, std::string_view message, FormatArgs params);

  // Closes and opens again the file of every file target (after a log rotation).
  void ReopenFiles();

  // Sends "Logger has been closed down." and releases every target (program end). Later sends
  // find no target. Idempotent.
  void Shutdown() noexcept;

  // Depth of the calling thread's call stack (tests).
  std::size_t CallStackDepth();

private:
  void PushCallStack(TLogCallstackItem item);
  void DoEnter(const TObject* caller, std::string_view message);
  void DoExit(std::string_view message);
  void Deliver(TLogLevel level, const std::string& payload, bool repeatsError = false) noexcept;
  // The exception line's text: "Exception Class: %s - %s (%s)".
  static std::string ExceptionLine(std::string_view message, const std::exception& e);
  static std::string ExceptionLine(std::string_view message, std::exception_ptr e);

  std::map<std::string, ILogTargetPtr> FLogTargets;
  std::unordered_map<std::thread::id, std::vector<TLogCallstackItem>> FCallStack;
  std::atomic<bool> FEnabled{true};
  std::recursive_mutex FCritSec;
  bool FShutDown = false;
};

// The one logger of the process; created with its "DEBUGSTR" target on first use.
ILog& Log();
std::shared_ptr<ILog> LogPtr();
// The logger as its class (tests and the program's end).
TLog& LogInstance();
// Ends logging at program end: the closing line, then every target released.
void ShutdownLog() noexcept;
// Opens the log files anew under their names, as after a log rotation moved or truncated them.
void ReopenLogFiles();

}  // namespace qzw
