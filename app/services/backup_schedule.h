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

  // Takes a backup now (backup_database) and returns its file name. Throws
  // BackupError as backup_database does.
  std::string backup_now();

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
  std::string backup_locked();
  void run(std::chrono::milliseconds interval);
  void report_failure(const std::string& text);

  const std::filesystem::path data_dir_;
  mutable std::mutex mutex_;  // guards everything below
  std::unique_ptr<VersionWatch> watch_;
  std::optional<long long> seen_version_;
  bool pending_change_ = false;
  std::optional<std::string> failure_;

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
