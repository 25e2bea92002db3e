// Automatic backups: taken only when the database changed since the last
// backup, on a timer of their own, with failures remembered for the dashboard.
#include "app/services/backup_schedule.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/models/database.h"
#include "app/services/backup.h"
#include "app/support/clock.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class BackupScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = std::make_unique<Connection>(dir_.path() / "auction.db");
    live_->exec("CREATE TABLE items (id INTEGER PRIMARY KEY, payload TEXT)");
  }
  void change() { live_->exec("INSERT INTO items (payload) VALUES ('x')"); }
  fs::path backups() const { return dir_.path() / "backups"; }

  TempDir dir_;
  std::unique_ptr<Connection> live_;  // the server's connection, open throughout
};

TEST_F(BackupScheduleTest, BacksUpOnlyAfterAChange) {
  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::hours(1));  // the baseline; the timer itself plays no part here
  EXPECT_EQ(schedule.backup_if_changed(), std::nullopt) << "nothing changed since the start";

  change();
  std::optional<std::string> first = schedule.backup_if_changed();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_regular_file(backups() / *first));
  EXPECT_EQ(schedule.backup_if_changed(), std::nullopt) << "nothing changed since that backup";

  // A backup from the button counts as the last one too.
  change();
  schedule.backup_now();
  EXPECT_EQ(schedule.backup_if_changed(), std::nullopt);

  // Reading is not changing.
  live_->exec("SELECT COUNT(*) FROM items");
  EXPECT_EQ(schedule.backup_if_changed(), std::nullopt);
  change();
  EXPECT_TRUE(schedule.backup_if_changed().has_value());
  schedule.stop();
}

TEST_F(BackupScheduleTest, TheTimerBacksUpAChangeAndStopTakesTheLastOne) {
  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::milliseconds(20));
  change();
  // Polled, not slept for: the first tick after the change takes the backup.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Finished backups only: the folder also shows a copy in progress.
  while (list_backups(backups(), 1).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(list_backups(backups(), 1).size(), 1u) << "no automatic backup after a change";

  // The change made just before stopping is in the backup stop() takes.
  fs::remove_all(backups());
  change();
  schedule.stop();
  EXPECT_EQ(list_backups(backups(), 1).size(), 1u);
  EXPECT_EQ(schedule.last_failure(), std::nullopt);
}

TEST_F(BackupScheduleTest, AFailureIsRememberedUntilABackupSucceeds) {
  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::hours(1));
  std::ofstream(backups()) << "a file where the folder should be";
  change();
  EXPECT_THROW(schedule.backup_if_changed(), BackupError);
  ASSERT_TRUE(schedule.last_failure().has_value());
  EXPECT_EQ(schedule.last_failure()->rfind("Cannot create the backups folder: ", 0), 0u)
      << *schedule.last_failure();

  // The change still waits for a backup, and the next good one clears the failure.
  fs::remove(backups());
  EXPECT_TRUE(schedule.backup_if_changed().has_value());
  EXPECT_EQ(schedule.last_failure(), std::nullopt);
  schedule.stop();
}

// Sleeps until just after the next second begins, so that what follows within
// a few milliseconds falls in one second.
void wait_for_next_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                std::chrono::milliseconds(5));
}

// How many rows the database file holds.
long long rows_in(const fs::path& file) {
  Connection db(file);
  auto query = db.prepare("SELECT COUNT(*) FROM items");
  return query.step() ? query.get_int(0) : -1;
}

TEST_F(BackupScheduleTest, ARestoresCopyOfTheStateBeforeIsNeverReplaced) {
  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::hours(1));
  struct Case {
    const char* next;
    std::function<std::optional<std::string>()> take;
  };
  const Case cases[] = {
      {"by hand", [&] { return schedule.backup_now(); }},
      {"automatic", [&] { return schedule.backup_if_changed(); }},
      {"before another restore", [&] { return schedule.backup_before_restore(); }},
  };
  for (const Case& c : cases) {
    change();
    wait_for_next_second();
    const std::string before = schedule.backup_before_restore();
    const long long rows = rows_in(backups() / before);
    change();  // what the restore brings back differs
    const std::optional<std::string> next = c.take();
    ASSERT_TRUE(next.has_value()) << c.next;
    EXPECT_NE(*next, before) << c.next;
    EXPECT_EQ(rows_in(backups() / before), rows) << c.next;
  }
  schedule.stop();
}

