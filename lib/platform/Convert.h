// Text-to-number conversion as the system's runtime does it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Reads a 32-bit integer: leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "0x" or "x". Nothing may follow the digits, and no second sign may come
// after the sign or the hexadecimal mark. Hexadecimal texts of up to eight digits take the bit
// pattern as it stands ("$FFFFFFFF" is -1); decimal texts must fit.
bool TryStrToInt(std::string_view s, std::int32_t& value);
// The same for 64-bit integers: up to sixteen hexadecimal digits, decimal texts from
// -9223372036854775808 to 9223372036854775807.
bool TryStrToInt64(std::string_view s, std::int64_t& value);
// A floating-point value as a 64-bit integer, cut toward zero (Trunc) or rounded half away from
// zero (Round); false for NaN, the infinities and values outside the 64-bit range, which have no
// integer (a plain cast of such a value has no defined result).
bool TryTruncToInt64(double value, std::int64_t& result);
bool TryRoundToInt64(double value, std::int64_t& result);
// As TryStrToInt; text that is no integer raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);

}  // namespace platform
