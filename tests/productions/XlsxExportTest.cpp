// The workbook writer: the worksheet part byte for byte, its edge cases, the text mending, the
// package as written to disk, and the file left alone when an export fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XlsxExportUnit.h"
#include "ZipEntries.h"
#include "platform/Sqlite.h"
#include "qzw/FDAC.h"
#include "support/TempDir.h"

using namespace productions;

namespace {

constexpr const char* kHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
constexpr const char* kViews = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="1" )"
                               R"(topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
                               R"(<sheetFormatPr defaultRowHeight="15"/>)";

class XlsxExport : public ::testing::Test {
protected:
  void SetUp() override {
    Conn.Open(":memory:");
    Conn.ExecScript(
        "create table t (n int, f REAL, b BOOL, d DATE, dt DATETIME, s varchar(20));"
        "insert into t values (3, 2.5, 1, '2024-03-05', '2024-03-05 14:07:09', 'a<b & \"c\"');"
        "insert into t values (NULL, 1e20, 0, NULL, NULL, 'x' || char(1) || 'y');");
  }
  // A query over the connection, buffered or fetching as it goes.
  std::unique_ptr<qzw::TQZWQuery> Query(const std::string& sql, bool unidirectional = false) {
    auto q = std::make_unique<qzw::TQZWQuery>();
    q->SetConnection(&Conn);
    q->SetUnidirectional(unidirectional);
    q->SetSQL(sql);
    q->Open();
    return q;
  }

  platform::TSqliteConnection Conn;
  testsupport::TTempDir Dir;
};

TEST_F(XlsxExport, WorksheetCarriesEachKindOfCellWithWidthsAndFilter) {
  for (bool unidirectional : {false, true}) {
    auto q = Query("select * from t order by rowid", unidirectional);
    const TSheetText sheet = BuildWorksheetXml(*q);
    EXPECT_EQ(sheet.RowCount, 2);
    EXPECT_EQ(sheet.Xml,
              std::string(kHead) + R"(<dimension ref="A1:F3"/>)" + kViews +
                  R"(<cols><col min="1" max="1" width="8" customWidth="1"/><col min="2" max="2" width="8" customWidth="1"/>)"
                  R"(<col min="3" max="3" width="8" customWidth="1"/><col min="4" max="4" width="12" customWidth="1"/>)"
                  R"(<col min="5" max="5" width="21" customWidth="1"/><col min="6" max="6" width="11" customWidth="1"/></cols>)"
                  R"(<sheetData><row r="1" s="1" customFormat="1">)"
                  R"(<c r="A1" s="1" t="inlineStr"><is><t>n</t></is></c><c r="B1" s="1" t="inlineStr"><is><t>f</t></is></c>)"
                  R"(<c r="C1" s="1" t="inlineStr"><is><t>b</t></is></c><c r="D1" s="1" t="inlineStr"><is><t>d</t></is></c>)"
                  R"(<c r="E1" s="1" t="inlineStr"><is><t>dt</t></is></c><c r="F1" s="1" t="inlineStr"><is><t>s</t></is></c></row>)"
                  R"(<row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>2.5</v></c><c r="C2" t="b"><v>1</v></c>)"
                  R"(<c r="D2" s="2"><v>45356</v></c><c r="E2" s="3"><v>45356.5882986111</v></c>)"
                  R"(<c r="F2" t="inlineStr"><is><t xml:space="preserve">a&lt;b &amp; &quot;c&quot;</t></is></c></row>)"
                  R"(<row r="3"><c r="B3"><v>1e+20</v></c><c r="C3" t="b"><v>0</v></c>)"
                  R"(<c r="F3" t="inlineStr"><is><t xml:space="preserve">xy</t></is></c></row>)"
                  R"(</sheetData><autoFilter ref="A1:F3"/></worksheet>)")
        << (unidirectional ? "unidirectional" : "buffered");
  }
}

