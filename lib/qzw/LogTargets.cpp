/*
 * Implements the outputs the logger writes to. TLogTarget::Write passes each message to the
 * descendant's DoWrite and keeps a per-thread depth count, which FormatLine and the file target
 * turn into leading spaces. GetHeader builds the bracketed header with a time stamp cached per
 * thread. The file target holds one locked, appended file and may rotate it by size. It reports
 * losing and regaining that file through Log() itself, which re-enters the logger while the logger
 * already holds its lock. The debugger target writes to standard error, and the event log target
 * drops lines that repeat an Error.
 */
#include "LogTargets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>

#include "TypesHelpers.h"
#include "platform/Clock.h"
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
  // An inactive target neither writes nor moves its indentation, so entries and exits sent while
  // it is off leave its depth unchanged.
  if (!FActive) return;
  switch (message.Level) {
    case TLogLevel::EnterMethod:
      DoWrite(message);
      // The count goes up after the entry line is written, so the entry shows at the caller's
      // depth and the lines inside it one space deeper.
      ++FIndents[std::this_thread::get_id()];
      break;
    case TLogLevel::ExitMethod: {
      const auto it = FIndents.find(std::this_thread::get_id());
      // The count goes down before the exit line, so the exit lines up with its entry. A thread
      // back at zero is erased, so finished threads leave nothing behind. An exit with no open
      // entry changes nothing and is written at depth 0.
      if (it != FIndents.end() && --it->second == 0) FIndents.erase(it);
      DoWrite(message);
      break;
    }
    default:
      DoWrite(message);
  }
}

int TLogTarget::CurrentIndent() const {
  const auto it = FIndents.find(std::this_thread::get_id());
  // One space of indentation per open entry of the calling thread; 0 for a thread with none.
  return it == FIndents.end() ? 0 : it->second;
}

namespace {

// The local date and time of a log line, "yyyy-mm-ddThh:nn:ss.zzzZ". The part up to the seconds
// is formatted once per second and per thread; only the milliseconds are written per line.
void AppendLogStamp(std::string& out) {
  // thread_local, so the cache needs no lock; INT64_MIN matches no real second, which forces a
  // format on each thread's first line.
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local char cached[20];  // "yyyy-mm-ddThh:nn:ss."
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock().SystemNow().time_since_epoch()).count();
  // Floor division, so times before the epoch still give a milli in 0..999: ms = -1 gives second
  // -1 and milli 999.
  const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const int milli = static_cast<int>(ms - second * 1000);
  if (second != cachedSecond) {
    const std::time_t secs = static_cast<std::time_t>(second);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A year beyond four digits would not fit the cache: such a line is formatted whole.
    if (std::strlen(text) != sizeof cached) {
      // The whole text goes out and the cache keeps its old second, so the cached part is not
      // appended below for this line.
      out += text;
    } else {
      std::memcpy(cached, text, sizeof cached);
      cachedSecond = second;
    }
  }
  if (second == cachedSecond) out.append(cached, sizeof cached);
  // milli is always 0..999, so three digits: 57 gives "057".
  out += static_cast<char>('0' + milli / 100);
  out += static_cast<char>('0' + milli / 10 % 10);
  out += static_cast<char>('0' + milli % 10);
  out += 'Z';
}

}  // namespace

std::string TLogTarget::GetHeader(TLogLevel level) const {
  const char* name = LogLevelName(level);
  std::string header;
  header.reserve(FSenderName.size() + 40);
  header += '[';
  header += FSenderName;
  header += '|';
  AppendLogStamp(header);
  header += '>';
  // Longer names are cut and shorter ones padded to ten, so "ERROR" gets five spaces and every
  // payload of one sender starts in the same column.
  const std::size_t length = std::min<std::size_t>(std::strlen(name), 10);  // "LOGINTERNAL" is cut to ten
  header.append(name, length);
  header.append(10 - length, ' ');
  header += "] ";
  return header;
}

std::string TLogTarget::FormatLine(const std::string& header, const std::string& payload) const {
  const int indent = CurrentIndent();
  std::string line;
  // The two spare bytes leave room for a line end that the caller appends without reallocating.
  line.reserve(header.size() + indent + payload.size() + 2);
  line += header;
  line.append(static_cast<std::size_t>(indent), ' ');
  line += payload;
  return line;
}

// ---------------------------------------------------------------------------------------------
// TFileLogTarget

