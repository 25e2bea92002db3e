// Restoring a backup: bringing the whole database back to the state a backup
// file in the backups folder holds, while the server keeps running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/services/service_error.h"

namespace gavel {

class UnitOfWork;

// A refused or failed restore, with a message fit to show the user. The live
// database is unchanged whenever this is thrown.
class RestoreError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// What a restore undid: of the rows of the state before, how many the backup
// brought back does not hold as they were (missing, or changed), table by
// table.
struct UndoneRows {
  std::int64_t bidders = 0;
  std::int64_t results = 0;   // sales
  std::int64_t payments = 0;  // taken at the checkout desk
  std::int64_t gifts = 0;     // donations in the paddle raise
};

// What a restore did, for the message that reports it.
struct RestoreResult {
  std::string restored;      // the backup brought back
  std::string saved_before;  // the backup of the state it replaced
  // What it undid; none when the two states could not be compared (the
  // restore itself is done all the same).
  std::optional<UndoneRows> undone;
};

// The sentence that says what a restore undid: "Undone: 21 payments, 3
// results and 1 bidder." (the latest work of a night first: payments, gifts,
// results, bidders; kinds with none left out), or "Nothing was undone."
std::string undone_sentence(const UndoneRows& undone);

// Replaces the content of `data_dir`/auction.db with that of the backup
// `file_name` (a plain file directly in `data_dir`/backups).
//
// The backup is first copied aside and checked there: it must be an SQLite
// database that passes PRAGMA integrity_check and holds the auction's four
// tables with their columns. The copy gets any table the running program adds
// that it lacks, so the state brought back is complete. Then the live
// database's write lock is taken, `save_current_state` is called to back up
// the state about to be replaced (it answers that backup's file name; nothing
// can commit between that backup and the restore). The live desks (their
// pairings and approvals, and where they are served) are written into the
// copy in place of the backup's, and `note_restore` (when given) writes into
// it in that same transaction, which is committed (so the state brought back
// holds what it wrote, such as the restore's own row in the activity log);
// then the copy replaces the live content through SQLite's backup API in the
// same write transaction.
// Every other connection sees either the whole old state or the whole new one.
// The backup file itself is never changed. Afterwards the backup of the state
// before is compared with the state brought back, for `undone`.
//
// Throws RestoreError naming the problem when the file is missing or lies
// outside the backups folder, fails a check, or when the database stays busy,
// the backup of the current state fails or `note_restore` fails; nothing is
// changed then.
RestoreResult restore_backup(
    const std::filesystem::path& data_dir, const std::string& file_name,
    const std::function<std::string()>& save_current_state,
    const std::function<void(UnitOfWork& restored, const RestoreResult& result)>& note_restore =
        {});

// Whether `name` is one of the working files a restore keeps in the data
// folder while it runs: the copy of the chosen backup
// (".restore-{process id}-{n}.db") or a file SQLite keeps beside it.
bool is_restore_working_file(std::string_view name);

// Removes the working files that restores killed part-way left in `data_dir`
// (plain files of those names only; nothing else is touched) and answers how
// many were removed. For the start of the program, before any restore can
// run. Never throws.
std::size_t remove_restore_leftovers(const std::filesystem::path& data_dir);

}  // namespace gavel
