/*
 * Implements the logger: a map of targets keyed by code, guarded by FCritSec, to which each send
 * delivers one line, plus per-thread call stacks for method enter and exit tracing. The public
 * sends check FEnabled, take the lock, build the payload and call Deliver, which writes to every
 * target whose level mask holds the line's level. Several paths take FCritSec again while already
 * holding it, so the code relies on that lock being re-entrant. One process-wide logger lives in a
 * function-local holder and is shut down when the holder is destroyed.
 */
#include "Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LogTargets.h"
#include "TypesHelpers.h"
#include "platform/DebugOutput.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/TextCase.h"

namespace qzw {

const char* LogLevelName(TLogLevel level) {
  switch (level) {
    case TLogLevel::Error: return "ERROR";
    case TLogLevel::Exception: return "EXCEPTION";
    case TLogLevel::Warning: return "WARNING";
    case TLogLevel::Information: return "INFO";
    case TLogLevel::EnterMethod: return "ENTER";
    case TLogLevel::ExitMethod: return "EXIT";
    case TLogLevel::Separator: return "SEPARATOR";
    case TLogLevel::LogInternalError: return "LOGINTERNAL";
    case TLogLevel::Debug: return "DEBUG";
  }
  return "";
}

TLogLevels ServiceLogLevels() {
  // Only the exact value "1" turns the trace levels on; any other value, or none, leaves
  // kTraceLogLevels out.
  const char* traces = std::getenv("VARNOR_LOG_TRACES");
  if (traces && std::string_view(traces) == "1") return kAllLogLevels;
  return kAllLogLevels & ~kTraceLogLevels;
}

// Errors, exceptions and internal log errors map to 1, warnings to 2, and every other level to 4.
int LogLevelEventType(TLogLevel level) {
  switch (level) {
    case TLogLevel::Error:
    case TLogLevel::Exception:
    case TLogLevel::LogInternalError:
      return 1;
    case TLogLevel::Warning:
      return 2;
    default:
      return 4;
  }
}

// ---------------------------------------------------------------------------------------------
// TTracer

TTracer::TTracer(const TObject* caller, std::shared_ptr<ILog> logger)
    : FLogger(std::move(logger)), FStarted(platform::Clock().SteadyNow()), FCaller(caller) {}

TTracer::TTracer(const TObject* caller) : TTracer(caller, LogPtr()) {}

TTracer::~TTracer() {
  try {
    // Logs the exit with the elapsed time, such as "(250 ms)"; a null logger logs nothing.
    if (FLogger) FLogger->ExitMethod(platform::Format("(%d ms)", {CurrentDuration()}));
  } catch (...) {
    // A tracer's end never takes its caller down.
  }
}

std::int64_t TTracer::CurrentDuration() const {
  // Taking the absolute value keeps the reported duration non-negative.
  auto ms = platform::MillisecondsSince(FStarted);
  return ms < 0 ? -ms : ms;
}

// Exits through the tracer's own logger when it has one, else through the global logger.
TExitMethod::~TExitMethod() {
  try {
    (FLogger ? *FLogger : Log()).ExitMethod(FMessage);
  } catch (...) {
    // A scope's end never takes its caller down.
  }
}

// ---------------------------------------------------------------------------------------------
// TLog

TLog::TLog() = default;

TLog::~TLog() { Shutdown(); }

void TLog::Shutdown() noexcept {
  // Targets are swapped into this local under the lock, so their destructors run only after the
  // lock is released.
  std::map<std::string, ILogTargetPtr> targets;
  {
    std::lock_guard g(FCritSec);
    // A second call returns at once, so the destructor running after ShutdownLog adds no second
    // closing line.
    if (FShutDown) return;
    if (FEnabled) Deliver(TLogLevel::Information, "Logger has been closed down.");
    FShutDown = true;
    FCallStack.clear();
    targets.swap(FLogTargets);
  }
  // Targets close their files as the last reference goes.
}

void TLog::SetEnabled(bool value) {
  // Flushes only when the value actually changes.
  if (FEnabled.exchange(value) != value) FlushAllWrites();
}

ILogTargetPtr TLog::_GetTarget(const std::string& code) {
  std::lock_guard g(FCritSec);
  auto it = FLogTargets.find(code);
  if (it == FLogTargets.end()) throw platform::Exception("QZW.Logger LogTarget " + code + " not found");
  return it->second;
}

// Callers must hold FCritSec, because this walks FLogTargets without taking it.
void TLog::Deliver(TLogLevel level, const std::string& payload, bool repeatsError) noexcept {
  const TLogLevels bit = LogLevelBit(level);
  TLogMessage message{level, {}, payload, repeatsError};  // the payload is copied once per line, not per target
  for (auto& [code, target] : FLogTargets) {
    try {
      // A target whose mask lacks the level gets nothing; the header is fetched per target while
      // the message object is reused.
      if (!(target->GetEnabledLogLevels() & bit)) continue;
      message.Header = target->GetHeader(level);
      target->Write(message);
    } catch (const std::exception& e) {
      // One failing target (disk full, file gone) does not keep the line from the others.
      platform::WriteStandardError("QZW.Logger: target " + code + " failed to write: " + e.what());
    } catch (...) {
      platform::WriteStandardError("QZW.Logger: target " + code + " failed to write");
    }
  }
  // Error and Exception lines are flushed to every target at once, and flushing re-enters
  // FCritSec.
  if (level == TLogLevel::Error || level == TLogLevel::Exception) FlushAllWrites();
}

void TLog::DoSend(TLogLevel level, const std::string& payload) { Deliver(level, payload); }

void TLog::AddLogTarget(ILogTargetPtr target) {
  std::lock_guard g(FCritSec);
  const std::string code = target->GetCode();
  // Target codes are unique: a second target with the same code raises EListError and the first
  // one stays.
  if (FLogTargets.count(code)) throw platform::EListError("Duplicates not allowed");
  FLogTargets.emplace(code, std::move(target));
}

void TLog::RemoveLogTarget(const std::string& code) {
  // Declared before the guard, so the removed target is destroyed after the lock is released; an
  // unknown code is ignored.
  ILogTargetPtr released;
  std::lock_guard g(FCritSec);
  auto it = FLogTargets.find(code);
  if (it == FLogTargets.end()) return;
  released = std::move(it->second);
  FLogTargets.erase(it);
}

bool TLog::TargetExists(const std::string& code) {
  std::lock_guard g(FCritSec);
  return FLogTargets.count(code) != 0;
}

void TLog::AddFileTarget(const std::string& code, const std::string& fileName) {
  AddLogTarget(std::make_shared<TFileLogTarget>(code, fileName));
}

void TLog::AddDebugStringsTarget(const std::string& name) {
  AddLogTarget(std::make_shared<TOutputDebugStringsLogTarget>(name, ""));
}

void TLog::AddEventViewerTarget(const std::string& code, const std::string& name, bool registerEventLog) {
  AddLogTarget(std::make_shared<TEventLogTarget>(code, name, registerEventLog));
}

int TLog::TargetCount() {
  std::lock_guard g(FCritSec);
  return static_cast<int>(FLogTargets.size());
}

void TLog::FlushAllWrites() {
  std::lock_guard g(FCritSec);
  for (auto& [code, target] : FLogTargets) {
    try {
      target->Flush();
    } catch (const std::exception& e) {
      platform::WriteStandardError("QZW.Logger: target " + code + " failed to flush: " + e.what());
    } catch (...) {
      platform::WriteStandardError("QZW.Logger: target " + code + " failed to flush");
    }
  }
}

// --- sends ------------------------------------------------------------------------------------

void TLog::SendFormatted(TLogLevel level, std::string_view message, std::string_view value, FormatArgs params) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  std::string payload = platform::Format(message, params);
  // The value is joined with '=' only when it is not blank, so an empty value leaves the formatted
  // message alone.
  if (!IsEmpty(value)) {
    payload += '=';
    payload += value;
  }
  Deliver(level, payload);
}

