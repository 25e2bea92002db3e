// BackupSchedule: the backups the program takes by itself, every few minutes
// while the server runs and the database keeps changing, and the one place
// through which every backup of the running program is taken, so that it
// knows whether the database changed since the last one.
//
// "Changed" is told by SQLite's data version as one connection of our own sees
// it: that number moves whenever any other connection (any request, or another
// program) commits to the file, and stays put otherwise. The connection only
// ever reads that number, so its own work never counts. The version is read
// before each backup starts, so a commit that lands during the copy makes the
// next check see a change: at worst one backup too many, never one missed.
//
// It also knows each backup's kind. Automatic ones are thinned after each
// automatic backup (see automatic_backups_to_thin; their names are recorded
// beside the database); one taken by hand or before a restore is never
// deleted. And the copy a restore takes of the state it replaces is never
// replaced in turn: backups are named to the second, and a second backup in
// the same second replaces the first, which is harmless between two plain
// backups (the newer holds all the older held) but not after a restore, whose
// copy may hold writes that exist nowhere else. So while the newest backup is
// a restore's copy, a backup of any kind that would take its name waits for
// the next second (at most a second; a second restore's own copy included).
//
// Thread safety: every member may be called from any thread. Backups are taken
// one at a time; a request asking for one waits at most for the copy that is
// under way. Nothing here holds a database lock between backups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace gavel {

class VersionWatch;

class BackupSchedule {
 public:
  // The one schedule of the database in `data_dir` for this process, made on
  // first use and kept until the process ends: what changed since the last
  // backup is a fact about that database, shared by every request.
  static BackupSchedule& of(const std::filesystem::path& data_dir);

  // The backups of `data_dir`/auction.db. Opens nothing yet. At the start the
  // database counts as backed up: the previous run took its last backup when
  // it stopped.
  explicit BackupSchedule(std::filesystem::path data_dir);
  // Stops the timer thread, if it runs (without the final backup of stop()).
  ~BackupSchedule();
  BackupSchedule(const BackupSchedule&) = delete;
  BackupSchedule& operator=(const BackupSchedule&) = delete;

  // Takes a backup now (backup_database), by hand, and returns its file name.
  // Throws BackupError as backup_database does.
  std::string backup_now();

  // Takes the backup of the state a restore is about to replace (the restore's
  // save_current_state), never to be replaced or thinned, and returns its file
  // name. Throws BackupError as backup_database does.
  std::string backup_before_restore();

  // Takes a backup only when the database changed since the last one; answers
  // its file name, or none when nothing changed. A failure is remembered (see
  // last_failure) and thrown as BackupError.
  std::optional<std::string> backup_if_changed();

  // Calls backup_if_changed() every `interval` on a thread of its own, until
  // stop(). A failure is printed on the console and remembered; the thread
  // goes on. REQUIRES: interval > 0; not already started.
  void start(std::chrono::milliseconds interval);
  // Stops the thread and, when it ran, takes a last backup if the database
  // changed since the previous one, so that the last minutes of an evening are
  // in a backup too. Safe to call when not started.
  void stop();

  // The text of the last automatic backup's failure, until a backup (of any
  // kind) succeeds; none when the last one went well.
  std::optional<std::string> last_failure() const;

 private:
  // Reads the data version; true when it moved since the last reading (or a
  // change is still waiting for a backup). REQUIRES: mutex_ held.
  bool changed_locked();
  enum class Kind { kByHand, kAutomatic, kBeforeRestore };
  // Waits past a restore's copy, takes the backup and records its kind.
  std::string backup_locked(Kind kind);
  // backup_locked, whether or not the database changed.
  std::string backup_regardless_locked(Kind kind);
  // Records that the file `name` now holds a backup of `kind`, and after an
  // automatic one deletes the automatic backups no longer kept.
  void record_kind_locked(const std::string& name, Kind kind);
  void thin_automatic_locked();
  void run(std::chrono::milliseconds interval);
  void report_failure(const std::string& text);

  const std::filesystem::path data_dir_;
  mutable std::mutex mutex_;  // guards everything below
  std::unique_ptr<VersionWatch> watch_;
  std::optional<long long> seen_version_;
  bool pending_change_ = false;
  std::optional<std::string> failure_;
  // The last backup taken here: its file name and the kind of backup the file
  // holds (a file replaced within its second keeps the stronger kind).
  struct Taken {
    std::string name;
    Kind kind;
  };
  std::optional<Taken> newest_;
  // The names of the automatic backups, read from their record on first use.
  std::optional<std::set<std::string>> automatic_;

  std::mutex timer_mutex_;  // guards stopping_ and the thread
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The interval of automatic backups from GAVEL_BACKUP_MINUTES: whole minutes,
// 10 when unset, none when 0. A value that is not a whole number of minutes
// from 0 to 1440 gives the default, and `problem` (when given) receives a
// sentence saying so.
std::optional<std::chrono::minutes> backup_interval_from_environment(
    std::string* problem = nullptr);

}  // namespace gavel