TFileLogTarget::TFileLogTarget(const std::string& code, const std::string& fileName) : TLogTarget(code, fileName) {
  // A file that cannot be opened does not throw out of the constructor: OpenLogFile catches the
  // failure, disables the target and reports it.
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
  // When no absolute path can be made, the name is used as given.
  return ec ? FFileName : p.lexically_normal().string();
}

void TFileLogTarget::ForceLogFolder() {
  fs::path folder = fs::path(FFileName).parent_path();
  // A bare file name has no folder part, so there is nothing to create.
  if (folder.empty()) return;
  try {
    if (!fs::exists(folder)) fs::create_directories(folder);
  } catch (const std::exception& e) {
    // Switched off before the report, so the report sent through the logger does not reach this
    // target; the rethrow lands in OpenLogFile's handler.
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
    // A blank name leaves no file open, and DoWrite then drops every line; ForceLogFolder returns
    // at once for such a name.
    if (IsEmpty(fileName)) return;
    const std::string complete = CompleteFileName();
    // O_APPEND puts every write at the file's current end, which lets a file truncated in place be
    // written on from its new end.
    int fd = ::open(complete.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) platform::RaiseLastOSError();
    // Non-blocking, so a file locked by another process fails at once instead of waiting;
    // EWOULDBLOCK is that case and gets its own message.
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
    // The UTF-8 mark goes only into an empty file, so appending to an existing log never puts one
    // mid-file.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
      if (!platform::WriteAll(fd, platform::kUtf8Bom)) platform::RaiseLastOSError();
    }
    FOpenFailed = false;
  } catch (const std::exception& e) {
    // Any failure, whether from the folder, open, lock or mark, ends here with no file and the
    // target off; nothing reaches the caller.
    CloseFile();
    FActive = false;
    FOpenFailed = true;
    Log().Send(TLogLevel::LogInternalError, "Failure to create log file or folder. File logging has been disabled.",
               Variant(e.what()));
    ReportUnwritable(e.what());
  }
}

void TFileLogTarget::Reopen() {
  if (IsEmpty(FFileName)) return;
  // Only a failed opening re-activates the target; one switched off through SetActive stays off.
  if (FOpenFailed) FActive = true;  // OpenLogFile switches it off again when the file still fails
  OpenLogFile(FFileName);
  // FFile >= 0 means the opening succeeded, so lines reach the file again.
  if (FFile >= 0) ReportWritableAgain();
}

void TFileLogTarget::ReportUnwritable(const std::string& why) {
  // Latched: repeated failures report once, until a write or reopen succeeds and clears the flag.
  if (FUnwritable) return;
  FUnwritable = true;
  // While this is set, this target's DoWrite drops lines, so the report about its unwritable file
  // is not written to it. The empty catch keeps a failing report from escaping into the write that
  // found the loss.
  FReporting = true;
  try {
    Log().Send(TLogLevel::Error, "The log file %s cannot be written (%s): its lines are lost until it can",
               {CompleteFileName(), why});
  } catch (...) {
  }
  FReporting = false;
}

void TFileLogTarget::ReportWritableAgain() {
  if (!FUnwritable) return;
  FUnwritable = false;
  Log().Send(TLogLevel::Information, "The log file %s is written again; the lines sent while it could not be written were lost",
             {CompleteFileName()});
}

