// Types of the k logger: levels, argument lists, the duration scale of tracers, and the
// interfaces of messages, providers, tracers and the logger itself.
//
// The k logger is a provider-based logger of its own: it shares no type, target or lock with the
// framework log of lib/qzw. Objects are reference-counted through std::shared_ptr; whoever holds
// an interface pointer keeps the object alive.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Object.h"
#include "platform/Variant.h"

namespace k {

using platform::TObject;
using platform::Variant;

// Ordinals are fixed; the order is not one of severity and the logger never compares levels.
enum class TkLogLevel : std::uint8_t {
  Information = 0,
  Warning = 1,
  Debug = 2,
  Error = 3,
  Exception = 4,
};

// The arguments of a message with placeholders. Every Variant owns its value, so a record that
// keeps such an array keeps its strings valid after the logging call has returned.
using TVarRecArray = std::vector<Variant>;

// How a tracer shows elapsed time.
enum class TTraceDurationScale : std::uint8_t {
  Auto = 0,
  Milliseconds = 1,
  Seconds = 2,
  Minutes = 3,
  Hours = 4,
};

// The scale itself unless it is Auto; for Auto: Hours from one whole hour on, else Minutes from
// ten whole minutes on, else Seconds from sixty whole seconds on, else Milliseconds. The elapsed
// time is the absolute difference of the two moments.
TTraceDurationScale EffectiveScale(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start);
// Whole milliseconds, whole (truncated) seconds, or minutes or hours with their fraction, by the
// effective scale.
double DurationValue(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start);
// "ms", "s", "m" or "h" for the effective scale.
std::string UnitText(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start);

// A failed assertion of the k library: the text, the unit it comes from and, when known, the
// line. The message reads "text (source, line N)", or "text (source)" without a line.
class EAssertionFailed : public platform::Exception {
public:
  EAssertionFailed(const std::string& text, const std::string& source, int line = 0);
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
  [[noreturn]] void Raise() const override { throw *this; }
  const std::string& Text() const noexcept { return FText; }
  const std::string& Source() const noexcept { return FSource; }
  int Line() const noexcept { return FLine; }

private:
  std::string FText;
  std::string FSource;
  int FLine;
};

class IkLogger;
using IkLoggerPtr = std::shared_ptr<IkLogger>;

// One logged message as the providers receive it.
class IkLogMessage {
public:
  virtual ~IkLogMessage() = default;
  virtual const TObject* GetCaller() const = 0;
  virtual TkLogLevel GetLogLevel() const = 0;
  virtual const std::string& GetMessage() const = 0;
  virtual const TVarRecArray& GetArguments() const = 0;
  virtual platform::TDateTime GetTime() const = 0;
  // The message filled with the arguments; the plain message when they do not fit. Never throws.
  virtual std::string GetFormattedMessage() const = 0;
  virtual void SetCaller(const TObject* value) = 0;
  virtual void SetLogLevel(TkLogLevel value) = 0;
  virtual void SetMessage(const std::string& value) = 0;
  virtual void SetTime(platform::TDateTime value) = 0;
};
using IkLogMessagePtr = std::shared_ptr<IkLogMessage>;

// An output of the k logger. The logger calls these operations under its provider-list lock,
// except SetLogger, which comes before the provider is added. A provider that keeps the logger
// keeps the weak reference, so logger and provider never keep each other alive.
class IkLogProvider {
public:
  virtual ~IkLogProvider() = default;
  virtual std::string GetName() const = 0;
  virtual void SetLogger(const std::weak_ptr<IkLogger>& logger) = 0;
  // The logger's new indentation level.
  virtual void SetIndentation(std::uint16_t level) = 0;
  virtual void Log(const IkLogMessagePtr& message) = 0;
  virtual void Flush() = 0;
  virtual void Clear() = 0;
};
using IkLogProviderPtr = std::shared_ptr<IkLogProvider>;

// The scope object of a traced operation: creating it logs the entry line and raises the
// logger's indentation; releasing it logs the result (when one was set), lowers the indentation
// and logs the exit line with the elapsed time. Lines logged in between carry the time since
// entry. Operations that return a tracer return this same tracer, so calls can be chained.
class IkLogTracer {
public:
  virtual ~IkLogTracer() = default;

  virtual const TObject* GetCaller() const = 0;
  virtual TkLogLevel GetLogLevel() const = 0;
  virtual const std::string& GetMessage() const = 0;
  virtual const TVarRecArray& GetArguments() const = 0;
  virtual std::string GetFormattedMessage() const = 0;
  virtual Variant GetResult() const = 0;
  virtual void SetCaller(const TObject* value) = 0;
  virtual void SetLogLevel(TkLogLevel value) = 0;
  virtual void SetMessage(const std::string& value) = 0;
  virtual void SetResult(const Variant& value) = 0;

