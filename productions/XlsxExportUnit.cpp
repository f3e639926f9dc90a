/*
 * Turns an open query into an xlsx package by walking its records once. BuildSheetData writes the
 * header row and one row element per record into a text sink, and tracks each column's widest cell
 * as it goes. WorksheetHead needs those widths and the final row count, so it is built only after
 * the rows; WorksheetTail closes the part and adds the auto-filter. ExportDataSetToXlsx spools the
 * rows into one deflate piece, compresses head and tail as separate pieces around it, and adds
 * them with the fixed parts to a TZipArchive before Close. The cell style indices 1, 2 and 3 used
 * here are positions in the cellXfs list of StylesXml.
 */
#include "XlsxExportUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "ZipArchive.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/TextCase.h"

namespace productions {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Row text is handed to the sink once the buffer reaches 65536 bytes; BuildSheetData reserves
// twice that, so the row that crosses the mark usually fits without regrowing.
constexpr std::size_t kFlushSize = 1 << 16;

// The general float format with up to 15 significant digits, whatever the locale. A number so near
// the largest double that its 15 digits round past it (and would read back as infinity) is written
// with the digits that read back as the number itself.
void AppendFloat(std::string& out, double value) {
  char buffer[32];
  // Precision 15 in general form: 0.1 gives "0.1", 1e20 gives "1e+20". A 15-digit mantissa with
  // sign, point and exponent fits in 32 bytes.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  double back = 0;
  // Only an out-of-range read-back triggers the shortest round-trip form; any other 15-digit text
  // is kept as written.
  if (std::from_chars(buffer, r.ptr, back).ec == std::errc::result_out_of_range)
    r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void AppendInt(std::string& out, long long value) {
  // 24 bytes hold any long long, whose longest text is 20 characters with the sign.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

// The header row plus the data rows: 3 fields and 10 rows give "A1:C11". With no fields the column
// is still A, so 0 rows give "A1:A1".
std::string Range(int AFieldCount, int ARowCount) {
  std::string r = "A1:" + ColumnName(std::max(AFieldCount, 1));
  AppendInt(r, ARowCount + 1);
  return r;
}

// Two characters of padding within 8 to 60: a widest text of 3 gives 8, 20 gives 22, and 100 gives
// 60.
int ColumnWidth(int widest) { return std::clamp(widest + 2, 8, 60); }

// The width a text counts: its length in UTF-16 units, a malformed byte counting one.
int TextWidth(std::string_view text) { return static_cast<int>(platform::Utf16Length(text)); }

// A value that a date cell leaves empty, as it does NULL: blank text, or a number that is not
// finite (NaN, infinity), which no spreadsheet shows as a date.
bool NoDate(const std::string& text) {
  if (platform::IsBlank(text)) return true;
  double number = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), number);
  // True only when the whole text parses as a number that is not finite ("nan", "inf"). Partly
  // numeric text such as "12x" is not caught here and is left to AsDateTime.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !std::isfinite(number);
}

// What a value of the field's kind should have been, for the error on a value it cannot take.
const char* KindWord(qzw::TQZWFieldKind AKind) {
  switch (AKind) {
    case qzw::TQZWFieldKind::Date: return "ett datum";
    case qzw::TQZWFieldKind::DateTime: return "en tidpunkt";
    case qzw::TQZWFieldKind::Boolean: return "ett sanningsvärde";
    case qzw::TQZWFieldKind::Integer:
    case qzw::TQZWFieldKind::Float: return "ett tal";
    case qzw::TQZWFieldKind::Text: break;
  }
  // The Text kind breaks out of the switch and shares this word with any kind not listed.
  return "en text";
}

// The field whose value names a row in errors: "id" where the data set has one.
int IdField(const qzw::TQZWQuery& ADataSet) {
  // The first field that SameText matches to "id" wins; -1 when none does, and the error then
  // names the sheet row.
  for (int i = 0; i < ADataSet.FieldCount(); ++i)
    if (platform::SameText(ADataSet.FieldName(i), "id")) return i;
  return -1;
}

// The error for a value that its column's kind cannot take, naming the row (by its id, else its
// row number in the sheet) and the column.
[[noreturn]] void RaiseBadValue(const qzw::TQZWQuery& ADataSet, int AIdField, int ASheetRow, int AField) {
  // Reads the current record's values, so it must be called while the data set still stands on the
  // failing record. The sheet row counts the header, so the first record is row 2.
  const qzw::TQZWField field = ADataSet.Fields(AField);
  const std::string row = AIdField >= 0
                              ? platform::Format("Raden med id \"%s\"", {ADataSet.Fields(AIdField).AsString()})
                              : platform::Format("Rad %d", {ASheetRow});
  throw qzw::EQZWDataSetError(platform::Format("%s: kolumnen %s håller \"%s\", som inte är %s.",
                                               {row, field.FieldName(), field.AsString(), KindWord(field.Kind())}));
}

}  // namespace

