// A small variant value: what log calls and traced parameters carry. Type codes are the
// classic variant codes, so traced parameter texts can name them.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "DateTime.h"

namespace platform {

enum TVarType : std::uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varUnknown = 13,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varUInt64 = 21,
  varString = 256,
  varUString = 258,
};

class Variant {
public:
  Variant() = default;
  Variant(bool v) : FType(varBoolean), FValue(v) {}
  Variant(char c) : FType(varUString), FValue(std::string(1, c)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Variant(T v) {
    if constexpr (std::is_signed_v<T>) {
      FType = sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint : sizeof(T) == 4 ? varInteger : varInt64;
      FValue = static_cast<std::int64_t>(v);
    } else {
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : sizeof(T) == 4 ? varLongWord : varUInt64;
      FValue = static_cast<std::uint64_t>(v);
    }
  }
  Variant(float v) : FType(varSingle), FValue(static_cast<double>(v)) {}
  Variant(double v) : FType(varDouble), FValue(v) {}
  Variant(const char* s) : FType(varUString), FValue(std::string(s ? s : "")) {}
  Variant(std::string s) : FType(varUString), FValue(std::move(s)) {}
  Variant(std::string_view s) : FType(varUString), FValue(std::string(s)) {}

  static Variant Null() { return Variant(TypeCode{varNull}); }
  static Variant FromDate(TDateTime dt);
  static Variant FromCurrency(double value);
  // A value of a kind the system does not describe (interfaces, arrays, ...); carries only its code.
  static Variant OfType(std::uint16_t code) { return Variant(TypeCode{code}); }

  std::uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsInteger() const;
  bool IsFloat() const { return FType == varSingle || FType == varDouble || FType == varDate || FType == varCurrency; }
  bool IsString() const { return FType == varUString || FType == varString || FType == varOleStr; }
  bool IsBoolean() const { return FType == varBoolean; }

  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  // The text of a string value (empty for other kinds).
  const std::string& AsString() const;

  // The value as text: integers in decimal, floating values with up to 15 significant digits,
  // dates in the Swedish formats, booleans as True/False; empty and null give "".
  std::string ToString() const;

private:
  struct TypeCode {
    std::uint16_t Code;
  };
  explicit Variant(TypeCode code) : FType(code.Code) {}
  std::uint16_t FType = varEmpty;
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string> FValue;
};

}  // namespace platform
