// The exporter's pieces without a window: where the database is found, the default period and
// file name, the extension rule, and the productions query over the service's schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MainFormLogic.h"
#include "ProductionsDb.h"
#include "platform/DateTime.h"
#include "qzw/FDAC.h"
#include "support/TempDir.h"

using namespace productions;
namespace fs = std::filesystem;

namespace {

// The program folder sits five levels below the temporary folder, so e is one folder up from it, b
// four and a five, which lets each placed database test one distance of the search.
TEST(ExporterLogic, DatabaseIsFoundInTheProgramFolderOrUpToFourAbove) {
  testsupport::TTempDir dir;
  const fs::path program = dir.Path() / "a/b/c/d/e/program";
  fs::create_directories(program);
  // Makes an empty Library/varnor.sqlite under the given folder and returns its path as a string,
  // for comparing with what FindDatabase returns.
  const auto place = [&](const fs::path& folder) {
    fs::create_directories(folder / "Library");
    testsupport::WriteFileBytes(folder / "Library/varnor.sqlite", "");
    return (folder / "Library/varnor.sqlite").string();
  };
  // Five or more folders up: not found; the path under the program folder comes back.
  place(dir.Path() / "a");
  // The copy five folders up is out of reach, so the result is the path under the program folder
  // even though no file exists there.
  EXPECT_EQ(FindDatabase(program.string()), (program / "Library/varnor.sqlite").string());
  // Four up is the last folder searched; nearer wins.
  const std::string fourUp = place(dir.Path() / "a/b");
  // A trailing separator on the program folder must not count as an extra level: a/b is still four
  // up and is found.
  EXPECT_EQ(FindDatabase(program.string() + "/"), fourUp);
  // Each nearer copy takes over from the farther one, ending with the program folder's own
  // Library.
  const std::string oneUp = place(dir.Path() / "a/b/c/d/e");  // beside the program folder
  EXPECT_EQ(FindDatabase(program.string()), oneUp);
  const std::string own = place(program);
  EXPECT_EQ(FindDatabase(program.string()), own);
}

TEST(ExporterLogic, PeriodFileNameAndExtension) {
  platform::TDateTime first = 0, last = 0;
  // From 2024-03-15 13:05 the previous month is February of a leap year, so the last day is the
  // 29th and the time of day is dropped.
  PreviousMonth(platform::EncodeDateTime(2024, 3, 15, 13, 5), first, last);
  EXPECT_EQ(platform::DateToStr(first), "2024-02-01");
  EXPECT_EQ(platform::DateToStr(last), "2024-02-29");
  // On 1 January the previous month falls in the year before.
  PreviousMonth(platform::EncodeDateTime(2025, 1, 1), first, last);
  EXPECT_EQ(platform::DateToStr(first), "2024-12-01");
  EXPECT_EQ(platform::DateToStr(last), "2024-12-31");
  EXPECT_EQ(DefaultFileName(first, last), "Produktioner 2024-12-01 - 2024-12-31.xlsx");

  // .xlsx is added unless the name already ends in it, in any case; another extension stays and
  // gets .xlsx after it, and a folder named .xlsx does not count.
  const std::pair<const char*, const char*> names[] = {
      {"/d/rapport", "/d/rapport.xlsx"},
      {"/d/rapport.XLSX", "/d/rapport.XLSX"},
      {"/d/rapport.xlsx", "/d/rapport.xlsx"},
      {"/d/rapport.csv", "/d/rapport.csv.xlsx"},
      {"/d.xlsx/rapport", "/d.xlsx/rapport.xlsx"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(WithXlsxExtension(in), out) << in;
}

TEST(ExporterLogic, ProductionsQueryJoinsTheBooksOfThePeriod) {
  testsupport::TTempDir dir;
  testsupport::TProductionsDb db(dir.File("varnor.sqlite"));
  // 3725 seconds is 1 h 2 min 5 s, which the query shows as 01:02:05; C2's 0 and C3's empty text
  // both come back as null.
  db.AddBook("C1", "Ett", 3725, "2001-02-03");
  db.AddBook("C2", "Två", 0);
  db.AddBook("C3", "Tre", "");
  db.AddProduction("C2", "2024-02-10", 1, false);
  db.AddProduction("C1", "2024-02-10", 2, true, "Filial");
  // The production has no book row, so the query still returns it, with every book column null.
  db.AddProduction("C9", "2024-02-10", 1, false);  // no book row
  db.AddProduction("C3", "2024-02-11", 1, false);
  db.AddProduction("C1", "2024-02-09", 1, false);

  qzw::TQZWQuery q;
  q.SetConnection(&db.Conn);
  q.SetSQL(kProductionsSql);
  q.SetParam(0, "2024-02-10");  // a period of one day
  q.SetParam(1, "2024-02-10");
  q.Open();
  std::vector<std::string> names;
  for (int i = 0; i < q.FieldCount(); ++i) names.push_back(q.FieldName(i));
  // Thirteen columns in this order: the production's own columns first, then the book's.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "produced", "copies", "fromLibrary", "folder", "title", "author",
                                             "narrator", "format", "language", "diskset", "duration", "bookDate"}));
  using K = qzw::TQZWFieldKind;
  EXPECT_EQ(q.FieldKind("produced"), K::Date);
  EXPECT_EQ(q.FieldKind("bookDate"), K::Date);
  EXPECT_EQ(q.FieldKind("copies"), K::Integer);
  EXPECT_EQ(q.FieldKind("fromLibrary"), K::Boolean);
  EXPECT_EQ(q.FieldKind("duration"), K::Text);
  EXPECT_EQ(q.FieldKind("title"), K::Text);

  // C1 on 2024-02-09 and C3 on 2024-02-11 fall outside the one-day period, leaving C1, C2 and C9,
  // with C1 first although C2 was added before it.
  ASSERT_EQ(q.RecordCount(), 3u);
  EXPECT_EQ(q.AsString("id"), "C1");
  EXPECT_EQ(q.AsString("duration"), "01:02:05");
  EXPECT_EQ(q.AsString("folder"), "Filial");
  EXPECT_TRUE(q.AsBoolean("fromLibrary"));
  q.Next();
  EXPECT_EQ(q.AsString("id"), "C2");
  EXPECT_TRUE(q.IsNull("duration"));
  EXPECT_TRUE(q.IsNull("folder"));
  q.Next();
  EXPECT_EQ(q.AsString("id"), "C9");
  EXPECT_TRUE(q.IsNull("title"));
  EXPECT_TRUE(q.IsNull("duration"));
  EXPECT_TRUE(q.IsNull("bookDate"));

  // Opening the query again with new parameters runs it again over the same connection.
  q.SetParam(0, "2024-02-11");
  q.SetParam(1, "2024-02-11");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_TRUE(q.IsNull("duration"));  // an empty duration
}

}  // namespace