void TLog::Send(TLogLevel level, std::string_view message, const Variant& value) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  std::string payload(message);
  // Unlike SendFormatted, this always appends '=', even when the value's text is empty.
  payload += '=';
  payload += value.ToString();
  Deliver(level, payload);
}

void TLog::Send(TLogLevel level, std::string_view message) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  Deliver(level, std::string(message));
}

std::string TLog::ExceptionLine(std::string_view message, const std::exception& e) {
  return platform::Format("Exception Class: %s - %s (%s)",
                          {platform::ExceptionClassName(e), std::string(message), std::string(e.what())});
}

std::string TLog::ExceptionLine(std::string_view message, std::exception_ptr e) {
  return platform::Format("Exception Class: %s - %s (%s)",
                          {platform::ExceptionClassName(e), std::string(message), platform::ExceptionMessage(e)});
}

void TLog::Send(std::string_view message, const std::exception& e, bool reraise) {
  // When the logger is disabled, nothing is logged and nothing is re-raised, even with reraise
  // set.
  if (!FEnabled) return;
  {
    std::lock_guard g(FCritSec);
    Send(TLogLevel::Exception, ExceptionLine(message, e));
  }
  // Re-raising happens only after the lock has been released.
  if (reraise) platform::RaiseException(e);
}

void TLog::Send(std::string_view message, std::exception_ptr e, bool reraise) {
  if (!FEnabled || !e) return;
  {
    std::lock_guard g(FCritSec);
    Send(TLogLevel::Exception, ExceptionLine(message, e));
  }
  if (reraise) std::rethrow_exception(e);
}

