// Method tracers of the k logger. A traced operation holds the tracer that the logger's Trace
// hands out until it ends:
//   auto t = k::Logger().Trace("Init( %s )", {url}, k::TkLogLevel::Debug);
// Creation logs "> " and the message, then raises the logger's indentation; release logs
// "Method result: %s" when a result was set, lowers the indentation and logs "< ", the message
// and the timing text such as "(250 ms)", "(75 s)", "(12.5 m)" or "(1.5 h)". Elapsed time is read
// from the steady time line of platform::Clock().
//
// Thread-safety: a tracer has no lock of its own; it belongs to the operation, and so to the
// thread, that traces. Its lines reach the providers under the logger's lock. It keeps only a
// weak reference to its logger: once the logger is gone, nothing it does logs anything.
#pragma once

#include <memory>

#include "Types.h"

namespace k {

class TkLogTracer : public IkLogTracer {
public:
  TkLogTracer(const IkLoggerPtr& logger, const TObject* caller, std::string_view message, TVarRecArray arguments,
              TkLogLevel level, TTraceDurationScale scale);
  // Writes the result and exit lines; never throws (a provider's exception is dropped here).
  ~TkLogTracer() override;
  TkLogTracer(const TkLogTracer&) = delete;
  TkLogTracer& operator=(const TkLogTracer&) = delete;

  // The timing text: "(%.0f %s)" for a whole value, else "(%.1f %s)".
  std::string FormattedProfiling() const;

  const TObject* GetCaller() const override { return FCaller; }
  TkLogLevel GetLogLevel() const override { return FLogLevel; }
  const std::string& GetMessage() const override { return FMessage; }
  const TVarRecArray& GetArguments() const override { return FArguments; }
  std::string GetFormattedMessage() const override;
  Variant GetResult() const override { return FResult; }
  void SetCaller(const TObject* value) override { FCaller = value; }
  void SetLogLevel(TkLogLevel value) override { FLogLevel = value; }
  void SetMessage(const std::string& value) override { FMessage = value; }
  void SetResult(const Variant& value) override { FResult = value; }

  IkLogTracer& Profile(std::string_view message) override;
  void Profile(std::string_view message, TVarRecArray arguments, const std::function<void()>& profilee) override;
  void Profile(std::string_view message, const std::function<void()>& profilee) override;
  IkLogTracer& Log(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Log(std::string_view message) override;
  void Debug(const TObject* caller, std::string_view message, TVarRecArray arguments) override;
  void Debug(std::string_view message, TVarRecArray arguments) override;
  void Debug(std::string_view message) override;
  IkLogTracer& Warning(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Warning(std::string_view message) override;
  IkLogTracer& Error(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Error(std::string_view message) override;
  void Exception(std::string_view message, TVarRecArray arguments) override;
  void Exception(std::string_view message) override;
  void Exception(const std::exception& error) override;
  Variant LogResult(const Variant& result) override;

  // The text of a result for the "Method result: %s" line.
  static std::string ResultText(const Variant& result);

protected:
  // The message, a blank and the timing text.
  std::string Stamped(std::string_view message) const;
  IkLoggerPtr LiveLogger() const { return FLogger.lock(); }

private:
  std::weak_ptr<IkLogger> FLogger;
  platform::SteadyTime FCalled;
  const TObject* FCaller;  // not owned
  TkLogLevel FLogLevel;
  std::string FMessage;
  TVarRecArray FArguments;
  std::string FEnterTraceString = ">";
  std::string FExitTraceString = "<";
  TTraceDurationScale FTraceDurationScale;
  Variant FResult = Variant::Null();
};

// The tracer handed out while the logger is disabled. Its creation and release are those of
// TkLogTracer (they write nothing while the logger stays disabled); its own logging operations
// do nothing, return this same tracer where they return one, and never run a procedure.
// LogResult returns the value without keeping it.
class TkDummyLogTracer : public TkLogTracer {
public:
  using TkLogTracer::TkLogTracer;

  IkLogTracer& Profile(std::string_view message) override;
  void Profile(std::string_view message, TVarRecArray arguments, const std::function<void()>& profilee) override;
  void Profile(std::string_view message, const std::function<void()>& profilee) override;
  IkLogTracer& Log(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Log(std::string_view message) override;
  void Debug(const TObject* caller, std::string_view message, TVarRecArray arguments) override;
  void Debug(std::string_view message, TVarRecArray arguments) override;
  void Debug(std::string_view message) override;
  IkLogTracer& Warning(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Warning(std::string_view message) override;
  IkLogTracer& Error(std::string_view message, TVarRecArray arguments) override;
  IkLogTracer& Error(std::string_view message) override;
  void Exception(std::string_view message, TVarRecArray arguments) override;
  void Exception(std::string_view message) override;
  void Exception(const std::exception& error) override;
  Variant LogResult(const Variant& result) override;
};

}  // namespace k
