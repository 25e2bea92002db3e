// Database backups: time-stamped, self-contained copies of auction.db in the
// data folder's backups/ folder, taken while the server keeps running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
// is never half-written; it gets the source's permission bits and access and
// modification times. A backup of the same name (same second) is replaced. The
// backups folder is created again when missing.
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

}  // namespace gavel
