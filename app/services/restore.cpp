#include "app/services/restore.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/models/database_file.h"
#include "app/models/desks.h"
#include "app/models/schema.h"
#include "app/models/unit_of_work.h"
#include "app/platform/platform.h"
#include "app/services/backup.h"
#include "app/support/paths.h"

namespace gavel {

namespace {

namespace fs = std::filesystem;

// A working copy is named ".restore-{process id}-{counter}.db".
constexpr std::string_view kWorkingPrefix = ".restore-";
constexpr std::string_view kWorkingSuffix = ".db";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The working copy of the chosen backup, beside the database (not in the
// backups folder, where it would pass for a backup), removed with the files
// SQLite keeps beside it.
class WorkingCopy {
 public:
  explicit WorkingCopy(const fs::path& data_dir) {
    static std::atomic<unsigned> counter{0};
    path_ = data_dir / (std::string(kWorkingPrefix) + std::to_string(platform::process_id()) + "-" +
                        std::to_string(counter++) + std::string(kWorkingSuffix));
  }
  ~WorkingCopy() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    remove_side_files(path_);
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

DatabaseFile open_database(const fs::path& path) {
  try {
    return open_database_file(path, OpenMode::kExisting);
  } catch (const DbError& failure) {
    throw RestoreError("Cannot open " + platform::utf8_from_path(path.filename()) + ": " +
                           sentence(failure.what()),
                       failure.detail());
  }
}

// Checks the working copy of `name`; throws RestoreError saying what is wrong.
void check_copy(const fs::path& copy, const std::string& name) {
  if (!looks_like_database_file(copy)) {
    throw RestoreError(name + " is not an SQLite database; nothing was restored.");
  }
  DatabaseFile db = open_database(copy);
  std::vector<std::string> integrity;
  try {
    integrity = integrity_check(db.get());
  } catch (const DbError& failure) {
    throw RestoreError(
        name + " cannot be read as a database (" + failure.what() + "); nothing was restored.",
        failure.detail());
  }
  if (integrity.size() != 1 || integrity.front() != "ok") {
    std::string first = integrity.empty() ? "no answer" : integrity.front();
    throw RestoreError(name + " is damaged: its integrity check failed (" + first +
                       "); nothing was restored.");
  }
  if (const std::optional<RequiredTable> missing = missing_auction_table(db.get())) {
    throw RestoreError(name + " is not an auction database: it has no " + missing->table +
                       " table with the columns " + missing->columns + "; nothing was restored.");
  }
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
  DatabaseFile db = open_database(copy);
  if (live_page_size == 0 || page_size_of(db.get()) == live_page_size) return;
  try {
    change_page_size(db.get(), live_page_size);
  } catch (const DbError& failure) {
    throw RestoreError("Cannot prepare the backup for restoring: " + sentence(failure.what()),
                       failure.detail());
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

// Compares the state before (its backup) with the state brought back (the
// working copy that replaced it); none when either cannot be read.
std::optional<UndoneRows> rows_undone(const fs::path& before, const fs::path& restored) {
  try {
    UndoneRows undone;
    undone.bidders = rows_not_in(before, restored, "bidders");
    undone.results = rows_not_in(before, restored, "sales");
    undone.payments = rows_not_in(before, restored, "payments");
    undone.gifts = rows_not_in(before, restored, "donations");
    return undone;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string undone_sentence(const UndoneRows& undone) {
  struct Kind {
    std::int64_t count;
    const char* one;
    const char* many;
  };
  const Kind kinds[] = {{undone.payments, "payment", "payments"},
                        {undone.gifts, "gift", "gifts"},
                        {undone.results, "result", "results"},
                        {undone.bidders, "bidder", "bidders"}};
  std::vector<std::string> parts;
  for (const Kind& kind : kinds) {
    if (kind.count > 0) {
      parts.push_back(std::to_string(kind.count) + " " + (kind.count == 1 ? kind.one : kind.many));
    }
  }
  if (parts.empty()) return "Nothing was undone.";
  std::string text = "Undone: ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text + ".";
}

bool is_restore_working_file(std::string_view name) {
  name = without_side_file_suffix(name);
  if (!name.starts_with(kWorkingPrefix) || !name.ends_with(kWorkingSuffix)) return false;
  name.remove_prefix(kWorkingPrefix.size());
  name.remove_suffix(kWorkingSuffix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
}

std::size_t remove_restore_leftovers(const fs::path& data_dir) {
  std::size_t removed = 0;
  try {
    std::error_code error;
    fs::directory_iterator entries(data_dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& path = entries->path();
      std::error_code ignored;
      if (is_restore_working_file(platform::utf8_from_path(path.filename())) &&
          fs::symlink_status(path, ignored).type() == fs::file_type::regular &&
          fs::remove(path, ignored)) {
        ++removed;
      }
    }
  } catch (const std::exception&) {  // a name that cannot be read: left alone
  }
  return removed;
}

RestoreResult restore_backup(
    const fs::path& data_dir, const std::string& file_name,
    const std::function<std::string()>& save_current_state,
    const std::function<void(UnitOfWork& restored, const RestoreResult& result)>& note_restore) {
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

  DatabaseFile live = open_database(live_path);
  prepare_copy(copy.path(), page_size_of(live.get()));
  DatabaseFile source = open_database(copy.path());

  // The backup of the state before must not take the chosen file's own name
  // (a backup made within this same second).
  while (backup_file_name() == name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::unique_ptr<sqlite3_backup, FinishBackup> backup(
      sqlite3_backup_init(live.get(), "main", source.get(), "main"));
  if (!backup) {
    throw RestoreError(
        busy_or(live.get(), sqlite3_extended_errcode(live.get()), "Cannot start restoring"));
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
  // The desks stay as they are now: pairings, approvals and revocations are
  // the night's present, not part of the event's data a backup brings back (a
  // tablet revoked since the backup must not work again). Read under the write
  // lock, so no desk is approved or revoked between this and the restore.
  DesksState desks;
  try {
    ConnectionPool pool(live_path);
    UnitOfWork uow(pool);
    desks = desks_state(uow);
  } catch (const std::exception& failure) {
    throw RestoreError("Could not read the desks' pairings, so nothing was restored: " +
                           sentence(safe_what(failure)),
                       failure.what());
  }
  // Written into the copy in one transaction, with the restore's own note, so
  // that they are part of the state brought back: a database restored without
  // them cannot happen.
  try {
    ConnectionPool pool(copy.path());
    UnitOfWork uow(pool);
    uow.begin_write();
    replace_desks_state(uow, desks);
    if (note_restore) note_restore(uow, result);
    uow.commit();
  } catch (const std::exception& failure) {
    throw RestoreError("Could not note the restore in the backup, so nothing was restored: " +
                           sentence(safe_what(failure)),
                       failure.what());
  }
  rc = sqlite3_backup_step(backup.get(), -1);
  const int finished = sqlite3_backup_finish(backup.release());
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    throw RestoreError(
        busy_or(live.get(), rc != SQLITE_DONE ? rc : finished, "Cannot restore " + name));
  }
  // The working copy holds exactly what was brought back, whatever is
  // recorded in the live database from now on.
  result.undone = rows_undone(folder / platform::path_from_utf8(result.saved_before), copy.path());
  return result;
}

}  // namespace gavel