// ASCII is handled byte by byte. A multibyte sequence is decoded only to check it and is then
// copied unchanged, so valid text is never re-encoded. The reserve allows an eighth extra for
// entities.
std::string XmlEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + AText.size() / 8);
  for (std::size_t i = 0; i < AText.size();) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': case '\n': out += static_cast<char>(c); break;
        // A reader turns a raw carriage return into a line feed; a reference stays what it is.
        case '\r': out += "&#13;"; break;
        default:
          if (c >= 32) out += static_cast<char>(c);  // other control characters are dropped
      }
      continue;
    }
    const std::size_t start = i;
    // Advances i past the bytes it read; the bytes from start to i are then either copied as they
    // are or replaced as a whole.
    const char32_t cp = platform::NextUtf8CodePoint(AText, i);
    // XML 1.0 has no place for malformed text, U+FFFE or U+FFFF: the replacement character.
    if (cp == platform::kInvalidUtf8 || cp == 0xFFFE || cp == 0xFFFF)
      out += "\xEF\xBF\xBD";
    else
      out.append(AText.substr(start, i - start));
  }
  return out;
}

std::string ColumnName(int AColumn) {
  std::string name;
  // Bijective base 26, built from the last letter. For 28, (28-1)%26 = 1 gives 'B', then n = 27/26
  // = 1 gives 'A', so the result is "AB". Zero or a negative number gives an empty name.
  for (int n = AColumn; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

bool IsNumericField(const qzw::TQZWField& AField) {
  return AField.Kind() == qzw::TQZWFieldKind::Integer || AField.Kind() == qzw::TQZWFieldKind::Float;
}

// The return value is the width the column counts for this cell. It is 0 for an empty cell and 5
// for a boolean. A date counts 10 and a date-time 19, the lengths of their display formats. A
// number counts its written digits, and text its UTF-16 length before escaping.
int WriteCell(std::string& ABuilder, const std::string& AReference, const qzw::TQZWField& AField) {
  if (AField.IsNull()) return 0;
  // An infinite number has no cell form a spreadsheet reads: it leaves a gap like NULL.
  if (IsNumericField(AField) && !std::isfinite(AField.AsFloat())) return 0;
  // NoDate looks at the text before AsDateTime is asked, so blank or non-finite values never reach
  // the conversion. An EQZWDataSetError from any accessor here leaves WriteCell, and
  // BuildSheetData turns it into the row-and-column error.
  if ((AField.Kind() == qzw::TQZWFieldKind::Date || AField.Kind() == qzw::TQZWFieldKind::DateTime) &&
      (NoDate(AField.AsString()) || AField.AsDateTime() == 0))
    return 0;  // the zero date (1899-12-30 00:00) is what a missing date was recorded as
  ABuilder += "<c r=\"";
  ABuilder += AReference;
  switch (AField.Kind()) {
    case qzw::TQZWFieldKind::Boolean:
      ABuilder += AField.AsBoolean() ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>";
      return 5;
    case qzw::TQZWFieldKind::Date:
    case qzw::TQZWFieldKind::DateTime: {
      const bool date = AField.Kind() == qzw::TQZWFieldKind::Date;
      // Style 2 is the yyyy-mm-dd format and style 3 the date-time format. The value is the serial
      // day number that AsDateTime returns.
      ABuilder += date ? "\" s=\"2\"><v>" : "\" s=\"3\"><v>";
      AppendFloat(ABuilder, AField.AsDateTime());
      ABuilder += "</v></c>";
      return date ? 10 : 19;
    }
    case qzw::TQZWFieldKind::Integer:
    case qzw::TQZWFieldKind::Float: {
      ABuilder += "\"><v>";
      const std::size_t start = ABuilder.size();
      AppendFloat(ABuilder, AField.AsFloat());
      const int width = static_cast<int>(ABuilder.size() - start);
      ABuilder += "</v></c>";
      return width;
    }
    case qzw::TQZWFieldKind::Text:
      break;
  }
  const std::string text = AField.AsString();
  // xml:space="preserve" keeps leading and trailing spaces of the value.
  ABuilder += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  ABuilder += XmlEscape(text);
  ABuilder += "</t></is></c>";
  return TextWidth(text);
}

// Starts from First, so the data set's position changes; ExportDataSetToXlsx restores it
// afterwards. Row 1 is the bold header (style 1), and record k, counting from 0, becomes row k+2.
int BuildSheetData(qzw::TQZWQuery& ADataSet, std::vector<int>& AWidths, const TTextOut& AOut,
                   const std::function<bool()>& AStopped) {
  const int fields = ADataSet.FieldCount();
  AWidths.assign(static_cast<std::size_t>(fields), 0);
  std::vector<std::string> letters;
  for (int i = 0; i < fields; ++i) letters.push_back(ColumnName(i + 1));

  std::string rows;
  rows.reserve(kFlushSize * 2);
  if (fields == 0) {
    // With no fields, row 1 still exists as an empty self-closed row.
    rows += "<row r=\"1\" s=\"1\" customFormat=\"1\"/>";
  } else {
    rows += "<row r=\"1\" s=\"1\" customFormat=\"1\">";
    for (int i = 0; i < fields; ++i) {
      const std::string& name = ADataSet.Fields(i).DisplayName();
      rows += "<c r=\"" + letters[static_cast<std::size_t>(i)] + "1\" s=\"1\" t=\"inlineStr\"><is><t>";
      rows += XmlEscape(name);
      rows += "</t></is></c>";
      // The header's width is the starting point, so a column is never narrower than its name.
      AWidths[static_cast<std::size_t>(i)] = TextWidth(name);
    }
    rows += "</row>";
  }

  const int idField = IdField(ADataSet);
  int count = 0;
  std::string reference;
  for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
    const int row = count + 2;
    std::string number;
    AppendInt(number, row);
    // open marks where this row's tag begins and empty where its cells would start. If no cell is
    // appended, the row is rewound to open and written again as self-closing.
    const std::size_t open = rows.size();
    rows += "<row r=\"" + number + "\">";
    const std::size_t empty = rows.size();
    for (int i = 0; i < fields; ++i) {
      reference = letters[static_cast<std::size_t>(i)];
      reference += number;
      int& width = AWidths[static_cast<std::size_t>(i)];
      try {
        // Only EQZWDataSetError is re-raised with row and column; other exceptions pass through
        // unchanged.
        width = std::max(width, WriteCell(rows, reference, ADataSet.Fields(i)));
      } catch (const qzw::EQZWDataSetError&) {
        RaiseBadValue(ADataSet, idField, row, i);
      }
    }
    if (rows.size() == empty) {
      rows.resize(open);  // a row without cells closes itself
      rows += "<row r=\"" + number + "\"/>";
    } else {
      rows += "</row>";
    }
    ++count;
    // Stop is checked after each complete row. Text still in the buffer is dropped with the
    // exception and never reaches the sink.
    if (AStopped && AStopped()) throw EExportStopped("Exporten avbröts.");
    // Flushing only after a whole row means each piece sent to AOut ends on a row boundary.
    if (rows.size() >= kFlushSize) {
      AOut(rows);
      rows.clear();
    }
  }
  // The last piece may be empty when the previous flush emptied the buffer.
  AOut(rows);
  return count;
}

TSheetText BuildSheetData(qzw::TQZWQuery& ADataSet, std::vector<int>& AWidths) {
  TSheetText result;
  // The in-memory variant collects every piece in result.Xml and has no stop callback.
  result.RowCount = BuildSheetData(ADataSet, AWidths, [&](std::string_view text) { result.Xml.append(text); });
  return result;
}

// The head holds the dimension, a frozen pane below the header row, and one col element per field
// with its clamped width. It is final only once the rows have been built.
std::string WorksheetHead(const std::vector<int>& AWidths, int ARowCount) {
  const int fields = static_cast<int>(AWidths.size());
  std::string x(kDeclaration);
  x += "<worksheet xmlns=\"";
  x += kMainNamespace;
  x += "\"><dimension ref=\"" + Range(fields, ARowCount) + "\"/>";
  x += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
       "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  x += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  if (fields > 0) {
    x += "<cols>";
    for (int i = 1; i <= fields; ++i) {
      x += "<col min=\"";
      AppendInt(x, i);
      x += "\" max=\"";
      AppendInt(x, i);
      x += "\" width=\"";
      AppendInt(x, ColumnWidth(AWidths[static_cast<std::size_t>(i - 1)]));
      x += "\" customWidth=\"1\"/>";
    }
    x += "</cols>";
  }
  x += "<sheetData>";
  return x;
}

