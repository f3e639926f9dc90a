// A k-logger provider that keeps what it receives, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "k/logger/Logger.h"

namespace ktest {

// One captured log line: the message's own fields, copied when Log ran, plus the indentation the
// provider had at that moment.
struct TCaptured {
  k::TkLogLevel Level;
  const platform::TObject* Caller;
  std::string Message;    // as logged
  std::string Formatted;  // filled with its arguments
  std::uint16_t Indentation;  // the level the provider had been told when the line came
  platform::TDateTime Time;
};

// Every member that touches the recorded data takes FLock, because the logger may call Log from
// several threads at once. The getters hand out copies, so a test reads a fixed snapshot.
class TCapturingProvider : public k::IkLogProvider {
public:
  explicit TCapturingProvider(std::string name = "capture") : FName(std::move(name)) {}

  std::string GetName() const override { return FName; }
  void SetLogger(const std::weak_ptr<k::IkLogger>& logger) override {
    std::lock_guard g(FLock);
    FLogger = logger;
    ++FSetLoggerCalls;
  }
  // FIndentation stamps the lines that follow. FIndentations keeps each level in the order it was
  // received, so tests can check the sequence of changes.
  void SetIndentation(std::uint16_t level) override {
    std::lock_guard g(FLock);
    FIndentation = level;
    FIndentations.push_back(level);
  }
  // The message pointer is kept as well, so that a test can call the message's own getters later.
  void Log(const k::IkLogMessagePtr& message) override {
    std::lock_guard g(FLock);
    FLines.push_back({message->GetLogLevel(), message->GetCaller(), message->GetMessage(),
                      message->GetFormattedMessage(), FIndentation, message->GetTime()});
    FMessages.push_back(message);
  }
  // Only counted, so that tests can check whether the logger passed Flush or Clear on.
  void Flush() override { ++FFlushes; }
  void Clear() override { ++FClears; }

  std::vector<TCaptured> Lines() {
    std::lock_guard g(FLock);
    return FLines;
  }
  std::vector<std::string> Texts() {
    std::lock_guard g(FLock);
    std::vector<std::string> out;
    for (auto& l : FLines) out.push_back(l.Formatted);
    return out;
  }
  std::vector<std::uint16_t> Indentations() {
    std::lock_guard g(FLock);
    return FIndentations;
  }
  std::vector<k::IkLogMessagePtr> Messages() {
    std::lock_guard g(FLock);
    return FMessages;
  }
  int SetLoggerCalls() {
    std::lock_guard g(FLock);
    return FSetLoggerCalls;
  }
  int Flushes() const { return FFlushes; }
  int Clears() const { return FClears; }

private:
  std::string FName;
  std::mutex FLock;
  std::weak_ptr<k::IkLogger> FLogger;
  int FSetLoggerCalls = 0;
  std::uint16_t FIndentation = 0;
  std::vector<std::uint16_t> FIndentations;
  std::vector<TCaptured> FLines;
  std::vector<k::IkLogMessagePtr> FMessages;
  int FFlushes = 0;
  int FClears = 0;
};

}  // namespace ktest
