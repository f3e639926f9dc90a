/*
 * Converts between TDateTime day counts, calendar parts, system time and text. Dates are counted
 * in the proleptic Gregorian calendar from 1899-12-30, with the time of day as a fraction, and
 * decoding rounds that fraction to whole milliseconds. Local-time conversion goes through
 * localtime_r and mktime. Now() and Date() read the installed Clock(), so a test clock moves them
 * too. FormatDateTime walks its pattern once, mapping each run of one letter to a decoded part.
 */
#include "DateTime.h"

#include <cmath>
#include <ctime>

#include "Exception.h"
#include "Format.h"

namespace platform {
namespace {

// Days from 0001-01-01 (proleptic Gregorian) to the given date; 1899-12-30 is day 693593.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Howard Hinnant's algorithm, days relative to 1970-01-01.
  y -= m <= 2;
  // Years are grouped into 400-year eras of 146097 days; for negative years the division rounds
  // down, so yoe stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March so the leap day falls last: March gives (153*0+2)/5 = 0 days before
  // it, and April gives (153*1+2)/5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4*146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil: it finds the year of the era with the leap days taken out, then the
// March-based month, and moves January and February into the next civil year.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 relative to 1970-01-01.
constexpr std::int64_t kDelphiEpochDays = -25569;

// Pads the magnitude and puts any minus sign in front of the zeros: Pad(-5, 2) gives "-05".
std::string Pad(int v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace

// 1900-02-29 is rejected because 1900 is divisible by 100, and 2000-02-29 is accepted because 2000
// is divisible by 400; years run 1..9999.
bool IsValidDate(int year, int month, int day) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = days[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // 1899-12-31 12:00 gives days 1 and frac 0.5, so 1.5; 1899-12-29 12:00 gives days -1 and returns
  // -1.5, not -0.5.
  double days = static_cast<double>(DaysFromCivil(year, month, day) - kDelphiEpochDays);
  double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  // Before the epoch the fraction counts the other way, as Delphi stores it.
  return days >= 0 ? days + frac : days - frac;
}

TDateTimeParts DecodeDateTime(TDateTime dt) {
  // About 1.9 thousand million years either way: the year still fits an int and the calendar
  // arithmetic cannot overflow. Beyond that (and for NaN and the infinities) there is no date.
  constexpr double kMaxDays = 7e11;
  // The negated test also rejects NaN, since every comparison with NaN is false.
  if (!(std::fabs(dt) <= kMaxDays))
    throw EConvertError("'" + FloatToStrGeneral(dt) + "' is not a valid date and time");
  TDateTimeParts p;
  double whole = std::trunc(dt);
  double frac = std::fabs(dt - whole);
  // The fraction is taken as a magnitude, matching the encoding: -1.5 decodes as day -1
  // (1899-12-29) at 12:00.
  std::int64_t ms = std::llround(frac * 86400000.0);
  std::int64_t days = static_cast<std::int64_t>(whole);
  // Rounding can reach a whole day: a fraction of 0.9999999999 gives 86400000 ms, so the time
  // wraps to midnight and the day moves one step away from zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt >= 0 ? 1 : -1;
  }
  CivilFromDays(days + kDelphiEpochDays, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTimeParts ToLocalParts(SystemTime t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Before 1970 seconds round toward minus infinity so milli stays in 0..999: -1500 ms gives secs
  // -2 and milli 500.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int milli = static_cast<int>(ms - static_cast<std::int64_t>(secs) * 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return TDateTimeParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli};
}

SystemTime FromLocalParts(const TDateTimeParts& p) {
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  tm.tm_isdst = -1;
  std::time_t secs = mktime(&tm);
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(p.MilliSecond);
}

TDateTime ToDateTime(SystemTime t) {
  auto p = ToLocalParts(t);
  return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond);
}

SystemTime FromDateTime(TDateTime dt) { return FromLocalParts(DecodeDateTime(dt)); }

TDateTimeParts LocalNowParts() { return ToLocalParts(Clock().SystemNow()); }
TDateTime Now() { return ToDateTime(Clock().SystemNow()); }
TDateTime Date() { return std::trunc(Now()); }

std::string FormatDateTime(std::string_view f, TDateTime dt) {
  const TDateTimeParts p = DecodeDateTime(dt);
  std::string out;
  // Counts the run of one letter from i, ignoring case (OR 0x20 lower-cases ASCII letters); c must
  // be given in lower case.
  auto count = [&](size_t i, char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  bool lastWasHour = false;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    char lc = static_cast<char>(c | 0x20);
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '/') { out += '-'; ++i; continue; }
    if (c == ':') { out += ':'; ++i; continue; }
    size_t n;
    switch (lc) {
      case 'y':
        n = count(i, 'y');
        out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
        i += n;
        lastWasHour = false;
        continue;
      case 'm':
        n = count(i, 'm');
        // An m run directly after an h run means minutes, and otherwise it means the month; ':'
        // leaves the flag set, so "hh:mm" gives minutes.
        if (lastWasHour) out += n >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
        else out += n >= 2 ? Pad(p.Month, 2) : std::to_string(p.Month);
        i += n;
        lastWasHour = false;
        continue;
      case 'd':
        n = count(i, 'd');
        if (n == 5) out += FormatDateTime("yyyy-mm-dd", dt);
        else out += n >= 2 ? Pad(p.Day, 2) : std::to_string(p.Day);
        i += n;
        lastWasHour = false;
        continue;
      case 'h':
        n = count(i, 'h');
        out += n >= 2 ? Pad(p.Hour, 2) : std::to_string(p.Hour);
        i += n;
        lastWasHour = true;
        continue;
      case 'n':
        n = count(i, 'n');
        out += n >= 2 ? Pad(p.Minute, 2) : std::to_string(p.Minute);
        i += n;
        lastWasHour = false;
        continue;
      case 's':
        n = count(i, 's');
        out += n >= 2 ? Pad(p.Second, 2) : std::to_string(p.Second);
        i += n;
        lastWasHour = false;
        continue;
      case 'z':
        n = count(i, 'z');
        out += n >= 3 ? Pad(p.MilliSecond, 3) : std::to_string(p.MilliSecond);
        i += n;
        continue;
      case 't':
        n = count(i, 't');
        out += n >= 2 ? FormatDateTime("hh:nn:ss", dt) : FormatDateTime("hh:nn", dt);
        i += n;
        continue;
      case 'c':
        out += DateTimeToStr(dt);
        ++i;
        continue;
      default:
        out += c;
        ++i;
    }
  }
  return out;
}

std::string DateToStr(TDateTime dt) { return FormatDateTime("yyyy-mm-dd", dt); }
std::string TimeToStr(TDateTime dt) { return FormatDateTime("hh:nn:ss", dt); }
std::string DateTimeToStr(TDateTime dt) {
  auto p = DecodeDateTime(dt);
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MilliSecond == 0) return DateToStr(dt);
  return DateToStr(dt) + " " + TimeToStr(dt);
}

}  // namespace platform
