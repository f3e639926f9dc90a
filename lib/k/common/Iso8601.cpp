/*
 * Parses ISO 8601 date-time texts into a UTC platform date-time. One regular expression, compiled
 * once, splits the text into groups; the groups become numbers, then the range checks and the zone
 * offset are applied. Every failure goes through Invalid and raises platform::EConvertError: a
 * pattern that did not compile, a text that does not match, or a value out of range.
 */
#include "Iso8601.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace k {
namespace {

// Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction, 8 zone.
constexpr char kPattern[] =
    "^(\\d{4})-?(\\d{2})-?(\\d{2})"
    "(?:[Tt ](\\d{2}):?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?"
    "(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$";

struct TCodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct TMatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Compiled on first use and kept for the whole process. If compilation fails, the pointer is null
// and ISO8601ToUTC treats every text as invalid.
const pcre2_code* Code() {
  static const std::unique_ptr<pcre2_code, TCodeFree> code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, TCodeFree>(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern),
                                                                PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr));
  }();
  return code.get();
}

[[noreturn]] void Invalid(std::string_view text) {
  throw platform::EConvertError(platform::Format("'%s' is not a valid ISO 8601 date and time", {std::string(text)}));
}

}  // namespace

platform::TDateTime ISO8601ToUTC(std::string_view text) {
  const pcre2_code* code = Code();
  if (!code || text.empty()) Invalid(text);
  std::unique_ptr<pcre2_match_data, TMatchFree> match(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!match) throw std::bad_alloc();
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr);
  if (rc < 0) Invalid(text);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
  // A group that took no part in the match, or lies beyond the count pcre2_match returned, comes
  // back empty. The number lambda turns an empty group into 0, so "2024-03-05" yields midnight.
  auto group = [&](int n) -> std::string_view {
    if (n >= rc || ov[2 * n] == PCRE2_UNSET) return {};
    return text.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
  };
  auto number = [](std::string_view digits) {
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
  };
  const int year = number(group(1)), month = number(group(2)), day = number(group(3));
  const int hour = number(group(4)), minute = number(group(5)), second = number(group(6));
  // The fraction is cut or padded to three digits of milliseconds: ".5" becomes "500" and ".1234"
  // becomes "123".
  std::string fraction(group(7).substr(0, 3));
  fraction.resize(3, '0');
  const int millisecond = number(fraction);
  // The pattern only fixes how many digits each field has, so the ranges are checked here; hour 24
  // and second 60 are rejected.
  if (!platform::IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) Invalid(text);

  int offsetMinutes = 0;
  std::string_view zone = group(8);
  if (!zone.empty() && zone != "Z" && zone != "z") {
    const int sign = zone[0] == '-' ? -1 : 1;
    std::string digits;
    for (char c : zone.substr(1))
      if (c != ':') digits += c;
    const int hours = number(std::string_view(digits).substr(0, 2));
    const int minutes = digits.size() > 2 ? number(std::string_view(digits).substr(2, 2)) : 0;
    if (hours > 23 || minutes > 59) Invalid(text);
    offsetMinutes = sign * (hours * 60 + minutes);
  }
  // The offset is subtracted as a fraction of a day: "16:07:09+02:00" gives 120 minutes, which is
  // 120/1440 of a day, so the result is 14:07:09 UTC.
  return platform::EncodeDateTime(year, month, day, hour, minute, second, millisecond) - offsetMinutes / 1440.0;
}

}  // namespace k
