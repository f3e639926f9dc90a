#include "Guid.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace platform {

TGUID NewGuid() {
  static std::mutex lock;
  static std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t a, b;
  {
    std::lock_guard g(lock);
    a = engine();
    b = engine();
  }
  TGUID r;
  r.D1 = static_cast<std::uint32_t>(a >> 32);
  r.D2 = static_cast<std::uint16_t>(a >> 16);
  r.D3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) r.D4[i] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
  r.D4[0] = static_cast<std::uint8_t>((r.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return r;
}

std::string GUIDToString(const TGUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

bool TryStringToGUID(const std::string& s, TGUID& out) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  static const int dashes[] = {9, 14, 19, 24};
  for (int d : dashes)
    if (s[d] != '-') return false;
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
  static const int bytes[] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(bytes[i], 2, v)) return false;
    g.D4[i] = static_cast<std::uint8_t>(v);
  }
  out = g;
  return true;
}

}  // namespace platform
