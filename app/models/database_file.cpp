/*
 * Handles whole database files through SQLite's C interface directly, outside the pool and its
 * statement cache. open_database_file yields a DatabaseFile whose deleter closes the handle. The
 * other functions take that raw handle, run a statement through rows_of, first_row or a local
 * helper, and on failure throw DbError built from the handle's extended code and message. The two
 * table lists drive both missing_auction_table, which probes each table's columns with a zero-row
 * SELECT, and rows_not_in, which compares one table across two files with EXCEPT.
 */
#include "app/models/database_file.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "app/models/database.h"
#include "app/platform/platform.h"

namespace gavel {

namespace fs = std::filesystem;

namespace {

// The tables and columns every page reads.
constexpr RequiredTable kAuctionTables[] = {
    {"bidders", "id, paddle_number, name, phone, created_at"},
    {"lots", "id, lot_number, description"},
    {"sales", "id, lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials"},
    {"settings", "id, organization_name, tax_rate_percent, currency_symbol"},
};

// The tables the checkout desk and the paddle raise add, with their columns.
constexpr RequiredTable kMoneyTables[] = {
    {"payments", "id, bidder_id, amount, method, reference, recorded_at, clerk_initials"},
    {"donations", "id, bidder_id, amount, recorded_at, clerk_initials"},
};

struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// It reads the handle's last error, so it must run before any other call on that handle can
// replace it.
[[noreturn]] void fail(sqlite3* db) {
  throw DbError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// The first column of every row `sql` answers; none when it cannot run (the
// reason is then in the connection's error code and message).
std::optional<std::vector<std::string>> rows_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // After a failed prepare the statement is null, and finalizing null does nothing, so this
    // cleanup is harmless.
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  std::vector<std::string> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    // A NULL value becomes empty text rather than ending the rows.
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(stmt);
  // An error part-way discards the rows already read, so a partial integrity report is never
  // returned as complete.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

}  // namespace

void CloseDatabaseFile::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

DatabaseFile open_database_file(const fs::path& path, OpenMode mode) {
  // kExisting opens read-write without CREATE, so a missing file fails to open instead of being
  // created empty.
  const int flags = mode == OpenMode::kCreate     ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                    : mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY
                                                  : SQLITE_OPEN_READWRITE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(platform::utf8_from_path(path).c_str(), &raw, flags, nullptr);
  // The handle is owned before the check, so one that SQLite returns with a failed open is closed
  // as DbError unwinds.
  DatabaseFile db(raw);
  if (rc != SQLITE_OK) {
    throw DbError(raw != nullptr ? sqlite3_extended_errcode(raw) : rc,
                  raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

bool looks_like_database_file(const fs::path& file) {
  // The view's explicit length of 16 keeps the header's trailing NUL in the comparison.
  static constexpr std::string_view kMagic("SQLite format 3\0", 16);
  char head[16] = {};
  std::ifstream in(file, std::ios::binary);
  // A file shorter than 16 bytes fails the read and answers false. So does a file that cannot be
  // opened, because reading from a failed stream fails too.
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == kMagic;
}

namespace {

// The files SQLite keeps beside a database: its name and one of these.
constexpr std::string_view kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace

std::string_view without_side_file_suffix(std::string_view name) {
  for (std::string_view suffix : kSideFileSuffixes) {
    // The strict size test keeps a bare "-wal" from giving an empty name. The first matching
    // suffix wins, so "x.db-wal" gives "x.db".
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

void remove_side_files(const fs::path& database) noexcept {
  for (std::string_view suffix : kSideFileSuffixes) {
    try {
      fs::path side = database;
      side += suffix;
      std::error_code ignored;
      // The error_code overload reports a failure, such as a side file that does not exist,
      // instead of throwing.
      fs::remove(side, ignored);
    } catch (...) {  // only a path that cannot be built; nothing to remove then
    }
  }
}

namespace {

// Runs a statement that answers with a row; the statement stands on that row.
std::unique_ptr<sqlite3_stmt, FinalizeStmt> first_row(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(raw);
  // Only ROW returns. A failed prepare, or a step that answers DONE or an error, throws, so the
  // returned statement stands on a row.
  if (rc == SQLITE_OK) rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) fail(db);
  return stmt;
}

}  // namespace

std::string set_rollback_journal(sqlite3* db) {
  // The statement lives to the end of the function, so the column text stays valid until it is
  // copied into the returned string.
  const auto stmt = first_row(db, "PRAGMA journal_mode=DELETE");
  const unsigned char* mode = sqlite3_column_text(stmt.get(), 0);
  return mode != nullptr ? reinterpret_cast<const char*>(mode) : "";
}

std::vector<std::string> integrity_check(sqlite3* db) {
  auto rows = rows_of(db, "PRAGMA integrity_check");
  if (!rows) fail(db);
  return std::move(*rows);
}

std::optional<RequiredTable> missing_auction_table(sqlite3* db) {
  for (const RequiredTable& required : kAuctionTables) {
    // LIMIT 0 reads no rows, so the query only has to compile, and it fails when the table or a
    // listed column is missing. The list's order decides which table is reported when several are
    // missing.
    auto found = rows_of(
        db, std::string("SELECT ") + required.columns + " FROM " + required.table + " LIMIT 0");
    if (!found) return required;
  }
  return std::nullopt;
}

std::int64_t rows_not_in(const fs::path& a, const fs::path& b, std::string_view table) {
  const RequiredTable* known = nullptr;
  for (const RequiredTable& entry : kAuctionTables) {
    if (table == entry.table) known = &entry;
  }
  for (const RequiredTable& entry : kMoneyTables) {
    if (table == entry.table) known = &entry;
  }
  // Only names from the two lists go on, because the table and column text is pasted into the SQL
  // below rather than bound.
  if (known == nullptr) throw std::invalid_argument("rows_not_in: unknown table");

  // The file `b` is attached with the flags `a` was opened with: read-only.
  const DatabaseFile db = open_database_file(a, OpenMode::kReadOnly);
  sqlite3* raw = db.get();
  auto run = [raw](const std::string& sql, const std::string* parameter) {
    sqlite3_stmt* stmt = nullptr;
    int code = sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, FinalizeStmt> owned(stmt);
    if (code == SQLITE_OK && parameter != nullptr) {
      // The path is bound as a parameter, so quotes in it need no escaping.
      code = sqlite3_bind_text(stmt, 1, parameter->c_str(), static_cast<int>(parameter->size()),
                               SQLITE_TRANSIENT);
    }
    if (code == SQLITE_OK) code = sqlite3_step(stmt);
    if (code != SQLITE_ROW && code != SQLITE_DONE) fail(raw);
    // A statement that answers no row, such as ATTACH, gives 0.
    return code == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : std::int64_t{0};
  };
  const std::string other = platform::utf8_from_path(b);
  run("ATTACH DATABASE ?1 AS other", &other);
  const std::string columns = known->columns;
  // EXCEPT compares whole rows of the listed columns and yields distinct rows. A bidder whose
  // phone differs in b counts 1, and so does a bidder b lacks.
  return run("SELECT COUNT(*) FROM (SELECT " + columns + " FROM main." + known->table +
                 " EXCEPT SELECT " + columns + " FROM other." + known->table + ")",
             nullptr);
}

int page_size_of(sqlite3* db) {
  auto rows = rows_of(db, "PRAGMA page_size");
  return rows && !rows->empty() ? std::stoi(rows->front()) : 0;
}

void change_page_size(sqlite3* db, int page_size) {
  // A database in WAL mode cannot change its page size, so the journal switch comes first. VACUUM
  // then rebuilds the file with the new size.
  const std::string sql =
      "PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(page_size) + "; VACUUM;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      page_size_of(db) != page_size) {
    fail(db);
  }
}

std::int64_t data_version(sqlite3* db) {
  // The temporary statement is finalized at the end of the full expression, after its column has
  // been read.
  return sqlite3_column_int64(first_row(db, "PRAGMA data_version").get(), 0);
}

}  // namespace gavel
