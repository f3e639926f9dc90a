// The nesting limit for JSON that comes from outside (the configuration file, the analytics
// server's answer). Turning a value into text, comparing or copying it walks the nesting
// recursively, so text nested deeper than the limit is refused before it is parsed.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Arrays and objects nested deeper than this are refused.
constexpr std::size_t kMaxJsonDepth = 256;

// Whether no array or object of the JSON text lies deeper than `maxDepth` levels ("[]" is one
// level). Brackets inside strings do not count; the text need not be valid JSON otherwise.
bool JsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace platform
