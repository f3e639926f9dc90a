// The k logger: a process-wide logger reached through Logger(). Every logging call becomes one
// message record (TkLogMessage) that the logger hands to each registered provider, in
// registration order; the providers decide what to write and where. With no provider the
// messages are built and go nowhere, which is how the system runs.
//
// Thread-safety: any thread may log. Every call into providers, and every change of the provider
// list and the indentation level, happens under one re-entrant lock, so a provider sees the
// messages in one order and may log through the same logger from inside its own operations.
// Enabled, LogLevel and CallerNameWidth are plain settings read and written without that lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Types.h"

namespace k {

class TkLogger : public IkLogger, public std::enable_shared_from_this<TkLogger> {
public:
  // A logger must be owned by a shared_ptr (its tracers keep a weak reference): use Create.
  static std::shared_ptr<TkLogger> Create();
  TkLogger();
  ~TkLogger() override;
  TkLogger(const TkLogger&) = delete;
  TkLogger& operator=(const TkLogger&) = delete;

  bool GetEnabled() const override { return FEnabled.load(std::memory_order_relaxed); }
  TkLogLevel GetLogLevel() const override { return FLogLevel.load(std::memory_order_relaxed); }
  std::int32_t GetCallerNameWidth() const override { return FCallerNameWidth.load(std::memory_order_relaxed); }
  void SetEnabled(bool value) override { FEnabled.store(value, std::memory_order_relaxed); }
  void SetLogLevel(TkLogLevel value) override { FLogLevel.store(value, std::memory_order_relaxed); }
  void SetCallerNameWidth(std::int32_t value) override { FCallerNameWidth.store(value, std::memory_order_relaxed); }

  void IncIndentation() override;
  // Lowers the level by one and tells the providers; at 0 nothing happens.
  void DecIndentation() override;
  std::uint16_t GetIndentationLevel() const override;
  // The first provider whose name equals `name` exactly (case-sensitive).
  bool TryGetProvider(const std::string& name, IkLogProviderPtr& provider) override;
  // Raises EAssertionFailed "LogProvider not assigned" for an empty provider, enabled or not. A
  // provider already in the list is not added again (but is told the logger again).
  void AddProvider(const IkLogProviderPtr& provider) override;
  void Flush() override;
  void Clear() override;

  using IkLogger::Trace;
  using IkLogger::Log;
  using IkLogger::Profile;
  // A TkLogTracer while enabled, a TkDummyLogTracer while disabled; the scale is Auto.
  IkLogTracerPtr Trace(const TObject* caller, std::string_view message, TVarRecArray arguments,
                       TkLogLevel level) override;
  // 120 fill characters, or two, a blank, the caption, a blank and (118 - caption length) more.
  void Separator(std::string_view caption, char16_t fill, TkLogLevel level) override;
  // An exception raised by a provider reaches the caller; later providers miss that message.
  void Log(const TObject* caller, std::string_view message, TVarRecArray arguments, TkLogLevel level) override;
  // Raises EAssertionFailed "Profilee not assigned" for an empty procedure, enabled or not. The
  // timing line and the exception line go through the process's logger, Logger().
  void Profile(const TObject* caller, std::string_view message, TVarRecArray arguments,
               const std::function<void()>& profilee) override;
  // Does nothing while disabled (no assertion either); otherwise the form above.
  void Profile(const TObject* caller, std::string_view message, const std::function<void()>& profilee) override;

private:
  void DispatchMessage(const IkLogMessagePtr& message);
  std::vector<IkLogProviderPtr> ProvidersSnapshot();

  std::atomic<bool> FEnabled{true};
  mutable std::recursive_mutex FLock;  // guards the provider list and the indentation
  std::vector<IkLogProviderPtr> FProviders;
  std::uint16_t FIndentationLevel = 0;
  std::atomic<TkLogLevel> FLogLevel{TkLogLevel::Information};
  std::atomic<std::int32_t> FCallerNameWidth{15};
};

// The process's logger, created on first use (enabled, level Information, caller-name width 15,
// no providers). The first creation is guarded, so exactly one comes into being.
IkLogger& Logger();
IkLoggerPtr LoggerPtr();

// Puts a fresh process logger in place for the lifetime of the object and brings the one before
// back afterwards, providers and settings included (tests).
class TScopedLogger {
public:
  TScopedLogger();
  ~TScopedLogger();
  TScopedLogger(const TScopedLogger&) = delete;
  TScopedLogger& operator=(const TScopedLogger&) = delete;

private:
  std::shared_ptr<TkLogger> FPrevious;
};

}  // namespace k
