/*
 * Tests TP1ValuePair, a name with a platform::Variant value whose change hook runs only when a new
 * value differs. It also tests TValueListClass, whose AddValue wraps each value in an integer,
 * date-time or string value class chosen by the Variant type code, throwing for any other code.
 * Lookups ignore case and take the first match, and typed reads convert the stored value, giving
 * defaults for a name that is missing or null. The last test reads one list from several threads
 * at once.
 */
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "qzw/ValueListClass.h"
#include "qzw/ValuePair.h"

using platform::Variant;
using qzw::TP1ValuePair;
using qzw::TValueListClass;

namespace {

// Counts DoValueChanged calls to show when SetValue treats a new value as different.
class CountingPair : public TP1ValuePair {
public:
  using TP1ValuePair::TP1ValuePair;
  int Changes = 0;

protected:
  void DoValueChanged() override { ++Changes; }
};

// Returns the class name of the object AddValue made, "none" for a null object, or the exception
// message. On an exception the list must stay empty; a null value still adds one entry, with no
// object.
std::string AddedClass(const Variant& value) {
  TValueListClass list;
  try {
    auto* object = list.AddValue("Name", value);
    EXPECT_EQ(list.Count(), 1);
    return object ? object->ClassName() : "none";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(list.Count(), 0);  // nothing appended
    return e.Message();
  }
}

}  // namespace

TEST(ValuePair, CreateValueAndAsString) {
  TP1ValuePair empty;
  EXPECT_EQ(empty.Name(), "");
  EXPECT_TRUE(empty.IsNull());
  // A name given without a value leaves the value null.
  EXPECT_TRUE(TP1ValuePair("Copies").IsNull());

  EXPECT_EQ(TP1ValuePair("Copies", 2).AsString(true), "Copies=2");
  EXPECT_EQ(TP1ValuePair("Copies", 2).AsString(false), "2");
  // A null value prints as nothing after the equals sign.
  EXPECT_EQ(TP1ValuePair("Copies").AsString(true), "Copies=");
  EXPECT_EQ(TP1ValuePair("Copies").AsString(false), "");
  EXPECT_EQ(TP1ValuePair("MediaType", "CDR").AsString(true), "MediaType=CDR");
}

TEST(ValuePair, ChangeHookRunsOnlyWhenTheValueDiffers) {
  CountingPair pair("Copies", 2);  // stored directly
  EXPECT_EQ(pair.Changes, 0);
  // The integer 2, the double 2.0 and the text "2" all count as equal, so no hook runs and the
  // stored integer is kept.
  pair.SetValue(2);
  pair.SetValue(2.0);   // equal by value
  pair.SetValue("2");   // a text that reads as the same number
  EXPECT_EQ(pair.Changes, 0);
  EXPECT_EQ(pair.Value().VarType(), platform::varInteger);  // unchanged, type included
  pair.SetValue(3);
  pair.SetValue("abc");
  pair.SetValue("ABC");  // texts compare exactly
  pair.SetValue(Variant::Null());
  pair.SetValue(Variant::Null());
  pair.SetValue(0);      // null differs from 0
  // The five changes are: 3, "abc", "ABC", the first Null and 0. The second Null equals the first.
  EXPECT_EQ(pair.Changes, 5);
  // The largest uint64 and -1 are not the same value, even though they share a bit pattern.
  EXPECT_FALSE(qzw::VarSameValue(Variant(std::uint64_t(-1)), Variant(-1)));
}

