/*
 * Decides whether debugger output is shown and writes lines to standard error; each line and its
 * newline go to WriteAll in one buffer, and any failure is swallowed.
 */
#include "DebugOutput.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FileContent.h"

namespace platform {

bool DebugOutputWanted() noexcept {
  const char* wanted = std::getenv("VARNOR_DEBUG_OUTPUT");
  return (wanted && std::string_view(wanted) == "1") || ::isatty(STDERR_FILENO) == 1;
}

void WriteStandardError(std::string_view line) noexcept {
  try {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf += '\n';
    WriteAll(STDERR_FILENO, buf);
  } catch (...) {
    // Nowhere left to report to.
  }
}

}  // namespace platform
