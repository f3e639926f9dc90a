// Captures what the framework logger sends while the object lives: "LEVEL|payload" per line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzw/Log.h"
#include "qzw/LogTargets.h"

// Registered under the fixed name "CAPTURE"; each message is stored as its level name, a bar, then
// the payload.
class CaptureTarget : public qzw::TLogTarget {
public:
  CaptureTarget() : TLogTarget("CAPTURE", "") {}
  void DoWrite(const qzw::TLogMessage& message) override {
    Lines.push_back(std::string(qzw::LogLevelName(message.Level)) + "|" + message.PayLoad);
  }
  std::vector<std::string> Lines;
};

class LogCapture {
public:
  // Adds the target when built and removes it by name when destroyed. The reference returned by
  // Lines is valid only while this object lives.
  LogCapture() : FTarget(std::make_shared<CaptureTarget>()) { qzw::Log().AddLogTarget(FTarget); }
  ~LogCapture() { qzw::Log().RemoveLogTarget("CAPTURE"); }
  const std::vector<std::string>& Lines() const { return FTarget->Lines; }

private:
  std::shared_ptr<CaptureTarget> FTarget;
};