TEST_F(BackupScheduleTest, TwoPlainBackupsInOneSecondStillGiveOneFile) {
  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::hours(1));
  // By hand twice, and automatic then by hand: one file, the later copy.
  for (bool automatic_first : {false, true}) {
    std::optional<std::string> first;
    std::string second;
    // Retried in the rare case that the two fall on either side of a second.
    for (int attempt = 0; attempt < 3 && first != second; ++attempt) {
      fs::remove_all(backups());
      change();
      wait_for_next_second();
      first = automatic_first ? schedule.backup_if_changed() : schedule.backup_now();
      change();
      second = schedule.backup_now();
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(list_backups(backups(), 10).size(), 1u);
    EXPECT_EQ(rows_in(backups() / second), rows_in(dir_.path() / "auction.db")) << "the later copy";
    // Replaced by hand, it is no longer automatic: thinning never deletes it.
    EXPECT_EQ(read_automatic_backups(dir_.path()).count(second), 0u);
  }
  schedule.stop();
}

// Names of backups taken on the day three and five days ago at these times.
std::string days_ago(int days, const char* time) {
  const auto when = std::chrono::system_clock::now() - std::chrono::days(days);
  return local_time_text("backup_%Y-%m-%d_", when) + time + ".db";
}

TEST_F(BackupScheduleTest, AutomaticBackupsAreThinnedAndNoOtherIsEverDeleted) {
  fs::create_directories(backups());
  // Left by an earlier run: automatic backups of two past days, with a backup
  // by hand and a restore's copy among them, and a record naming a file that
  // was since deleted by hand.
  const std::vector<std::string> automatic = {days_ago(3, "10-00-00"), days_ago(3, "11-00-00"),
                                              days_ago(3, "12-00-00"), days_ago(5, "09-00-00")};
  const std::vector<std::string> others = {days_ago(3, "09-30-00"), days_ago(3, "11-30-00"),
                                           days_ago(5, "08-00-00")};
  for (const auto& names : {automatic, others}) {
    for (const auto& name : names) std::ofstream(backups() / name) << "x";
  }
  std::set<std::string> record(automatic.begin(), automatic.end());
  record.insert(days_ago(4, "10-00-00"));
  write_automatic_backups(dir_.path(), record);

  BackupSchedule schedule(dir_.path());
  schedule.start(std::chrono::hours(1));
  change();
  const std::string taken = schedule.backup_now();
  EXPECT_EQ(list_backups(backups(), 100).size(), automatic.size() + others.size() + 1)
      << "a backup by hand thins nothing";
  change();
  wait_for_next_second();  // not to replace the backup by hand
  const std::optional<std::string> automatic_now = schedule.backup_if_changed();
  ASSERT_TRUE(automatic_now.has_value());
  schedule.stop();

  // Of each past day the newest automatic backup stays; every other one stays.
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert({days_ago(3, "12-00-00"), days_ago(5, "09-00-00"), taken});
  expected.insert(*automatic_now);
  std::set<std::string> now_in_folder;
  for (const BackupFile& file : list_backups(backups(), 100)) now_in_folder.insert(file.name);
  EXPECT_EQ(now_in_folder, expected);
  EXPECT_EQ(
      read_automatic_backups(dir_.path()),
      (std::set<std::string>{days_ago(3, "12-00-00"), days_ago(5, "09-00-00"), *automatic_now}));
}

TEST(BackupInterval, ComesFromTheEnvironmentInWholeMinutes) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<long> minutes;
    bool problem;
  };
  const Case cases[] = {
      {nullptr, 10, false},       {"", 10, false},       {"10", 10, false},  {"1", 1, false},
      {"0", std::nullopt, false}, {"1440", 1440, false}, {"1441", 10, true}, {"-5", 10, true},
      {"2.5", 10, true},          {"ten", 10, true},     {" 5", 10, true},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("GAVEL_BACKUP_MINUTES");
    } else {
      setenv("GAVEL_BACKUP_MINUTES", c.value, 1);
    }
    std::string problem;
    const auto interval = backup_interval_from_environment(&problem);
    const char* shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(interval.has_value(), c.minutes.has_value()) << shown;
    if (interval && c.minutes) {
      EXPECT_EQ(interval->count(), *c.minutes) << shown;
    }
    EXPECT_EQ(!problem.empty(), c.problem) << shown << ": " << problem;
  }
  unsetenv("GAVEL_BACKUP_MINUTES");
}

}  // namespace
}  // namespace gavel
