/*
 * Runs prepared SQLite statements and exposes their rows as text values read through typed
 * getters. SetSQL prepares the text and sizes the parameter list; Open binds, records column names
 * and kinds, and either buffers every row or, when unidirectional, fetches only the first. In
 * unidirectional mode First and GotoBookmark only record a target in FPending, and Settle applies
 * it when Eof, GetBookmark or a value read next needs the cursor, rerunning the statement only
 * when the target lies behind it. TQZWField getters convert the held text on each call, and
 * OpenQuery ties prepare, bind and open into one shared handle.
 */
#include "FDAC.h"

#include <charconv>
#include <cctype>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/TextCase.h"

namespace qzw {

namespace {

// Expects upper-cased text and is a plain substring test, so "POINT" also matches "INT".
bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

// The kind of a field from its declared column type, by the engine's own affinity words first.
TQZWFieldKind KindOf(const std::string& declType) {
  // Order matters: DATETIME and TIMESTAMP are tested before DATE because "DATETIME" contains
  // "DATE", and BOOL before INT, so a type naming both is Boolean; an empty declared type falls
  // through to Text.
  std::string t;
  for (char c : declType) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (Contains(t, "DATETIME") || Contains(t, "TIMESTAMP")) return TQZWFieldKind::DateTime;
  if (Contains(t, "DATE")) return TQZWFieldKind::Date;
  if (Contains(t, "BOOL")) return TQZWFieldKind::Boolean;
  if (Contains(t, "INT")) return TQZWFieldKind::Integer;
  if (Contains(t, "REAL") || Contains(t, "FLOA") || Contains(t, "DOUB") || Contains(t, "NUMERIC") ||
      Contains(t, "DECIMAL"))
    return TQZWFieldKind::Float;
  return TQZWFieldKind::Text;
}

// Reads AWidth digits at APos; false when they are not all digits.
bool Digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  // The range is checked before reading, so short input fails instead of reading past the end; a
  // width of 0 gives true with out set to 0.
  if (pos + width > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "yyyy-mm-dd", optionally followed by " hh:nn[:ss[.zzz]]" (or "T"), as the engine stores dates.
bool TryIsoToDateTime(std::string_view s, platform::TDateTime& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  // After the date only a space or 'T' and a full hh:nn may follow; a lone trailing separator
  // fails because the hour digits are missing.
  std::size_t p = 10;
  if (p < s.size()) {
    if ((s[p] != ' ' && s[p] != 'T') || !Digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !Digits(s, p + 4, 2, mi))
      return false;
    // p now sits just past the minutes; seconds and then a fraction are optional, but only in that
    // order.
    p += 6;
    if (p < s.size()) {
      if (s[p] != ':' || !Digits(s, p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size()) {
        if (s[p] != '.') return false;
        // The fraction takes every remaining character, so it must be one to three digits with
        // nothing after them.
        std::size_t n = s.size() - p - 1;
        if (n == 0 || n > 3 || !Digits(s, p + 1, n, ms)) return false;
        // Scales a short fraction to milliseconds: "5" becomes 500 and "05" becomes 50.
        for (std::size_t i = n; i < 3; ++i) ms *= 10;
      }
    }
  }
  // A day the month does not have (2019-02-29) is no date, never the day it would run on to.
  if (!platform::IsValidDate(y, mo, d) || h > 23 || mi > 59 || sec > 59) return false;
  out = platform::EncodeDateTime(y, mo, d, h, mi, sec, ms);
  return true;
}

template <typename T>
bool TryNumber(std::string_view s, T& out) {
  // Succeeds only when from_chars consumes the whole text, so leading spaces, a '+' sign or
  // trailing characters fail, and empty text fails too.
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && !s.empty();
}

// The column's value as text into `out`. A REAL value keeps the engine's text where that reads
// back as the same number; where its 15 digits do not (1.7976931348623157e308 would read back
// as infinity), the shortest text that does.
void TakeValue(const platform::TSqliteStatement& st, int column, std::optional<std::string>& out) {
  const int type = st.ColumnType(column);
  if (type == SQLITE_NULL) {
    out.reset();
    return;
  }
  // For a REAL the engine's text is parsed back; only when that fails or yields a different double
  // is the shortest round-trip form from to_chars kept instead.
  if (type == SQLITE_FLOAT) {
    const double value = st.ColumnDouble(column);
    const std::string_view text = st.ColumnTextView(column);
    double back = 0;
    if (!TryNumber(text, back) || back != value) {
      // 32 bytes hold any shortest double form, the longest such as "-1.7976931348623157e+308"
      // taking 24 characters.
      char buffer[32];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
      out.emplace(buffer, r.ptr);
      return;
    }
  }
  if (out)
    out->assign(st.ColumnTextView(column));  // keeps the buffer of the previous row
  else
    out.emplace(st.ColumnTextView(column));
}

}  // namespace

void TQZWQuery::SetSQL(const std::string& ASQL) {
  // Closing first drops the rows and cursor state of the previous text before the statement is
  // replaced.
  Close();
  if (FConnection == nullptr) throw EQZWDataSetError("Query has no connection");
  FStatement = FConnection->Prepare(ASQL);
  FPrepared = true;
  // Every parameter starts as NULL, so one never set binds NULL at Open.
  FParams.assign(static_cast<std::size_t>(FStatement.ParameterCount()), platform::Variant::Null());
}

void TQZWQuery::SetParam(int AIndex, const platform::Variant& AValue) {
  // at() raises std::out_of_range for an index outside the parameters, including a negative one
  // made huge by the cast.
  FParams.at(static_cast<std::size_t>(AIndex)) = AValue;
}

void TQZWQuery::Open() {
  // Open on an open query starts over: Close clears names, kinds and rows, so they are not
  // appended twice.
  Close();
  if (!FPrepared) throw EQZWDataSetError("Query has no SQL text");
  Rebind();
  const int n = FStatement.ColumnCount();
  for (int i = 0; i < n; ++i) {
    FNames.push_back(FStatement.ColumnName(i));
    FKinds.push_back(KindOf(FStatement.ColumnDeclType(i)));
  }
  FRow = 0;
  if (FUnidirectional) {
    // Only the first row is read here; the FAtEnd that Fetch sets tells whether the result is
    // empty.
    Fetch();
  } else {
    while (FStatement.Step()) {
      TRow row(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) TakeValue(FStatement, i, row[static_cast<std::size_t>(i)]);
      FRows.push_back(std::move(row));
    }
    // Resetting after the last row leaves the statement at its start, ready for the next Open.
    FStatement.Reset();
  }
  FActive = true;
}

void TQZWQuery::Close() noexcept {
  // A statement left in the middle of its rows holds the database's read lock.
  if (FPrepared && FUnidirectional && !FAtEnd) {
    // Errors from Reset are swallowed to keep Close noexcept, since SetSQL and Open also call it.
    try {
      FStatement.Reset();
    } catch (...) {
    }
  }
  FActive = false;
  FNames.clear();
  FKinds.clear();
  FRows.clear();
  FCurrent.clear();
  // FAtEnd true marks no live cursor, so a second Close skips the reset.
  FAtEnd = true;
  FPending.reset();
  FRow = 0;
}

void TQZWQuery::Rebind() const {
  // SQLite takes new bindings only on a reset statement; parameter positions start at 1, hence i +
  // 1.
  FStatement.Reset();
  for (std::size_t i = 0; i < FParams.size(); ++i) FStatement.Bind(static_cast<int>(i) + 1, FParams[i]);
}

void TQZWQuery::Restart() const {
  Rebind();
  FRow = 0;
  Fetch();
}

void TQZWQuery::Fetch() const {
  // Running out resets the statement at once, so a finished walk holds no lock; FCurrent keeps the
  // last row's values, but Eof stops reads of them.
  FAtEnd = !FStatement.Step();
  if (FAtEnd) {
    FStatement.Reset();
    return;
  }
  const std::size_t n = FNames.size();
  FCurrent.resize(n);
  for (std::size_t i = 0; i < n; ++i) TakeValue(FStatement, static_cast<int>(i), FCurrent[i]);
}

void TQZWQuery::Settle() const {
  if (!FPending) return;
  // FPending is cleared before moving, so a throw from Restart or Fetch does not leave the move
  // pending.
  const std::size_t target = *FPending;
  FPending.reset();
  // Only a target behind the cursor reruns the statement: at row 5, target 2 restarts at row 0 and
  // fetches twice, while target 7 fetches twice forward; past the end, FRow stops at the row
  // count.
  if (target < FRow) Restart();
  while (FRow < target && !FAtEnd) {
    ++FRow;
    Fetch();
  }
}

bool TQZWQuery::Eof() const {
  // A buffered query needs no Settle, because First and GotoBookmark move FRow directly; a closed
  // one has no rows and so reports true.
  if (!FUnidirectional) return FRow >= FRows.size();
  if (!FActive) return true;
  Settle();
  return FAtEnd;
}

void TQZWQuery::First() {
  // Unidirectional First only records the target; the statement reruns on the next Eof or read,
  // and not at all if the query is closed first.
  if (FUnidirectional)
    FPending = 0;
  else
    FRow = 0;
}

void TQZWQuery::Next() {
  // Eof settles any pending move first, so Next steps from the position First or GotoBookmark
  // asked for.
  if (Eof()) return;
  ++FRow;
  if (FUnidirectional) Fetch();
}

std::size_t TQZWQuery::RecordCount() const {
  if (FUnidirectional) throw EQZWDataSetError("A unidirectional query does not count its records");
  return FRows.size();
}

TQZWQuery::TBookmark TQZWQuery::GetBookmark() const {
  // Settling first makes a bookmark taken right after First or GotoBookmark report the row asked
  // for, which may cost a rerun.
  if (FUnidirectional) Settle();
  return FRow;
}

void TQZWQuery::GotoBookmark(TBookmark ABookmark) {
  if (FUnidirectional) {
    // Ignored on a closed query, so restoring a bookmark after Close schedules no rerun.
    if (FActive) FPending = ABookmark;
    return;
  }
  // Clamps to the row count, which is the Eof position: with 3 rows, bookmark 9 gives 3.
  FRow = ABookmark < FRows.size() ? ABookmark : FRows.size();
}

std::size_t TQZWQuery::FieldIndex(std::string_view AFieldName) const {
  // A linear, case-insensitive search; with duplicate column names the first one wins.
  for (std::size_t i = 0; i < FNames.size(); ++i)
    if (platform::SameText(FNames[i], AFieldName)) return i;
  throw EQZWDataSetError("Field '" + std::string(AFieldName) + "' not found");
}

const std::optional<std::string>& TQZWQuery::Value(std::size_t AIndex) const {
  if (AIndex >= FNames.size()) throw EQZWDataSetError("Field index out of range");
  // Eof comes after the index check and settles any pending move, so values come from the row
  // asked for.
  if (Eof()) throw EQZWDataSetError("No current record");
  return FUnidirectional ? FCurrent[AIndex] : FRows[FRow][AIndex];
}

bool TQZWQuery::IsNull(std::string_view AFieldName) const { return FieldByName(AFieldName).IsNull(); }
std::string TQZWQuery::AsString(std::string_view AFieldName) const { return FieldByName(AFieldName).AsString(); }
std::int64_t TQZWQuery::AsInteger(std::string_view AFieldName) const { return FieldByName(AFieldName).AsInteger(); }
double TQZWQuery::AsFloat(std::string_view AFieldName) const { return FieldByName(AFieldName).AsFloat(); }
bool TQZWQuery::AsBoolean(std::string_view AFieldName) const { return FieldByName(AFieldName).AsBoolean(); }
platform::TDateTime TQZWQuery::AsDateTime(std::string_view AFieldName) const {
  return FieldByName(AFieldName).AsDateTime();
}
platform::TGUID TQZWQuery::AsGUID(std::string_view AFieldName) const { return FieldByName(AFieldName).AsGUID(); }

// at() raises std::out_of_range when the index no longer fits, as after Close has cleared the
// names.
const std::string& TQZWField::FieldName() const { return FQuery->FNames.at(FIndex); }
TQZWFieldKind TQZWField::Kind() const { return FQuery->FKinds.at(FIndex); }
const std::optional<std::string>& TQZWField::Value() const { return FQuery->Value(FIndex); }

bool TQZWField::IsNull() const { return !Value().has_value(); }

std::string TQZWField::AsString() const { return Value().value_or(""); }

std::int64_t TQZWField::AsInteger() const {
  const auto& v = Value();
  if (!v) return 0;
  std::int64_t i = 0;
  // Integer text is parsed first, so values beyond a double's exact range, such as
  // 9007199254740993, keep every digit.
  if (TryNumber(*v, i)) return i;
  // A number in another form ("2.0", "1e3") counts by its whole part, when it has one that fits.
  double d = 0;
  if (TryNumber(*v, d) && platform::TryTruncToInt64(d, i)) return i;
  throw EQZWDataSetError("'" + *v + "' is not a valid integer value");
}

double TQZWField::AsFloat() const {
  const auto& v = Value();
  if (!v) return 0;
  double d = 0;
  if (TryNumber(*v, d)) return d;
  throw EQZWDataSetError("'" + *v + "' is not a valid floating point value");
}

bool TQZWField::AsBoolean() const {
  const auto& v = Value();
  if (!v) return false;
  // "TRUE" or "False" match regardless of case; other text must parse as a number, so "1" and
  // "0.5" give true, "0" gives false and "yes" raises.
  if (platform::SameText(*v, "true")) return true;
  if (platform::SameText(*v, "false")) return false;
  double d = 0;
  if (TryNumber(*v, d)) return d != 0;
  throw EQZWDataSetError("'" + *v + "' is not a valid boolean value");
}

platform::TDateTime TQZWField::AsDateTime() const {
  const auto& v = Value();
  if (!v) return 0;
  // Dates are stored as ISO 8601 text; anything else (a year alone, a number) is not a date.
  platform::TDateTime dt = 0;
  if (TryIsoToDateTime(*v, dt)) return dt;
  throw EQZWDataSetError("'" + *v + "' is not a valid date and time");
}

platform::TGUID TQZWField::AsGUID() const {
  const auto& v = Value();
  platform::TGUID g;
  if (!v) return g;
  if (platform::TryStringToGUID(*v, g)) return g;
  throw EQZWDataSetError("'" + *v + "' is not a valid GUID value");
}

platform::TDateTime TQZWDataSet::getAsDateTime(std::string_view AFieldName) const {
  return FDataSet->AsDateTime(AFieldName);
}

platform::TGUID TQZWDataSet::getAsGUID(std::string_view AFieldName) const { return FDataSet->AsGUID(AFieldName); }

platform::Variant TQZWDataSet::getAsVariant(std::string_view AFieldName) const {
  return platform::Variant(FDataSet->AsString(AFieldName));
}

IQZWDataSet WrapDataSet(std::unique_ptr<TQZWQuery> AQuery) {
  return std::make_shared<TQZWDataSet>(std::move(AQuery));
}

IQZWDataSet OpenQuery(platform::TSqliteConnection& AConnection, const std::string& ASQL,
                      const std::vector<platform::Variant>& AParams) {
  // The handle owns the query before SetSQL or Open can throw, so a failure frees it along with
  // the handle; q stays valid because the handle keeps the query alive.
  auto owned = std::make_unique<TQZWQuery>();
  TQZWQuery& q = *owned;
  IQZWDataSet result = WrapDataSet(std::move(owned));
  q.SetConnection(&AConnection);
  q.SetSQL(ASQL);
  for (int i = 0; i < q.ParamCount(); ++i)
    q.SetParam(i, static_cast<std::size_t>(i) < AParams.size() ? AParams[static_cast<std::size_t>(i)]
                                                               : platform::Variant::Null());
  q.Open();
  return result;
}

}  // namespace qzw
