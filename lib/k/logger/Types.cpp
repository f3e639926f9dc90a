/*
 * Turns the distance between two steady time points into a scale, a number and a unit for tracer
 * timing text, and builds the message of EAssertionFailed. The three duration functions share
 * ElapsedMs and EffectiveScale, so for the same pair of moments they agree on the scale.
 */
#include "Types.h"

#include <chrono>
#include <cstdlib>

namespace k {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

std::int64_t ElapsedMs(platform::SteadyTime now, platform::SteadyTime start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  // The absolute value makes swapped arguments give the same duration.
  return ms < 0 ? -ms : ms;
}

}  // namespace

TTraceDurationScale EffectiveScale(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start) {
  if (scale != TTraceDurationScale::Auto) return scale;
  std::int64_t ms = ElapsedMs(now, start);
  if (ms >= kHour) return TTraceDurationScale::Hours;
  if (ms >= 10 * kMinute) return TTraceDurationScale::Minutes;
  if (ms >= kMinute) return TTraceDurationScale::Seconds;
  return TTraceDurationScale::Milliseconds;
}

double DurationValue(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start) {
  std::int64_t ms = ElapsedMs(now, start);
  // Seconds use integer division and truncate, so 75999 ms gives 75. Minutes and hours keep the
  // fraction, so 750000 ms gives 12.5. The default covers Milliseconds; Auto never comes back from
  // EffectiveScale.
  switch (EffectiveScale(scale, now, start)) {
    case TTraceDurationScale::Seconds:
      return static_cast<double>(ms / kSecond);
    case TTraceDurationScale::Minutes:
      return static_cast<double>(ms) / kMinute;
    case TTraceDurationScale::Hours:
      return static_cast<double>(ms) / kHour;
    default:
      return static_cast<double>(ms);
  }
}

std::string UnitText(TTraceDurationScale scale, platform::SteadyTime now, platform::SteadyTime start) {
  switch (EffectiveScale(scale, now, start)) {
    case TTraceDurationScale::Seconds:
      return "s";
    case TTraceDurationScale::Minutes:
      return "m";
    case TTraceDurationScale::Hours:
      return "h";
    default:
      return "ms";
  }
}

namespace {
std::string AssertionMessage(const std::string& text, const std::string& source, int line) {
  // A line of 0 or less drops the line part, giving "text (source)".
  std::string where = line > 0 ? source + ", line " + std::to_string(line) : source;
  return text + " (" + where + ")";
}
}  // namespace

EAssertionFailed::EAssertionFailed(const std::string& text, const std::string& source, int line)
    : platform::Exception(AssertionMessage(text, source, line)), FText(text), FSource(source), FLine(line) {}

}  // namespace k
