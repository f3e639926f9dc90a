/*
 * Keeps named variants in an ordered list whose entries each own a value object, its class picked
 * in AddValue from the variant's type code. Lookups go through IndexOf, a case-insensitive linear
 * scan where the first match wins. GetValue raises on a miss, while Find and the typed reads built
 * on it turn a miss or a null entry into a default. Typed reads convert the stored variant itself,
 * whatever value class holds it.
 */
#include "ValueListClass.h"

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

namespace qzw {
using platform::Variant;

TValueClass::TValueClass(const Variant& AValue) : TValueClass() { FValue = AValue; }

TValueClass::TValueClass(const std::string& AName, const Variant& AValue) : TValueClass(AValue) { FName = AName; }

TValueClass::TValueClass(const std::string& AName, const std::string& ACaption, const Variant& AValue)
    : TValueClass(AName, AValue) {
  FCaption = ACaption;
}

// Rounds through VarToInt32, so a double stored as 2.5 reads 2 and 3.5 reads 4.
std::int32_t TIntegerValueClass::Value() const { return VarToInt32(TValueClass::Value()); }

std::string TStringValueClass::Value() const { return TValueClass::Value().ToString(); }

platform::TDateTime TDateTimeValueClass::Value() const { return VarToDouble(TValueClass::Value()); }

TValueListClass::TValueListClass(std::span<const TP1ValuePair> AValues) {
  for (const auto& pair : AValues) AddValue(pair.Name(), pair.Value());
}

TValueListClass::TValueListClass(std::initializer_list<TP1ValuePair> AValues)
    : TValueListClass(std::span<const TP1ValuePair>(AValues.begin(), AValues.size())) {}

TValueListClass::~TValueListClass() {
  // Value objects go first to last.
  for (auto& entry : FItems) entry.Object.reset();
}

TValueClass* TValueListClass::AddValue(const std::string& AName, const Variant& AValue) {
  std::unique_ptr<TValueClass> object;
  // Floating codes such as double and currency also get the integer class; single, Boolean, empty
  // and unsigned 64-bit codes reach the default branch.
  switch (AValue.VarType()) {
    case platform::varNull:
      break;
    case platform::varSmallint:
    case platform::varInteger:
    case platform::varDouble:
    case platform::varCurrency:
    case platform::varShortInt:
    case platform::varByte:
    case platform::varWord:
    case platform::varLongWord:
    case platform::varInt64:
      object = std::make_unique<TIntegerValueClass>(AName, AValue);
      break;
    case platform::varDate:
      object = std::make_unique<TDateTimeValueClass>(AName, AValue);
      break;
    case platform::varString:
    case platform::varUString:
      object = std::make_unique<TStringValueClass>(AName, AValue);
      break;
    default:
      throw platform::Exception("ValueListClass.AddValue: Unhandled variant type: " +
                                std::to_string(AValue.VarType()));
  }
  // Appending only after the switch keeps the list unchanged when the default branch throws.
  FItems.push_back({AName, std::move(object)});
  return FItems.back().Object.get();
}

int TValueListClass::IndexOf(const std::string& AName) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (platform::SameText(FItems[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

TValueClass* TValueListClass::GetValue(const std::string& AName) const {
  int index = IndexOf(AName);
  if (index < 0) throw platform::Exception(platform::Format("TValueListClass.GetValue: Value %s doesn't exists", {AName}));
  return FItems[static_cast<std::size_t>(index)].Object.get();
}

const TValueClass* TValueListClass::Find(const std::string& AName) const {
  // IndexOf runs twice, once here and once inside GetValue, so GetValue never raises from this
  // call.
  return IndexOf(AName) < 0 ? nullptr : GetValue(AName);
}

std::int32_t TValueListClass::GetValueAsInt(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  // Converts the base variant, not the object's own Value, so a text "42" held in a
  // TStringValueClass reads 42.
  return value ? VarToInt32(value->Value()) : 0;
}

std::string TValueListClass::GetValueAsString(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  return value ? value->Value().ToString() : std::string();
}

platform::TDateTime TValueListClass::GetValueAsDateTime(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  return value ? VarToDouble(value->Value()) : platform::Now();
}

}  // namespace qzw