  // A line of 120 characters: "<", the timing text, "> ", the message, a blank and hyphens.
  virtual IkLogTracer& Profile(std::string_view message) = 0;
  // The logger's Profile on behalf of the tracer's caller.
  virtual void Profile(std::string_view message, TVarRecArray arguments, const std::function<void()>& profilee) = 0;
  virtual void Profile(std::string_view message, const std::function<void()>& profilee) = 0;
  // The message, a blank and the timing text, at the tracer's level.
  virtual IkLogTracer& Log(std::string_view message, TVarRecArray arguments) = 0;
  virtual IkLogTracer& Log(std::string_view message) = 0;
  // The same at the level the name says; the line always names the tracer's caller.
  virtual void Debug(const TObject* caller, std::string_view message, TVarRecArray arguments) = 0;
  virtual void Debug(std::string_view message, TVarRecArray arguments) = 0;
  virtual void Debug(std::string_view message) = 0;
  virtual IkLogTracer& Warning(std::string_view message, TVarRecArray arguments) = 0;
  virtual IkLogTracer& Warning(std::string_view message) = 0;
  virtual IkLogTracer& Error(std::string_view message, TVarRecArray arguments) = 0;
  virtual IkLogTracer& Error(std::string_view message) = 0;
  virtual void Exception(std::string_view message, TVarRecArray arguments) = 0;
  virtual void Exception(std::string_view message) = 0;
  // The exception's message, without caller and without timing text.
  virtual void Exception(const std::exception& error) = 0;
  // Keeps the operation's result for the "Method result: %s" line and returns it.
  virtual Variant LogResult(const Variant& result) = 0;
};
using IkLogTracerPtr = std::shared_ptr<IkLogTracer>;

// The k logger. Every logging form ends in the core Log, which builds one message record and
// hands it to every provider in registration order.
class IkLogger {
public:
  virtual ~IkLogger() = default;

  virtual bool GetEnabled() const = 0;
  virtual TkLogLevel GetLogLevel() const = 0;
  virtual std::int32_t GetCallerNameWidth() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual void SetLogLevel(TkLogLevel value) = 0;
  virtual void SetCallerNameWidth(std::int32_t value) = 0;

  virtual void IncIndentation() = 0;
  virtual void DecIndentation() = 0;
  virtual std::uint16_t GetIndentationLevel() const = 0;
  virtual bool TryGetProvider(const std::string& name, IkLogProviderPtr& provider) = 0;
  virtual void AddProvider(const IkLogProviderPtr& provider) = 0;
  virtual void Flush() = 0;
  virtual void Clear() = 0;

  // The core operations.
  virtual IkLogTracerPtr Trace(const TObject* caller, std::string_view message, TVarRecArray arguments,
                               TkLogLevel level) = 0;
  virtual void Separator(std::string_view caption, char16_t fill, TkLogLevel level) = 0;
  virtual void Log(const TObject* caller, std::string_view message, TVarRecArray arguments, TkLogLevel level) = 0;
  // Runs the procedure and logs "%s %d msec" with the message and the whole milliseconds it took;
  // an exception from the procedure is logged after that line and raised again.
  virtual void Profile(const TObject* caller, std::string_view message, TVarRecArray arguments,
                       const std::function<void()>& profilee) = 0;
  virtual void Profile(const TObject* caller, std::string_view message, const std::function<void()>& profilee) = 0;

  // The other forms: no caller, no arguments, level Information unless named.
  IkLogTracerPtr Trace(std::string_view message, TVarRecArray arguments, TkLogLevel level) {
    return Trace(nullptr, message, std::move(arguments), level);
  }
  IkLogTracerPtr Trace(const TObject* caller, std::string_view message, TkLogLevel level) {
    return Trace(caller, message, {}, level);
  }
  IkLogTracerPtr Trace(std::string_view message, TkLogLevel level) { return Trace(nullptr, message, {}, level); }

  void Log(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Information);
  }
  void Log(const TObject* caller, std::string_view message) { Log(caller, message, {}, TkLogLevel::Information); }
  void Log(std::string_view message, TVarRecArray arguments, TkLogLevel level) {
    Log(nullptr, message, std::move(arguments), level);
  }
  void Log(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Information);
  }
  void Log(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Information); }

  void Information(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Information);
  }
  void Information(const TObject* caller, std::string_view message) {
    Log(caller, message, {}, TkLogLevel::Information);
  }
  void Information(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Information);
  }
  void Information(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Information); }

  void Warning(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Warning);
  }
  void Warning(const TObject* caller, std::string_view message) { Log(caller, message, {}, TkLogLevel::Warning); }
  void Warning(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Warning);
  }
  void Warning(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Warning); }

  void Debug(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Debug);
  }
  void Debug(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Debug);
  }
  void Debug(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Debug); }

  void Error(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Error);
  }
  void Error(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Error);
  }
  void Error(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Error); }

  void Exception(const TObject* caller, std::string_view message, TVarRecArray arguments) {
    Log(caller, message, std::move(arguments), TkLogLevel::Exception);
  }
  void Exception(const TObject* caller, std::string_view message) { Log(caller, message, {}, TkLogLevel::Exception); }
  // The exception's message text as the message, with no arguments.
  void Exception(const TObject* caller, const std::exception& error) {
    Log(caller, error.what(), {}, TkLogLevel::Exception);
  }
  void Exception(std::string_view message, TVarRecArray arguments) {
    Log(nullptr, message, std::move(arguments), TkLogLevel::Exception);
  }
  void Exception(std::string_view message) { Log(nullptr, message, {}, TkLogLevel::Exception); }
  void Exception(const std::exception& error) { Log(nullptr, error.what(), {}, TkLogLevel::Exception); }
};

}  // namespace k
