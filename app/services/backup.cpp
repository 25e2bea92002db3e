#include "app/services/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/models/database.h"
#include "app/models/database_file.h"
#include "app/platform/platform.h"
#include "app/support/atomic_file.h"
#include "app/support/clock.h"
#include "app/support/disk_full.h"

namespace gavel {

namespace {

namespace fs = std::filesystem;

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

DatabaseFile open_database(const fs::path& path, OpenMode mode, std::string_view what) {
  try {
    return open_database_file(path, mode);
  } catch (const DbError& failure) {
    throw BackupError(std::string(what) + ": " + sentence(failure.what()), failure.detail());
  }
}

// Copies every page of `source` into `target` in one step, so the copy is one
// read transaction on the source: a single consistent snapshot, whatever other
// connections commit meanwhile (in WAL mode they are not even held up).
void copy_pages(sqlite3* source, sqlite3* target) {
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr) {
    throw BackupError("Cannot copy the database: " +
                          sentence(DbError::describe_db_failure(sqlite3_extended_errcode(target))),
                      sqlite3_errmsg(target));
  }
  int step = sqlite3_backup_step(backup, -1);
  int finish = sqlite3_backup_finish(backup);
  if ((step & 0xff) == SQLITE_FULL || (finish & 0xff) == SQLITE_FULL) {
    throw BackupError(std::string("The disk is full: the backup") + kDiskFullAdvice);
  }
  if (step != SQLITE_DONE || finish != SQLITE_OK) {
    const int code = finish != SQLITE_OK ? sqlite3_extended_errcode(target) : step;
    const char* message = finish != SQLITE_OK ? sqlite3_errmsg(target) : sqlite3_errstr(step);
    throw BackupError("Cannot copy the database: " + sentence(DbError::describe_db_failure(code)),
                      message);
  }
}

// The live database runs in WAL mode and the copy inherits that from its
// header; switching it to a rollback journal folds everything into the one
// file, so the backup is complete on its own, with no -wal file needed.
void make_self_contained(sqlite3* db) {
  std::string mode;
  try {
    mode = set_rollback_journal(db);
  } catch (const DbError& failure) {
    if (failure.is_disk_full()) {
      throw BackupError(std::string("The disk is full: the backup") + kDiskFullAdvice);
    }
    throw BackupError("Cannot finish the backup: " + sentence(failure.what()), failure.detail());
  }
  if (mode != "delete") {
    throw BackupError("Cannot finish the backup: the copy stayed in WAL mode.");
  }
}

// Gives `copy` the permission bits of `source`. Its times stay its own: a
// backup's modification time is the moment it was taken, not the last change
// of the database it copies.
void copy_permissions(const fs::path& source, const fs::path& copy) {
  std::error_code error;
  const fs::perms perms = fs::status(source, error).permissions();
  if (error)
    throw BackupError("Cannot read the database's permissions: " + sentence(error.message()));
  fs::permissions(copy, perms, fs::perm_options::replace, error);
  if (error) throw BackupError("Cannot set the backup's permissions: " + sentence(error.message()));
}

// Python-style replace: every non-overlapping occurrence, left to right, with
// no rescanning of the replaced text.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string backup_database(const fs::path& data_dir) {
  const fs::path source = data_dir / "auction.db";
  const fs::path folder = data_dir / "backups";
  const std::string name = backup_file_name();

  std::error_code error;
  if (fs::status(source, error).type() == fs::file_type::not_found) {
    throw BackupError("Database file not found.");
  }
  // The user may have deleted the folder while the server ran.
  fs::create_directories(folder, error);
  if (error) throw BackupError("Cannot create the backups folder: " + sentence(error.message()));

  // Declared before the connections, so that they close before the temporary
  // files are removed on failure.
  AtomicFile file(folder / name);
  SideFilesCleanup side_files(file.temp_path());
  {
    DatabaseFile from = open_database(source, OpenMode::kExisting, "Cannot open the database");
    DatabaseFile to = open_database(file.temp_path(), OpenMode::kCreate, "Cannot write the backup");
    copy_pages(from.get(), to.get());
    make_self_contained(to.get());
  }
  copy_permissions(source, file.temp_path());
  try {
    file.commit();
  } catch (const fs::filesystem_error& failure) {
    if (is_disk_full(failure.code())) {
      throw BackupError(std::string("The disk is full: the backup") + kDiskFullAdvice);
    }
    throw BackupError("Cannot write the backup: " + sentence(failure.code().message()));
  }
  return name;
}

std::string last_backup_label(const fs::path& backups_dir) {
  std::error_code error;
  fs::directory_iterator entries(backups_dir, error);
  if (error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
               ? "Never"
               : "Unknown";
  }
  // std::string compares bytes as unsigned values: code-point order for UTF-8,
  // upper case before lower case, no locale.
  std::optional<std::string> newest;
  while (entries != fs::directory_iterator()) {
    std::string entry = platform::utf8_from_path(entries->path().filename());
    if (!newest || entry > *newest) newest = std::move(entry);
    entries.increment(error);
    if (error) break;
  }
  if (!newest) return "Never";
  std::string label = replace_all(*newest, "backup_", "");
  label = replace_all(label, ".db", "");
  label = replace_all(label, "_", " at ");
  return replace_all(label, "-", ":");
}