TEST(ValueListClass, AddValuePicksTheClassByTypeCode) {
  EXPECT_EQ(AddedClass(Variant::Null()), "none");
  // Every integer width, the double 1.5 and currency all become TIntegerValueClass.
  for (const Variant& v : {Variant(std::int16_t(1)), Variant(1), Variant(1.5), Variant::FromCurrency(1.5),
                           Variant(std::int8_t(1)), Variant(std::uint8_t(1)), Variant(std::uint16_t(1)),
                           Variant(std::uint32_t(1)), Variant(std::int64_t(1))})
    EXPECT_EQ(AddedClass(v), "TIntegerValueClass") << v.VarType();
  EXPECT_EQ(AddedClass(Variant::FromDate(45000.5)), "TDateTimeValueClass");
  EXPECT_EQ(AddedClass(Variant("CDR")), "TStringValueClass");
  // A string-typed Variant with no text still gets the string class.
  EXPECT_EQ(AddedClass(Variant::OfType(platform::varString)), "TStringValueClass");
  // The message gives the raw type code: 11 for bool, 4 for a float, 21 for uint64, 0 for an empty
  // Variant, 8 for OleStr.
  EXPECT_EQ(AddedClass(Variant(true)), "ValueListClass.AddValue: Unhandled variant type: 11");
  EXPECT_EQ(AddedClass(Variant(1.5f)), "ValueListClass.AddValue: Unhandled variant type: 4");
  EXPECT_EQ(AddedClass(Variant(std::uint64_t(1))), "ValueListClass.AddValue: Unhandled variant type: 21");
  EXPECT_EQ(AddedClass(Variant()), "ValueListClass.AddValue: Unhandled variant type: 0");
  EXPECT_EQ(AddedClass(Variant::OfType(platform::varOleStr)), "ValueListClass.AddValue: Unhandled variant type: 8");
}

TEST(ValueListClass, CreateFromPairsInOrder) {
  const std::vector<TP1ValuePair> pairs{{"RMFFileName", "C1-x.rmf"}, {"Copies", 2}, {"MediaType", "CDR"}};
  TValueListClass list(pairs);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Names(0), "RMFFileName");
  EXPECT_EQ(list.Names(2), "MediaType");
  EXPECT_EQ(list.Objects(1)->Name(), "Copies");
  EXPECT_EQ(list.Objects(1)->Caption(), "");
  EXPECT_EQ(pairs[1].Value().AsInt64(), 2);  // the pairs stay the caller's

  try {
    // One unsupported value makes the whole construction throw.
    TValueListClass bad{{"Copies", 2}, {"Flag", true}};
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "ValueListClass.AddValue: Unhandled variant type: 11");
  }
}

TEST(ValueListClass, TypedReadsOfMissingNamesGiveDefaults) {
  platform::TManualClock clock;
  // The manual clock fixes platform::Now(), which is the date-time default, so the two can be
  // compared.
  platform::TScopedClock scoped(&clock, nullptr);
  TValueListClass list{{"Copies", 2}, {"Nothing", Variant::Null()}};
  for (const char* name : {"Missing", "Nothing"}) {  // a name added with null reads as missing
    EXPECT_EQ(list.GetValueAsInt(name), 0) << name;
    EXPECT_EQ(list.GetValueAsString(name), "") << name;
    EXPECT_DOUBLE_EQ(list.GetValueAsDateTime(name), platform::Now()) << name;
  }
  // A name stored with null gives nullptr, and the lookup ignores case, but a name not in the list
  // throws.
  EXPECT_EQ(list.GetValue("nothing"), nullptr);
  try {
    list.GetValue("Missing");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TValueListClass.GetValue: Value Missing doesn't exists");
  }
}

TEST(ValueListClass, LookupIgnoresCaseAndFindsTheFirst) {
  // Duplicate names differing only in case resolve to the first (2), and case folding covers Ä.
  TValueListClass list{{"Copies", 2}, {"copies", 5}, {"Ärende", "x"}};
  EXPECT_EQ(list.GetValueAsInt("copies"), 2);
  EXPECT_EQ(list.GetValueAsInt("COPIES"), 2);
  EXPECT_EQ(list.GetValueAsString("äRENDE"), "x");
  EXPECT_EQ(list.IndexOf("Copies"), 0);
  EXPECT_EQ(list.IndexOf("none"), -1);
}