std::string WorksheetTail(int AFieldCount, int ARowCount) {
  std::string x = "</sheetData>";
  // The auto-filter is written only when there is at least one data row, and it spans the same
  // range as the dimension.
  if (ARowCount > 0) x += "<autoFilter ref=\"" + Range(AFieldCount, ARowCount) + "\"/>";
  x += "</worksheet>";
  return x;
}

// Builds the whole part in memory and leaves the data set past its last record, because it does
// not restore the position.
TSheetText BuildWorksheetXml(qzw::TQZWQuery& ADataSet) {
  std::vector<int> widths;
  TSheetText rows = BuildSheetData(ADataSet, widths);
  TSheetText sheet;
  sheet.RowCount = rows.RowCount;
  sheet.Xml = WorksheetHead(widths, rows.RowCount) + rows.Xml +
              WorksheetTail(static_cast<int>(widths.size()), rows.RowCount);
  return sheet;
}

// The replacement comes before trimming, so control characters at either end are trimmed too: "
// Q1/Q2 " becomes "Q1 Q2". A name that is all blanks takes the fixed default.
std::string SanitizeSheetName(std::string_view AName) {
  std::string name(AName);
  // Control characters have no place in a sheet name either (escaping would drop them and could
  // leave the name empty): they become blanks like the forbidden seven.
  for (char& c : name)
    if (c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20)
      c = ' ';
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "Blad1";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // At most 31 UTF-16 units, never splitting a character.
  std::size_t units = 0, i = 0;
  while (i < name.size()) {
    std::size_t next = i;
    const char32_t cp = platform::NextUtf8CodePoint(name, next);
    // A code point at or above U+10000 needs a surrogate pair, so it counts 2 units; a malformed
    // byte counts 1.
    const std::size_t width = (cp != platform::kInvalidUtf8 && cp >= 0x10000) ? 2 : 1;
    if (units + width > 31) break;
    units += width;
    i = next;
  }
  name.resize(i);
  return name;
}

