// Writes the rows of an open query as a workbook file in the Office Open XML spreadsheet format:
// one ZIP package of six deflated parts with one worksheet. Every field becomes a column headed
// by its name, every record a row; cells carry their type (number, date, date-time, boolean or
// inline text), the header row is bold and frozen, columns are as wide as their contents (8 to
// 60), and an auto-filter covers the data.
//
// The rows are deflated into an unnamed temporary file beside the workbook while the column
// widths are counted, and the worksheet part is assembled from its head, those rows and its
// tail, so memory stays flat however many rows there are (with a unidirectional query). The
// workbook is written under a temporary name and renamed over the file only when complete.
//
// Text that XML 1.0 cannot carry is mended on the way: control characters other than tab, line
// feed and carriage return are dropped, and malformed UTF-8, U+FFFE and U+FFFF become U+FFFD; a
// carriage return is written as a character reference, so it reads back as written.
//
// Cells: a date or date-time is taken only from ISO 8601 text; NULL, blank text, and a number that
// is not finite (NaN, infinity) leave the cell empty, in any column, and so does the zero date
// (1899-12-30 00:00:00) in a date column, which stands for a date that was missing. A value that its column's
// kind cannot take (a year alone in a date column, a word in a number column) stops the export
// with an EQZWDataSetError naming the row by its "id" (else its row number) and the column.
//
// Thread-safety: plain routines without state; a query is walked by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "qzw/FDAC.h"

namespace productions {

class TZipArchive;

// Receives a part's text piece by piece.
using TTextOut = std::function<void(std::string_view)>;

struct TSheetText {
  std::string Xml;
  int RowCount = 0;
};

// An export told to stop ends with this; the workbook is not put in place.
class EExportStopped : public platform::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EExportStopped"; }
  [[noreturn]] void Raise() const override { throw *this; }
};

// How a running export is stopped from another thread. Stopped is asked after each row and once
// more when the workbook is complete, just before it is put in place; when it holds, the export
// raises EExportStopped. BeforePlacing runs once just before that last question (tests hold an
// export there, after its rows were read and written).
struct TExportStop {
  std::function<bool()> Stopped;
  std::function<void()> BeforePlacing;
};

// Writes the workbook for all records of ADataSet to AFileName with one sheet named from
// ASheetName; the number of data rows written. The data set is back at its record afterwards.
// A missing or closed data set raises "Datamängden är inte öppen."; errors of the data set, the
// folder or the file, and a stop (AStop), are raised as they come, and leave an existing file as
// it was and no temporary file behind.
int ExportDataSetToXlsx(qzw::TQZWQuery* ADataSet, const std::string& AFileName, const std::string& ASheetName,
                        const TExportStop& AStop = {});

// The steps of the above.
std::string XmlEscape(std::string_view AText);
// Column letters from the column number (1 is "A", 27 is "AA").
std::string ColumnName(int AColumn);
bool IsNumericField(const qzw::TQZWField& AField);
// Appends the cell for the field's value to ABuilder (nothing for NULL); the counted width.
int WriteCell(std::string& ABuilder, const std::string& AReference, const qzw::TQZWField& AField);
// The header row and one row per record from the first, sent to AOut; AWidths gets each
// column's widest text. The number of records. AStopped, when given, is asked after each record;
// when it holds, EExportStopped is raised.
int BuildSheetData(qzw::TQZWQuery& ADataSet, std::vector<int>& AWidths, const TTextOut& AOut,
                   const std::function<bool()>& AStopped = {});
TSheetText BuildSheetData(qzw::TQZWQuery& ADataSet, std::vector<int>& AWidths);
// The worksheet part around the rows: everything before the rows and everything after them.
std::string WorksheetHead(const std::vector<int>& AWidths, int ARowCount);
std::string WorksheetTail(int AFieldCount, int ARowCount);
TSheetText BuildWorksheetXml(qzw::TQZWQuery& ADataSet);
std::string SanitizeSheetName(std::string_view AName);

// The fixed parts, and the workbook part for an escaped sheet name.
std::string ContentTypesXml();
std::string PackageRelsXml();
std::string WorkbookXml(std::string_view AEscapedSheetName);
std::string WorkbookRelsXml();
std::string StylesXml();

void AddUtf8Entry(TZipArchive& AArchive, const std::string& AEntryName, std::string_view AText);

}  // namespace productions
