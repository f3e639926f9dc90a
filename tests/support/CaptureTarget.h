// A log target for tests: keeps every line it is handed (as the file target would write it) and
// counts flushes.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EventLog.h"
#include "qzw/LogTargets.h"

namespace testsupport {

class TCaptureTarget : public qzw::TLogTarget {
public:
  explicit TCaptureTarget(const std::string& code = "CAPTURE", const std::string& name = "Capture")
      : TLogTarget(code, name) {}

  void DoWrite(const qzw::TLogMessage& m) override {
    std::lock_guard g(FLinesLock);
    Lines.push_back(FormatLine(m.Header, m.PayLoad));
    Payloads.push_back(std::string(static_cast<std::size_t>(CurrentIndent()), ' ') + m.PayLoad);
    RawPayloads.push_back(m.PayLoad);
    Levels.push_back(m.Level);
  }
  void Flush() override { ++Flushes; }

  // Payloads (with their indentation) in order.
  std::vector<std::string> Texts() {
    std::lock_guard g(FLinesLock);
    return Payloads;
  }
  // "LEVEL|payload" per line, without indentation.
  std::vector<std::string> LevelLines() {
    std::lock_guard g(FLinesLock);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < Levels.size(); ++i)
      out.push_back(std::string(qzw::LogLevelName(Levels[i])) + "|" + RawPayloads[i]);
    return out;
  }
  bool Contains(const std::string& fragment) {
    std::lock_guard g(FLinesLock);
    for (const auto& p : Payloads)
      if (p.find(fragment) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> Lines;
  std::vector<std::string> Payloads;
  std::vector<std::string> RawPayloads;
  std::vector<qzw::TLogLevel> Levels;
  int Flushes = 0;

private:
  std::mutex FLinesLock;
};

// Registers a capture target on the global logger for the lifetime of the object.
class TScopedCapture {
public:
  explicit TScopedCapture(const std::string& code = "CAPTURE")
      : Target(std::make_shared<TCaptureTarget>(code)), FCode(code) {
    qzw::Log().AddLogTarget(Target);
  }
  ~TScopedCapture() { qzw::Log().RemoveLogTarget(FCode); }
  TCaptureTarget* operator->() { return Target.get(); }
  std::vector<std::string> Lines() { return Target->LevelLines(); }

  std::shared_ptr<TCaptureTarget> Target;

private:
  std::string FCode;
};

// Removes the targets of the given codes from the global logger when it goes, so a test that
// registers targets itself leaves the logger as it found it.
class TRemoveTargets {
public:
  TRemoveTargets(std::initializer_list<std::string> codes) : FCodes(codes) {}
  ~TRemoveTargets() {
    for (const auto& code : FCodes) qzw::Log().RemoveLogTarget(code);
  }
  TRemoveTargets(const TRemoveTargets&) = delete;
  TRemoveTargets& operator=(const TRemoveTargets&) = delete;

private:
  std::vector<std::string> FCodes;
};

// The service's event-log target ("EVENT", "Varnor Event Viewer") on the global logger for the
// lifetime of the object, its events kept here instead of going to the system log.
class TScopedEventLog {
public:
  TScopedEventLog() {
    platform::SetEventSink([this](const std::string&, int, const std::string& text) {
      std::lock_guard g(FLock);
      FTexts.push_back(text);
    });
    qzw::Log().AddLogTarget(std::make_shared<qzw::TEventLogTarget>("EVENT", "Varnor Event Viewer", false));
  }
  ~TScopedEventLog() {
    qzw::Log().RemoveLogTarget("EVENT");
    platform::SetEventSink(nullptr);
  }
  TScopedEventLog(const TScopedEventLog&) = delete;
  TScopedEventLog& operator=(const TScopedEventLog&) = delete;

  // The events' texts so far, in order.
  std::vector<std::string> Texts() {
    std::lock_guard g(FLock);
    return FTexts;
  }
  void Clear() {
    std::lock_guard g(FLock);
    FTexts.clear();
  }

private:
  std::mutex FLock;
  std::vector<std::string> FTexts;
};

}  // namespace testsupport
