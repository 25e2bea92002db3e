// Database backups: time-stamped, self-contained copies of auction.db in the
// data folder's backups/ folder, taken while the server keeps running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/service_error.h"

namespace gavel {

// Every backup failure, with a message fit to show the user
// ("Database file not found.").
class BackupError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// Copies `data_dir`/auction.db to `data_dir`/backups/backup_YYYY-MM-DD_HH-MM-SS.db
// (local time when the backup starts) and returns that file name, without its
// folder.
//
// The copy is taken through SQLite's online backup API from a connection of its
// own, so it is one consistent snapshot even while other requests commit, and it
// is written as a single file (rollback journal, not WAL) that opens on its own.
// It is written under a temporary name and renamed into place, so a backup file
// is never half-written; it gets the source's permission bits, and its
// modification time is the moment it was taken. A backup of the same name
// (same second) is replaced. The backups folder is created again when missing.
//
// Throws BackupError: "Database file not found." when auction.db does not exist
// (nothing is created then), or a message naming what failed; no temporary file
// is left behind.
std::string backup_database(const std::filesystem::path& data_dir);

// The dashboard's label of the newest backup: the entry of `backups_dir` whose
// name is greatest in byte order (code-point order for UTF-8; every entry takes
// part, not only backups), with "backup_" and ".db" removed, then each "_"
// replaced by " at " and each "-" by ":" (backup_2024-05-01_19-30-05.db reads
// "2024:05:01 at 19:30:05"). "Never" when the folder is missing or empty;
// "Unknown" when it exists but cannot be listed.
std::string last_backup_label(const std::filesystem::path& backups_dir);

// The name a backup started at `when` gets: "backup_YYYY-MM-DD_HH-MM-SS.db",
// in local time.
std::string backup_file_name(
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Whether `name` has the form of a backup's file name (and nothing else: no
// folder, no temporary suffix).
bool is_backup_name(std::string_view name);

struct BackupFile {
  std::string name;         // backup_YYYY-MM-DD_HH-MM-SS.db
  std::string time_text;    // "YYYY-MM-DD HH:MM:SS", local time, from the name
  std::uintmax_t size = 0;  // bytes
};

// The backups in `backups_dir`, newest first, at most `limit` of them: plain
// files named as backups are, nothing else. `total` (when given) receives how
// many there are in all. An empty list when the folder is missing or cannot
// be read.
std::vector<BackupFile> list_backups(const std::filesystem::path& backups_dir, std::size_t limit,
                                     std::size_t* total = nullptr);

// When the newest backup in `backups_dir` was taken, read from its name
// (backup_YYYY-MM-DD_HH-MM-SS.db, local time); none when there is no such file
// or the folder cannot be listed.
std::optional<std::chrono::system_clock::time_point> last_backup_time(
    const std::filesystem::path& backups_dir);

// When the backup named `name` was taken, read from the name (local time);
// none when it is not a backup's name or names no real moment.
std::optional<std::chrono::system_clock::time_point> backup_time(std::string_view name);

// --- Thinning the automatic backups -------------------------------------------
//
// Backups taken automatically are thinned; a backup taken by hand or before a
// restore is never deleted. Which backups were automatic cannot be told from
// their names, which stay as they are, nor kept in the database, which a
// restore replaces; so the program keeps their names in a small text file of
// its own in the data folder, `.automatic_backups`, one name a line, written
// whole (through AtomicFile) after every change. The file only ever widens
// what may be deleted, so every failure errs towards keeping: a backup missing
// from it (the file lost, unreadable, or not yet written when the program was
// killed) counts as taken by hand and stays; a name in it whose file is gone
// is dropped the next time it is written. It lies beside auction.db rather
// than in backups/, where every entry would take part in the dashboard's label
// of the newest backup.

// Names of the automatic backups of the data folder `data_dir`, as last
// recorded: backup names only, any other line ignored; empty when there is no
// record or it cannot be read.
std::set<std::string> read_automatic_backups(const std::filesystem::path& data_dir);

// Records `names` as the automatic backups of `data_dir`. Throws
// FileWriteError when the record cannot be written.
void write_automatic_backups(const std::filesystem::path& data_dir,
                             const std::set<std::string>& names);

// Which of the automatic backups `automatic` to delete at `now`: every one of
// the last hour is kept; of those older, the newest of each clock hour is kept
// for a day, and the newest of each calendar day for good. Since a backup kept
// is the newest of its hour and day, it stays kept as it ages into the next
// rule: what was deleted earlier is never wanted later. A name whose time
// cannot be read is kept.
std::vector<std::string> automatic_backups_to_thin(const std::set<std::string>& automatic,
                                                   std::chrono::system_clock::time_point now);

// --- Leftovers ------------------------------------------------------------------

// Removes what backups killed part-way left behind: the partial copies in
// `data_dir`/backups (a backup's name followed by an AtomicFile's temporary
// suffix) with the files SQLite keeps beside them, and a partial record of
// the automatic backups in `data_dir`. Plain files of those names only; a
// backup is never touched. Answers how many files were removed. For the start
// of the program, before any backup can run. Never throws.
std::size_t remove_backup_leftovers(const std::filesystem::path& data_dir);

}  // namespace gavel
