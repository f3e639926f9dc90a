/*
 * Checks the query layer on SQLite. OpenQuery prepares a statement, binds named parameters and
 * returns an IQZWDataSet standing on the first row. Its TQZWQuery reads fields by name, with a
 * kind taken from the declared column type. ForEach walks a result and restores the cursor, and a
 * unidirectional TQZWQuery fetches rows as it moves and can return to bookmarks. InvokeMethod
 * picks an entry from a method table. Most tests use a fresh in-memory database holding one table
 * of two rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Sqlite.h"
#include "qzw/FDAC.h"
#include "qzw/Helpers.h"
#include "support/TempDir.h"

namespace {

using platform::Variant;
using qzw::IQZWDataSet;
using qzw::OpenQuery;

// Table t has one column per declared type that a field kind is read from. Row n = 42 fills every
// column; row n = 7 leaves id, f, d and dt NULL.
class DataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    FConn.Open(":memory:");
    FConn.ExecScript(
        "create table t (id GUID, n INTEGER, f REAL, b BOOLEAN, d DATE, dt DATETIME, s VARCHAR(10));"
        "insert into t values ('{0A1B2C3D-0000-4000-8000-00000000002A}', 42, 2.5, 1, '2024-03-05', "
        "'2024-03-05 14:07:09', 'åäö');"
        "insert into t values (NULL, 7, NULL, 0, NULL, NULL, 'two');");
  }
  platform::TSqliteConnection FConn;
};

// Empty means there is no current row: it is true for a result without rows, and again once Next
// has passed the only row.
TEST_F(DataSetTest, NoRowsIsEmptyAtOnceAndPastTheLastRowToo) {
  IQZWDataSet none = OpenQuery(FConn, "select * from t where n = :n", {Variant(99)});
  EXPECT_TRUE(none->Empty());
  IQZWDataSet one = OpenQuery(FConn, "select * from t where n = :n", {Variant(42)});
  EXPECT_FALSE(one->Empty());
  one->DataSet().Next();
  EXPECT_TRUE(one->Empty());
}

TEST_F(DataSetTest, FieldsByNameWithTheKindOfTheirDeclaredType) {
  // Field names are matched without regard to case: "N" finds n.
  IQZWDataSet ds = OpenQuery(FConn, "select * from t where n = :n", {Variant(42)});
  qzw::TQZWQuery& q = ds->DataSet();
  // A number comes back as its text inside a string value.
  Variant v = ds->getAsVariant("N");
  EXPECT_TRUE(v.IsString());
  EXPECT_EQ(v.AsString(), "42");
  EXPECT_EQ(ds->getAsVariant("s").AsString(), "åäö");
  EXPECT_EQ(q.FieldKind("n"), qzw::TQZWFieldKind::Integer);
  EXPECT_EQ(q.FieldKind("f"), qzw::TQZWFieldKind::Float);
  EXPECT_EQ(q.FieldKind("b"), qzw::TQZWFieldKind::Boolean);
  EXPECT_EQ(q.FieldKind("d"), qzw::TQZWFieldKind::Date);
  EXPECT_EQ(q.FieldKind("dt"), qzw::TQZWFieldKind::DateTime);
  EXPECT_EQ(q.FieldKind("s"), qzw::TQZWFieldKind::Text);
  EXPECT_EQ(q.AsInteger("n"), 42);
  EXPECT_DOUBLE_EQ(q.AsFloat("f"), 2.5);
  EXPECT_TRUE(q.AsBoolean("b"));
  EXPECT_DOUBLE_EQ(ds->getAsDateTime("d"), platform::EncodeDateTime(2024, 3, 5));
  EXPECT_DOUBLE_EQ(ds->getAsDateTime("dt"), platform::EncodeDateTime(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(platform::GUIDToString(ds->getAsGUID("id")), "{0A1B2C3D-0000-4000-8000-00000000002A}");
  EXPECT_FALSE(ds->IsNull("f"));
  // An unknown field name raises rather than giving an empty value.
  EXPECT_THROW(ds->getAsVariant("missing"), qzw::EQZWDataSetError);
}

TEST_F(DataSetTest, AStoredTextAskedForAsAnIntegerFitsOrRaises) {
  // Text stored in a numeric column comes back as it was written; as an integer it counts by its
  // whole part when it has one that fits a 64-bit integer.
  IQZWDataSet ds = OpenQuery(FConn,
                             "select '2.9' as a, '-1e3' as b, '9223372036854775807' as c, '1e300' as d, "
                             "'-1e19' as e, 'nan' as f, 'inf' as g",
                             {});
  qzw::TQZWQuery& q = ds->DataSet();
  // '2.9' keeps its whole part 2 and '-1e3' is read as -1000. The text of INT64_MAX still fits
  // exactly.
  EXPECT_EQ(q.AsInteger("a"), 2);
  EXPECT_EQ(q.AsInteger("b"), -1000);
  EXPECT_EQ(q.AsInteger("c"), INT64_MAX);
  // 1e300 and -1e19 fall outside the 64-bit range, and nan and inf have no whole part. Each raises
  // with its own text quoted in the message.
  for (const char* field : {"d", "e", "f", "g"}) {
    try {
      q.AsInteger(field);
      ADD_FAILURE() << field;
    } catch (const qzw::EQZWDataSetError& e) {
      EXPECT_EQ(e.Message(), "'" + q.AsString(field) + "' is not a valid integer value");
    }
  }
}

// A NULL reads as an empty string variant, a zeroed GUID and false, while IsNull reports it.
TEST_F(DataSetTest, NullFieldsAreNullAndReadAsNothing) {
  IQZWDataSet ds = OpenQuery(FConn, "select * from t where n = :n", {Variant(7)});
  EXPECT_TRUE(ds->IsNull("f"));
  EXPECT_TRUE(ds->IsNull("id"));
  EXPECT_TRUE(ds->getAsVariant("f").IsString());
  EXPECT_EQ(ds->getAsVariant("f").AsString(), "");
  EXPECT_EQ(ds->getAsGUID("id"), platform::TGUID{});
  EXPECT_FALSE(ds->DataSet().AsBoolean("b"));
}

TEST_F(DataSetTest, ParametersInOrderOfFirstAppearanceAndBoundNotSpliced) {
  // :b appears first, :a twice; extra values are ignored.
  IQZWDataSet ds = OpenQuery(FConn, "select :b || '-' || :a || '-' || :a as x", {Variant("B"), Variant("A"), Variant(1)});
  // :b takes the first value and :a the second, used in both of its places; the third value has no
  // parameter left.
  EXPECT_EQ(ds->getAsVariant("x").AsString(), "B-A-A");
  // The value is bound whole, so its quotes are compared as text and no row matches.
  IQZWDataSet quoted = OpenQuery(FConn, "select count(*) as c from t where s = :s", {Variant("x' or '1'='1")});
  EXPECT_EQ(quoted->DataSet().AsInteger("c"), 0);
}

TEST_F(DataSetTest, RejectedStatementRaises) {
  EXPECT_THROW(OpenQuery(FConn, "select * from nowhere", {}), platform::ESQLiteError);
}

// ForEach starts at the first row even though the cursor was moved to the second, and visits 7
// then 42. It puts the cursor back where it found it, also when the callback throws.
TEST_F(DataSetTest, ForEachWalksEveryRowAndPutsTheCursorBack) {
  IQZWDataSet ds = OpenQuery(FConn, "select n from t order by n", {});
  ds->DataSet().Next();
  std::vector<std::int64_t> seen;
  qzw::ForEach(ds, [&](const IQZWDataSet& d) { seen.push_back(d->DataSet().AsInteger("n")); });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{7, 42}));
  EXPECT_EQ(ds->DataSet().AsInteger("n"), 42);
  EXPECT_THROW(qzw::ForEach(ds, [](const IQZWDataSet&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(ds->DataSet().AsInteger("n"), 42);

  // For a result without rows, the callback is never called.
  IQZWDataSet none = OpenQuery(FConn, "select n from t where 0", {});
  int calls = 0;
  qzw::ForEach(none, [&](const IQZWDataSet&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(DataSetTest, UnidirectionalQueryFetchesAsItGoesAndGoesBackByRunningAgain) {
  qzw::TQZWQuery q;
  q.SetConnection(&FConn);
  q.SetUnidirectional(true);
  q.SetSQL("select n, s from t order by n");
  q.Open();
  ASSERT_FALSE(q.Eof());
  // Fields(0) reads by position in the select list.
  EXPECT_EQ(q.Fields(0).AsInteger(), 7);
  EXPECT_EQ(q.FieldByName("S").AsString(), "two");
  const qzw::TQZWQuery::TBookmark first = q.GetBookmark();
  q.Next();
  EXPECT_EQ(q.AsInteger("n"), 42);
  const qzw::TQZWQuery::TBookmark second = q.GetBookmark();
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_THROW(q.AsInteger("n"), qzw::EQZWDataSetError);
  // GotoBookmark can return to a row already passed and move forward again on this
  // forward-fetching query.
  q.GotoBookmark(first);
  EXPECT_EQ(q.AsInteger("n"), 7);
  q.GotoBookmark(second);
  EXPECT_EQ(q.AsInteger("n"), 42);
  q.First();
  EXPECT_EQ(q.AsInteger("n"), 7);
  // A bookmark past the last row leaves the query at Eof, and RecordCount raises for a
  // unidirectional query.
  q.GotoBookmark(9);
  EXPECT_TRUE(q.Eof());
  EXPECT_THROW(q.RecordCount(), qzw::EQZWDataSetError);
}

// Two connections are opened on one file. While the unidirectional query still stands on a row, an
// insert through the other connection fails with ESQLiteError. After Close the insert succeeds, so
// closing frees the file for writing.
TEST(DataSetLockTest, ClosingAUnidirectionalQueryMidWayLetsWritersIn) {
  testsupport::TTempDir dir;
  const std::string file = dir.File("db.sqlite");
  platform::TSqliteConnection writer;
  writer.Open(file, false, 0);
  writer.ExecScript("create table t (n int); insert into t values (1); insert into t values (2);");
  platform::TSqliteConnection reader;
  reader.Open(file, true, 0);
  qzw::TQZWQuery q;
  q.SetConnection(&reader);
  q.SetUnidirectional(true);
  q.SetSQL("select n from t");
  q.Open();
  ASSERT_FALSE(q.Eof());  // in the middle of its rows: the read lock is held
  EXPECT_THROW(writer.ExecScript("insert into t values (3);"), platform::ESQLiteError);
  q.Close();
  EXPECT_NO_THROW(writer.ExecScript("insert into t values (4);"));
}

// The table holds three entries with one name in different case. "rUn" with one argument reaches
// the first entry, "Run", not "RUN"; no argument reaches "run" with count 0.
TEST(InvokeMethodTest, FirstOfTheNameWithThatCountRegardlessOfCase) {
  std::vector<std::string> calls;
  std::vector<qzw::TQZWMethod> table{
      {"Run", 1, [&](const std::vector<Variant>& a) { calls.push_back("Run1:" + a[0].ToString()); return Variant(1); }},
      {"run", 0, [&](const std::vector<Variant>&) { calls.push_back("run0"); return Variant(); }},
      {"RUN", 1, [&](const std::vector<Variant>&) { calls.push_back("RUN1"); return Variant(2); }},
  };
  EXPECT_EQ(qzw::TQZWDataModuleHelper::InvokeMethod(table, "rUn", {Variant("x")}).AsInt64(), 1);
  EXPECT_TRUE(qzw::TQZWDataModuleHelper::InvokeMethod(table, "Run", {}).IsEmpty());
  // Only another count, or no such name: nothing called, the empty value.
  EXPECT_TRUE(qzw::TQZWDataModuleHelper::InvokeMethod(table, "Run", {Variant(1), Variant(2)}).IsEmpty());
  EXPECT_TRUE(qzw::TQZWDataModuleHelper::InvokeMethod(table, "Walk", {}).IsEmpty());
  // The recorded calls show RUN was never called and the failed lookups called nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"Run1:x", "run0"}));
}

}  // namespace
