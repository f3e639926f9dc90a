/*
 * Builds and converts variant values. The type code FType says which kind a value claims, while
 * FValue holds one of int64, uint64, double, bool or string, so dates, currency and singles share
 * the double alternative and only the code tells them apart. Conversions read the stored
 * alternative and raise EConvertError where a text or an out-of-range double cannot become the
 * asked kind.
 */
#include "Variant.h"

#include <cmath>

#include "Convert.h"
#include "Exception.h"
#include "Format.h"

namespace platform {

Variant Variant::FromDate(TDateTime dt) {
  // Constructed as a double and then given the date code, so the value lives in the double
  // alternative.
  Variant v(static_cast<double>(dt));
  v.FType = varDate;
  return v;
}

Variant Variant::FromCurrency(double value) {
  Variant v(value);
  v.FType = varCurrency;
  return v;
}

bool Variant::IsInteger() const {
  switch (FType) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

std::int64_t Variant::AsInt64() const {
  if (auto* i = std::get_if<std::int64_t>(&FValue)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&FValue)) return static_cast<std::int64_t>(*u);
  // True converts to -1 and false to 0, here and in AsDouble.
  if (auto* b = std::get_if<bool>(&FValue)) return *b ? -1 : 0;
  if (auto* d = std::get_if<double>(&FValue)) {
    std::int64_t v = 0;
    // A double is rounded through TryRoundToInt64; one outside the Int64 range raises, naming Date
    // or Double from the type code.
    if (TryRoundToInt64(*d, v)) return v;
    throw EConvertError(std::string("Overflow while converting variant of type (") +
                        (FType == varDate ? "Date" : "Double") + ") into type (Int64)");
  }
  if (auto* s = std::get_if<std::string>(&FValue)) {
    std::int64_t v = 0;
    if (TryStrToInt64(*s, v)) return v;
    throw EConvertError("Could not convert variant of type (UnicodeString) into type (Int64)");
  }
  // Empty, null and code-only values give 0.
  return 0;
}

double Variant::AsDouble() const {
  if (auto* d = std::get_if<double>(&FValue)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&FValue)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&FValue)) return static_cast<double>(*u);
  if (auto* b = std::get_if<bool>(&FValue)) return *b ? -1 : 0;
  if (std::holds_alternative<std::string>(FValue))
    throw EConvertError("Could not convert variant of type (UnicodeString) into type (Double)");
  return 0;
}

bool Variant::AsBoolean() const {
  if (auto* b = std::get_if<bool>(&FValue)) return *b;
  if (auto* s = std::get_if<std::string>(&FValue)) {
    // Only these three spellings of each word are accepted and any other text raises; non-text
    // kinds fall to AsDouble, so an integer 2 gives true.
    if (*s == "True" || *s == "true" || *s == "TRUE") return true;
    if (*s == "False" || *s == "false" || *s == "FALSE") return false;
    throw EConvertError("Could not convert variant of type (UnicodeString) into type (Boolean)");
  }
  return AsDouble() != 0;
}

const std::string& Variant::AsString() const {
  static const std::string kEmpty;
  if (auto* s = std::get_if<std::string>(&FValue)) return *s;
  return kEmpty;
}

std::string Variant::ToString() const {
  // Picks by type code first, since several codes share one alternative: varSingle prints 7
  // significant digits, varDouble and varCurrency 15.
  switch (FType) {
    case varEmpty:
    case varNull:
      return "";
    case varBoolean:
      return std::get<bool>(FValue) ? "True" : "False";
    case varDate:
      return DateTimeToStr(std::get<double>(FValue));
    case varSingle:
      return FloatToStrGeneral(std::get<double>(FValue), 7);
    case varDouble:
    case varCurrency:
      return FloatToStrGeneral(std::get<double>(FValue), 15);
    default:
      break;
  }
  // Integer and string codes fall through to whichever alternative is held; a code-only value from
  // OfType gives "".
  if (auto* i = std::get_if<std::int64_t>(&FValue)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&FValue)) return std::to_string(*u);
  if (auto* s = std::get_if<std::string>(&FValue)) return *s;
  return "";
}

}  // namespace platform