void TLog::SendErrorDetail(std::string_view message, const std::exception& e) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  // Delivered directly with repeatsError set in the message, instead of going through Send.
  Deliver(TLogLevel::Exception, ExceptionLine(message, e), true);
}

void TLog::SendErrorDetail(std::string_view message, std::exception_ptr e) {
  if (!FEnabled || !e) return;
  std::lock_guard g(FCritSec);
  Deliver(TLogLevel::Exception, ExceptionLine(message, e), true);
}

void TLog::SendSeparator(std::string_view tag) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  std::string line;
  if (IsEmpty(tag)) {
    line.assign(120, '-');
  } else {
    const std::size_t len = platform::Utf16Length(tag);
    // Pads the line to 120 units: a 5-unit tag gets 114 dashes, a space and the tag. A tag of 119
    // units or more gets no dashes, and Trim then drops the leading space.
    line.assign(len >= 119 ? 0 : 119 - len, '-');
    line += ' ';
    line += tag;
  }
  Send(TLogLevel::Separator, Trim(line));
}

void TLog::ReopenFiles() {
  std::lock_guard g(FCritSec);
  // Only file targets are reopened; all other targets are left as they are.
  for (auto& [code, target] : FLogTargets)
    if (auto* file = dynamic_cast<TFileLogTarget*>(target->GetObject())) file->Reopen();
}

void TLog::SendAttachment(TLogLevel level, const std::string& text) {
  std::vector<std::string> files;
  {
    std::lock_guard g(FCritSec);
    // File names are collected under the lock; the writes below run without it.
    for (auto& [code, target] : FLogTargets)
      if (auto* file = dynamic_cast<TFileLogTarget*>(target->GetObject())) files.push_back(file->CompleteFileName());
  }
  // One attachment file is written per file target, in that log file's folder, named by a fresh
  // GUID.
  for (const auto& logFile : files) {
    std::string guid = platform::GUIDToString(platform::NewGuid());
    guid = guid.substr(1, 36);
    const std::string path = (std::filesystem::path(logFile).parent_path() / (guid + ".attachment")).string();
    // The path is logged before the file is written, so the line appears even when writing fails.
    Send(level, "Large content was attached in file %s", {path});
    try {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << platform::kUtf8Bom << text;
      out.close();
      if (!out) throw platform::EFCreateError("Cannot create file \"" + path + "\"");
    } catch (const std::exception& e) {
      // A failed write is reported as an exception line and is not raised.
      Send("Failed to add attachment", e, false);
    }
  }
}

// --- tracing ----------------------------------------------------------------------------------

void TLog::PushCallStack(TLogCallstackItem item) { FCallStack[std::this_thread::get_id()].push_back(std::move(item)); }

