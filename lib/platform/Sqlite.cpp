/*
 * Wraps the SQLite C API in owning objects: a connection holds the sqlite3 handle and its file
 * name, and each statement prepared from it keeps that handle to report errors. A failing engine
 * call ends in Raise, which throws ESQLiteError with the engine's message, the result code and,
 * for open and I/O failures, the system errno. Opening refuses special files first, then opens
 * without the engine's own mutex and with extended result codes on. Close uses sqlite3_close_v2,
 * so statements still alive keep the handle usable until they are finalized.
 */
#include "Sqlite.h"

#include <sys/stat.h>

#include <utility>

#include "TextCase.h"

namespace platform {
namespace {

// The errno behind a failure to open, read or write a file; 0 for other failures.
int SystemErrno(sqlite3* db, int rc) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ (266) & 0xff gives 10,
  // SQLITE_IOERR, so every I/O variant reports an errno.
  const int primary = rc & 0xff;
  return db && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) ? sqlite3_system_errno(db) : 0;
}

[[noreturn]] void Raise(sqlite3* db, int rc) {
  // With a handle the connection's own last message is used; without one the generic text for the
  // code.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw ESQLiteError(msg ? msg : "SQLite error", rc, SystemErrno(db, rc));
}

// A file name as a URI path: every byte but the unreserved ones and "/" percent-encoded.
std::string UriPath(const std::string& fileName) {
  // Each byte outside the kept set becomes "%" and two hex digits from its high and low nibble, so
  // a space (0x20) becomes "%20", and "?" or "#" cannot end the path and start a query.
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : fileName) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The shortest text that loses nothing: a value at midnight is written as a date alone, one with
// whole seconds without milliseconds.
std::string IsoDateTime(TDateTime dt) {
  auto p = DecodeDateTime(dt);
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MilliSecond == 0) return FormatDateTime("yyyy-mm-dd", dt);
  if (p.MilliSecond == 0) return FormatDateTime("yyyy-mm-dd hh:nn:ss", dt);
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt);
}

}  // namespace

// --- statement ------------------------------------------------------------------------------

TSqliteStatement::TSqliteStatement(sqlite3* db, std::string_view sql) : FDb(db) {
  // The length is passed, so the text need not end in a zero byte, as a string_view may not.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &FStmt, nullptr);
  if (rc != SQLITE_OK) Raise(db, rc);
}

TSqliteStatement::~TSqliteStatement() {
  if (FStmt) sqlite3_finalize(FStmt);
}

// The source's handle is nulled, so only one destructor finalizes it.
TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept : FDb(other.FDb), FStmt(other.FStmt) {
  other.FStmt = nullptr;
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& other) noexcept {
  if (this != &other) {
    // The held statement is finalized before it is replaced; the self-check keeps it from
    // finalizing the handle it is about to take.
    if (FStmt) sqlite3_finalize(FStmt);
    FDb = other.FDb;
    FStmt = other.FStmt;
    other.FStmt = nullptr;
  }
  return *this;
}

void TSqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) Raise(FDb, rc);
}

int TSqliteStatement::ParameterIndex(std::string_view name) const {
  std::string key(name);
  // A bare name gets ":" in front, so "id" finds ":id"; names starting with ":", "@" or "$" are
  // looked up as given. The engine's 0 for no match is raised as SQLITE_RANGE.
  if (!key.empty() && key[0] != ':' && key[0] != '@' && key[0] != '$') key.insert(0, ":");
  int i = sqlite3_bind_parameter_index(FStmt, key.c_str());
  if (i == 0) throw ESQLiteError("Parameter [" + std::string(name) + "] not found", SQLITE_RANGE);
  return i;
}

int TSqliteStatement::ParameterCount() const { return sqlite3_bind_parameter_count(FStmt); }

void TSqliteStatement::Bind(std::string_view name, const Variant& value) { Bind(ParameterIndex(name), value); }

void TSqliteStatement::BindNull(std::string_view name) { Check(sqlite3_bind_null(FStmt, ParameterIndex(name))); }

