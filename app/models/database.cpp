/*
 * Wraps SQLite's C interface in the classes declared in database.h. A Connection opens the file
 * with extended result codes, a busy timeout, write-ahead logging and full sync, and keeps each
 * prepared statement in a map keyed by its SQL text. prepare lends out that cached handle as a
 * Statement, and the Statement's destructor resets it so the next prepare of the same text finds
 * it ready. Failing calls go through fail, which throws DbError with the extended code.
 * ConnectionPool keeps up to sixteen idle connections under a mutex, and a Lease hands its
 * connection back when it is destroyed.
 */
#include "app/models/database.h"

#include <sqlite3.h>

#include <utility>

#include "app/platform/platform.h"

namespace gavel {

std::string DbError::describe_db_failure(int code) {
  // An extended code keeps its primary code in the low byte (SQLITE_CONSTRAINT_UNIQUE masks to
  // SQLITE_CONSTRAINT), so one case covers every extended variant.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "the database is busy with another program; try again in a moment";
    case SQLITE_FULL:
      return "the disk is full";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "the database cannot be written (it is read-only)";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "the database file is damaged";
    case SQLITE_CANTOPEN:
      return "the database file cannot be opened";
    case SQLITE_IOERR:
      return "the database file could not be read or written";
    case SQLITE_NOMEM:
      return "the computer ran out of memory";
    case SQLITE_CONSTRAINT:
      return "a record breaks a rule of the database";
    default:
      return "the database could not complete the request";
  }
}

namespace {

// With a handle, SQLite's message and extended code for the handle's last failure are used. With
// no handle, as after an open that could not allocate one, only the code passed in is known, so
// its generic text is used.
[[noreturn]] void fail(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw DbError(db != nullptr ? sqlite3_extended_errcode(db) : code, message);
}

void check(sqlite3* db, int code) {
  if (code != SQLITE_OK) fail(db, code);
}

// Connections kept idle for reuse; more than this are closed when returned.
constexpr std::size_t kMaxIdleConnections = 16;

}  // namespace

// This compares the full extended code, not the low byte. A NOT NULL or CHECK failure also masks
// to SQLITE_CONSTRAINT, yet it answers false.
bool DbError::is_unique_violation() const {
  return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool DbError::is_disk_full() const { return (code_ & 0xff) == SQLITE_FULL; }

bool DbError::is_busy() const {
  return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED;
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

// The cache still owns the handle. Resetting it lets the next use start again from the first row.
// Clearing it makes any parameter the next use leaves unbound NULL, not the previous value.
Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(db_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // An empty view may have no data pointer, which SQLite would bind as NULL:
  // empty text is still text.
  const char* text = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only live for this call. The
  // explicit length means the text needs no terminating NUL.
  check(db_, sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

// Any code other than ROW or DONE throws, such as BUSY after the timeout, a constraint violation
// or an I/O error. fail never returns, so nothing follows it.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

// Steps until DONE and discards any rows, so a statement that does answer rows still runs to
// completion.
void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::get_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::get_double(int column) const { return sqlite3_column_double(stmt_, column); }

// The byte count is read after column_text, so it measures the UTF-8 form just produced. A NULL
// column reads as empty text.
std::string Statement::get_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::get_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_text(column);
}

std::optional<std::int64_t> Statement::get_optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_int(column);
}

void Connection::CloseDb::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void Connection::FinalizeStmt::operator()(sqlite3_stmt* stmt) const noexcept {
  sqlite3_finalize(stmt);
}

Connection::Connection(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(platform::utf8_from_path(path).c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned at once because sqlite3_open_v2 may return one even when opening fails.
  // The unique_ptr then closes it while fail's exception unwinds.
  db_.reset(raw);
  if (rc != SQLITE_OK) fail(raw, rc);
  // Makes the codes that calls return extended too, not only the ones read back from the handle.
  sqlite3_extended_result_codes(raw, 1);
  // A statement that meets another connection's lock is retried for up to 5000 ms before it fails
  // as busy.
  check(raw, sqlite3_busy_timeout(raw, 5000));
  // Write-ahead logging lets pages be read while a clerk's sale commits; FULL
  // sync makes every acknowledged commit survive a crash or power cut.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  // A negative size is in kibibytes, so each connection gets about 1 MiB of page cache.
  exec("PRAGMA cache_size=-1024");
}

Connection::~Connection() = default;

Statement Connection::prepare(const std::string& sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size() + 1),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(db_.get(), rc);
    // A failed prepare throws before anything is cached, so bad SQL text is prepared again, and
    // fails again, on every call.
    found = cache_.emplace(sql, std::unique_ptr<sqlite3_stmt, FinalizeStmt>(stmt)).first;
  }
  // Two live Statements of the same text would share this one handle, and either one's reset would
  // lose the other's position.
  return Statement(db_.get(), found->second.get());
}

void Connection::exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    // SQLite allocated the error text, so it is copied into message before it is freed.
    sqlite3_free(error);
    throw DbError(sqlite3_extended_errcode(db_.get()), message);
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int Connection::changes() const { return sqlite3_changes(db_.get()); }

// Autocommit is off while a BEGIN is still open; give_back uses this to find a transaction left by
// a failed request.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

ConnectionPool::ConnectionPool(std::filesystem::path path) : path_(std::move(path)) {}

ConnectionPool::Lease::Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

// A moved-from Lease holds no connection, so only its last owner gives the connection back.
ConnectionPool::Lease::~Lease() {
  if (connection_) pool_->give_back(std::move(connection_));
}

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
  }
  // The mutex guards only the idle list. A new connection is opened outside the lock, and the
  // number of connections in use has no cap.
  return Lease(this, std::make_unique<Connection>(path_));
}

void ConnectionPool::give_back(std::unique_ptr<Connection> connection) {
  // A connection still inside a transaction (its owner failed mid-way) is
  // rolled back before reuse; one that cannot be is dropped.
  if (connection->in_transaction()) {
    try {
      connection->exec("ROLLBACK");
    } catch (const DbError&) {
      // Returning drops the unique_ptr, which closes the connection, so no later lease inherits a
      // half-done transaction.
      return;
    }
  }
  std::lock_guard lock(mutex_);
  // A connection beyond the idle limit is closed when this function returns, so a burst of
  // requests does not leave all its connections open.
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

}  // namespace gavel