// Callers must hold FCritSec. The stacks are kept per thread, so an enter and its exit must happen
// on the same thread.
std::optional<TLogCallstackItem> TLog::PopCallStack() {
  auto it = FCallStack.find(std::this_thread::get_id());
  if (it == FCallStack.end() || it->second.empty()) {
    // An exit without a matching enter logs a warning and yields nothing, so DoExit names an
    // unknown method.
    Send(TLogLevel::Warning, "Logger CallStack unbalanced");
    return std::nullopt;
  }
  TLogCallstackItem item = std::move(it->second.back());
  it->second.pop_back();
  // A thread's entry is erased once empty, so finished threads leave nothing in the map.
  if (it->second.empty()) FCallStack.erase(it);
  return item;
}

std::size_t TLog::CallStackDepth() {
  std::lock_guard g(FCritSec);
  auto it = FCallStack.find(std::this_thread::get_id());
  return it == FCallStack.end() ? 0 : it->second.size();
}

// With message "Load" and a caller of class TBook, the line is "+Enter method Load of class
// TBook"; a null caller pushes an empty class name.
void TLog::DoEnter(const TObject* caller, std::string_view message) {
  const std::string className = caller ? caller->ClassName() : std::string();
  PushCallStack({className, std::string(message)});
  std::string text = "+Enter method";
  if (!IsEmpty(message)) {
    text += ' ';
    text += message;
  }
  if (caller) {
    text += " of class ";
    text += className;
  }
  Deliver(TLogLevel::EnterMethod, Trim(text));
}

void TLog::DoExit(std::string_view message) {
  auto item = PopCallStack();
  std::string text = "-Exit method ";
  // Names the method from the popped item, pairing this exit with the latest enter on the same
  // thread.
  text += item ? item->_MethodName : std::string("Unknown Method Name");
  if (item && !IsEmpty(item->_ClassName)) {
    text += " of class ";
    text += item->_ClassName;
  }
  if (!IsEmpty(message)) {
    text += " - ";
    text += message;
  }
  Deliver(TLogLevel::ExitMethod, Trim(text));
}

void TLog::EnterMethod(const TObject* caller, std::string_view message) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  DoEnter(caller, message);
}

void TLog::ExitMethod(std::string_view message) {
  if (!FEnabled) return;
  std::lock_guard g(FCritSec);
  DoExit(message);
}

// The lock is held across proc. exitOnLeave logs the exit in its destructor whether proc returns
// or throws, and a throw is logged before it propagates.
void TLog::Block(const TObject* caller, std::string_view message, const std::function<void()>& proc) {
  std::lock_guard g(FCritSec);
  EnterMethod(caller, message);
  TExitMethod exitOnLeave(std::string(message), this);
  try {
    proc();
  } catch (...) {
    Send("Failed in log block", std::current_exception(), false);
    throw;
  }
}

ITracer TLog::Trace(const TObject* caller, std::string_view message) {
  // Returns null when disabled, so no exit line is logged for that scope.
  if (!FEnabled) return nullptr;
  EnterMethod(caller, message);
  // The tracer holds a shared reference, which keeps the logger alive until it logs the exit.
  return std::make_unique<TTracer>(caller, shared_from_this());
}

ITracer TLog::TraceParams(const TObject* caller, std::string_view message, FormatArgs params) {
  if (!FEnabled) return nullptr;
  std::string text;
  {
    std::lock_guard g(FCritSec);
    // Empty when no method in the caller's type description has this name.
    text = GetTraceLogString(caller, message, params);
  }
  // A step that is no method of the caller is named by its own text, filled with the values.
  if (text.empty()) {
    try {
      text = platform::Format(message, params);
    } catch (const std::exception&) {
      // A formatting failure falls back to the raw message.
      text = std::string(message);
    }
  }
  return Trace(caller, text);
}

