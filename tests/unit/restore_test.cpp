// Restoring a backup: the whole old state or the whole new one, never a mix,
// with the replaced state saved first; and bad files refused with nothing
// changed.
#include "app/services/restore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/services/backup.h"
#include "app/services/backup_schedule.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A data folder with the real schema and `count` bidders named B-1.., each
// with a lot of the same number, so the two tables always hold as many rows.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "backups");
    app_ = create_app(dir_.path(), "test-key");
    Connection db(db_path());
    db.exec("BEGIN");
    for (int i = 1; i <= 50; ++i) add_pair(db, "B-" + std::to_string(i), i);
    db.exec("COMMIT");
  }

  fs::path db_path() const { return dir_.path() / "auction.db"; }
  fs::path backups() const { return dir_.path() / "backups"; }

  static void add_pair(Connection& db, const std::string& name, std::int64_t number) {
    db.prepare("INSERT INTO bidders (paddle_number, name) VALUES (?, ?)")
        .bind(1, number)
        .bind(2, name)
        .run();
    db.prepare("INSERT INTO lots (lot_number, description) VALUES (?, ?)")
        .bind(1, number)
        .bind(2, name)
        .run();
  }

  static std::set<std::string> names_in(const fs::path& file) {
    Connection db(file);
    std::set<std::string> names;
    auto query = db.prepare("SELECT name FROM bidders");
    while (query.step()) names.insert(query.get_text(0));
    return names;
  }

  static std::string integrity_of(const fs::path& file) {
    Connection db(file);
    auto query = db.prepare("PRAGMA integrity_check");
    return query.step() ? query.get_text(0) : "";
  }

  std::set<std::string> backup_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(backups()))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::string save_current_state() { return backup_database(dir_.path()); }

  TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(RestoreTest, AGoodBackupReplacesTheStateWhileAWriterRuns) {
  const std::string chosen = backup_database(dir_.path());
  const std::set<std::string> chosen_names = names_in(backups() / chosen);
  ASSERT_EQ(chosen_names.size(), 50u);

  // A clerk keeps recording: each commit adds a bidder and a lot together.
  std::atomic<bool> stop{false};
  std::atomic<int> committed{0};
  std::thread writer([&] {
    Connection db(db_path());
    while (!stop) {
      const int next = committed + 1;
      try {
        db.exec("BEGIN IMMEDIATE");
        add_pair(db, "W-" + std::to_string(next), 1000 + next);
        db.exec("COMMIT");
        committed = next;
      } catch (const DbError&) {
        if (db.in_transaction()) db.exec("ROLLBACK");
      }
    }
  });
  // Readers never see one table restored and the other not.
  std::atomic<int> torn_reads{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    Connection db(db_path());
    while (!stop) {
      db.exec("BEGIN");
      auto bidders = db.prepare("SELECT COUNT(*) FROM bidders");
      bidders.step();
      const auto bidder_count = bidders.get_int(0);
      auto lots = db.prepare("SELECT COUNT(*) FROM lots");
      lots.step();
      if (lots.get_int(0) != bidder_count) ++torn_reads;
      ++reads;
      db.exec("COMMIT");
    }
  });
  auto wait_for_commits = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (committed < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  wait_for_commits(20);

  const RestoreResult result =
      restore_backup(dir_.path(), chosen, [this] { return save_current_state(); });
  const int committed_at_restore = committed;
  wait_for_commits(committed_at_restore + 20);
  stop = true;
  writer.join();
  reader.join();

  EXPECT_EQ(result.restored, chosen);
  EXPECT_NE(result.saved_before, chosen) << "the state before did not overwrite the chosen backup";
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(integrity_of(db_path()), "ok");

  // The state before holds the backup's rows and every W row committed before
  // the restore; the restored database holds the backup's rows and only W rows
  // committed after it. Together the W rows run 1..N without a gap: nothing
  // committed around the restore was lost or kept twice.
  std::set<std::string> before = names_in(backups() / result.saved_before);
  std::set<std::string> after = names_in(db_path());
  std::set<std::string> w_rows;
  for (const std::set<std::string>* state : {&before, &after}) {
    for (const std::string& name : chosen_names) EXPECT_EQ(state->count(name), 1u) << name;
    for (const std::string& name : *state) {
      if (name.rfind("W-", 0) == 0) {
        EXPECT_TRUE(w_rows.insert(name).second) << name << " is in both";
      }
    }
  }
  EXPECT_GE(before.size(), chosen_names.size() + 20);
  EXPECT_GE(after.size(), chosen_names.size() + 20);
  EXPECT_EQ(static_cast<int>(w_rows.size()), committed.load());
  for (int i = 1; i <= committed; ++i) EXPECT_EQ(w_rows.count("W-" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(names_in(backups() / chosen), chosen_names) << "the chosen backup is not changed";
}

TEST_F(RestoreTest, BadFilesAreRefusedAndNothingChanges) {
  const std::string good = backup_database(dir_.path());
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(backups() / name, std::ios::binary) << bytes;
  };
  write("notes.txt", "The keys are under the mat.\n");
  write("empty.db", "");
  // A backup whose pages past the header were overwritten.
  fs::copy_file(backups() / good, backups() / "damaged.db");
  {
    std::fstream file(backups() / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 + 8);
    file << std::string(3 * 4096, '\x5a');
  }
  // SQLite databases that are not an auction's.
  {
    Connection other(backups() / "other.db");
    other.exec(
        "CREATE TABLE bidders (id INTEGER PRIMARY KEY, paddle_number INTEGER, name TEXT, "
        "phone TEXT, created_at TEXT); CREATE TABLE lots (x)");
  }
  {
    Connection other(backups() / "no_clerk.db");
    other.exec(
        "CREATE TABLE bidders (id, paddle_number, name, phone, created_at);"
        "CREATE TABLE lots (id, lot_number, description);"
        "CREATE TABLE sales (id, lot_id, bidder_id, winning_bid_amount, recorded_at);"
        "CREATE TABLE settings (id, organization_name, tax_rate_percent, currency_symbol);");
  }
  fs::create_directories(backups() / "folder.db");
  fs::copy_file(backups() / good, dir_.path() / "outside.db");
  fs::create_symlink(dir_.path() / "outside.db", backups() / "link.db");

  struct Case {
    const char* name;
    const char* message_start;
  };
  const Case cases[] = {
      {"notes.txt", "notes.txt is not an SQLite database"},
      {"empty.db", "empty.db is not an SQLite database"},
      {"damaged.db", "damaged.db "},
      {"other.db", "other.db is not an auction database: it has no lots table"},
      {"no_clerk.db", "no_clerk.db is not an auction database: it has no sales table"},
      {"missing.db", "There is no backup named missing.db"},
      {"folder.db", "There is no backup named folder.db"},
      {"link.db", "There is no backup named link.db"},
      {"../outside.db", "There is no backup named ../outside.db"},
      {"../auction.db", "There is no backup named ../auction.db"},
      {"/etc/passwd", "There is no backup named /etc/passwd"},
      {"", "There is no backup named "},
  };
  const std::set<std::string> names_before = names_in(db_path());
  const std::set<std::string> files_before = backup_names();
  for (const Case& c : cases) {
    bool saved = false;
    try {
      restore_backup(dir_.path(), c.name, [&] {
        saved = true;
        return save_current_state();
      });
      ADD_FAILURE() << c.name << " was restored";
    } catch (const RestoreError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message_start, 0), 0u)
          << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("nothing was restored"), std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(saved) << c.name << ": the current state was backed up for nothing";
  }
  EXPECT_EQ(names_in(db_path()), names_before);
  EXPECT_EQ(backup_names(), files_before);
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".restore", 0), std::string::npos)
        << "a working copy was left behind: " << entry.path();
  }
}

