#include "app/services/backup_schedule.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string_view>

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

std::string BackupSchedule::backup_locked() {
  std::string name = backup_database(data_dir_);
  pending_change_ = false;
  failure_.reset();
  return name;
}

std::string BackupSchedule::backup_now() {
  std::lock_guard lock(mutex_);
  try {
    changed_locked();
  } catch (const std::exception&) {
    // Not knowing the version only risks one backup too many later.
    seen_version_.reset();
  }
  return backup_locked();
}

std::optional<std::string> BackupSchedule::backup_if_changed() {
  std::lock_guard lock(mutex_);
  try {
    if (!changed_locked()) return std::nullopt;
    return backup_locked();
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
