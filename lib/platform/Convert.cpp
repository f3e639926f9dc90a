#include "Convert.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "Exception.h"

namespace platform {
namespace {

// The runtime's integer reading for a signed type T. Digits accumulate unsigned with an
// overflow test before every step, so no text overflows or negates the lowest value.
template <class T>
bool TryReadInteger(std::string_view s, T& value) {
  using U = std::make_unsigned_t<T>;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  const U base = hex ? 16 : 10;
  // Hexadecimal texts may use every bit; decimal ones the magnitude of the lowest value at most.
  const U limit = hex ? std::numeric_limits<U>::max()
                      : (negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max()));
  U v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    U d;
    if (c >= '0' && c <= '9') d = static_cast<U>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<U>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<U>(c - 'A' + 10);
    else return false;
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  if (hex) {
    // The bit pattern as it stands; a sign negates it, which the lowest value cannot take.
    if (negative && v == U(std::numeric_limits<T>::max()) + 1) return false;
    value = static_cast<T>(negative ? U(0) - v : v);
  } else {
    value = negative ? static_cast<T>(U(0) - v) : static_cast<T>(v);
  }
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, std::int32_t& value) { return TryReadInteger(s, value); }

bool TryStrToInt64(std::string_view s, std::int64_t& value) { return TryReadInteger(s, value); }

namespace {

bool TryWholeToInt64(double whole, std::int64_t& result) {
  // -2^63 and 2^63 are exact doubles; every whole value in [-2^63, 2^63) fits, NaN compares false.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return false;
  result = static_cast<std::int64_t>(whole);
  return true;
}

}  // namespace

bool TryTruncToInt64(double value, std::int64_t& result) { return TryWholeToInt64(std::trunc(value), result); }

bool TryRoundToInt64(double value, std::int64_t& result) { return TryWholeToInt64(std::round(value), result); }

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

}  // namespace platform