// A date is read as its double and bound as ISO text; anything not empty, null, boolean, integer,
// date or float goes in as its string. SQLITE_TRANSIENT makes the engine copy the text, needed
// because it comes from a local.
void TSqliteStatement::Bind(int index, const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) {
    Check(sqlite3_bind_null(FStmt, index));
  } else if (v.IsBoolean()) {
    Check(sqlite3_bind_int(FStmt, index, v.AsBoolean() ? 1 : 0));
  } else if (v.IsInteger()) {
    Check(sqlite3_bind_int64(FStmt, index, v.AsInt64()));
  } else if (v.VarType() == varDate) {
    std::string text = IsoDateTime(v.AsDouble());
    Check(sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  } else if (v.IsFloat()) {
    Check(sqlite3_bind_double(FStmt, index, v.AsDouble()));
  } else {
    const std::string& text = v.AsString();
    Check(sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
}

// Any other result (busy, constraint, interrupt) raises; Raise does not return, so no value
// follows.
bool TSqliteStatement::Step() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Raise(FDb, rc);
}

void TSqliteStatement::Execute() {
  while (Step()) {
  }
}

// The reset's result is ignored; clearing the bindings sets every parameter to NULL, so a reused
// statement needs all its parameters bound again.
void TSqliteStatement::Reset() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnCount() const { return sqlite3_column_count(FStmt); }

std::string TSqliteStatement::ColumnName(int i) const {
  const char* n = sqlite3_column_name(FStmt, i);
  return n ? n : "";
}

// A linear, case-insensitive search; with duplicate column names the first one wins.
int TSqliteStatement::ColumnIndex(std::string_view name) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (SameText(ColumnName(i), name)) return i;
  throw ESQLiteError("Field '" + std::string(name) + "' not found", SQLITE_RANGE);
}

std::string TSqliteStatement::ColumnDeclType(int i) const {
  const char* t = sqlite3_column_decltype(FStmt, i);
  return t ? std::string(t) : std::string();
}

bool TSqliteStatement::IsNull(int i) const { return sqlite3_column_type(FStmt, i) == SQLITE_NULL; }
int TSqliteStatement::ColumnType(int i) const { return sqlite3_column_type(FStmt, i); }

// The length comes from sqlite3_column_bytes, read after the text, so zero bytes inside survive;
// NULL gives an empty string, told apart only through IsNull.
std::string TSqliteStatement::ColumnText(int i) const {
  const unsigned char* t = sqlite3_column_text(FStmt, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(FStmt, i)))
           : std::string();
}

std::string_view TSqliteStatement::ColumnTextView(int i) const {
  const unsigned char* t = sqlite3_column_text(FStmt, i);
  return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(FStmt, i)))
           : std::string_view();
}

std::int64_t TSqliteStatement::ColumnInt64(int i) const { return sqlite3_column_int64(FStmt, i); }
double TSqliteStatement::ColumnDouble(int i) const { return sqlite3_column_double(FStmt, i); }

// --- connection -----------------------------------------------------------------------------

TSqliteConnection::~TSqliteConnection() { Close(); }

// std::exchange leaves the source null, so its destructor's Close does nothing.
TSqliteConnection::TSqliteConnection(TSqliteConnection&& other) noexcept
    : FDb(std::exchange(other.FDb, nullptr)), FFileName(std::move(other.FFileName)) {}

TSqliteConnection& TSqliteConnection::operator=(TSqliteConnection&& other) noexcept {
  if (this != &other) {
    Close();
    FDb = std::exchange(other.FDb, nullptr);
    FFileName = std::move(other.FFileName);
  }
  return *this;
}

