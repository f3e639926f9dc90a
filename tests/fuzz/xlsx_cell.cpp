// Values from the database on their way into a workbook cell, in a column of each kind, stored as
// text and, where the engine takes it for one, as a number: a cell is either left out (NULL,
// blank, not finite) or written in the form a spreadsheet reads back as the value, a date only
// from a date's text; anything else is refused with the error that names the row and column.
#include <charconv>
#include <cmath>
#include <string>

#include "FuzzCheck.h"
#include "XlsxExportUnit.h"
#include "platform/Sqlite.h"
#include "qzw/FDAC.h"

namespace {

// The number between <v> and </v>; false when there is none.
bool CellNumber(const std::string& cell, double& value) {
  const std::size_t start = cell.find("<v>");
  const std::size_t end = cell.find("</v>");
  if (start == std::string::npos || end == std::string::npos) return false;
  const char* first = cell.data() + start + 3;
  const char* last = cell.data() + end;
  const auto r = std::from_chars(first, last, value);
  return r.ec == std::errc() && r.ptr == last;
}

platform::TSqliteConnection& Database() {
  static platform::TSqliteConnection* db = [] {
    auto* c = new platform::TSqliteConnection;
    c->Open(":memory:");
    c->ExecScript("create table v (id text, d DATE, dt DATETIME, n REAL, i int, b BOOL, s text)");
    return c;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::Text(data, size));
  platform::TSqliteConnection& db = Database();
  db.ExecScript("delete from v");
  // The text as it is, and in every column, where the column's affinity may make it a number.
  auto insert = db.Prepare("insert into v values ('C1', :t, :t, :t, :t, :t, :t)");
  insert.Bind(":t", platform::Variant(text));
  insert.Execute();

  qzw::TQZWQuery q;
  q.SetConnection(&db);
  q.SetSQL("select * from v");
  q.Open();
  for (int i = 1; i < q.FieldCount(); ++i) {
    const qzw::TQZWField field = q.Fields(i);
    std::string cell;
    try {
      productions::WriteCell(cell, "A2", field);
    } catch (const qzw::EQZWDataSetError&) {
      fuzz::Check(field.Kind() != qzw::TQZWFieldKind::Text, "a text is always written");
      continue;
    }
    if (cell.empty()) continue;  // left out
    double value = 0;
    switch (field.Kind()) {
      case qzw::TQZWFieldKind::Integer:
      case qzw::TQZWFieldKind::Float:
        fuzz::Check(CellNumber(cell, value) && std::isfinite(value), "a number cell reads back as a finite number");
        fuzz::Check(value == field.AsFloat() || std::fabs(value - field.AsFloat()) <= std::fabs(field.AsFloat()) * 1e-14,
                    "a number cell reads back as the value");
        break;
      case qzw::TQZWFieldKind::Date:
      case qzw::TQZWFieldKind::DateTime:
        fuzz::Check(CellNumber(cell, value) && std::isfinite(value), "a date cell reads back as a finite serial number");
        fuzz::Check(field.AsString().size() >= 10 && field.AsString()[4] == '-', "a date is written only from a date's text");
        break;
      case qzw::TQZWFieldKind::Boolean:
        fuzz::Check(cell.find("t=\"b\"><v>") != std::string::npos, "a boolean cell is one");
        break;
      case qzw::TQZWFieldKind::Text:
        fuzz::Check(cell.find("t=\"inlineStr\"") != std::string::npos, "a text cell is one");
        break;
    }
  }
  return 0;
}
