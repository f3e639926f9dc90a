// Date and time in the system's own form: TDateTime counts days since 1899-12-30 (the fraction is
// the time of day), in local time. Formats follow the Swedish regional settings: short date
// yyyy-MM-dd, long time HH:mm:ss.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Clock.h"

namespace platform {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// Local time now, read from the installed clock.
TDateTimeParts LocalNowParts();
TDateTime Now();
TDateTime Date();  // today, without the time of day

TDateTimeParts ToLocalParts(SystemTime t);
SystemTime FromLocalParts(const TDateTimeParts& p);
TDateTime ToDateTime(SystemTime t);
SystemTime FromDateTime(TDateTime dt);

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Raises EConvertError for NaN, the infinities and a date so far outside the calendar that it has
// no year (more than about 1.9 thousand million years from 1899); so does everything that formats
// such a date.
TDateTimeParts DecodeDateTime(TDateTime dt);
bool IsValidDate(int year, int month, int day);

// Delphi-style FormatDateTime: yyyy yy m mm d dd h hh n nn s ss z zzz, "/" (date separator "-"),
// ":" (time separator), c (date and time), ddddd (short date), tt (long time), quoted text.
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string DateToStr(TDateTime dt);      // 2024-03-05
std::string TimeToStr(TDateTime dt);      // 14:07:09
std::string DateTimeToStr(TDateTime dt);  // 2024-03-05 14:07:09 (the time left out at midnight)

}  // namespace platform