// Sleeps until just after the next second begins, so that what follows within
// a few milliseconds falls in one second.
void wait_for_next_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                std::chrono::milliseconds(5));
}

// A double click: the second restore's copy of the state before must not
// replace the first's, which alone holds what was recorded before the first.
TEST_F(RestoreTest, ADoubleRestoreKeepsBothCopiesOfTheStateBefore) {
  BackupSchedule schedule(dir_.path());
  const std::string chosen = backup_database(dir_.path());
  {
    Connection db(db_path());
    add_pair(db, "Recorded after the backup", 777);
  }
  auto save = [&schedule] { return schedule.backup_before_restore(); };
  wait_for_next_second();
  const RestoreResult first = restore_backup(dir_.path(), chosen, save);
  const RestoreResult second = restore_backup(dir_.path(), chosen, save);
  EXPECT_NE(first.saved_before, second.saved_before);
  EXPECT_EQ(names_in(backups() / first.saved_before).count("Recorded after the backup"), 1u);
  EXPECT_EQ(names_in(backups() / second.saved_before).count("Recorded after the backup"), 0u);
}

// What a restore undid: the rows of the state before that the backup brought
// back lacks or holds changed, table by table; rows only the backup holds
// (brought back) are not among them.
TEST_F(RestoreTest, TheResultCountsWhatTheStateBeforeLoses) {
  Connection db(db_path());
  db.exec(
      "INSERT INTO sales (id, lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 1, 100, '2024-05-01 19:00:00.000000'), (2, 2, 2, 50, '2024-05-01 "
      "19:01:00.000000'),"
      "  (3, 3, 3, 75, '2024-05-01 19:02:00.000000');"
      "INSERT INTO payments (id, bidder_id, amount, method, recorded_at) VALUES"
      "  (1, 1, 100, 'cash', '2024-05-01 21:00:00.000000');"
      "INSERT INTO donations (id, bidder_id, amount, recorded_at) VALUES"
      "  (1, 4, 500, '2024-05-01 20:00:00.000000');");
  const std::string chosen = backup_database(dir_.path());
  // Recorded since: two bidders and one renamed, a result and one corrected
  // (and one deleted, which the backup brings back), a payment, three gifts.
  db.exec(
      "INSERT INTO bidders (paddle_number, name) VALUES (201, 'Ana'), (202, 'Bea');"
      "UPDATE bidders SET name = 'B-5 (corrected)' WHERE paddle_number = 5;"
      "INSERT INTO sales (id, lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (4, 4, 4, 20, '2024-05-01 19:30:00.000000');"
      "UPDATE sales SET winning_bid_amount = 60 WHERE id = 2;"
      "DELETE FROM sales WHERE id = 3;"
      "INSERT INTO payments (id, bidder_id, amount, method, recorded_at) VALUES"
      "  (2, 2, 60, 'card', '2024-05-01 21:05:00.000000');"
      "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES"
      "  (5, 100, '2024-05-01 20:01:00.000000'), (6, 100, '2024-05-01 20:01:00.000000'),"
      "  (7, 250, '2024-05-01 20:02:00.000000');");

  RestoreResult result =
      restore_backup(dir_.path(), chosen, [this] { return save_current_state(); });
  ASSERT_TRUE(result.undone);
  EXPECT_EQ(result.undone->bidders, 3);
  EXPECT_EQ(result.undone->results, 2);
  EXPECT_EQ(result.undone->payments, 1);
  EXPECT_EQ(result.undone->gifts, 3);

  // Restoring it again undoes nothing: the state before is that backup.
  result = restore_backup(dir_.path(), chosen, [this] { return save_current_state(); });
  ASSERT_TRUE(result.undone);
  EXPECT_EQ(undone_sentence(*result.undone), "Nothing was undone.");

  // A backup made before payments and gifts were kept: every one of them is undone.
  {
    Connection old(backups() / chosen);
    old.exec("DROP TABLE payments; DROP TABLE donations;");
  }
  result = restore_backup(dir_.path(), chosen, [this] { return save_current_state(); });
  ASSERT_TRUE(result.undone);
  EXPECT_EQ(undone_sentence(*result.undone), "Undone: 1 payment and 1 gift.");
}

