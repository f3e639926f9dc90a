// The message record of the k logger: one logging call, as handed to every provider.
//
// Thread-safety: a record is built on the logging thread and then only read by providers under
// the logger's lock; the setters are for a provider that keeps and changes its own record.
#pragma once

#include <string>

#include "Types.h"

namespace k {

class TkLogMessage : public IkLogMessage {
public:
  // Takes the current local time from the installed clock and its own copy of every argument.
  TkLogMessage(const TObject* caller, std::string message, TVarRecArray arguments, TkLogLevel level);

  const TObject* GetCaller() const override { return FCaller; }
  TkLogLevel GetLogLevel() const override { return FLogLevel; }
  const std::string& GetMessage() const override { return FMessage; }
  const TVarRecArray& GetArguments() const override { return FArguments; }
  platform::TDateTime GetTime() const override { return FTime; }
  std::string GetFormattedMessage() const override;
  void SetCaller(const TObject* value) override { FCaller = value; }
  void SetLogLevel(TkLogLevel value) override { FLogLevel = value; }
  void SetMessage(const std::string& value) override { FMessage = value; }
  void SetTime(platform::TDateTime value) override { FTime = value; }

private:
  platform::TDateTime FTime;
  const TObject* FCaller;  // not owned
  std::string FMessage;
  TVarRecArray FArguments;
  TkLogLevel FLogLevel;
};

// The message filled with the arguments, or the plain message when formatting fails
// (placeholders and arguments that do not fit). Never throws.
std::string FormatWithFallback(const std::string& message, const TVarRecArray& arguments) noexcept;

}  // namespace k