std::string backup_file_name(std::chrono::system_clock::time_point when) {
  return "backup_" + local_time_text("%Y-%m-%d_%H-%M-%S", when) + ".db";
}

bool is_backup_name(std::string_view name) {
  // backup_YYYY-MM-DD_HH-MM-SS.db: '#' marks a digit, anything else is itself.
  constexpr std::string_view kShape = "backup_####-##-##_##-##-##.db";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == '#' ? !digit : name[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<BackupFile> list_backups(const fs::path& backups_dir, std::size_t limit,
                                     std::size_t* total) {
  std::vector<BackupFile> found;
  std::error_code error;
  fs::directory_iterator entries(backups_dir, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::string name = platform::utf8_from_path(entries->path().filename());
    // Only plain files: a link or folder under a backup's name is not one.
    if (!is_backup_name(name) || !entries->is_regular_file(error) || entries->is_symlink(error)) {
      continue;
    }
    const std::uintmax_t size = entries->file_size(error);
    if (error) {
      error.clear();
      continue;
    }
    // "backup_2024-05-01_19-30-05.db" -> "2024-05-01 19:30:05"
    std::string time_text = name.substr(7, 10) + " " + name.substr(18, 8);
    std::replace(time_text.begin() + 11, time_text.end(), '-', ':');
    found.push_back({std::move(name), std::move(time_text), size});
  }
  if (total != nullptr) *total = found.size();
  // Names put the time most significant first, so name order is time order.
  std::sort(found.begin(), found.end(),
            [](const BackupFile& a, const BackupFile& b) { return a.name > b.name; });
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::optional<std::chrono::system_clock::time_point> last_backup_time(const fs::path& backups_dir) {
  const std::vector<BackupFile> newest = list_backups(backups_dir, 1);
  if (newest.empty()) return std::nullopt;
  return backup_time(newest[0].name);
}

std::optional<std::chrono::system_clock::time_point> backup_time(std::string_view name) {
  if (!is_backup_name(name)) return std::nullopt;
  // "backup_2024-05-01_19-30-05.db": every field at a fixed place.
  auto field = [name](std::size_t at, std::size_t length) {
    int value = 0;
    for (char digit : name.substr(at, length)) value = value * 10 + (digit - '0');
    return value;
  };
  std::tm local{};
  local.tm_year = field(7, 4) - 1900;
  local.tm_mon = field(12, 2) - 1;
  local.tm_mday = field(15, 2);
  local.tm_hour = field(18, 2);
  local.tm_min = field(21, 2);
  local.tm_sec = field(24, 2);
  local.tm_isdst = -1;  // whatever daylight saving time said at that moment
  const std::time_t seconds = std::mktime(&local);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

namespace {

constexpr const char* kAutomaticRecord = ".automatic_backups";

}  // namespace

std::set<std::string> read_automatic_backups(const fs::path& data_dir) {
  std::set<std::string> names;
  std::ifstream in(data_dir / kAutomaticRecord, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_backup_name(line)) names.insert(line);
  }
  return names;
}

void write_automatic_backups(const fs::path& data_dir, const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  write_file_atomically(data_dir / kAutomaticRecord, text);
}

std::vector<std::string> automatic_backups_to_thin(const std::set<std::string>& automatic,
                                                   std::chrono::system_clock::time_point now) {
  using std::chrono::hours;
  std::set<std::string_view> hours_seen;  // "YYYY-MM-DD_HH"
  std::set<std::string_view> days_seen;   // "YYYY-MM-DD"
  std::vector<std::string> doomed;
  // Newest first (names sort in time order), so the first of an hour or a day
  // met is its newest.
  for (auto it = automatic.rbegin(); it != automatic.rend(); ++it) {
    const std::string& name = *it;
    const std::optional<std::chrono::system_clock::time_point> taken = backup_time(name);
    if (!taken) continue;
    const std::string_view text(name);
    const bool newest_of_hour = hours_seen.insert(text.substr(7, 13)).second;
    const bool newest_of_day = days_seen.insert(text.substr(7, 10)).second;
    const auto age = now - *taken;
    const bool keep = age < hours(1) || (age < hours(24) && newest_of_hour) || newest_of_day;
    if (!keep) doomed.push_back(name);
  }
  return doomed;
}

std::size_t remove_backup_leftovers(const fs::path& data_dir) {
  std::size_t removed = 0;
  auto sweep = [&removed](const fs::path& folder, auto is_leftover) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& path = entries->path();
      std::error_code ignored;
      if (is_leftover(platform::utf8_from_path(path.filename())) &&
          fs::symlink_status(path, ignored).type() == fs::file_type::regular &&
          fs::remove(path, ignored)) {
        ++removed;
      }
    }
  };
  try {
    sweep(data_dir / "backups", [](const std::string& name) {
      const std::optional<std::string_view> target =
          temporary_file_target(without_side_file_suffix(name));
      return target && is_backup_name(*target);
    });
    sweep(data_dir, [](const std::string& name) {
      return temporary_file_target(name) == std::string_view(kAutomaticRecord);
    });
  } catch (const std::exception&) {  // a name that cannot be read: left alone
  }
  return removed;
}

}  // namespace gavel
