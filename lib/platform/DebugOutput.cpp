#include "DebugOutput.h"

#include <unistd.h>

#include <string>

#include "FileContent.h"

namespace platform {

void OutputDebugString(std::string_view line) noexcept {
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
