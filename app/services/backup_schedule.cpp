#include "app/services/backup_schedule.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/models/database.h"
#include "app/models/database_file.h"
#include "app/services/backup.h"

namespace gavel {

namespace {

constexpr std::chrono::minutes kDefaultInterval{10};
constexpr long kMaxMinutes = 24 * 60;

}  // namespace

// The watching connection: a bare handle, opened without the create flag so
// that a database file removed under the running program is not made again
// empty by looking at it.
class VersionWatch {
 public:
  explicit VersionWatch(const std::filesystem::path& path) {
    try {
      db_ = open_database_file(path, OpenMode::kExisting);
    } catch (const DbError& failure) {
      throw BackupError("Cannot watch the database for changes.", failure.detail());
    }
  }

  long long data_version() {
    try {
      return gavel::data_version(db_.get());
    } catch (const DbError& failure) {
      throw BackupError("Cannot tell whether the database changed.", failure.detail());
    }
  }

 private:
  DatabaseFile db_;
};

BackupSchedule::BackupSchedule(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

BackupSchedule& BackupSchedule::of(const std::filesystem::path& data_dir) {
  static std::mutex registry_mutex;
  static std::map<std::filesystem::path, std::unique_ptr<BackupSchedule>> registry;
  const std::filesystem::path key = std::filesystem::absolute(data_dir).lexically_normal();
  std::lock_guard lock(registry_mutex);
  std::unique_ptr<BackupSchedule>& schedule = registry[key];
  if (!schedule) schedule = std::make_unique<BackupSchedule>(key);
  return *schedule;
}

BackupSchedule::~BackupSchedule() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BackupSchedule::changed_locked() {
  if (!watch_) watch_ = std::make_unique<VersionWatch>(data_dir_ / "auction.db");
  const long long version = watch_->data_version();
  // Without an earlier reading nothing tells what the last backup held.
  if (!seen_version_ || *seen_version_ != version) pending_change_ = true;
  seen_version_ = version;
  return pending_change_;
}

std::string BackupSchedule::backup_locked(Kind kind) {
  // A restore's copy of the state before is never replaced (see the header).
  while (newest_ && newest_->kind == Kind::kBeforeRestore && backup_file_name() == newest_->name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string name = backup_database(data_dir_);
  pending_change_ = false;
  failure_.reset();
  // An automatic backup that replaced one taken by hand within the same second
  // leaves a file the user asked for: it stays one taken by hand.
  if (kind == Kind::kAutomatic && newest_ && newest_->name == name) kind = newest_->kind;
  newest_ = Taken{name, kind};
  record_kind_locked(name, kind);
  return name;
}

void BackupSchedule::record_kind_locked(const std::string& name, Kind kind) {
  // The backup itself is taken: trouble with its record only costs a file kept
  // that thinning would have deleted.
  try {
    if (!automatic_) automatic_ = read_automatic_backups(data_dir_);
    bool changed = false;
    if (kind == Kind::kAutomatic) {
      changed = automatic_->insert(name).second;
      const std::size_t before = automatic_->size();
      thin_automatic_locked();
      changed = changed || automatic_->size() != before;
    } else {
      changed = automatic_->erase(name) > 0;
    }
    if (changed) write_automatic_backups(data_dir_, *automatic_);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gavel: cannot record which backups were automatic: %s\n",
                 console_text(error).c_str());
    std::fflush(stderr);
  }
}

void BackupSchedule::thin_automatic_locked() {
  namespace fs = std::filesystem;
  const fs::path folder = data_dir_ / "backups";
  for (const std::string& name :
       automatic_backups_to_thin(*automatic_, std::chrono::system_clock::now())) {
    std::error_code error;
    // Only a plain file: a folder or link under a backup's name is none of ours.
    if (fs::symlink_status(folder / name, error).type() == fs::file_type::regular) {
      fs::remove(folder / name, error);
    }
    // Kept in the record when it could not be removed, to be tried again.
    if (!error) automatic_->erase(name);
  }
  // Names whose files are gone (removed by hand) are forgotten.
  std::erase_if(*automatic_, [&folder](const std::string& name) {
    std::error_code error;
    return fs::symlink_status(folder / name, error).type() == fs::file_type::not_found;
  });
}

std::string BackupSchedule::backup_regardless_locked(Kind kind) {
  try {
    changed_locked();
  } catch (const std::exception&) {
    // Not knowing the version only risks one backup too many later.
    seen_version_.reset();
  }
  return backup_locked(kind);
}

std::string BackupSchedule::backup_now() {
  std::lock_guard lock(mutex_);
  return backup_regardless_locked(Kind::kByHand);
}

std::string BackupSchedule::backup_before_restore() {
  std::lock_guard lock(mutex_);
  return backup_regardless_locked(Kind::kBeforeRestore);
}

std::optional<std::string> BackupSchedule::backup_if_changed() {
  std::lock_guard lock(mutex_);
  try {
    if (!changed_locked()) return std::nullopt;
    return backup_locked(Kind::kAutomatic);
  } catch (const std::exception& error) {
    // The dashboard shows the safe text; the console gets the whole story.
    failure_ = safe_what(error);
    throw BackupError(safe_what(error), console_text(error));
  }
}

void BackupSchedule::report_failure(const std::string& text) {
  std::fprintf(stderr, "gavel: the automatic backup failed: %s\n", text.c_str());
  std::fflush(stderr);
}

void BackupSchedule::start(std::chrono::milliseconds interval) {
  {
    // What the database holds now counts as backed up (see the constructor);
    // changes from here on are what the timer looks for.
    std::lock_guard lock(mutex_);
    try {
      changed_locked();
      pending_change_ = false;
    } catch (const std::exception& error) {
      report_failure(console_text(error));
    }
  }
  std::lock_guard lock(timer_mutex_);
  stopping_ = false;
  thread_ = std::thread([this, interval] { run(interval); });
}

void BackupSchedule::run(std::chrono::milliseconds interval) {
  std::unique_lock lock(timer_mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    try {
      backup_if_changed();
    } catch (const BackupError& error) {
      report_failure(error.detail());
    } catch (const std::exception& error) {
      report_failure(console_text(error));
    }
    lock.lock();
  }
}

void BackupSchedule::stop() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  try {
    backup_if_changed();
  } catch (const std::exception& error) {
    report_failure(error.what());
  }
}

std::optional<std::string> BackupSchedule::last_failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::optional<std::chrono::minutes> backup_interval_from_environment(std::string* problem) {
  const char* value = std::getenv("GAVEL_BACKUP_MINUTES");
  if (value == nullptr || *value == '\0') return kDefaultInterval;
  const std::string_view text(value);
  long minutes = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (error != std::errc() || end != text.data() + text.size() || minutes < 0 ||
      minutes > kMaxMinutes) {
    if (problem != nullptr) {
      *problem = "GAVEL_BACKUP_MINUTES should be a whole number of minutes from 0 (off) to " +
                 std::to_string(kMaxMinutes) + "; backing up every " +
                 std::to_string(kDefaultInterval.count()) + " minutes instead.";
    }
    return kDefaultInterval;
  }
  if (minutes == 0) return std::nullopt;
  return std::chrono::minutes(minutes);
}

}  // namespace gavel
