#include "LogTargets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "TypesHelpers.h"
#include "platform/DateTime.h"
#include "platform/DebugOutput.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/KeyStore.h"
#include "platform/HostInfo.h"

namespace fs = std::filesystem;

namespace qzw {

// ---------------------------------------------------------------------------------------------
// TLogTarget

TLogTarget::TLogTarget(const std::string& code, const std::string& name)
    : FSenderName(IsEmpty(name) ? "QZW.Logger (" + code + ")" : name), FCode(code) {}

void TLogTarget::Write(const TLogMessage& message) {
  if (!FActive) return;
  switch (message.Level) {
    case TLogLevel::EnterMethod:
      DoWrite(message);
      ++FCurrentIndent;
      break;
    case TLogLevel::ExitMethod:
      if (FCurrentIndent > 0) --FCurrentIndent;
      DoWrite(message);
      break;
    default:
      DoWrite(message);
  }
}

std::string TLogTarget::GetHeader(TLogLevel level) const {
  const auto t = platform::LocalNowParts();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.MilliSecond);
  std::string name = LogLevelName(level);
  name.resize(10, ' ');
  std::string header;
  header.reserve(FSenderName.size() + 48);
  header += '[';
  header += FSenderName;
  header += '|';
  header += stamp;
  header += '>';
  header += name;
  header += "] ";
  return header;
}

std::string TLogTarget::FormatLine(const std::string& header, const std::string& payload) const {
  std::string line;
  line.reserve(header.size() + FCurrentIndent + payload.size() + 2);
  line += header;
  line.append(static_cast<std::size_t>(FCurrentIndent), ' ');
  line += payload;
  return line;
}

// ---------------------------------------------------------------------------------------------
// TFileLogTarget

TFileLogTarget::TFileLogTarget(const std::string& code, const std::string& fileName) : TLogTarget(code, fileName) {
  OpenLogFile(fileName);
}

TFileLogTarget::~TFileLogTarget() { CloseFile(); }

void TFileLogTarget::CloseFile() noexcept {
  if (FFile >= 0) {
    ::close(FFile);  // also drops the advisory lock
    FFile = -1;
  }
}

std::string TFileLogTarget::CompleteFileName() const {
  if (FFileName.empty()) return "";
  std::error_code ec;
  auto p = fs::absolute(FFileName, ec);
  return ec ? FFileName : p.lexically_normal().string();
}

void TFileLogTarget::ForceLogFolder() {
  fs::path folder = fs::path(FFileName).parent_path();
  if (folder.empty()) return;
  try {
    if (!fs::exists(folder)) fs::create_directories(folder);
  } catch (const std::exception& e) {
    FActive = false;
    Log().Send(TLogLevel::LogInternalError, "Failed to create log folder %s (%s)", {folder.string(), e.what()});
    throw;
  }
}

void TFileLogTarget::OpenLogFile(const std::string& fileName) {
  CloseFile();
  FFileName = fileName;
  try {
    ForceLogFolder();
    if (IsEmpty(fileName)) return;
    const std::string complete = CompleteFileName();
    int fd = ::open(complete.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) platform::RaiseLastOSError();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK)
        throw platform::EFOpenError("Cannot open file \"" + complete +
                                    "\". The process cannot access the file because it is being used by another "
                                    "process");
      platform::RaiseLastOSError(err);
    }
    FFile = fd;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
      if (!platform::WriteAll(fd, platform::kUtf8Bom)) platform::RaiseLastOSError();
    }
  } catch (const std::exception& e) {
    CloseFile();
    FActive = false;
    Log().Send(TLogLevel::LogInternalError, "Failure to create log file or folder. File logging has been disabled.",
               Variant(e.what()));
  }
}

void TFileLogTarget::RotateLogFile() {
  if (FFile < 0) return;
  const std::uint64_t limit = std::uint64_t(std::min<std::uint32_t>(MaxPartSizeInMBytes, 4)) * 1048576;
  struct stat st{};
  if (::fstat(FFile, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= limit) return;

  const fs::path complete = CompleteFileName();
  const std::string name = complete.filename().string();
  const auto dot = name.find('.');
  const auto lastDot = name.rfind('.');
  std::string rotated = name.substr(0, dot) + "-" +
                        platform::FormatDateTime("yyyymmdd\"T\"hhnnss-zzz", platform::Now()) +
                        (lastDot == std::string::npos ? "" : name.substr(lastDot));
  const fs::path target = complete.parent_path() / rotated;

  CloseFile();
  if (::renameat2(AT_FDCWD, complete.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    platform::RaiseLastOSError();
  OpenLogFile(FFileName);
}

void TFileLogTarget::DoWrite(const TLogMessage& message) {
  if (UseCircularLogs) RotateLogFile();
  if (FFile < 0) return;
  std::string line = FormatLine(message.Header, message.PayLoad);
  line += "\r\n";
  if (!platform::WriteAll(FFile, line)) platform::RaiseLastOSError();
}

void TFileLogTarget::Flush() {
  // Every line goes to the file with its own write; nothing is held back here.
}

// ---------------------------------------------------------------------------------------------
// TOutputDebugStringsLogTarget

void TOutputDebugStringsLogTarget::DoWrite(const TLogMessage& message) {
  platform::OutputDebugString(FormatLine(message.Header, message.PayLoad));
}

// ---------------------------------------------------------------------------------------------
// TEventLogTarget

TEventLogTarget::TEventLogTarget(const std::string& code, const std::string& name, bool registerEventLog)
    : TLogTarget(code, name) {
  FEnabledLogLevels = LogLevelBit(TLogLevel::Error) | LogLevelBit(TLogLevel::Exception) |
                      LogLevelBit(TLogLevel::Warning);
  FEventLogger = std::make_unique<platform::TEventLogger>(IsEmpty(name) ? "QZW.Logger" : name);
  if (registerEventLog) RegisterTargetWithEventViewer();
}

void TEventLogTarget::DoWrite(const TLogMessage& message) {
  FEventLogger->LogMessage(FormatLine(message.Header, message.PayLoad), LogLevelEventType(message.Level), 0, 0);
}

void TEventLogTarget::RegisterTargetWithEventViewer() {
  platform::TKeyStore store(platform::THiveKey::LocalMachine);
  if (!store.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + FSenderName, true))
    throw platform::Exception("Error updating the registry. This action requires administrative rights.");
  store.WriteString("EventMessageFile", platform::ProgramPath());
  store.WriteString("TypesSupported", "7");
  store.CloseKey();
}

}  // namespace qzw
