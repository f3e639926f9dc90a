/*
 * Compares and converts variants for the value units and holds one named variant. VarSameValue
 * decides whether TP1ValuePair::SetValue counts a new value as a change and runs its hook.
 * VarToInt32 and VarToDouble are the conversions the typed value classes and lists read through,
 * and both raise EConvertError with the type name from VarTypeName.
 */
#include "ValuePair.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "TypesHelpers.h"
#include "platform/Convert.h"
#include "platform/Exception.h"

namespace qzw {
using platform::Variant;

namespace {

bool IsNumeric(const Variant& v) { return v.IsInteger() || v.IsFloat() || v.IsBoolean(); }

// The trimmed text must parse to its very end as a finite number: " 3.5 " gives 3.5, while
// "12abc", an empty text and "inf" give false.
bool TryTextToDouble(std::string_view raw, double& out) {
  const std::string trimmed = Trim(raw);
  std::string_view text = trimmed;
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

const char* VarTypeName(std::uint16_t code) {
  switch (code) {
    case platform::varEmpty: return "Empty";
    case platform::varNull: return "Null";
    case platform::varSmallint: return "Smallint";
    case platform::varInteger: return "Integer";
    case platform::varSingle: return "Single";
    case platform::varDouble: return "Double";
    case platform::varCurrency: return "Currency";
    case platform::varDate: return "Date";
    case platform::varBoolean: return "Boolean";
    case platform::varShortInt: return "ShortInt";
    case platform::varByte: return "Byte";
    case platform::varWord: return "Word";
    case platform::varLongWord: return "Cardinal";
    case platform::varInt64: return "Int64";
    case platform::varUInt64: return "UInt64";
    case platform::varString: return "String";
    case platform::varUString: return "UnicodeString";
    default: return "Unknown";
  }
}

[[noreturn]] void RaiseCannotConvert(const Variant& v, const char* target) {
  throw platform::EConvertError(std::string("Could not convert variant of type (") + VarTypeName(v.VarType()) +
                                ") into type (" + target + ")");
}

// The range check is done in double: 3e9 raises, while 2147483647 passes and casts exactly.
std::int32_t CheckedInt32(const Variant& v, double value) {
  if (!(value >= INT32_MIN && value <= INT32_MAX))  // NaN too
    throw platform::EConvertError(std::string("Overflow while converting variant of type (") +
                                  VarTypeName(v.VarType()) + ") into type (Integer)");
  return static_cast<std::int32_t>(value);
}

}  // namespace

bool VarSameValue(const Variant& a, const Variant& b) {
  // The checks run in order, so null and empty never reach the numeric branches, and two texts
  // compare exactly, making "2" and "2.0" differ while "2" and the number 2 are the same.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsString() && b.IsString()) return a.AsString() == b.AsString();
  // Both conversions compared, so a large unsigned value never equals a negative one.
  if (a.IsInteger() && b.IsInteger()) return a.AsInt64() == b.AsInt64() && a.AsDouble() == b.AsDouble();
  if (IsNumeric(a) && IsNumeric(b)) return a.AsDouble() == b.AsDouble();
  double x = 0;
  if (a.IsString() && IsNumeric(b)) return TryTextToDouble(a.AsString(), x) && x == b.AsDouble();
  if (b.IsString() && IsNumeric(a)) return TryTextToDouble(b.AsString(), x) && x == a.AsDouble();
  // Any other pair counts as the same only by its type code.
  return a.VarType() == b.VarType();
}

std::int32_t VarToInt32(const Variant& v) {
  if (v.IsEmpty()) return 0;
  if (v.IsBoolean()) return v.AsBoolean() ? -1 : 0;
  // An unsigned 64-bit value is taken through AsDouble and every other integer through AsInt64
  // before the range check.
  if (v.IsInteger()) return CheckedInt32(v, v.VarType() == platform::varUInt64 ? v.AsDouble()
                                                                              : static_cast<double>(v.AsInt64()));
  if (v.IsFloat()) return CheckedInt32(v, std::nearbyint(v.AsDouble()));
  if (v.IsString()) {
    std::int64_t i = 0;
    // Whole-number text is tried first, then decimal text, which is rounded: " 7 " gives 7 and
    // "2.5" gives 2.
    if (platform::TryStrToInt64(Trim(v.AsString()), i)) return CheckedInt32(v, static_cast<double>(i));
    double d = 0;
    if (TryTextToDouble(v.AsString(), d)) return CheckedInt32(v, std::nearbyint(d));
  }
  RaiseCannotConvert(v, "Integer");
}

double VarToDouble(const Variant& v) {
  if (v.IsEmpty()) return 0;
  if (v.IsInteger() || v.IsFloat() || v.IsBoolean()) return v.AsDouble();
  double d = 0;
  if (v.IsString() && TryTextToDouble(v.AsString(), d)) return d;
  RaiseCannotConvert(v, "Double");
}

TP1ValuePair::TP1ValuePair() : FValue(Variant::Null()) {}

TP1ValuePair::TP1ValuePair(const std::string& AName) : TP1ValuePair() { FName = AName; }

TP1ValuePair::TP1ValuePair(const std::string& AName, const Variant& AValue) : TP1ValuePair(AName) {
  FValue = AValue;
}

void TP1ValuePair::SetValue(const Variant& value) {
  // An equal value returns early, so the hook runs only on a real change: setting 2.0 over a
  // stored 2 keeps the stored variant and runs nothing.
  if (VarSameValue(FValue, value)) return;
  FValue = value;
  DoValueChanged();
}

std::string TP1ValuePair::AsString(bool AAsPair) const {
  return AAsPair ? FName + "=" + FValue.ToString() : FValue.ToString();
}

}  // namespace qzw
