// The ISO 8601 reader: a date-time or EConvertError. A text that reads gives a finite value, and
// the same moment written back in the basic UTC form reads the same.
#include <cmath>

#include "FuzzCheck.h"
#include "k/common/Iso8601.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  platform::TDateTime value = 0;
  try {
    value = k::ISO8601ToUTC(fuzz::Text(data, size));
  } catch (const platform::EConvertError&) {
    return 0;
  } catch (...) {
    fuzz::Check(false, "only EConvertError leaves the reader");
  }
  fuzz::Check(std::isfinite(value), "a text that reads gives a finite value");
  if (value >= 0 && value < 2958466) {  // years 1899 to 9999
    std::string again = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
    again[10] = 'T';
    again += 'Z';
    const platform::TDateTime reread = k::ISO8601ToUTC(again);
    fuzz::Check(std::fabs(reread - value) < 1.0 / 86400000 * 1.5, "the moment written back reads the same");
  }
  return 0;
}