TEST(ValueListClass, ValuesAreConvertedWhenRead) {
  const double date = platform::EncodeDateTime(2024, 3, 5, 14, 7, 9);
  TValueListClass list{{"Half", 2.5},       {"Odd", 3.5},     {"Money", Variant::FromCurrency(1.25)},
                       {"Text", "42"},      {"Word", "abc"},  {"When", Variant::FromDate(date)},
                       {"Big", std::int64_t(5000000000)}, {"Neg", -7},
                       {"NaN", std::numeric_limits<double>::quiet_NaN()}, {"Huge", "1e300"}};
  EXPECT_EQ(list.GetValueAsInt("Half"), 2);  // nearest, halves to even
  // 3.5 rounds to 4, the even neighbour, just as 2.5 went down to 2.
  EXPECT_EQ(list.GetValueAsInt("Odd"), 4);
  EXPECT_EQ(list.GetValueAsString("Half"), "2.5");  // the stored value keeps its kind
  EXPECT_EQ(list.GetValue("Half")->Value().VarType(), platform::varDouble);
  EXPECT_EQ(list.GetValueAsInt("Money"), 1);
  EXPECT_EQ(list.GetValueAsString("Money"), "1.25");
  EXPECT_EQ(list.GetValueAsInt("Text"), 42);
  EXPECT_THROW(list.GetValueAsInt("Word"), platform::EConvertError);
  EXPECT_THROW(list.GetValueAsDateTime("Word"), platform::EConvertError);
  // 5000000000, NaN and 1e300 do not fit in 32 bits and throw EConvertError.
  EXPECT_THROW(list.GetValueAsInt("Big"), platform::EConvertError);
  EXPECT_THROW(list.GetValueAsInt("NaN"), platform::EConvertError);
  EXPECT_THROW(list.GetValueAsInt("Huge"), platform::EConvertError);
  EXPECT_EQ(list.GetValueAsInt("Neg"), -7);
  EXPECT_DOUBLE_EQ(list.GetValueAsDateTime("When"), date);
  // A date is shown as yyyy-mm-dd hh:nn:ss.
  EXPECT_EQ(list.GetValueAsString("When"), "2024-03-05 14:07:09");
  // An integer read as a date-time gives its number as the day value.
  EXPECT_DOUBLE_EQ(list.GetValueAsDateTime("Neg"), -7.0);

  // These casts rely on AddValue's choice: the double 3.5 went to the integer class and is held as
  // 4.
  EXPECT_EQ(static_cast<qzw::TIntegerValueClass*>(list.GetValue("Odd"))->Value(), 4);
  EXPECT_EQ(static_cast<qzw::TStringValueClass*>(list.GetValue("Text"))->Value(), "42");
  EXPECT_DOUBLE_EQ(static_cast<qzw::TDateTimeValueClass*>(list.GetValue("When"))->Value(), date);
}

TEST(ValueListClass, TextsAreReadAsIntegersByTheRuntimesRules) {
  struct Case {
    const char* Text;
    bool Ok;
    std::int32_t Value;
  } cases[] = {
      {" 42 ", true, 42},  {"+5", true, 5},       {"$1F", true, 31},    {"-2147483648", true, INT32_MIN},
      {"+-9", false, 0},   {"--9", false, 0},     {"$-5", false, 0},    {"-+9", false, 0},
      {"2147483648", false, 0},                   {"--9223372036854775808", false, 0},
      {"-9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    TValueListClass list{{"Text", c.Text}};
    if (c.Ok)
      EXPECT_EQ(list.GetValueAsInt("Text"), c.Value) << c.Text;
    else
      EXPECT_THROW(list.GetValueAsInt("Text"), platform::EConvertError) << c.Text;
  }
}

TEST(ValueListClass, ValueClassConstructorsSetTheirFields) {
  // The three-argument form sets name, caption and value; the list made Copies with an empty
  // caption.
  qzw::TValueClass full("Name", "Caption", 5);
  EXPECT_EQ(full.Name(), "Name");
  EXPECT_EQ(full.Caption(), "Caption");
  EXPECT_EQ(full.Value().AsInt64(), 5);
  EXPECT_TRUE(qzw::TValueClass(Variant::Null()).IsNull());
  // The default constructor leaves the value empty, which differs from the null set above.
  EXPECT_TRUE(qzw::TValueClass().Value().IsEmpty());
}

// Four threads each do 1000 case-insensitive reads, and any wrong answer increments the atomic
// counter.
TEST(ValueListClass, ReadFromSeveralThreadsAtOnce) {
  TValueListClass list{{"RMFFileName", "a.rmf"}, {"Copies", 3}, {"MediaType", "DVDR"}};
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (list.GetValueAsInt("copies") != 3 || list.GetValueAsString("mediatype") != "DVDR") ++wrong;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
}