TEST_F(XlsxExport, EdgesOfTheSheet) {
  // Fields without records: the header only, columns present, no filter.
  auto none = Query("select n, s from t where 0");
  TSheetText sheet = BuildWorksheetXml(*none);
  EXPECT_EQ(sheet.RowCount, 0);
  EXPECT_NE(sheet.Xml.find(R"(<dimension ref="A1:B1"/>)"), std::string::npos);
  EXPECT_NE(sheet.Xml.find("<cols>"), std::string::npos);
  EXPECT_EQ(sheet.Xml.find("autoFilter"), std::string::npos);

  // No fields at all: the range ends in column A, no columns, a header row without cells.
  auto noFields = Query("pragma cache_size = 2000");
  sheet = BuildWorksheetXml(*noFields);
  EXPECT_NE(sheet.Xml.find(R"(<dimension ref="A1:A1"/>)"), std::string::npos);
  EXPECT_EQ(sheet.Xml.find("<cols>"), std::string::npos);
  EXPECT_NE(sheet.Xml.find(R"(<sheetData><row r="1" s="1" customFormat="1"/></sheetData>)"), std::string::npos);

  // 100 characters give the widest column; a NULL number leaves a gap and counts nothing; a row
  // of NULLs closes itself.
  Conn.ExecScript("create table w (long varchar(200), num REAL);"
                  "insert into w values (printf('%.100c', 'x'), NULL); insert into w values (NULL, NULL);");
  auto wide = Query("select * from w order by rowid");
  std::vector<int> widths;
  const TSheetText rows = BuildSheetData(*wide, widths);
  EXPECT_EQ(widths, (std::vector<int>{100, 3}));
  EXPECT_NE(rows.Xml.find(R"(</c></row><row r="3"/>)"), std::string::npos);
  EXPECT_EQ(rows.Xml.find(R"(r="B2")"), std::string::npos);
  const std::string head = WorksheetHead(widths, rows.RowCount);
  EXPECT_NE(head.find(R"(<col min="1" max="1" width="60" customWidth="1"/><col min="2" max="2" width="8")"),
            std::string::npos);

  // An infinite number, which no spreadsheet reads, leaves a gap like NULL.
  Conn.ExecScript("create table inf (num REAL, s text); insert into inf values (1e999, 'a'), (-1e999, 'b');");
  auto infinite = Query("select * from inf order by rowid");
  std::vector<int> infWidths;
  const TSheetText infRows = BuildSheetData(*infinite, infWidths);
  EXPECT_EQ(infRows.Xml.find(R"(r="A2")"), std::string::npos) << infRows.Xml;
  EXPECT_EQ(infRows.Xml.find("inf"), std::string::npos) << infRows.Xml;
  EXPECT_NE(infRows.Xml.find(R"(<row r="3"><c r="B3")"), std::string::npos) << infRows.Xml;
  EXPECT_EQ(infWidths, (std::vector<int>{3, 1}));
}

// Values at the edges of what a cell can hold: dates that are no dates, numbers at the end of the
// double's range, a carriage return in a text.
TEST_F(XlsxExport, EdgeValuesBecomeTheCellsTheyAreOrGaps) {
  Conn.ExecScript("create table e (id text, d DATE, dt DATETIME, n REAL, s text);");
  struct TCase {
    const char* Insert;  // the values after the id
    const char* Cells;   // the row's cells after the id's
  } cases[] = {
      // NaN, infinity and blank text in a date column leave the cell empty, as NULL does.
      {"'NaN', 'nan', NULL, NULL", ""},
      {"1e999, -1e999, NULL, NULL", ""},
      {"'', '  ', NULL, NULL", ""},
      // The zero date, which the service records for a book without a date, is no date either.
      {"'1899-12-30', '1899-12-30 00:00:00', NULL, NULL", ""},
      {"'1899-12-31', '1899-12-30 00:00:01', NULL, NULL",
       R"(<c r="B2" s="2"><v>1</v></c><c r="C2" s="3"><v>1.15740740740741e-05</v></c>)"},
      {"'2024-03-05', '2024-03-05 14:07:09', NULL, NULL",
       R"(<c r="B2" s="2"><v>45356</v></c><c r="C2" s="3"><v>45356.5882986111</v></c>)"},
      // The largest doubles are written as the numbers they are, not rounded past the range.
      {"NULL, NULL, 1.7976931348623157e308, NULL", R"(<c r="D2"><v>1.7976931348623157e+308</v></c>)"},
      {"NULL, NULL, -1.79769313486231e308, NULL", R"(<c r="D2"><v>-1.79769313486231e+308</v></c>)"},
      {"NULL, NULL, 'nan', 'a' || char(13) || 'b' || char(13, 10) || 'c'",
       R"(<c r="E2" t="inlineStr"><is><t xml:space="preserve">a&#13;b&#13;)"
       "\n"
       R"(c</t></is></c>)"},
  };
  for (const TCase& c : cases) {
    Conn.ExecScript(std::string("delete from e; insert into e values ('C1', ") + c.Insert + ");");
    auto q = Query("select * from e");
    std::vector<int> widths;
    const std::string xml = BuildSheetData(*q, widths).Xml;
    const std::string row = R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">C1</t></is></c>)";
    EXPECT_NE(xml.find(row + c.Cells + "</row>"), std::string::npos) << c.Insert << "\n" << xml;
  }
}

