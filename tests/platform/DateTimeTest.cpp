/*
 * Checks the day-count encoding of DateTime, where 1899-12-30 is day 0 and the fraction holds the
 * time of day: encoding and decoding parts, formatting, local time read through the replaceable
 * clock, and EConvertError for values whose year cannot be decoded.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/DateTime.h"
#include "platform/Exception.h"

using namespace platform;

TEST(DateTime, EncodeDecodeRoundTrip) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  // 2000-01-01 lies 36526 days after the 1899-12-30 origin.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1), 36526.0);
  auto dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
  auto p = DecodeDateTime(dt);
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 3);
  EXPECT_EQ(p.Day, 5);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.Minute, 7);
  EXPECT_EQ(p.Second, 9);
  EXPECT_EQ(p.MilliSecond, 42);
}

TEST(DateTime, FormatsLikeTheSystem) {
  auto dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
  // Text in double quotes is copied as it stands, nn gives minutes and zzz milliseconds.
  EXPECT_EQ(FormatDateTime("yyyymmdd\"T\"hhnnss-zzz", dt), "20240305T140709-042");
  EXPECT_EQ(FormatDateTime("yyyymmdd", dt), "20240305");
  // "/" prints as the date separator "-", and "mm" right after "hh" prints minutes rather than the
  // month.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:mm", dt), "2024-03-05 14:07");
  EXPECT_EQ(DateToStr(dt), "2024-03-05");
  EXPECT_EQ(TimeToStr(dt), "14:07:09");
  // With no time of day, DateTimeToStr prints the date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5)), "2024-03-05");
}

TEST(DateTime, LocalTimeComesFromTheClock) {
  auto start = FromLocalParts({2024, 3, 5, 14, 7, 9, 42});
  TManualClock clock(start);
  // No sleeper is passed; only readings of the clock are needed here.
  TScopedClock scoped(&clock, nullptr);
  auto p = LocalNowParts();
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.MilliSecond, 42);
  // Advancing one second moves the seconds from 9 to 10 and leaves the 42 milliseconds as they
  // were.
  clock.Advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(LocalNowParts().Second, 10);
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", Now()), "14:07:10.042");
}

TEST(DateTime, ADateWithoutAYearRaisesTheConversionError) {
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)).Year, 9999);
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(1, 1, 1)).Year, 1);
  // Even 3e10 days still decodes to a year, while 1e12 and beyond, NaN and the infinities raise.
  EXPECT_GT(DecodeDateTime(3e10).Year, 82000000);  // far, but a year
  for (double far : {1e300, -1e300, 1e12, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(DecodeDateTime(far), EConvertError) << far;
    EXPECT_THROW(FormatDateTime("yyyy-mm-dd", far), EConvertError) << far;
  }
  try {
    DateTimeToStr(1e300);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    // The message shows the value written as 1E300.
    EXPECT_EQ(e.Message(), "'1E300' is not a valid date and time");
  }
}
