// The debugger output. On Windows it is seen only while a viewer is attached; here it goes to
// standard error, one write per line, only when standard error is a terminal or
// VARNOR_DEBUG_OUTPUT is "1" (under systemd standard error is the journal, which keeps the
// event log's errors and warnings instead).
#pragma once

#include <string_view>

namespace platform {

// Whether the debugger output is shown. Its writer asks once, when it is made: the answer costs a
// system call and does not change while the process runs.
bool DebugOutputWanted() noexcept;
// A line to standard error whatever the setting: failures of the log itself, which have nowhere
// else to go.
void WriteStandardError(std::string_view line) noexcept;

}  // namespace platform