// The overrides name the three parts by path, so the entry names in ExportDataSetToXlsx must match
// them exactly.
std::string ContentTypesXml() {
  std::string x(kDeclaration);
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "</Types>";
  return x;
}

std::string PackageRelsXml() {
  std::string x(kDeclaration);
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>";
  return x;
}

// The sheet's rId1 is resolved through WorkbookRelsXml to worksheets/sheet1.xml. The caller
// escapes the name because it is inserted here as it comes.
std::string WorkbookXml(std::string_view AEscapedSheetName) {
  std::string x(kDeclaration);
  x += "<workbook xmlns=\"";
  x += kMainNamespace;
  x += "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"";
  x += AEscapedSheetName;
  x += "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  return x;
}

// rId1 is the single worksheet and rId2 the styles part; the workbook refers to rId1.
std::string WorkbookRelsXml() {
  std::string x(kDeclaration);
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/></Relationships>";
  return x;
}

// 164 and 165 are the first custom number-format ids. The backslashes make the hyphens and the
// space literal. The cellXfs order is fixed: 0 default, 1 bold font, 2 date, 3 date-time, which
// are the s values the cells use.
std::string StylesXml() {
  std::string x(kDeclaration);
  x += "<styleSheet xmlns=\"";
  x += kMainNamespace;
  x += "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/></numFmts>"
       "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
       "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
       "<cellXfs count=\"4\">"
       "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
       "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
       "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
       "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
       "</cellXfs>"
       "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
       "</styleSheet>";
  return x;
}

