// Database backups: time-stamped, self-contained copies of auction.db in the
// data folder's backups/ folder, taken while the server keeps running.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace gavel {

// Every backup failure, with a message fit to show the user
// ("Database file not found.").
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

}  // namespace gavel
