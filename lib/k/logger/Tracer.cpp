/*
 * Implements the scope tracer. Construction logs the entry line and indents; release logs the
 * optional result line, unindents and logs the exit line with the elapsed time. Every call reaches
 * the logger only through LiveLogger, so a tracer that outlives its logger stays silent.
 * TkDummyLogTracer keeps this construction and release but turns its own logging operations into
 * no-ops.
 */
#include "Tracer.h"

#include <cmath>

#include "Message.h"
#include "platform/Encoding.h"
#include "platform/Format.h"

namespace k {

TkLogTracer::TkLogTracer(const IkLoggerPtr& logger, const TObject* caller, std::string_view message,
                         TVarRecArray arguments, TkLogLevel level, TTraceDurationScale scale)
    : FLogger(logger),
      FCalled(platform::Clock().SteadyNow()),
      FCaller(caller),
      FLogLevel(level),
      FMessage(message),
      FArguments(std::move(arguments)),
      FTraceDurationScale(scale) {
  // The entry line is logged before the indentation is raised, so it sits at the caller's level
  // while the lines inside the scope sit one level deeper.
  if (auto l = LiveLogger()) {
    l->Log(FCaller, FEnterTraceString + " " + FMessage, FArguments, FLogLevel);
    l->IncIndentation();
  }
}

TkLogTracer::~TkLogTracer() {
  try {
    auto l = LiveLogger();
    if (!l) return;
    // Logged at Information and before the indentation drops, so the result appears inside the
    // scope. A Null result, which is the initial value, writes no line.
    if (!FResult.IsNull()) l->Log(FCaller, platform::Format("Method result: %s", {ResultText(FResult)}));
    l->DecIndentation();
    // The exit line keeps the tracer's arguments, so the message's placeholders are filled as they
    // were on entry.
    l->Log(FCaller, FExitTraceString + " " + FMessage + " " + FormattedProfiling(), FArguments, FLogLevel);
  } catch (...) {
    // A provider failed while the operation ends: nothing more can be reported from here.
  }
}

std::string TkLogTracer::FormattedProfiling() const {
  const auto now = platform::Clock().SteadyNow();
  const double value = DurationValue(FTraceDurationScale, now, FCalled);
  const std::string unit = UnitText(FTraceDurationScale, now, FCalled);
  // For example, 250 ms gives "(250 ms)", while 750000 ms under Auto is Minutes, 12.5, and gives
  // "(12.5 m)".
  if (std::floor(value) == value) return platform::Format("(%.0f %s)", {value, unit});
  return platform::Format("(%.1f %s)", {value, unit});
}

std::string TkLogTracer::GetFormattedMessage() const { return FormatWithFallback(FMessage, FArguments); }

std::string TkLogTracer::Stamped(std::string_view message) const {
  return std::string(message) + " " + FormattedProfiling();
}

// Null and unknown values share the fallback text with unhandled types and with any conversion
// that throws.
std::string TkLogTracer::ResultText(const Variant& result) {
  try {
    switch (result.VarType()) {
      case platform::varEmpty:
        return "<empty>";
      case platform::varSingle:
      case platform::varDouble:
        return platform::FloatToStrGeneral(result.AsDouble(), 15);
      case platform::varNull:
      case platform::varUnknown:
        return "Unhandled value conversion";
      default:
        break;
    }
    if (result.IsInteger() || result.IsString() || result.IsBoolean() || result.IsFloat()) return result.ToString();
    return "Unhandled value conversion";
  } catch (...) {
    return "Unhandled value conversion";
  }
}

IkLogTracer& TkLogTracer::Profile(std::string_view message) {
  if (auto l = LiveLogger()) {
    const std::string timing = FormattedProfiling();
    // The total width is 1 + T + 2 + M + 1 + (116 - T - M) = 120 UTF-16 units. For example, the
    // timing text "(250 ms)" (8) and the message "Load" (4) leave 104 hyphens. A message too long
    // for any fill gives a longer line with no hyphens.
    const auto fill = 116 - static_cast<std::int64_t>(platform::Utf16Length(timing)) -
                      static_cast<std::int64_t>(platform::Utf16Length(message));
    std::string line = "<" + timing + "> " + std::string(message) + " ";
    if (fill > 0) line.append(static_cast<std::size_t>(fill), '-');
    l->Log(FCaller, line, {}, FLogLevel);
  }
  return *this;
}

void TkLogTracer::Profile(std::string_view message, TVarRecArray arguments, const std::function<void()>& profilee) {
  // When the logger is gone, the procedure is not run at all.
  if (auto l = LiveLogger()) l->Profile(FCaller, message, std::move(arguments), profilee);
}

void TkLogTracer::Profile(std::string_view message, const std::function<void()>& profilee) {
  Profile(message, TVarRecArray{}, profilee);
}

IkLogTracer& TkLogTracer::Log(std::string_view message, TVarRecArray arguments) {
  // Stamping appends the time since entry to the text, while the arguments travel separately to be
  // filled in by the message record.
  if (auto l = LiveLogger()) l->Log(FCaller, Stamped(message), std::move(arguments), FLogLevel);
  return *this;
}

IkLogTracer& TkLogTracer::Log(std::string_view message) { return Log(message, TVarRecArray{}); }

// The caller parameter is ignored; FCaller is used so that every line of the scope names the
// traced caller.
void TkLogTracer::Debug(const TObject* /*caller: the line names the tracer's caller*/, std::string_view message,
                        TVarRecArray arguments) {
  if (auto l = LiveLogger()) l->Debug(FCaller, Stamped(message), std::move(arguments));
}

void TkLogTracer::Debug(std::string_view message, TVarRecArray arguments) {
  Debug(FCaller, message, std::move(arguments));
}

void TkLogTracer::Debug(std::string_view message) { Debug(FCaller, message, TVarRecArray{}); }

IkLogTracer& TkLogTracer::Warning(std::string_view message, TVarRecArray arguments) {
  if (auto l = LiveLogger()) l->Warning(FCaller, Stamped(message), std::move(arguments));
  return *this;
}

IkLogTracer& TkLogTracer::Warning(std::string_view message) { return Warning(message, TVarRecArray{}); }

IkLogTracer& TkLogTracer::Error(std::string_view message, TVarRecArray arguments) {
  if (auto l = LiveLogger()) l->Error(FCaller, Stamped(message), std::move(arguments));
  return *this;
}

IkLogTracer& TkLogTracer::Error(std::string_view message) { return Error(message, TVarRecArray{}); }

void TkLogTracer::Exception(std::string_view message, TVarRecArray arguments) {
  if (auto l = LiveLogger()) l->Exception(FCaller, Stamped(message), std::move(arguments));
}

void TkLogTracer::Exception(std::string_view message) { Exception(message, TVarRecArray{}); }

void TkLogTracer::Exception(const std::exception& error) {
  // Uses the logger's form without a caller, so this line names no caller and carries no timing
  // text.
  if (auto l = LiveLogger()) l->Exception(error);
}

Variant TkLogTracer::LogResult(const Variant& result) {
  // Kept for the result line written on release.
  FResult = result;
  return FResult;
}

IkLogTracer& TkDummyLogTracer::Profile(std::string_view) { return *this; }
void TkDummyLogTracer::Profile(std::string_view, TVarRecArray, const std::function<void()>&) {}
void TkDummyLogTracer::Profile(std::string_view, const std::function<void()>&) {}
IkLogTracer& TkDummyLogTracer::Log(std::string_view, TVarRecArray) { return *this; }
IkLogTracer& TkDummyLogTracer::Log(std::string_view) { return *this; }
void TkDummyLogTracer::Debug(const TObject*, std::string_view, TVarRecArray) {}
void TkDummyLogTracer::Debug(std::string_view, TVarRecArray) {}
void TkDummyLogTracer::Debug(std::string_view) {}
IkLogTracer& TkDummyLogTracer::Warning(std::string_view, TVarRecArray) { return *this; }
IkLogTracer& TkDummyLogTracer::Warning(std::string_view) { return *this; }
IkLogTracer& TkDummyLogTracer::Error(std::string_view, TVarRecArray) { return *this; }
IkLogTracer& TkDummyLogTracer::Error(std::string_view) { return *this; }
void TkDummyLogTracer::Exception(std::string_view, TVarRecArray) {}
void TkDummyLogTracer::Exception(std::string_view) {}
void TkDummyLogTracer::Exception(const std::exception&) {}
// Nothing is stored, so FResult stays Null and release writes no result line.
Variant TkDummyLogTracer::LogResult(const Variant& result) { return result; }

}  // namespace k
