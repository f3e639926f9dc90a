// Text-to-number conversion as the system's runtime does it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Reads a 32-bit integer: leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "0x" or "x". Nothing may follow the digits. Hexadecimal texts of up to eight
// digits take the bit pattern as it stands ("$FFFFFFFF" is -1); decimal texts must fit.
bool TryStrToInt(std::string_view s, std::int32_t& value);
// As TryStrToInt; text that is no integer raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);

}  // namespace platform