// A value that its column's kind cannot take stops the export, naming the row's id and the column;
// it never becomes another value (a year alone is not day 2019).
TEST_F(XlsxExport, AValueThatIsNotOfItsKindNamesItsRowAndColumn) {
  Conn.ExecScript("create table bad (n int, id text, d DATE, dt DATETIME, b BOOL);");
  const std::pair<const char*, const char*> cases[] = {
      {"1, 'C7', '2019', NULL, NULL", R"(Raden med id "C7": kolumnen d håller "2019", som inte är ett datum.)"},
      {"1, 'C7', '2019-13-01', NULL, NULL", R"(Raden med id "C7": kolumnen d håller "2019-13-01", som inte är ett datum.)"},
      {"1, 'C7', '2019-02-29', NULL, NULL", R"(Raden med id "C7": kolumnen d håller "2019-02-29", som inte är ett datum.)"},
      {"1, 'C7', NULL, '2024-04-31 10:00', NULL",
       R"(Raden med id "C7": kolumnen dt håller "2024-04-31 10:00", som inte är en tidpunkt.)"},
      {"1, 'C8', NULL, 'igår', NULL", R"(Raden med id "C8": kolumnen dt håller "igår", som inte är en tidpunkt.)"},
      {"'tre', 'C9', NULL, NULL, NULL", R"(Raden med id "C9": kolumnen n håller "tre", som inte är ett tal.)"},
      {"1, 'C9', NULL, NULL, 'ja'", R"(Raden med id "C9": kolumnen b håller "ja", som inte är ett sanningsvärde.)"},
  };
  for (const auto& [values, message] : cases) {
    Conn.ExecScript(std::string("delete from bad; insert into bad values (1, 'C1', '2024-01-01', NULL, 1);"
                                "insert into bad values (") + values + ");");
    auto q = Query("select * from bad order by rowid", true);
    try {
      ExportDataSetToXlsx(q.get(), Dir.File("bad.xlsx"), "x");
      ADD_FAILURE() << values;
    } catch (const qzw::EQZWDataSetError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // Without an "id" the row is named by its number in the sheet.
  Conn.ExecScript("update bad set d = '2019'");
  auto again = Query("select d from bad order by rowid");
  try {
    std::vector<int> widths;
    BuildSheetData(*again, widths);
    ADD_FAILURE();
  } catch (const qzw::EQZWDataSetError& e) {
    EXPECT_STREQ(e.what(), R"(Rad 2: kolumnen d håller "2019", som inte är ett datum.)");
  }
  EXPECT_FALSE(std::filesystem::exists(Dir.File("bad.xlsx")));
}

TEST(XlsxText, EscapingDropsControlsAndMendsWhatXmlCannotCarry) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\there\nline\rend", "tab\there\nline&#13;end"},
      {std::string("nul\0bell\x07" "esc\x1b", 14), "nulbellesc"},
      {"åäö €", "åäö €"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"non \xEF\xBF\xBE and \xEF\xBF\xBF", "non \xEF\xBF\xBD and \xEF\xBF\xBD"},
      {"lone \xED\xA0\x80", "lone \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"pair \xF0\x9F\x93\x80", "pair \xF0\x9F\x93\x80"},
  };
  for (const TCase& c : cases) EXPECT_EQ(XmlEscape(c.In), c.Out) << c.In;
}

TEST(XlsxText, ColumnLettersAreBijectiveBase26) {
  const std::pair<int, const char*> cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"},
                                               {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [n, letters] : cases) EXPECT_EQ(ColumnName(n), letters) << n;
}

TEST(XlsxText, SheetNamesAreCleanedAndCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"Produktioner", "Produktioner"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {" [:*?/\\] ", "Blad1"},
      {"", "Blad1"},
      {"  a:b [c] ", "a b  c"},
      // Control characters, which escaping would drop, become blanks: never an empty name.
      {"\x01", "Blad1"},
      {"\ta\r\nb\x1f", "a  b"},
      // 30 units and a character of two units that would pass the 31st: it is left out whole.
      {std::string(30, 'y') + "\xF0\x9F\x93\x80", std::string(30, 'y')},
      {std::string(29, 'y') + "\xF0\x9F\x93\x80" + "z", std::string(29, 'y') + "\xF0\x9F\x93\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeSheetName(in), out) << in;
}

TEST_F(XlsxExport, FileHoldsTheSixDeflatedPartsInOrder) {
  auto q = Query("select * from t order by rowid", /*unidirectional=*/true);
  const std::string file = Dir.File("ut/inner/b.xlsx");  // missing folders are made
  EXPECT_EQ(ExportDataSetToXlsx(q.get(), file, "Pro[duk]tioner & co"), 2);
  const auto entries = testsupport::ReadZipEntries(testsupport::ReadFileBytes(file));
  ASSERT_EQ(entries.size(), 6u);
  const std::pair<const char*, std::string> expected[] = {
      {"[Content_Types].xml", ContentTypesXml()},
      {"_rels/.rels", PackageRelsXml()},
      {"xl/workbook.xml", WorkbookXml("Pro duk tioner &amp; co")},
      {"xl/_rels/workbook.xml.rels", WorkbookRelsXml()},
      {"xl/styles.xml", StylesXml()},
      {"xl/worksheets/sheet1.xml", ""},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(entries[i].Name, expected[i].first);
    EXPECT_EQ(entries[i].Method, 8);
    if (i < 5) {
      EXPECT_EQ(entries[i].Text, expected[i].second) << entries[i].Name;
    }
  }
  auto again = Query("select * from t order by rowid");
  EXPECT_EQ(entries[5].Text, BuildWorksheetXml(*again).Xml);
  EXPECT_NE(entries[2].Text.find(R"(<sheet name="Pro duk tioner &amp; co" sheetId="1" r:id="rId1"/>)"),
            std::string::npos);
  // Only the workbook is left in its folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(Dir.File("ut/inner"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"b.xlsx"});
}

TEST_F(XlsxExport, DataSetIsBackAtItsRecordAfterwards) {
  Conn.ExecScript("insert into t (n) values (4); insert into t (n) values (5);");
  for (bool unidirectional : {false, true}) {
    auto q = Query("select n from t order by rowid", unidirectional);
    q->Next();
    q->Next();
    ASSERT_EQ(q->AsInteger("n"), 4);
    EXPECT_EQ(ExportDataSetToXlsx(q.get(), Dir.File("back.xlsx"), "x"), 4);
    EXPECT_EQ(q->AsInteger("n"), 4) << unidirectional;
    q->Next();
    EXPECT_EQ(q->AsInteger("n"), 5);
  }
}

TEST_F(XlsxExport, FailedExportLeavesTheExistingFileAsItWas) {
  const std::string file = Dir.Write("old.xlsx", "the user's own workbook");
  // A date that is not one stops the walk half-way.
  Conn.ExecScript("insert into t (d) values ('not a date');");
  auto q = Query("select * from t order by rowid", true);
  EXPECT_THROW(ExportDataSetToXlsx(q.get(), file, "x"), qzw::EQZWDataSetError);
  EXPECT_EQ(testsupport::ReadFileBytes(file), "the user's own workbook");
  EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"old.xlsx"});

  // A data set that is missing or closed.
  try {
    ExportDataSetToXlsx(nullptr, file, "x");
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Datamängden är inte öppen.");
  }
  q->Close();
  EXPECT_THROW(ExportDataSetToXlsx(q.get(), file, "x"), platform::Exception);
  EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"old.xlsx"});
}

