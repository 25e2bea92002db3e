#include "app/services/restore.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/models/schema.h"
#include "app/platform/platform.h"
#include "app/models/unit_of_work.h"
#include "app/services/backup.h"
#include "app/support/paths.h"

namespace gavel {

namespace {

namespace fs = std::filesystem;

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

// The tables and columns every page reads. A database without one of them is
// not an auction's.
struct TableColumns {
  const char* table;
  const char* columns;
};
constexpr TableColumns kRequired[] = {
    {"bidders", "id, paddle_number, name, phone, created_at"},
    {"lots", "id, lot_number, description"},
    {"sales", "id, lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials"},
    {"settings", "id, organization_name, tax_rate_percent, currency_symbol"},
};

// The working copy of the chosen backup, beside the database (not in the
// backups folder, where it would pass for a backup), removed with the files
// SQLite keeps beside it.
class WorkingCopy {
 public:
  explicit WorkingCopy(const fs::path& data_dir) {
    static std::atomic<unsigned> counter{0};
    path_ = data_dir / (".restore-" + std::to_string(platform::process_id()) + "-" +
                        std::to_string(counter++) + ".db");
  }
  ~WorkingCopy() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::path file = path_;
      file += suffix;
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

DbHandle open_database(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(platform::utf8_from_path(path).c_str(), &raw, SQLITE_OPEN_READWRITE,
                           nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    throw RestoreError("Cannot open " + platform::utf8_from_path(path.filename()) + ": " +
                           sentence(DbError::describe_db_failure(
                               raw != nullptr ? sqlite3_extended_errcode(raw) : rc)),
                       raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

// The first column of every row `sql` answers; none when it cannot run.
std::optional<std::vector<std::string>> rows_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  std::vector<std::string> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

bool starts_like_sqlite(const fs::path& file) {
  static constexpr std::string_view kMagic("SQLite format 3\0", 16);
  char head[16] = {};
  std::ifstream in(file, std::ios::binary);
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == kMagic;
}

// Checks the working copy of `name`; throws RestoreError saying what is wrong.
void check_copy(const fs::path& copy, const std::string& name) {
  if (!starts_like_sqlite(copy)) {
    throw RestoreError(name + " is not an SQLite database; nothing was restored.");
  }
  DbHandle db = open_database(copy);
  auto integrity = rows_of(db.get(), "PRAGMA integrity_check");
  if (!integrity) {
    throw RestoreError(name + " cannot be read as a database (" +
                           DbError::describe_db_failure(sqlite3_extended_errcode(db.get())) +
                           "); nothing was restored.",
                       sqlite3_errmsg(db.get()));
  }
  if (integrity->size() != 1 || integrity->front() != "ok") {
    std::string first = integrity->empty() ? "no answer" : integrity->front();
    throw RestoreError(name + " is damaged: its integrity check failed (" + first +
                       "); nothing was restored.");
  }
  for (const TableColumns& required : kRequired) {
    auto found = rows_of(db.get(), std::string("SELECT ") + required.columns + " FROM " +
                                       required.table + " LIMIT 0");
    if (!found) {
      throw RestoreError(name + " is not an auction database: it has no " + required.table +
                         " table with the columns " + required.columns +
                         "; nothing was restored.");
    }
  }
}

int page_size(sqlite3* db) {
  auto rows = rows_of(db, "PRAGMA page_size");
  return rows && !rows->empty() ? std::stoi(rows->front()) : 0;
}

// Gives the working copy every table the running program has (a backup from
// an earlier version may lack some) and the live database's page size, which
// SQLite's backup API needs to write into a database in WAL mode.
void prepare_copy(const fs::path& copy, int live_page_size) {
  {
    ConnectionPool pool(copy);
    UnitOfWork uow(pool);
    create_schema(uow);
  }
  DbHandle db = open_database(copy);
  if (live_page_size == 0 || page_size(db.get()) == live_page_size) return;
  const std::string sql = "PRAGMA journal_mode=DELETE; PRAGMA page_size=" +
                          std::to_string(live_page_size) + "; VACUUM;";
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      page_size(db.get()) != live_page_size) {
    throw RestoreError("Cannot prepare the backup for restoring: " +
                           sentence(DbError::describe_db_failure(sqlite3_extended_errcode(db.get()))),
                       sqlite3_errmsg(db.get()));
  }
}

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

std::string busy_or(sqlite3* db, int rc, const std::string& what) {
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    return "The database stayed busy with another change; nothing was restored. Try again in a "
           "moment.";
  }
  return what + ": " + sentence(DbError::describe_db_failure(sqlite3_extended_errcode(db))) +
         " Nothing was restored.";
}

}  // namespace

RestoreResult restore_backup(const fs::path& data_dir, const std::string& file_name,
                             const std::function<std::string()>& save_current_state) {
  const fs::path folder = (data_dir / "backups").lexically_normal();
  const std::optional<fs::path> chosen = path_inside(folder, file_name);
  // Only a plain file directly in the backups folder: no sub-folders, links or
  // the temporary files of a backup being written.
  std::error_code error;
  const std::string name = chosen ? platform::utf8_from_path(chosen->filename()) : "";
  if (!chosen || chosen->parent_path() != folder || name.empty() || name.front() == '.' ||
      fs::symlink_status(*chosen, error).type() != fs::file_type::regular) {
    throw RestoreError("There is no backup named " + file_name +
                       " in the backups folder; nothing was restored.");
  }
  const fs::path live_path = data_dir / "auction.db";
  if (fs::status(live_path, error).type() == fs::file_type::not_found) {
    throw RestoreError("Database file not found.");
  }

  WorkingCopy copy(data_dir);
  fs::copy_file(*chosen, copy.path(), error);
  if (error) {
    throw RestoreError("Cannot read " + name + ": " + sentence(error.message()) +
                       " Nothing was restored.");
  }
  check_copy(copy.path(), name);

  DbHandle live = open_database(live_path);
  prepare_copy(copy.path(), page_size(live.get()));
  DbHandle source = open_database(copy.path());

  // The backup of the state before must not take the chosen file's own name
  // (a backup made within this same second).
  while (backup_file_name() == name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::unique_ptr<sqlite3_backup, FinishBackup> backup(
      sqlite3_backup_init(live.get(), "main", source.get(), "main"));
  if (!backup) {
    throw RestoreError(busy_or(live.get(), sqlite3_extended_errcode(live.get()),
                               "Cannot start restoring"));
  }
  // A step of no pages takes the live database's write lock and keeps it until
  // the copy is done: from here no other request can commit, so the backup of
  // the current state is exactly what the copy replaces.
  int rc = sqlite3_backup_step(backup.get(), 0);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    throw RestoreError(busy_or(live.get(), rc, "Cannot start restoring"));
  }
  RestoreResult result;
  result.restored = name;
  try {
    result.saved_before = save_current_state();
  } catch (const std::exception& failure) {
    throw RestoreError("Could not back up the current state first, so nothing was restored: " +
                           sentence(safe_what(failure)),
                       failure.what());
  }
  rc = sqlite3_backup_step(backup.get(), -1);
  const int finished = sqlite3_backup_finish(backup.release());
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    throw RestoreError(busy_or(live.get(), rc != SQLITE_DONE ? rc : finished, "Cannot restore " + name));
  }
  return result;
}

}  // namespace gavel
