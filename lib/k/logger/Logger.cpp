/*
 * Implements the k logger and the process-wide logger reached through LoggerPtr and Logger. The
 * logger passes each operation on to its registered providers under one lock, FLock. Every
 * operation returns at once when the logger is disabled; otherwise it takes FLock and walks a
 * snapshot of the providers. The global instance is created lazily, can be replaced for a scope by
 * TScopedLogger, and is released at program end by a static object.
 */
#include "Logger.h"

#include <algorithm>
#include <utility>

#include "Message.h"
#include "Tracer.h"
#include "platform/Encoding.h"
#include "platform/Format.h"

namespace k {
namespace {

const char* const kLoggerSource = "lib\\k\\logger\\k.Logger";

// Returns an empty string for a count of zero or less, so a caption longer than 118 units gets no
// trailing fill in Separator.
std::string Repeat(const std::string& piece, std::int64_t count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

std::shared_ptr<TkLogger> TkLogger::Create() { return std::make_shared<TkLogger>(); }

TkLogger::TkLogger() = default;

TkLogger::~TkLogger() = default;

std::vector<IkLogProviderPtr> TkLogger::ProvidersSnapshot() {
  // Callers hold FLock. A copy, so a provider that adds a provider from inside one of its own
  // operations does not disturb the iteration.
  return FProviders;
}

void TkLogger::IncIndentation() {
  if (!GetEnabled()) return;
  std::lock_guard g(FLock);
  ++FIndentationLevel;
  for (auto& p : ProvidersSnapshot()) p->SetIndentation(FIndentationLevel);
}

void TkLogger::DecIndentation() {
  if (!GetEnabled()) return;
  std::lock_guard g(FLock);
  // The level never goes below zero; a call at zero is ignored.
  if (FIndentationLevel == 0) return;
  --FIndentationLevel;
  for (auto& p : ProvidersSnapshot()) p->SetIndentation(FIndentationLevel);
}

std::uint16_t TkLogger::GetIndentationLevel() const {
  std::lock_guard g(FLock);
  return FIndentationLevel;
}

bool TkLogger::TryGetProvider(const std::string& name, IkLogProviderPtr& provider) {
  // Cleared first, so the out parameter is empty on every false return, including when the logger
  // is disabled. When several providers share a name, the first one added wins.
  provider.reset();
  if (!GetEnabled()) return false;
  std::lock_guard g(FLock);
  for (auto& p : ProvidersSnapshot()) {
    if (p->GetName() == name) {
      provider = p;
      return true;
    }
  }
  return false;
}

void TkLogger::AddProvider(const IkLogProviderPtr& provider) {
  if (!provider) throw EAssertionFailed("LogProvider not assigned", kLoggerSource, 239);
  if (!GetEnabled()) return;
  // The provider is given only a weak reference to the logger. Duplicates are detected by pointer
  // identity and are not added twice.
  provider->SetLogger(weak_from_this());
  std::lock_guard g(FLock);
  if (std::find(FProviders.begin(), FProviders.end(), provider) == FProviders.end()) FProviders.push_back(provider);
}

void TkLogger::Flush() {
  if (!GetEnabled()) return;
  std::lock_guard g(FLock);
  for (auto& p : ProvidersSnapshot()) p->Flush();
}

void TkLogger::Clear() {
  if (!GetEnabled()) return;
  std::lock_guard g(FLock);
  for (auto& p : ProvidersSnapshot()) p->Clear();
}

IkLogTracerPtr TkLogger::Trace(const TObject* caller, std::string_view message, TVarRecArray arguments,
                               TkLogLevel level) {
  // self is empty when the logger is not owned by a shared_ptr. A disabled logger still returns a
  // tracer, but a dummy one.
  IkLoggerPtr self = weak_from_this().lock();
  if (GetEnabled())
    return std::make_shared<TkLogTracer>(self, caller, message, std::move(arguments), level,
                                         TTraceDurationScale::Auto);
  return std::make_shared<TkDummyLogTracer>(self, caller, message, std::move(arguments), level,
                                            TTraceDurationScale::Auto);
}

void TkLogger::Separator(std::string_view caption, char16_t fill, TkLogLevel level) {
  if (!GetEnabled()) return;
  const std::string piece = platform::Utf16ToUtf8(std::u16string_view(&fill, 1));
  std::string line;
  if (caption.empty()) {
    // With no caption the line is 120 fills. With a five-unit caption it is two fills, a space,
    // the caption, a space, then 118 - 5 = 113 fills.
    line = Repeat(piece, 120);
  } else {
    auto length = static_cast<std::int64_t>(platform::Utf16Length(caption));
    line = Repeat(piece, 2) + " " + std::string(caption) + " " + Repeat(piece, 118 - length);
  }
  Log(line, {}, level);
}

void TkLogger::Log(const TObject* caller, std::string_view message, TVarRecArray arguments, TkLogLevel level) {
  if (!GetEnabled()) return;
  auto record = std::make_shared<TkLogMessage>(caller, std::string(message), std::move(arguments), level);
  DispatchMessage(record);
}

void TkLogger::DispatchMessage(const IkLogMessagePtr& message) {
  std::lock_guard g(FLock);
  for (auto& p : ProvidersSnapshot()) p->Log(message);
}

void TkLogger::Profile(const TObject* caller, std::string_view message, TVarRecArray arguments,
                       const std::function<void()>& profilee) {
  if (!profilee) throw EAssertionFailed("Profilee not assigned", kLoggerSource, 497);
  // When the logger is disabled, the profilee is not run at all.
  if (!GetEnabled()) return;
  const auto started = platform::Clock().SteadyNow();
  std::exception_ptr failure;
  try {
    // A failure is caught so that the elapsed time is still logged. It is then logged as an
    // exception and rethrown unchanged.
    profilee();
  } catch (...) {
    failure = std::current_exception();
  }
  const std::int64_t elapsed = platform::MillisecondsSince(started);
  const std::string line = platform::Format("%s %d msec", {std::string(message), elapsed});
  // The timing line goes to the global logger, which need not be this instance, at Information
  // level.
  Logger().Log(caller, line, std::move(arguments), TkLogLevel::Information);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      Logger().Exception(caller, e);
    } catch (...) {
      Logger().Exception(caller, std::string_view(platform::ExceptionMessage(failure)));
    }
    std::rethrow_exception(failure);
  }
}

void TkLogger::Profile(const TObject* caller, std::string_view message, const std::function<void()>& profilee) {
  if (!GetEnabled()) return;
  Profile(caller, message, {}, profilee);
}

namespace {

struct TGlobalLogger {
  std::mutex Lock;
  std::shared_ptr<TkLogger> Instance;
};

TGlobalLogger& Global() {
  static TGlobalLogger* g = new TGlobalLogger;  // outlives every user; the logger is released below
  return *g;
}

// Releases the process's logger at program end, and with it the providers it holds.
struct TGlobalLoggerRelease {
  // The logger is swapped out under the lock and destroyed when last goes out of scope, after the
  // lock is released, so provider destructors run without holding it.
  ~TGlobalLoggerRelease() {
    std::shared_ptr<TkLogger> last;
    {
      std::lock_guard g(Global().Lock);
      last.swap(Global().Instance);
    }
  }
} gGlobalLoggerRelease;

}  // namespace

IkLoggerPtr LoggerPtr() {
  std::lock_guard g(Global().Lock);
  // Created on the first request. After the release at program end, a later call creates a fresh
  // logger.
  if (!Global().Instance) Global().Instance = TkLogger::Create();
  return Global().Instance;
}

IkLogger& Logger() {
  // The global reference keeps the logger alive until program end.
  return *LoggerPtr();
}

TScopedLogger::TScopedLogger() {
  auto fresh = TkLogger::Create();
  std::lock_guard g(Global().Lock);
  // The previous logger is kept and put back by the destructor, so nested scopes must end in
  // reverse order. A null previous logger is restored as null, and LoggerPtr then creates a new
  // one on the next call.
  FPrevious = std::exchange(Global().Instance, std::move(fresh));
}

TScopedLogger::~TScopedLogger() {
  std::shared_ptr<TkLogger> replaced;
  {
    std::lock_guard g(Global().Lock);
    replaced = std::exchange(Global().Instance, std::move(FPrevious));
  }
  // The replaced logger and its providers go here, outside the lock.
}

}  // namespace k