// A stop asked while the rows are written, or once the workbook is complete just before it takes
// its place, ends the export without a workbook: an existing file keeps its bytes and no temporary
// file is left. Not stopped, the last question comes after every row was asked about.
TEST_F(XlsxExport, AStopLeavesNoWorkbookAndTheExistingFileAsItWas) {
  Conn.ExecScript("insert into t (n) values (4); insert into t (n) values (5);");  // four rows
  struct TCase {
    const char* Name;
    int StopAtQuestion;  // the question (1 is the first row's) answered with a stop; 0 for none
  } cases[] = {{"after the first row", 1}, {"after the last row", 4}, {"before placing", 5}, {"never", 0}};
  for (const TCase& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (existing ? ", over a file" : ", a new file"));
      std::filesystem::remove_all(Dir.Path());
      std::filesystem::create_directories(Dir.Path());
      const std::string file = Dir.File("stop.xlsx");
      if (existing) Dir.Write("stop.xlsx", "the user's own workbook");
      auto q = Query("select * from t order by rowid", true);
      int questions = 0, askedBeforePlacing = -1;
      const TExportStop stop{[&] { return ++questions == c.StopAtQuestion; },
                             [&] { askedBeforePlacing = questions; }};
      if (c.StopAtQuestion == 0) {
        EXPECT_EQ(ExportDataSetToXlsx(q.get(), file, "x", stop), 4);
        EXPECT_EQ(askedBeforePlacing, 4);
        EXPECT_EQ(questions, 5);
        EXPECT_EQ(testsupport::ReadZipEntries(testsupport::ReadFileBytes(file)).size(), 6u);
        EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"stop.xlsx"});
        continue;
      }
      EXPECT_THROW(ExportDataSetToXlsx(q.get(), file, "x", stop), EExportStopped);
      EXPECT_EQ(questions, c.StopAtQuestion);
      EXPECT_EQ(askedBeforePlacing, c.StopAtQuestion == 5 ? 4 : -1);
      if (existing) {
        EXPECT_EQ(testsupport::ReadFileBytes(file), "the user's own workbook");
        EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"stop.xlsx"});
      } else {
        EXPECT_TRUE(Dir.Entries().empty());
      }
    }
  }
}

}  // namespace