namespace {

sqlite3* OpenDb(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  // Without the engine's mutex a connection must be used by one thread at a time.
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The extended code replaces the plain one, and the message and errno are read before
    // sqlite3_close, which frees the handle that a failed open may still return.
    if (db) rc = sqlite3_extended_errcode(db);
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int systemErrno = SystemErrno(db, rc);
    sqlite3_close(db);
    throw ESQLiteError(msg, rc, systemErrno);
  }
  // Later errors carry extended codes; ESQLiteError::PrimaryCode recovers the primary one.
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

namespace {

// SQLite opens a FIFO or a device as it opens a database file, and a read-only open of a FIFO
// blocks until someone writes to it: anything but a regular file (or nothing, or a folder, which
// SQLite refuses itself) is refused before it is opened.
void RefuseSpecialFile(const std::string& fileName) {
  struct stat st;
  // A failed stat (no file yet) lets the open go on so a new database can be created; a folder
  // passes on for the engine to refuse.
  if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw ESQLiteError("unable to open database file: " + fileName + " is not a regular file", SQLITE_CANTOPEN);
}

}  // namespace

void TSqliteConnection::Open(const std::string& fileName, bool readOnly, int busyTimeoutMs) {
  // Closing first leaves no earlier handle behind if this open throws.
  Close();
  RefuseSpecialFile(fileName);
  FDb = OpenDb(fileName, readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // Lock waits retry for up to busyTimeoutMs before SQLITE_BUSY is raised.
  sqlite3_busy_timeout(FDb, busyTimeoutMs);
  FFileName = fileName;
}

void TSqliteConnection::OpenImmutable(const std::string& fileName) {
  Close();
  RefuseSpecialFile(fileName);
  // An absolute path goes behind an empty authority ("file:///..."), so one that begins with
  // "//" is not taken for a host name.
  const std::string uri = (fileName.rfind('/', 0) == 0 ? "file://" : "file:") + UriPath(fileName) + "?immutable=1";
  FDb = OpenDb(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  FFileName = fileName;
}

// The engine returns 1 for read-only, 0 for writable and -1 when "main" is no database name; only
// 1 counts.
bool TSqliteConnection::ReadOnly() const { return sqlite3_db_readonly(Db(), "main") == 1; }

void TSqliteConnection::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(Db(), milliseconds); }

TSqliteConnection::TCheckpoint TSqliteConnection::Checkpoint() {
  // A connection finds the database in write-ahead-log mode at its first read; before that the
  // checkpoint would find no log and do nothing.
  ExecScript("SELECT count(*) FROM sqlite_master");
  // Both counts start at -1, so a call that leaves them unset is not taken for whole.
  int logFrames = -1, copiedFrames = -1;
  const int rc = sqlite3_wal_checkpoint_v2(Db(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copiedFrames);
  if (rc == SQLITE_OK) return {true, true};
  // The mask is needed as extended codes are on. With 40 log frames and 40 copied the result is
  // whole but not emptied; 40 and 25 gives neither.
  if ((rc & 0xff) == SQLITE_BUSY) return {logFrames >= 0 && copiedFrames >= logFrames, false};
  Raise(FDb, rc);
}

// noexcept, so the destructor and move assignment can call it.
void TSqliteConnection::Close() noexcept {
  if (FDb) {
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
}

std::string TSqliteConnection::UseWriteAheadLog() {
  int keep = 1;
  sqlite3_file_control(Db(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  TSqliteStatement st = Prepare("PRAGMA journal_mode = WAL");
  return st.Step() ? st.ColumnText(0) : std::string();
}

void TSqliteConnection::Interrupt() noexcept {
  if (FDb) sqlite3_interrupt(FDb);
}

sqlite3* TSqliteConnection::Db() const {
  // Calls that need an open handle come through here, so use after Close raises SQLITE_MISUSE
  // instead of handing the engine a null handle.
  if (!FDb) throw ESQLiteError("Database is not open", SQLITE_MISUSE);
  return FDb;
}

void TSqliteConnection::ExecScript(const std::string& sql) {
  char* error = nullptr;
  // The engine runs the script's statements in turn and stops at the first error; its message is
  // allocated by the engine, so it is copied before sqlite3_free.
  int rc = sqlite3_exec(Db(), sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string msg = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw ESQLiteError(msg, rc);
  }
}

TSqliteStatement TSqliteConnection::Prepare(std::string_view sql) { return TSqliteStatement(Db(), sql); }

void TSqliteConnection::StartTransaction() { ExecScript("BEGIN"); }
void TSqliteConnection::Commit() { ExecScript("COMMIT"); }
void TSqliteConnection::Rollback() noexcept {
  // Rolls back only while a transaction is open, and ignores the result so cleanup paths never
  // throw.
  if (FDb && !sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}
bool TSqliteConnection::InTransaction() const { return FDb && !sqlite3_get_autocommit(FDb); }

std::vector<std::string> TSqliteConnection::TableColumns(const std::string& table) {
  // The table name is bound, not spliced into the text; an unknown table gives an empty list.
  auto st = Prepare("SELECT name FROM pragma_table_info(?1)");
  st.Bind(1, Variant(table));
  std::vector<std::string> names;
  while (st.Step()) names.push_back(st.ColumnText(0));
  return names;
}

// The rowid of this connection's last successful insert, 0 when there was none.
std::int64_t TSqliteConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(Db()); }

}  // namespace platform
