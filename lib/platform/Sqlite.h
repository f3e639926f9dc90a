// A thin owner of SQLite connections and statements. Statements are fixed texts of ours; values
// always go in through bound parameters.
//
// Thread-safety: a connection (and its statements) is used by one thread at a time; it may be
// opened on one thread and used on another. Interrupt may come from any thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "Variant.h"

namespace platform {

// An error of the database engine, with the engine's message and (extended) result code, and for
// a file that could not be opened or read or written the errno of the system call that failed.
class ESQLiteError : public Exception {
public:
  ESQLiteError(const std::string& message, int code, int systemErrno = 0)
      : Exception(message), FCode(code), FSystemErrno(systemErrno) {}
  const char* ClassName() const noexcept override { return "ESQLiteNativeException"; }
  [[noreturn]] void Raise() const override { throw *this; }
  int Code() const noexcept { return FCode; }
  // The primary result code (SQLITE_CANTOPEN, SQLITE_BUSY, ...).
  int PrimaryCode() const noexcept { return FCode & 0xff; }
  // The system's errno behind an SQLITE_CANTOPEN or SQLITE_IOERR; 0 when there is none.
  int SystemErrno() const noexcept { return FSystemErrno; }

private:
  int FCode;
  int FSystemErrno;
};

class TSqliteStatement {
public:
  TSqliteStatement() = default;
  TSqliteStatement(sqlite3* db, std::string_view sql);
  ~TSqliteStatement();
  TSqliteStatement(TSqliteStatement&& other) noexcept;
  TSqliteStatement& operator=(TSqliteStatement&& other) noexcept;
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Binds by name (":id") or by 1-based position. Empty and null variants bind NULL, booleans
  // 0 and 1, dates ISO 8601 text.
  void Bind(std::string_view name, const Variant& value);
  void Bind(int index, const Variant& value);
  void BindNull(std::string_view name);
  int ParameterCount() const;

  // Runs one step: true while a row is available.
  bool Step();
  // Runs the statement to its end.
  void Execute();
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int i) const;
  // The column's index by name (case-insensitive); raises for a name the result does not have.
  int ColumnIndex(std::string_view name) const;
  // The declared type of a result column taken straight from a table column ("DATETIME", ...);
  // empty for an expression.
  std::string ColumnDeclType(int i) const;
  bool IsNull(int i) const;
  // The value's storage class as the engine reports it before any conversion (SQLITE_INTEGER,
  // SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL).
  int ColumnType(int i) const;
  std::string ColumnText(int i) const;
  // The same text without a copy; valid until the next step, reset or column read of another type.
  std::string_view ColumnTextView(int i) const;
  std::int64_t ColumnInt64(int i) const;
  double ColumnDouble(int i) const;

private:
  int ParameterIndex(std::string_view name) const;
  void Check(int rc) const;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FStmt = nullptr;
};

class TSqliteConnection {
public:
  TSqliteConnection() = default;
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;
  // Moves the open connection (with its statements) to another owner; the source is left closed.
  TSqliteConnection(TSqliteConnection&& other) noexcept;
  TSqliteConnection& operator=(TSqliteConnection&& other) noexcept;

  // Opens (creating unless read-only) the database file and sets the busy time-out.
  void Open(const std::string& fileName, bool readOnly = false, int busyTimeoutMs = 10000);
  // Opens the database file read-only as a file that nothing changes while it is open: without
  // locks, and without creating the write-ahead log or its index beside it (a log that is there
  // is read). For a file that stands alone where the reader may not create files, with no
  // process holding it open; a writer that comes later is not seen, and its changes can make
  // reads fail or return mixed data.
  void OpenImmutable(const std::string& fileName);
  void Close() noexcept;
  void SetBusyTimeout(int milliseconds);
  // Makes a statement running on another thread stop at its next step (SQLITE_INTERRUPT); safe
  // from any thread while the connection is open.
  void Interrupt() noexcept;
  bool Connected() const { return FDb != nullptr; }
  // Whether the database can only be read through this connection: opened read-only, or opened
  // for writing a file the process may not write (the engine then reads it, and writes fail).
  bool ReadOnly() const;
  const std::string& FileName() const { return FFileName; }

  // Puts the database into write-ahead-log mode, where readers never make writers wait (the mode
  // stays with the file), and keeps the log beside the database when this connection closes, so
  // a reader that may not create files in the database's folder can still open it. Returns the
  // journal mode now in force ("wal", or the old mode where the file system cannot share the
  // log's index); raises what the engine raises (another connection in the way: SQLITE_BUSY).
  std::string UseWriteAheadLog();

  // What a checkpoint achieved: Whole, every change of the write-ahead log is in the database
  // file, so the file holds every row on its own; Emptied, the log was emptied as well. A
  // database that is not in write-ahead-log mode is whole and emptied.
  struct TCheckpoint {
    bool Whole = false;
    bool Emptied = false;
  };
  // Copies the write-ahead log into the database file and empties it (TRUNCATE), waiting up to
  // the busy time-out for the other connections' reads and writes; a connection that still
  // reads or writes after it leaves the work partly done (not raised). Raises other failures.
  TCheckpoint Checkpoint();

  // Runs a script of statements without parameters (schema texts of ours).
  void ExecScript(const std::string& sql);
  TSqliteStatement Prepare(std::string_view sql);

  void StartTransaction();
  void Commit();
  void Rollback() noexcept;
  bool InTransaction() const;

  // The column names of a table, in order.
  std::vector<std::string> TableColumns(const std::string& table);
  std::int64_t LastInsertRowId() const;

private:
  sqlite3* Db() const;
  sqlite3* FDb = nullptr;
  std::string FFileName;
};

}  // namespace platform
