// Query results that free themselves. TQZWQuery runs one fixed SQL text with named parameters
// (":name") over an open connection and holds the whole result, with a cursor over its rows and
// bookmarks to come back to a row. Fields are found by name regardless of case, or by position;
// their kind follows the column's declared type (DATE, DATETIME/TIMESTAMP, BOOLEAN, INT...,
// REAL/FLOAT/DOUBLE, the rest text). Values are held as text: a REAL value as a text that reads back
// as the same number. A unidirectional query holds only its current row: rows are
// fetched as the cursor moves, so a result of any size takes the memory of one row. IQZWDataSet is the shared handle that code running one query keeps: the query is
// freed with the last handle.
//
//   IQZWDataSet ds = OpenQuery(conn, "select * from books where id = :id", {id});
//   ForEach(ds, [&](const IQZWDataSet& d) { title = d->getAsVariant("title").AsString(); });
//
// Values go in through bound parameters only, never into the SQL text.
//
// Thread-safety: none of its own; a query is used by one thread at a time, like its connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "platform/Sqlite.h"
#include "platform/Variant.h"

namespace qzw {

enum class TQZWFieldKind { Text, Integer, Float, Boolean, Date, DateTime };

// The data-access layer's error for a field name the result does not have, or a value that the
// field's kind cannot take.
class EQZWDataSetError : public platform::Exception {
public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "EQZWDataSetError"; }
  [[noreturn]] void Raise() const override { throw *this; }
};

class TQZWQuery;

// One field of a query's current row (a light view: valid while its query is open). The getters
// raise EQZWDataSetError when there is no current row or the value does not fit the getter.
class TQZWField {
public:
  TQZWField(const TQZWQuery& AQuery, std::size_t AIndex) : FQuery(&AQuery), FIndex(AIndex) {}
  // The result column's name, which is also the name shown for the field.
  const std::string& FieldName() const;
  const std::string& DisplayName() const { return FieldName(); }
  TQZWFieldKind Kind() const;
  bool IsNull() const;
  std::string AsString() const;             // NULL gives ""
  std::int64_t AsInteger() const;           // NULL gives 0
  double AsFloat() const;                   // NULL gives 0
  bool AsBoolean() const;                   // NULL gives false
  // Only ISO 8601 text ("yyyy-mm-dd", optionally with the time) is a date; NULL gives 0.
  platform::TDateTime AsDateTime() const;
  platform::TGUID AsGUID() const;           // NULL gives the null GUID

private:
  const std::optional<std::string>& Value() const;
  const TQZWQuery* FQuery;
  std::size_t FIndex;
};

class TQZWQuery {
public:
  // Bookmark: a row to come back to.
  using TBookmark = std::size_t;

  TQZWQuery() = default;
  TQZWQuery(const TQZWQuery&) = delete;
  TQZWQuery& operator=(const TQZWQuery&) = delete;

  void SetConnection(platform::TSqliteConnection* AConnection) { FConnection = AConnection; }
  // Prepares the text; the parameters are its named parameters in order of first appearance.
  void SetSQL(const std::string& ASQL);
  int ParamCount() const { return static_cast<int>(FParams.size()); }
  // Sets the value of the parameter at AIndex (from 0).
  void SetParam(int AIndex, const platform::Variant& AValue);

  // Set before Open: fetch rows one at a time as the cursor moves instead of reading the whole
  // result. Going back (First, a bookmark behind the cursor) runs the statement again when the
  // cursor is next used, so a query that is closed after its walk never runs twice.
  void SetUnidirectional(bool AValue) { FUnidirectional = AValue; }
  bool Unidirectional() const { return FUnidirectional; }

  // Binds the parameters, runs the statement, reads the result (the first row only when
  // unidirectional) and puts the cursor on the first row.
  void Open();
  void Close() noexcept;
  bool Active() const { return FActive; }

  bool Eof() const;
  void First();
  void Next();
  // The number of rows of a buffered query (raises for a unidirectional one, which cannot know).
  std::size_t RecordCount() const;
  TBookmark GetBookmark() const;
  // A bookmark past the last row puts the cursor at the end.
  void GotoBookmark(TBookmark ABookmark);

