#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include "platform/Sqlite.h"
#include "support/Immutable.h"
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

// A file that cannot be opened carries the system's reason.
TEST(Sqlite, OpenFailureCarriesTheSystemsReason) {
  testsupport::TTempDir dir;
  TSqliteConnection db;
  try {
    db.Open(dir / "missing/t.sqlite");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.PrimaryCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.SystemErrno(), ENOENT);
  }
}

// A FIFO in the database's place is refused, never waited on (a read-only open of a FIFO blocks
// until someone writes to it).
TEST(Sqlite, AFifoInTheDatabasesPlaceIsRefusedAtOnce) {
  testsupport::TTempDir dir;
  const std::string fifo = dir / "t.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool immutable : {false, true}) {
    SCOPED_TRACE(immutable);
    TSqliteConnection db;
    try {
      immutable ? db.OpenImmutable(fifo) : db.Open(fifo, true);
      FAIL();
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.PrimaryCode(), SQLITE_CANTOPEN);
      EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
    }
  }
}

namespace {

std::int64_t Count(TSqliteConnection& db, const char* sql = "SELECT count(*) FROM t") {
  auto st = db.Prepare(sql);
  return st.Step() ? st.ColumnInt64(0) : -1;
}

}  // namespace

// The checkpoint copies the write-ahead log into the file as far as the readers let it: a read
// of an older state keeps the newer changes in the log; a read of the latest state lets them in
// but keeps the log from being emptied; with no read the file stands alone and the log is empty.
TEST(Sqlite, CheckpointLeavesTheFileWholeAsFarAsReadersLetIt) {
  testsupport::TTempDir dir;
  const std::string file = dir / "t.sqlite";
  TSqliteConnection db;
  db.Open(file);
  ASSERT_EQ(db.UseWriteAheadLog(), "wal");
  db.ExecScript("CREATE TABLE t (a); INSERT INTO t VALUES (1)");
  db.SetBusyTimeout(0);
  const auto copyAlone = [&] {
    std::filesystem::remove_all(dir / "copy");
    std::filesystem::create_directories(dir / "copy");
    std::filesystem::copy_file(file, dir / "copy/t.sqlite");
    TSqliteConnection copy;
    copy.Open(dir / "copy/t.sqlite", true);
    return Count(copy);
  };

  TSqliteConnection reader;
  reader.Open(file, true, 0);
  reader.StartTransaction();
  EXPECT_EQ(Count(reader), 1);  // the read holds the state of one row
  db.ExecScript("INSERT INTO t VALUES (2)");
  TSqliteConnection::TCheckpoint result = db.Checkpoint();
  EXPECT_FALSE(result.Whole);
  EXPECT_FALSE(result.Emptied);
  // So does a connection opened for the checkpoint alone.
  TSqliteConnection fresh;
  fresh.Open(file, false, 0);
  result = fresh.Checkpoint();
  EXPECT_FALSE(result.Whole);
  reader.Rollback();

  reader.StartTransaction();
  EXPECT_EQ(Count(reader), 2);  // the latest state
  result = db.Checkpoint();
  EXPECT_TRUE(result.Whole);
  EXPECT_FALSE(result.Emptied);
  EXPECT_EQ(copyAlone(), 2);
  reader.Rollback();

  db.ExecScript("INSERT INTO t VALUES (3)");
  result = db.Checkpoint();
  EXPECT_TRUE(result.Whole);
  EXPECT_TRUE(result.Emptied);
  EXPECT_EQ(std::filesystem::file_size(file + "-wal"), 0u);
  EXPECT_EQ(copyAlone(), 3);
}

// A database in write-ahead-log mode that stands alone (no log, no index) in a folder the reader
// may not write: a read-only open cannot read it, as it would make the index; opened as a file
// that nothing changes it is read, also under a name a URI would take apart.
TEST(Sqlite, ImmutableOpenReadsADatabaseStandingAloneInAFolderThatCannotBeWritten) {
  testsupport::TTempDir dir;
  const std::string folder = dir / "a b%20?x#y";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/t.sqlite";
  {
    TSqliteConnection db;
    db.Open(file);
    ASSERT_EQ(db.UseWriteAheadLog(), "wal");
    db.ExecScript("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2)");
    db.Checkpoint();
  }
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file + suffix);
  testsupport::TWriteProtected protect(folder);
  if (!protect.Active()) GTEST_SKIP() << "the folder cannot be protected from root here";

  TSqliteConnection plain;
  plain.Open(file, true);
  EXPECT_THROW(Count(plain), ESQLiteError);
  TSqliteConnection standing;
  standing.OpenImmutable(file);
  EXPECT_EQ(Count(standing), 2);
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));
  // The same by a relative name.
  struct TInFolder {
    std::filesystem::path Before = std::filesystem::current_path();
    explicit TInFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~TInFolder() { std::filesystem::current_path(Before); }
  };
  TSqliteConnection relative;
  {
    TInFolder in(dir.Path());
    relative.OpenImmutable("a b%20?x#y/t.sqlite");
  }
  EXPECT_EQ(Count(relative), 2);
}
