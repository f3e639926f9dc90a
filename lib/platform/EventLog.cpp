/*
 * Routes each TEventLogger event to one place, chosen on every call under gLock: a sink set by
 * SetEventSink first, else the file named by VARNOR_EVENT_LOG, else syslog. gLock also guards
 * gIdent, which syslog keeps using after openlog.
 */
#include "EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "FileContent.h"

namespace platform {
namespace {

std::mutex gLock;
TEventSink gSink;
std::string gIdent;  // openlog keeps a pointer to it

// Any type other than error or warning, unknown values included, is logged at info priority.
int Priority(int eventType) {
  switch (eventType) {
    case etError: return LOG_ERR;
    case etWarning: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

void AppendToFile(const char* path, const std::string& line) {
  // The file is opened with O_APPEND and closed again for each event.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, line);
  ::close(fd);
}

}  // namespace

void SetEventSink(TEventSink sink) {
  std::lock_guard g(gLock);
  gSink = std::move(sink);
}

TEventLogger::TEventLogger(std::string source) : FSource(std::move(source)) {}
TEventLogger::~TEventLogger() = default;

void TEventLogger::LogMessage(std::string_view text, int eventType, int, int) {
  std::string line(text);
  std::lock_guard g(gLock);
  if (gSink) {
    gSink(FSource, eventType, line);
    return;
  }
  if (const char* file = std::getenv("VARNOR_EVENT_LOG"); file && *file) {
    std::string record = FSource + "\t" + std::to_string(eventType) + "\t";
    // Carriage returns and line feeds become spaces, so one event is always one record line.
    for (char c : line) record += (c == '\n' || c == '\r') ? ' ' : c;
    record += '\n';
    AppendToFile(file, record);
    return;
  }
  // openlog holds one ident at a time, so it is called again only when a logger with a different
  // source writes.
  if (gIdent != FSource) {
    gIdent = FSource;
    ::openlog(gIdent.c_str(), LOG_PID, LOG_DAEMON);
  }
  ::syslog(Priority(eventType), "%s", line.c_str());
}

}  // namespace platform
