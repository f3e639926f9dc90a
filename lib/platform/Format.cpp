/*
 * Builds text from a pattern and a list of Variant arguments. Each "%" directive is parsed into a
 * Spec, and the next argument is checked against its type letter and converted. The result is then
 * padded with spaces to the width. Floating values go through Fixed, Scientific or
 * FloatToStrGeneral, which take digits from snprintf and place the separators themselves. A
 * malformed directive, a wrong argument type or a missing argument throws EConvertError naming the
 * pattern.
 */
#include "Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Exception.h"

namespace platform {
namespace {

constexpr char kDecimalSeparator = '.';
constexpr char kThousandSeparator = ',';

[[noreturn]] void Invalid(std::string_view pattern) {
  throw EConvertError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

[[noreturn]] void NoArgument(std::string_view pattern) {
  throw EConvertError("No argument for format '" + std::string(pattern) + "'");
}

// Precision is a minimum digit count filled with leading zeros: "42" with 5 gives "00042"; an
// unset or negative precision leaves the digits as they are.
std::string PadDigits(std::string digits, int precision) {
  if (precision > 0 && static_cast<int>(digits.size()) < precision)
    digits.insert(0, precision - digits.size(), '0');
  return digits;
}

// Scientific digits of a value: "d.ddd" mantissa digits without the point, and its exponent.
void Decompose(double v, int significant, std::string& digits, int& exponent) {
  char buf[64];
  // The %e form of the magnitude holds one digit, a point and significant-1 more, already rounded:
  // 1234.5 with 3 digits gives "1.23e+03", so the digits are "123" and the exponent is 3.
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(v));
  std::string s(buf);
  auto e = s.find('e');
  exponent = std::atoi(s.c_str() + e + 1);
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
}

// A comma goes after each digit that has a nonzero multiple of three digits to its right:
// "1234567" gives "1,234,567".
std::string InsertThousands(const std::string& intPart) {
  std::string out;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    out += intPart[i];
    int left = n - i - 1;
    if (left > 0 && left % 3 == 0) out += kThousandSeparator;
  }
  return out;
}

std::string Fixed(double v, int decimals, bool thousands) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // As long as the digits need: 309 integer digits and the decimals asked for, at most.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, std::fabs(v));
  std::string s(static_cast<std::size_t>(length), '\0');
  std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, std::fabs(v));
  auto dot = s.find('.');
  std::string intPart = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string out = thousands ? InsertThousands(intPart) : intPart;
  if (!frac.empty()) out += kDecimalSeparator + frac;
  // A minus is shown only when a nonzero digit remains, so -0.001 with two decimals gives "0.00",
  // not "-0.00".
  bool negative = std::signbit(v) && out.find_first_not_of("0.,") != std::string::npos;
  return negative ? "-" + out : out;
}

std::string Scientific(double v, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  std::string digits;
  int exponent = 0;
  Decompose(v, precision, digits, exponent);
  // Zero prints with exponent 0, and -0 gets no sign.
  if (v == 0) exponent = 0;
  std::string out = std::signbit(v) && v != 0 ? "-" : "";
  out += digits[0];
  if (digits.size() > 1) out += kDecimalSeparator + digits.substr(1);
  char eb[16];
  // The exponent always has a sign and three digits: 1234.5 with precision 3 gives "1.23E+003".
  std::snprintf(eb, sizeof eb, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + eb;
}

struct Spec {
  int width = -1;
  int precision = -1;
  bool left = false;
  char type = 0;
};

}  // namespace

