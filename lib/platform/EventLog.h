// The event log: lines go to syslog (the journal) under the source name as ident; the text is
// always passed as data, never as a pattern. When VARNOR_EVENT_LOG names a file, events are
// appended there instead ("<source>\t<type>\t<text>" per line), which black-box tests read.
//
// Event types: 1 error, 2 warning, 4 information.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum TEventType : int { etError = 1, etWarning = 2, etInformation = 4 };

using TEventSink = std::function<void(const std::string& source, int eventType, const std::string& text)>;

// Replaces where events go (tests); an empty sink restores syslog / VARNOR_EVENT_LOG.
void SetEventSink(TEventSink sink);

class TEventLogger {
public:
  explicit TEventLogger(std::string source);
  ~TEventLogger();
  TEventLogger(const TEventLogger&) = delete;
  TEventLogger& operator=(const TEventLogger&) = delete;

  const std::string& Source() const { return FSource; }
  // Reports one event; category and id are accepted for completeness and are not stored.
  void LogMessage(std::string_view text, int eventType, int category = 0, int id = 0);

private:
  std::string FSource;
};

}  // namespace platform