void TFileLogTarget::RotateLogFile() {
  if (FFile < 0) return;
  // MaxPartSizeInMBytes counts only up to 4, so the default 4194304 gives 4 * 1048576 = 4194304
  // bytes; the file is rotated only once it is larger.
  const std::uint64_t limit = std::uint64_t(std::min<std::uint32_t>(MaxPartSizeInMBytes, 4)) * 1048576;
  struct stat st{};
  if (::fstat(FFile, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= limit) return;

  const fs::path complete = CompleteFileName();
  const std::string name = complete.filename().string();
  const auto dot = name.find('.');
  const auto lastDot = name.rfind('.');
  // The stem is cut at the first dot and the extension taken from the last: "service.trace.log"
  // becomes "service-<stamp>.log".
  std::string rotated = name.substr(0, dot) + "-" +
                        platform::FormatDateTime("yyyymmdd\"T\"hhnnss-zzz", platform::Now()) +
                        (lastDot == std::string::npos ? "" : name.substr(lastDot));
  const fs::path target = complete.parent_path() / rotated;

  // Closed before the rename; OpenLogFile then starts a new empty file under the old name, and
  // that file gets the UTF-8 mark.
  CloseFile();
  // RENAME_NOREPLACE fails instead of replacing a file that already has the rotated name.
  if (::renameat2(AT_FDCWD, complete.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    platform::RaiseLastOSError();
  OpenLogFile(FFileName);
}

void TFileLogTarget::DoWrite(const TLogMessage& message) {
  // Drops this target's own unwritable report while it is being sent.
  if (FReporting) return;
  if (UseCircularLogs) RotateLogFile();
  // With no file the line is lost; that loss was reported when the opening failed.
  if (FFile < 0) return;
  // One buffer, reused for every line (targets write under the logger's lock), and one write.
  FLine.clear();
  FLine += message.Header;
  FLine.append(static_cast<std::size_t>(CurrentIndent()), ' ');
  FLine += message.PayLoad;
  // The file stays UTF-8 with one record per line, whatever bytes a name brought into the line.
  if (platform::NeedsEscape(FLine, platform::TEscapeStyle::Readable))
    FLine = platform::EscapeBytes(FLine, platform::TEscapeStyle::Readable);
  FLine += "\r\n";
  const bool written = platform::WriteAll(FFile, FLine);
  // errno is taken straight after the write, before the capacity check or a report can change it.
  const int error = errno;
  if (FLine.capacity() > 65536) std::string().swap(FLine);  // a huge line keeps no memory
  // Each write decides the state: a failure reports once, the first success after failures reports
  // recovery, and otherwise both calls return at once.
  if (!written)
    ReportUnwritable(platform::SysErrorMessage(error));
  else
    ReportWritableAgain();
}

void TFileLogTarget::Flush() {
  // Every line goes to the file with its own write; nothing is held back here.
}

// ---------------------------------------------------------------------------------------------
// TOutputDebugStringsLogTarget

TOutputDebugStringsLogTarget::TOutputDebugStringsLogTarget(const std::string& code, const std::string& name)
    : TLogTarget(code, name), FShown(platform::DebugOutputWanted()) {}

void TOutputDebugStringsLogTarget::DoWrite(const TLogMessage& message) {
  // FShown is fixed at construction, so later changes have no effect on this target.
  if (!FShown) return;
  std::string line = FormatLine(message.Header, message.PayLoad);
  line += '\n';  // within the room FormatLine reserves: the line is built once
  platform::WriteAll(STDERR_FILENO, line);  // a standard error that takes nothing has no one to tell
}

// ---------------------------------------------------------------------------------------------
// TEventLogTarget

TEventLogTarget::TEventLogTarget(const std::string& code, const std::string& name, bool registerEventLog)
    : TLogTarget(code, name) {
  // Replaces the base's all-levels default; SetEnabledLogLevels can still change it.
  FEnabledLogLevels = LogLevelBit(TLogLevel::Error) | LogLevelBit(TLogLevel::Exception) |
                      LogLevelBit(TLogLevel::Warning);
  // A blank name gives the event source "QZW.Logger", while the sender name used for registration
  // is then "QZW.Logger (<code>)".
  FEventLogger = std::make_unique<platform::TEventLogger>(IsEmpty(name) ? "QZW.Logger" : name);
  if (registerEventLog) RegisterTargetWithEventViewer();
}

void TEventLogTarget::DoWrite(const TLogMessage& message) {
  if (message.RepeatsError) return;
  // As in the log file: valid UTF-8 on one line, and no NUL that would end the text early.
  std::string line = FormatLine(message.Header, message.PayLoad);
  if (platform::NeedsEscape(line, platform::TEscapeStyle::Readable))
    line = platform::EscapeBytes(line, platform::TEscapeStyle::Readable);
  // LogLevelEventType gives 1, 2 or 4 for the line's level.
  FEventLogger->LogMessage(line, LogLevelEventType(message.Level), 0, 0);
}

void TEventLogTarget::RegisterTargetWithEventViewer() {
  platform::TKeyStore store(platform::THiveKey::LocalMachine);
  if (!store.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + FSenderName, true))
    throw platform::Exception("Error updating the registry. This action requires administrative rights.");
  store.WriteString("EventMessageFile", platform::ProgramPath());
  // 7 is 1 + 2 + 4, the three event types that LogLevelEventType yields.
  store.WriteString("TypesSupported", "7");
  store.CloseKey();
}

}  // namespace qzw
