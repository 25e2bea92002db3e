// Database files handled whole, outside the connection pool: the copy a backup
// writes, the working copy a restore checks and brings back, the connection
// that watches the live file for changes. One handle type for them, the few
// statements they need, and the removal of the files SQLite keeps beside a
// database.
//
// Every function here that runs a statement reports failure as DbError, whose
// code() is SQLite's extended result code and whose detail() is SQLite's own
// message; the caller turns it into a sentence about what it was doing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace gavel {

struct CloseDatabaseFile {
  void operator()(sqlite3* db) const noexcept;
};

// An open database file; closes when it goes out of scope.
using DatabaseFile = std::unique_ptr<sqlite3, CloseDatabaseFile>;

enum class OpenMode {
  kExisting,  // the file must exist already: looking at it never creates it
  kCreate,    // a missing file is created, empty
  kReadOnly,  // the file must exist, and is only read
};

// Opens `path` for reading and writing (only reading with kReadOnly), with extended result codes
// and a 5-second busy timeout. Throws DbError when it cannot be opened.
DatabaseFile open_database_file(const std::filesystem::path& path, OpenMode mode);

// Whether `file` begins as every SQLite database does. False when it cannot be
// read or is shorter than the header.
bool looks_like_database_file(const std::filesystem::path& file);

// Removes the files SQLite may keep beside `database` while it is open (its
// -wal, -shm and -journal files), where they exist. Never throws.
void remove_side_files(const std::filesystem::path& database) noexcept;

// The name of the database a side file (-wal, -shm or -journal) belongs to
// ("x.db" for "x.db-journal"); `name` itself when it is not a side file's.
std::string_view without_side_file_suffix(std::string_view name);

// Removes the side files of a database when it goes out of scope: for a
// temporary copy, whose side files must not outlive it. Declare it before the
// handles of that file, so that they close first.
class SideFilesCleanup {
 public:
  explicit SideFilesCleanup(std::filesystem::path database) : database_(std::move(database)) {}
  ~SideFilesCleanup() { remove_side_files(database_); }
  SideFilesCleanup(const SideFilesCleanup&) = delete;
  SideFilesCleanup& operator=(const SideFilesCleanup&) = delete;

 private:
  std::filesystem::path database_;
};

// Switches `db` from write-ahead logging to a rollback journal, which folds
// everything into the one file, so that the file is complete on its own.
// Returns the journal mode SQLite reports afterwards ("delete" when it
// worked). Throws DbError when the switch fails (a full disk included).
std::string set_rollback_journal(sqlite3* db);

// What SQLite's integrity check answers for `db`: the single row "ok" for a
// sound database, otherwise one row per problem found. Throws DbError when
// the check cannot run at all (the file is not a database it can read).
std::vector<std::string> integrity_check(sqlite3* db);

// One of the auction's tables with the columns every page reads from it.
struct RequiredTable {
  const char* table;
  const char* columns;  // "id, lot_number, description"
};

// The first of the auction's four tables that `db` lacks, or holds without
// one of the columns every page reads; none when all four are there. A
// database without one of them is not an auction's.
std::optional<RequiredTable> missing_auction_table(sqlite3* db);

// How many rows of `table` in the database file `a` have no identical row
// (the same value in every column) in the same table of the database file `b`:
// the rows that `b` lacks or holds changed. Both files are opened read-only
// and left as they are. `table` is one of the tables whose columns are known
// here: bidders, lots, sales, settings, payments, donations. Throws DbError
// when a file cannot be read or lacks the table, std::invalid_argument for
// another table.
std::int64_t rows_not_in(const std::filesystem::path& a, const std::filesystem::path& b,
                         std::string_view table);

// The page size of `db` in bytes; 0 when it cannot be read.
int page_size_of(sqlite3* db);

// Rewrites `db` with pages of `page_size` bytes (in rollback-journal mode,
// which a change of page size needs). Throws DbError when the rewrite fails or
// the page size stays different.
void change_page_size(sqlite3* db, int page_size);

// A number that changes whenever another connection commits to the file `db`
// is open on (it stays the same for commits through `db` itself). Throws
// DbError when it cannot be read.
std::int64_t data_version(sqlite3* db);

}  // namespace gavel
