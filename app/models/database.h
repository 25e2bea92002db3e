// Database: a thin RAII layer over SQLite connections and prepared statements.
//
// A Connection owns one sqlite3 handle and a cache of prepared statements keyed
// by their SQL text, so a request reuses statements instead of re-preparing
// them. A Connection is used by one thread at a time. ConnectionPool hands out
// connections to requests and takes them back; it is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/support/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gavel {

// Every SQLite failure, with SQLite's extended result code. what() says in
// plain words what went wrong ("the disk is full"); SQLite's own message is
// kept in detail() for the console.
class DbError : public SafeError {
 public:
  DbError(int code, const std::string& sqlite_message)
      : SafeError(describe_db_failure(code), sqlite_message), code_(code) {}
  int code() const { return code_; }
  // The sentence shown for a failure with SQLite result code `code`.
  static std::string describe_db_failure(int code);
  // A violated UNIQUE index (two requests inserting the same paddle or lot).
  bool is_unique_violation() const;
  // The database stayed locked by another writer past the busy timeout.
  bool is_busy() const;
  // The disk (or the database's size limit) is full: the write was undone.
  bool is_disk_full() const;

 private:
  int code_;
};

// A prepared statement in use: bind parameters (1-based), step through rows,
// read columns (0-based). Resets and clears its bindings when it goes out of
// scope, so the cached statement is ready for the next use.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_null(int index);

  // Advances to the next row; false when there are no more rows.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int column) const;
  std::int64_t get_int(int column) const;
  double get_double(int column) const;
  std::string get_text(int column) const;
  std::optional<std::string> get_optional_text(int column) const;
  std::optional<std::int64_t> get_optional_int(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens (creating when missing) the database file, with a 5-second busy
  // timeout. Throws DbError.
  explicit Connection(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A cached prepared statement for `sql`. REQUIRES: only one Statement for a
  // given SQL text is alive at a time on this connection.
  Statement prepare(const std::string& sql);
  // Runs SQL text that takes no parameters (may hold several statements).
  void exec(const std::string& sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct CloseDb {
    void operator()(sqlite3* db) const noexcept;
  };
  struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  std::unique_ptr<sqlite3, CloseDb> db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, FinalizeStmt>> cache_;
};

// Connections to one database file, reused across requests. A connection is
// leased to one request at a time and comes back when the lease ends.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // A connection of its own for the caller; opens a new one when none is idle.
  Lease acquire();

 private:
  void give_back(std::unique_ptr<Connection> connection);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace gavel
