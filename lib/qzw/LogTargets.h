// The outputs of the logger: the base TLogTarget owns the layout of a line (header,
// indentation) and the active flag; each descendant only writes.
//
// Thread-safety: targets take no lock of their own. The logger calls them under its lock; the
// flags read from other threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "Log.h"
#include "platform/EventLog.h"

namespace qzw {

class TLogTarget : public ILogTarget, public TObject {
public:
  // Sender name `name`, or "QZW.Logger (<code>)" when the name is blank.
  TLogTarget(const std::string& code, const std::string& name);
  std::string ClassName() const override { return "TLogTarget"; }

  void SetActive(bool value) override { FActive = value; }
  void SetEnabledLogLevels(TLogLevels value) override { FEnabledLogLevels = value; }
  void SetSenderName(const std::string& value) override { FSenderName = value; }
  bool GetActive() const override { return FActive; }
  std::string GetSenderName() const override { return FSenderName; }
  std::string GetCode() const override { return FCode; }
  TLogLevels GetEnabledLogLevels() const override { return FEnabledLogLevels; }

  void Write(const TLogMessage& message) override;
  void DoWrite(const TLogMessage&) override {}
  // "[sender|yyyy-mm-ddThh:nn:ss.zzzZ>LEVEL     ] "
  std::string GetHeader(TLogLevel level) const override;
  std::string FormatLine(const std::string& header, const std::string& payload) const override;
  void Flush() override {}
  TObject* GetObject() override { return this; }

  // The calling thread's indentation.
  int CurrentIndent() const;

protected:
  std::atomic<bool> FActive{true};
  std::string FSenderName;
  std::string FCode;
  // The indentation of each thread with open entries: a line shows the depth of the thread that
  // writes it. Touched under the logger's lock, as everything else here.
  std::unordered_map<std::thread::id, int> FIndents;
  std::atomic<TLogLevels> FEnabledLogLevels{kAllLogLevels};
};

// A UTF-8 log file with CR LF line ends, appended to; every line reaches the file as it is
// written. A second writer is kept out with an advisory lock: a program that finds the file
// taken reports it and switches its target off. A file that cannot be opened or written is
// reported once as an Error (which reaches the system log), and once more as Information when
// its lines reach it again; the lines in between are lost, not raised to their senders.
class TFileLogTarget : public TLogTarget {
public:
  TFileLogTarget(const std::string& code, const std::string& fileName);
  ~TFileLogTarget() override;
  std::string ClassName() const override { return "TFileLogTarget"; }

  void DoWrite(const TLogMessage& message) override;
  void Flush() override;

  // Closes the file and opens it again under its name (after a log rotation): a file renamed
  // away is left alone and a new one begins; a file truncated in place is written on at its
  // new end. A target whose file could not be opened tries again.
  void Reopen();

  // The file name made absolute against the current folder.
  std::string CompleteFileName() const;
  const std::string& FileName() const { return FFileName; }

  std::uint32_t MaxPartSizeInMBytes = 4194304;
  int MaxParts = 0;
  int MaxPartAgeInDays = 0;
  bool UseCircularLogs = false;

private:
  void OpenLogFile(const std::string& fileName);
  void ForceLogFolder();
  void RotateLogFile();
  void CloseFile() noexcept;
  // The Error for a file that cannot be opened or written, once until it is written again.
  void ReportUnwritable(const std::string& why);
  // After lines were lost: the Information that they reach the file again.
  void ReportWritableAgain();

  std::string FFileName;
  int FFile = -1;
  std::string FLine;  // the line being written
  bool FOpenFailed = false;     // the last opening failed (and made the target inactive)
  bool FUnwritable = false;     // reported as unwritable; lines are lost until one is written
  bool FReporting = false;      // our own report is being sent: this target skips it
};

// The debugger output: each line as one write to standard error, when standard error was a
// terminal or VARNOR_DEBUG_OUTPUT was "1" as the target was made; otherwise it writes nothing.
class TOutputDebugStringsLogTarget : public TLogTarget {
public:
  TOutputDebugStringsLogTarget(const std::string& code, const std::string& name);
  std::string ClassName() const override { return "TOutputDebugStringsLogTarget"; }
  void DoWrite(const TLogMessage& message) override;

private:
  const bool FShown;
};

// The event log, taking errors, exceptions and warnings only; an exception line that details an
// Error logged beside it is left out, so the event log holds that Error alone.
class TEventLogTarget : public TLogTarget {
public:
  TEventLogTarget(const std::string& code, const std::string& name, bool registerEventLog);
  std::string ClassName() const override { return "TEventLogTarget"; }
  void DoWrite(const TLogMessage& message) override;
  // Registers the sender name as an event source in the key store.
  void RegisterTargetWithEventViewer();

private:
  std::unique_ptr<platform::TEventLogger> FEventLogger;
};

}  // namespace qzw
