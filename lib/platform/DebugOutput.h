// The debugger output: every line goes to standard error with one write call.
#pragma once

#include <string_view>

namespace platform {

void OutputDebugString(std::string_view line) noexcept;

}  // namespace platform
