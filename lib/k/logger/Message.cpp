/*
 * Builds the record handed to providers and formats it lazily, falling back to the raw text when
 * formatting fails.
 */
#include "Message.h"

#include "platform/Format.h"

namespace k {

TkLogMessage::TkLogMessage(const TObject* caller, std::string message, TVarRecArray arguments, TkLogLevel level)
    : FTime(platform::Now()),
      FCaller(caller),
      FMessage(std::move(message)),
      FArguments(std::move(arguments)),
      FLogLevel(level) {}

std::string TkLogMessage::GetFormattedMessage() const { return FormatWithFallback(FMessage, FArguments); }

std::string FormatWithFallback(const std::string& message, const TVarRecArray& arguments) noexcept {
  try {
    return platform::Format(message, arguments);
  } catch (...) {
    // Even copying the text may throw; returning an empty string then keeps the noexcept promise.
    try {
      return message;
    } catch (...) {
      return {};
    }
  }
}

}  // namespace k