namespace {

// Doubles each single quote, so it's becomes 'it''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace

// Builds one line per method in the caller's type description whose name matches message
// regardless of case, joined by CR LF, such as "Load( 'a.ini' : string; 3 : Integer ):Boolean".
// Returns empty when nothing matches and an internal-error line when building fails.
std::string TLog::GetTraceLogString(const TObject* caller, std::string_view message, FormatArgs params) {
  using platform::Format;
  try {
    const std::vector<platform::TMethodInfo>* methods = caller ? caller->MethodInfos() : nullptr;
    // A caller without a type description falls to the catch below and returns the internal-error
    // line.
    if (!methods) throw platform::Exception("No type description for the caller");
    std::string result;
    for (const auto& method : *methods) {
      if (!platform::SameText(method.Name, message)) continue;
      std::vector<std::string> parts;
      std::size_t i = 0;
      // Values are paired with parameters by position; values beyond the listed parameters are
      // ignored.
      for (const auto& param : method.Params) {
        if (i < params.size()) {
          const Variant& v = params[i];
          const std::string& type = param.TypeName;
          switch (v.VarType()) {
            case platform::varEmpty:
              parts.push_back("<empty> : Variant");
              break;
            case platform::varNull:
              parts.push_back("<null> : Variant");
              break;
            case platform::varSmallint: case platform::varInteger: case platform::varShortInt:
            case platform::varByte: case platform::varWord: case platform::varLongWord:
            case platform::varInt64:
              // Integers are cut to 32 bits for %d.
              parts.push_back(Format("%d : %s", {static_cast<std::int32_t>(v.AsInt64()), type}));
              break;
            // Floating values are shown by the declared parameter type: quoted date, date-time or
            // time text, otherwise %g at single precision.
            case platform::varSingle: case platform::varDouble: case platform::varDate:
              if (platform::SameText(type, "TDate"))
                parts.push_back(Format("%s : %s", {Quoted(platform::DateToStr(v.AsDouble())), type}));
              else if (platform::SameText(type, "TDateTime"))
                parts.push_back(Format("%s : %s", {Quoted(platform::DateTimeToStr(v.AsDouble())), type}));
              else if (platform::SameText(type, "TTime"))
                parts.push_back(Format("%s : %s", {Quoted(platform::TimeToStr(v.AsDouble())), type}));
              else
                parts.push_back(Format("%g : %s", {static_cast<double>(static_cast<float>(v.AsDouble())), type}));
              break;
            case platform::varCurrency:
              parts.push_back(Format("%m : %s", {Variant::FromCurrency(v.AsDouble()), type}));
              break;
            case platform::varOleStr: case platform::varString: case platform::varUString:
              parts.push_back(Format("%s : %s", {Quoted(v.AsString()), type}));
              break;
            case platform::varBoolean:
              parts.push_back(Format("%s : %s", {v.AsBoolean() ? "True" : "False", type}));
              break;
            // An unhandled variant type logs a warning and adds no part for this parameter.
            default:
              Send(TLogLevel::Warning, "TLog.GetTraceLogString: TQZWLog internal error - Unhandled variant type: %d (%s)",
                   {static_cast<int>(v.VarType()), param.Name});
          }
        } else {
          // A parameter without a matching value shows as "- : type".
          parts.push_back(Format("%s : %s", {"-", param.TypeName}));
        }
        ++i;
      }
      std::string joined;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) joined += "; ";
        joined += parts[k];
      }
      std::string text = Format("%s( %s )", {method.Name, joined});
      if (!method.ResultType.empty()) text += ":" + method.ResultType;
      if (!result.empty()) result += "\r\n";
      result += text;
    }
    return result;
  } catch (const std::exception& e) {
    return Format("TLog.GetTraceLogString: TQZWLog internal error - (%s) %s", {std::string(message), std::string(e.what())});
  }
}

// ---------------------------------------------------------------------------------------------
// The global logger

namespace {

struct TLogHolder {
  std::shared_ptr<TLog> Logger;
  // Created on first use, with a debug-strings target coded DEBUGSTR already attached.
  TLogHolder() : Logger(std::make_shared<TLog>()) { Logger->AddDebugStringsTarget("DEBUGSTR"); }
  // Runs at static destruction; Shutdown returns at once if ShutdownLog already ran.
  ~TLogHolder() { Logger->Shutdown(); }
};

TLogHolder& Holder() {
  static TLogHolder holder;
  return holder;
}

}  // namespace

ILog& Log() { return *Holder().Logger; }
// Shares ownership, so a holder of the result keeps the logger alive past the holder's
// destruction.
std::shared_ptr<ILog> LogPtr() { return Holder().Logger; }
TLog& LogInstance() { return *Holder().Logger; }
void ShutdownLog() noexcept { Holder().Logger->Shutdown(); }
void ReopenLogFiles() { Holder().Logger->ReopenFiles(); }

}  // namespace qzw
