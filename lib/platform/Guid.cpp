/*
 * Makes random GUIDs and turns them into and out of the 38-character braced text. NewGuid fills 16
 * bytes from getrandom and sets the version and variant bits. It then packs the first eight bytes,
 * most significant first, into D1, D2 and D3, and copies the last eight into D4. GUIDToString
 * writes the fields in that same order and TryStringToGUID reads them from the same positions, so
 * a GUID written and read back compares equal.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Exception.h"

namespace platform {

// Each GUID draws its 16 bytes from the kernel's random source, so processes (forked ones
// included) never share a sequence.
TGUID NewGuid() {
  std::uint8_t bytes[16];
  std::size_t have = 0;
  // getrandom may hand back fewer bytes than asked, so the loop asks again for the rest until all
  // 16 are filled.
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      // A call cut short by a signal is simply repeated; any other failure goes to
      // RaiseLastOSError while errno still holds its cause.
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    have += static_cast<std::size_t>(n);
  }
  // Byte 6 keeps its low four bits under a 4, e.g. 0xA7 becomes 0x47; byte 8 keeps its low six
  // bits under the bits 10, e.g. 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  TGUID r;
  // Bytes 01 02 03 04 give D1 = 0x01020304, so the text shows the bytes in the order they were
  // drawn.
  r.D1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  r.D2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  r.D3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(r.D4.data(), bytes + 8, 8);
  return r;
}

std::string GUIDToString(const TGUID& g) {
  char buf[40];
  // The text is 38 characters; with its terminating null it fits the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

bool TryStringToGUID(const std::string& s, TGUID& out) {
  // The braces sit at 0 and 37 and the dashes at 9, 14, 19 and 24; the hex reads below never go
  // past 36.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  static const int dashes[] = {9, 14, 19, 24};
  for (int d : dashes)
    if (s[d] != '-') return false;
  // Reads `len` hexadecimal digits from `pos` into v; any other character gives false.
  auto hex = [&](int pos, int len, std::uint64_t& v) {
    v = 0;
    for (int i = pos; i < pos + len; ++i) {
      char c = s[i];
      int n;
      if (c >= '0' && c <= '9') n = c - '0';
      else if (c >= 'a' && c <= 'f') n = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') n = c - 'A' + 10;
      else return false;
      v = v << 4 | static_cast<std::uint64_t>(n);
    }
    return true;
  };
  std::uint64_t v;
  TGUID g;
  if (!hex(1, 8, v)) return false;
  g.D1 = static_cast<std::uint32_t>(v);
  if (!hex(10, 4, v)) return false;
  g.D2 = static_cast<std::uint16_t>(v);
  if (!hex(15, 4, v)) return false;
  g.D3 = static_cast<std::uint16_t>(v);
  // D4 is two bytes before the fourth dash (20, 22) and six after it (25 to 35).
  static const int bytes[] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(bytes[i], 2, v)) return false;
    g.D4[i] = static_cast<std::uint8_t>(v);
  }
  // `out` is written only after every field parsed, so a failed parse leaves it unchanged.
  out = g;
  return true;
}

}  // namespace platform