TEST(UndoneSentence, NamesEachKindWithItsCountLatestWorkFirst) {
  struct Case {
    UndoneRows undone;  // bidders, results, payments, gifts
    const char* sentence;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "Nothing was undone."},
      {{1, 0, 0, 0}, "Undone: 1 bidder."},
      {{0, 1, 0, 0}, "Undone: 1 result."},
      {{0, 0, 1, 0}, "Undone: 1 payment."},
      {{0, 0, 0, 1}, "Undone: 1 gift."},
      {{2, 0, 0, 0}, "Undone: 2 bidders."},
      {{0, 0, 0, 30}, "Undone: 30 gifts."},
      {{0, 2, 0, 1}, "Undone: 1 gift and 2 results."},
      {{1, 3, 21, 0}, "Undone: 21 payments, 3 results and 1 bidder."},
      {{4, 40, 21, 30}, "Undone: 21 payments, 30 gifts, 40 results and 4 bidders."},
  };
  for (const Case& c : cases) EXPECT_EQ(undone_sentence(c.undone), c.sentence);
}

TEST(RestoreLeftovers, AStartRemovesWorkingCopiesAndNothingElse) {
  TempDir dir;
  const std::vector<std::string> leftovers = {".restore-4242-0.db", ".restore-4242-0.db-wal",
                                              ".restore-4242-0.db-shm",
                                              ".restore-4242-12.db-journal"};
  const std::vector<std::string> kept = {"auction.db",
                                         "auction.db-wal",
                                         ".restore-4242-0.db.bak",
                                         ".restore-x-0.db",
                                         "restore-4242-0.db",
                                         ".restore-4242.db",
                                         ".restore-4242-0.sqlite",
                                         ".automatic_backups",
                                         "backups/.restore-4242-0.db"};
  fs::create_directories(dir.path() / "backups");
  for (const auto& names : {leftovers, kept}) {
    for (const auto& name : names) std::ofstream(dir.path() / name) << "x";
  }
  fs::create_directory(dir.path() / ".restore-4242-1.db");  // a folder: not a file we wrote

  EXPECT_EQ(remove_restore_leftovers(dir.path()), leftovers.size());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".restore-4242-1.db"));
}

}  // namespace
}  // namespace gavel