// One in-memory piece finished as last forms a whole entry. The piece lives only for this call,
// and AddEntry copies its bytes into the archive before returning.
void AddUtf8Entry(TZipArchive& AArchive, const std::string& AEntryName, std::string_view AText) {
  TDeflatedPiece piece;
  piece.Write(AText);
  piece.Finish(true);
  AArchive.AddEntry(AEntryName, {&piece});
}

int ExportDataSetToXlsx(qzw::TQZWQuery* ADataSet, const std::string& AFileName, const std::string& ASheetName,
                        const TExportStop& AStop) {
  if (ADataSet == nullptr || !ADataSet->Active()) throw platform::Exception("Datamängden är inte öppen.");

  // The folder first: the rows are spooled beside the workbook, on the same volume.
  const std::string folder = platform::ExtractFileDir(AFileName);
  std::filesystem::create_directories(folder);

  // The rows piece is spooled in the target folder, while the short head and tail stay in memory.
  TDeflatedPiece rows(folder);
  std::vector<int> widths;
  int rowCount = 0;
  {
    // Its destructor returns the data set to the bookmark when the block ends, also when
    // BuildSheetData throws for a bad value or a stop.
    struct TRestore {
      qzw::TQZWQuery& Q;
      qzw::TQZWQuery::TBookmark Mark;
      ~TRestore() { Q.GotoBookmark(Mark); }
    } restore{*ADataSet, ADataSet->GetBookmark()};
    rowCount = BuildSheetData(*ADataSet, widths, [&](std::string_view text) { rows.Write(text); }, AStop.Stopped);
  }
  // The worksheet part is one deflate stream over head, rows and tail.
  TDeflatedPiece head, tail;
  // Each piece has its own compressor, so no piece refers back into another's bytes. Only the tail
  // ends with a final block, so head, rows and tail laid end to end read as one deflate stream.
  head.Write(WorksheetHead(widths, rowCount));
  head.Finish(false);
  rows.Finish(false);
  tail.Write(WorksheetTail(static_cast<int>(widths.size()), rowCount));
  tail.Finish(true);

  // Escaping comes after sanitizing, so the 31-unit limit counts characters, not entities.
  const std::string sheetName = XmlEscape(SanitizeSheetName(ASheetName));

  // The archive is opened only after every row has been read, so a bad value or an early stop
  // never creates its file.
  TZipArchive archive(AFileName);
  AddUtf8Entry(archive, "[Content_Types].xml", ContentTypesXml());
  AddUtf8Entry(archive, "_rels/.rels", PackageRelsXml());
  AddUtf8Entry(archive, "xl/workbook.xml", WorkbookXml(sheetName));
  AddUtf8Entry(archive, "xl/_rels/workbook.xml.rels", WorkbookRelsXml());
  AddUtf8Entry(archive, "xl/styles.xml", StylesXml());
  archive.AddEntry("xl/worksheets/sheet1.xml", {&head, &rows, &tail});
  // The last moment a stop keeps the workbook out: the archive, unclosed, removes its temporary file.
  if (AStop.BeforePlacing) AStop.BeforePlacing();
  if (AStop.Stopped && AStop.Stopped()) throw EExportStopped("Exporten avbröts.");
  archive.Close();
  return rowCount;
}

}  // namespace productions
