// Automatic backups: taken only when the database changed since the last
// backup, on a timer of their own, with failures remembered for the dashboard.
#include "app/services/backup_schedule.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/models/database.h"
#include "app/services/backup.h"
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
