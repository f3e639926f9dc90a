// Typed value lists: an ordered list of named values, each held in a value object of the
// TValueClass family, with typed reads that fall back to defaults. Job parameters travel from the
// books-folder source to its producers in such a list.
//
// Names are looked up regardless of letter case and the first entry of a name is found; the list
// is not sorted and keeps repeated names. It owns its value objects.
//
// Thread-safety: a list is built on one thread and may then be read (const operations) from
// several threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ValuePair.h"
#include "platform/DateTime.h"
#include "platform/Object.h"
#include "platform/Variant.h"

namespace qzw {

// A named value with a caption. The stored variant keeps its own type code; the descendants only
// read it as their kind.
class TValueClass : public platform::TObject {
public:
  TValueClass() = default;
  explicit TValueClass(const platform::Variant& AValue);
  // Sets the value, then the name.
  TValueClass(const std::string& AName, const platform::Variant& AValue);
  // Sets the value, then the name, then the caption.
  TValueClass(const std::string& AName, const std::string& ACaption, const platform::Variant& AValue);
  ~TValueClass() override = default;
  std::string ClassName() const override { return "TValueClass"; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value) { FCaption = value; }
  const platform::Variant& Value() const { return FValue; }
  void SetValue(const platform::Variant& value) { FValue = value; }
  bool IsNull() const { return FValue.IsNull(); }

private:
  std::string FName;
  std::string FCaption;
  platform::Variant FValue;
};

class TIntegerValueClass : public TValueClass {
public:
  using TValueClass::TValueClass;
  std::string ClassName() const override { return "TIntegerValueClass"; }
  // The stored value converted to a 32-bit integer (VarToInt32).
  std::int32_t Value() const;
};

class TStringValueClass : public TValueClass {
public:
  using TValueClass::TValueClass;
  std::string ClassName() const override { return "TStringValueClass"; }
  // The stored value's text.
  std::string Value() const;
};

class TDateTimeValueClass : public TValueClass {
public:
  using TValueClass::TValueClass;
  std::string ClassName() const override { return "TDateTimeValueClass"; }
  // The stored value converted to a double and taken as a date-time (VarToDouble).
  platform::TDateTime Value() const;
};

class TValueListClass : public platform::TObject {
public:
  TValueListClass() = default;
  // AddValue with each pair's name and value, in order; the pairs stay the caller's. An
  // unsupported value raises and no list is made.
  explicit TValueListClass(std::span<const TP1ValuePair> AValues);
  TValueListClass(std::initializer_list<TP1ValuePair> AValues);
  ~TValueListClass() override;
  TValueListClass(const TValueListClass&) = delete;
  TValueListClass& operator=(const TValueListClass&) = delete;
  std::string ClassName() const override { return "TValueListClass"; }

  // Appends the name with a value object chosen by the value's type code and returns the object:
  // null appends the name without an object (result nullptr); codes 2, 3, 5, 6, 16 to 20 give a
  // TIntegerValueClass, 7 a TDateTimeValueClass, 256 and 258 a TStringValueClass. Any other code
  // raises "ValueListClass.AddValue: Unhandled variant type: <code>" and appends nothing.
  TValueClass* AddValue(const std::string& AName, const platform::Variant& AValue);

  // The value object of the first entry of the name (nullptr for a name added with a null value);
  // raises "TValueListClass.GetValue: Value <name> doesn't exists" when no entry has the name.
  TValueClass* GetValue(const std::string& AName) const;
  // Typed reads; a missing name, or one added with a null value, gives the default: 0, "", and
  // the current local date and time. A value the conversion does not allow raises EConvertError.
  std::int32_t GetValueAsInt(const std::string& AName) const;
  std::string GetValueAsString(const std::string& AName) const;
  platform::TDateTime GetValueAsDateTime(const std::string& AName) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Names(int index) const { return FItems.at(static_cast<std::size_t>(index)).Name; }
  TValueClass* Objects(int index) const { return FItems.at(static_cast<std::size_t>(index)).Object.get(); }
  // Index of the first entry of the name, -1 when there is none.
  int IndexOf(const std::string& AName) const;

private:
  struct TEntry {
    std::string Name;
    std::unique_ptr<TValueClass> Object;
  };
  // The first entry's value object, nullptr when the name is missing or added with null.
  const TValueClass* Find(const std::string& AName) const;

  std::vector<TEntry> FItems;
};

}  // namespace qzw
