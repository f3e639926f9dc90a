// ISO 8601 date and time texts as the analytics endpoint sends them. Thread-safe; keeps no state.
#pragma once

#include <string_view>

#include "platform/DateTime.h"

namespace k {

// The date-time of an ISO 8601 text in UTC: "2024-03-05", "2024-03-05T14:07:09",
// "2024-03-05T14:07:09.123Z", "2024-03-05T16:07:09+02:00" (the basic forms without separators as
// well). An offset is taken away; a text without one is taken as UTC already. Anything else
// raises platform::EConvertError naming the text.
platform::TDateTime ISO8601ToUTC(std::string_view text);

}  // namespace k