std::string FloatToStrGeneral(double v, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (v == 0) return "0";
  std::string digits;
  int exponent = 0;
  // Decompose rounds to `precision` digits, and the loop below drops trailing zeros, so 100 yields
  // the digits "1" with exponent 2.
  Decompose(v, precision, digits, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string sign = v < 0 ? "-" : "";
  // Fixed notation while the integer digits fit the precision and the value is not tiny.
  if (exponent >= -5 && exponent < precision) {
    std::string out;
    // A negative exponent e needs -e-1 zeros after the point: 0.00012 has digits "12" and exponent
    // -4, giving "0.00012".
    if (exponent < 0) {
      out = "0";
      out += kDecimalSeparator;
      out.append(-exponent - 1, '0');
      out += digits;
    } else {
      // The integer part takes exponent+1 digits, padded with zeros when fewer are left, so 100
      // becomes "100"; the remaining digits follow the point, as 1234.5 gives "1234.5".
      std::string intPart = digits.substr(0, std::min<size_t>(digits.size(), exponent + 1));
      if (static_cast<int>(intPart.size()) < exponent + 1) intPart.append(exponent + 1 - intPart.size(), '0');
      out = intPart;
      if (static_cast<int>(digits.size()) > exponent + 1) out += kDecimalSeparator + digits.substr(exponent + 1);
    }
    return sign + out;
  }
  // Here the exponent has no plus sign and no leading zeros: 1e20 at precision 15 gives "1E20".
  std::string out = sign;
  out += digits[0];
  if (digits.size() > 1) out += kDecimalSeparator + digits.substr(1);
  out += "E";
  if (exponent < 0) out += "-";
  out += std::to_string(std::abs(exponent));
  return out;
}

std::string FloatToStrFixed(double value, int decimals) { return Fixed(value, decimals, false); }
std::string FloatToStrNumber(double value, int decimals) { return Fixed(value, decimals, true); }

std::string Format(std::string_view pattern, FormatArgs args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  std::size_t next = 0;  // next argument index
  std::size_t i = 0;
  auto takeArg = [&](std::size_t index) -> const Variant& {
    if (index >= args.size()) NoArgument(pattern);
    return args[index];
  };
  auto number = [&](int& target) {
    // A number or "*" at pattern[i]; leaves target untouched when neither is there.
    if (i < pattern.size() && pattern[i] == '*') {
      const Variant& a = takeArg(next++);
      if (!a.IsInteger()) Invalid(pattern);
      target = static_cast<int>(a.AsInt64());
      ++i;
      return true;
    }
    // A written number above 100000 makes the pattern invalid.
    if (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
      int v = 0;
      while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
        v = v * 10 + (pattern[i] - '0');
        if (v > 100000) Invalid(pattern);
        ++i;
      }
      target = v;
      return true;
    }
    return false;
  };

  while (i < pattern.size()) {
    std::size_t pct = pattern.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    out.append(pattern.substr(i, pct - i));
    i = pct + 1;
    // A "%" at the very end of the pattern has no directive.
    if (i >= pattern.size()) Invalid(pattern);
    if (pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    int first = -1;
    bool haveFirst = number(first);
    // A number followed by ":" is an argument index, not a width: "%1:s %0:s" with "a" and "b"
    // gives "b a", and later directives continue from the index after it.
    if (haveFirst && i < pattern.size() && pattern[i] == ':') {
      next = static_cast<std::size_t>(first);
      ++i;
      haveFirst = false;
      first = -1;
    }
    // The "-" for left alignment is read only when no number came first; after an index, both the
    // "-" and the width may still follow.
    if (!haveFirst) {
      if (i < pattern.size() && pattern[i] == '-') {
        spec.left = true;
        ++i;
      }
      number(spec.width);
    } else {
      spec.width = first;
    }
    // A "." without digits sets precision 0.
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      spec.precision = 0;
      number(spec.precision);
    }
    if (i >= pattern.size()) Invalid(pattern);
    // Setting bit 0x20 turns an upper-case type letter into lower case, so "%D" works as "%d".
    spec.type = static_cast<char>(pattern[i] | 0x20);
    ++i;

    const Variant& a = takeArg(next++);
    std::string text;
    switch (spec.type) {
      case 'd': {
        if (!a.IsInteger()) Invalid(pattern);
        std::int64_t v = a.AsInt64();
        if (a.VarType() == varUInt64) {
          text = PadDigits(std::to_string(static_cast<std::uint64_t>(v)), spec.precision);
        } else {
          // The magnitude of a negative value is built as -(v+1)+1 in unsigned arithmetic, so the
          // smallest int64 does not overflow. The minus stays before the zero padding, as -42 with
          // precision 5 gives "-00042".
          std::string digits = v < 0 ? std::to_string(static_cast<std::uint64_t>(-(v + 1)) + 1) : std::to_string(v);
          text = (v < 0 ? "-" : "") + PadDigits(digits, spec.precision);
        }
        break;
      }
      case 'u': {
        if (!a.IsInteger()) Invalid(pattern);
        // A negative value is shown as its 64-bit unsigned form, so -1 gives 18446744073709551615.
        text = PadDigits(std::to_string(static_cast<std::uint64_t>(a.AsInt64())), spec.precision);
        break;
      }
      case 'x': {
        if (!a.IsInteger()) Invalid(pattern);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(a.AsInt64()));
        text = PadDigits(buf, spec.precision);
        break;
      }
      case 'p': {
        if (!a.IsInteger()) Invalid(pattern);
        char buf[32];
        // Always 16 upper-case hex digits, whatever the precision.
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(a.AsInt64()));
        text = buf;
        break;
      }
      case 's': {
        if (!a.IsString()) Invalid(pattern);
        text = a.AsString();
        // Precision cuts the string to that many bytes.
        if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < text.size())
          text.resize(spec.precision);
        break;
      }
      case 'e': case 'f': case 'g': case 'n': case 'm': {
        if (!a.IsFloat()) Invalid(pattern);
        double v = a.AsDouble();
        // Without a precision, e and g use 15 digits, and f, n and m use 2 decimals; m is the n
        // form followed by " kr".
        if (spec.type == 'e') text = Scientific(v, spec.precision < 0 ? 15 : spec.precision);
        else if (spec.type == 'f') text = Fixed(v, spec.precision < 0 ? 2 : spec.precision, false);
        else if (spec.type == 'g') text = FloatToStrGeneral(v, spec.precision < 0 ? 15 : spec.precision);
        else if (spec.type == 'n') text = Fixed(v, spec.precision < 0 ? 2 : spec.precision, true);
        else text = Fixed(v, spec.precision < 0 ? 2 : spec.precision, true) + " kr";
        break;
      }
      default:
        Invalid(pattern);
    }
    // Width only pads; a text longer than the width is kept whole.
    if (spec.width > 0 && static_cast<int>(text.size()) < spec.width) {
      if (spec.left)
        text.append(spec.width - text.size(), ' ');
      else
        text.insert(0, spec.width - text.size(), ' ');
    }
    out += text;
  }
  return out;
}

}  // namespace platform
