#include <gtest/gtest.h>

#include "platform/Sqlite.h"
#include "support/TempDir.h"

using namespace platform;

TEST(Sqlite, BindsValuesByNameAndReadsThemBack) {
  testsupport::TTempDir dir;
  TSqliteConnection db;
  db.Open(dir / "t.sqlite");
  db.ExecScript("CREATE TABLE t (a text, b integer, c real, d date, e boolean)");
  auto ins = db.Prepare("INSERT INTO t VALUES (:a, :b, :c, :d, :e)");
  ins.Bind(":a", Variant("Räven'; DROP TABLE t; --"));
  ins.Bind("b", Variant(std::int64_t(5000000000)));
  ins.Bind(":c", Variant(1.5));
  ins.Bind(":d", Variant::FromDate(EncodeDateTime(2024, 3, 5)));
  ins.Bind(":e", Variant(true));
  ins.Execute();
  ins.Reset();
  ins.Bind(":a", Variant::Null());
  ins.Execute();

  auto sel = db.Prepare("SELECT a, b, c, d, e FROM t ORDER BY rowid");
  ASSERT_TRUE(sel.Step());
  EXPECT_EQ(sel.ColumnText(0), "Räven'; DROP TABLE t; --");
  EXPECT_EQ(sel.ColumnInt64(1), 5000000000);
  EXPECT_DOUBLE_EQ(sel.ColumnDouble(2), 1.5);
  EXPECT_EQ(sel.ColumnText(3), "2024-03-05");
  EXPECT_EQ(sel.ColumnInt64(sel.ColumnIndex("E")), 1);
  ASSERT_TRUE(sel.Step());
  EXPECT_TRUE(sel.IsNull(0));
  EXPECT_TRUE(sel.IsNull(1));  // cleared by Reset
  EXPECT_FALSE(sel.Step());
  EXPECT_EQ(db.TableColumns("t"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(Sqlite, ErrorsCarryTheEnginesMessage) {
  testsupport::TTempDir dir;
  TSqliteConnection db;
  db.Open(dir / "t.sqlite");
  try {
    db.ExecScript("SELECT * FROM missing");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
  }
  auto st = db.Prepare("SELECT :x");
  EXPECT_THROW(st.Bind(":y", Variant(1)), ESQLiteError);
  EXPECT_THROW(st.ColumnIndex("nope"), ESQLiteError);
  TSqliteConnection ro;
  EXPECT_THROW(ro.Open(dir / "absent.sqlite", true), ESQLiteError);
}

TEST(Sqlite, TransactionRollsBack) {
  testsupport::TTempDir dir;
  TSqliteConnection db;
  db.Open(dir / "t.sqlite");
  db.ExecScript("CREATE TABLE t (a)");
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  db.ExecScript("INSERT INTO t VALUES (1)");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  auto st = db.Prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnInt64(0), 0);
}
