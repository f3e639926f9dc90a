// GUIDs: 128-bit identifiers, made at random (version 4).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};
  bool operator==(const TGUID&) const = default;
};

TGUID NewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": braces, upper-case hexadecimal, 38 characters.
std::string GUIDToString(const TGUID& g);
// Reads the braced form (either letter case); false when the text is not one.
bool TryStringToGUID(const std::string& text, TGUID& out);

}  // namespace platform