  int FieldCount() const { return static_cast<int>(FNames.size()); }
  const std::string& FieldName(int AIndex) const { return FNames.at(static_cast<std::size_t>(AIndex)); }
  TQZWFieldKind FieldKind(std::string_view AFieldName) const { return FKinds[FieldIndex(AFieldName)]; }
  TQZWField Fields(int AIndex) const { return TQZWField(*this, static_cast<std::size_t>(AIndex)); }
  TQZWField FieldByName(std::string_view AFieldName) const { return TQZWField(*this, FieldIndex(AFieldName)); }

  // The named field of the current row; raise EQZWDataSetError for a name the result lacks or
  // when there is no current row.
  bool IsNull(std::string_view AFieldName) const;
  std::string AsString(std::string_view AFieldName) const;  // NULL gives ""
  std::int64_t AsInteger(std::string_view AFieldName) const;  // NULL gives 0
  double AsFloat(std::string_view AFieldName) const;          // NULL gives 0
  bool AsBoolean(std::string_view AFieldName) const;          // NULL gives false
  platform::TDateTime AsDateTime(std::string_view AFieldName) const;  // NULL gives 0
  platform::TGUID AsGUID(std::string_view AFieldName) const;          // NULL gives the null GUID

private:
  friend class TQZWField;
  using TRow = std::vector<std::optional<std::string>>;
  std::size_t FieldIndex(std::string_view AFieldName) const;
  const std::optional<std::string>& Value(std::size_t AIndex) const;
  // Resets the statement and binds the parameters' values.
  void Rebind() const;
  // Unidirectional: binds and runs the statement from its start, then fetches the first row.
  void Restart() const;
  void Fetch() const;
  // Unidirectional: moves to a position asked for by First or GotoBookmark.
  void Settle() const;

  platform::TSqliteConnection* FConnection = nullptr;
  mutable platform::TSqliteStatement FStatement;
  bool FPrepared = false;
  bool FUnidirectional = false;
  std::vector<platform::Variant> FParams;
  bool FActive = false;
  std::vector<std::string> FNames;
  std::vector<TQZWFieldKind> FKinds;
  std::vector<TRow> FRows;
  // Unidirectional: the current row, whether the statement has run out, and a position asked for.
  mutable TRow FCurrent;
  mutable bool FAtEnd = true;
  mutable std::optional<std::size_t> FPending;
  mutable std::size_t FRow = 0;
};

class IQZWDataSetIntf {
public:
  virtual ~IQZWDataSetIntf() = default;
  virtual platform::TDateTime getAsDateTime(std::string_view AFieldName) const = 0;
  virtual platform::TGUID getAsGUID(std::string_view AFieldName) const = 0;
  // The field's text form as a string value, whatever the field's kind ("" for NULL).
  virtual platform::Variant getAsVariant(std::string_view AFieldName) const = 0;
  virtual TQZWQuery& DataSet() const = 0;
  // True for a result without rows and once the cursor has moved past the last row.
  virtual bool Empty() const = 0;
  virtual bool IsNull(std::string_view AFieldName) const = 0;
};

using IQZWDataSet = std::shared_ptr<IQZWDataSetIntf>;

class TQZWDataSet final : public IQZWDataSetIntf {
public:
  explicit TQZWDataSet(std::unique_ptr<TQZWQuery> AQuery) : FDataSet(std::move(AQuery)) {}
  platform::TDateTime getAsDateTime(std::string_view AFieldName) const override;
  platform::TGUID getAsGUID(std::string_view AFieldName) const override;
  platform::Variant getAsVariant(std::string_view AFieldName) const override;
  TQZWQuery& DataSet() const override { return *FDataSet; }
  bool Empty() const override { return FDataSet->Eof(); }
  bool IsNull(std::string_view AFieldName) const override { return FDataSet->IsNull(AFieldName); }

private:
  std::unique_ptr<TQZWQuery> FDataSet;
};

IQZWDataSet WrapDataSet(std::unique_ptr<TQZWQuery> AQuery);
// Runs ASQL on AConnection with AParams bound to its named parameters in order of first
// appearance (further values are ignored; a missing one binds NULL). Raises what the engine raises.
IQZWDataSet OpenQuery(platform::TSqliteConnection& AConnection, const std::string& ASQL,
                      const std::vector<platform::Variant>& AParams);

}  // namespace qzw
