// One name with one variant value: the pieces from which job parameter lists are built.
//
// Thread-safety: none of its own; a pair is built and read on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Object.h"
#include "platform/Variant.h"

namespace qzw {

// Variant comparison and conversions of the value units. Pure functions.
// Equality: null and empty equal only themselves, texts compare exactly, numbers (and a text
// that reads as a number) by value, so 2 equals 2.0.
bool VarSameValue(const platform::Variant& a, const platform::Variant& b);
// The value as a 32-bit integer: floating values (currency and dates included) rounded to the
// nearest integer (halves to even), Booleans -1 and 0, texts read as a number; empty gives 0.
// Raises EConvertError for null, a text that is no number, or a value outside the range.
std::int32_t VarToInt32(const platform::Variant& v);
// The value as a double (a date gives its own number); empty gives 0. Raises EConvertError for
// null or a text that is no number.
double VarToDouble(const platform::Variant& v);

class TP1ValuePair : public platform::TObject {
public:
  // Name empty, value null.
  TP1ValuePair();
  explicit TP1ValuePair(const std::string& AName);
  // The value is stored directly; the change hook does not run.
  TP1ValuePair(const std::string& AName, const platform::Variant& AValue);
  ~TP1ValuePair() override = default;
  std::string ClassName() const override { return "TP1ValuePair"; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  platform::Variant Value() const { return FValue; }
  // Stores the value and runs DoValueChanged when it differs from the stored one (VarSameValue);
  // an equal value changes nothing.
  void SetValue(const platform::Variant& value);
  bool IsNull() const { return FValue.IsNull(); }

  // "name=text" with AAsPair, else the value's text alone; a null value's text is empty.
  std::string AsString(bool AAsPair) const;

protected:
  // Runs after the value setter changed the value; empty here.
  virtual void DoValueChanged() {}

private:
  std::string FName;
  platform::Variant FValue;
};

}  // namespace qzw
