// Database backups: the dashboard's label of the newest backup, and copies that
// are complete, self-contained and never half-written, even while other
// connections commit.
#include "app/services/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/support/clock.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Entry names as a set, so the tests can compare them with expected sets whatever order the folder
// is walked in.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Creates, or truncates, a file holding one byte. Where it is used, only the file's name and
// existence matter.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// --- The label ---------------------------------------------------------------

struct LabelCase {
  const char* what;
  std::vector<std::string> files;  // a trailing '/' makes a folder
  const char* label;
};

// The cases show how the label is made. It comes from the folder's greatest entry name in byte
// order. Then "backup_" is removed, ".db" is removed, "_" becomes " at " and "-" becomes ":". Each
// of these is a single pass over the text. So "backbackup_up_x.db.db" loses its one "backup_" and
// becomes "backup_x.db.db". That is not scanned again, then loses both ".db" to give "backup_x",
// and ends as "backup at x".
TEST(LastBackupLabel, TakesTheGreatestEntryNameOfTheFolder) {
  const LabelCase cases[] = {
      {"empty folder", {}, "Never"},
      {"one backup", {"backup_2024-05-01_19-30-05.db"}, "2024:05:01 at 19:30:05"},
      {"the newest of several",
       {"backup_2023-12-31_23-59-59.db", "backup_2024-05-01_19-30-05.db",
        "backup_2024-05-01_09-30-05.db"},
       "2024:05:01 at 19:30:05"},
      {"any file takes part: notes.txt sorts after every b...",
       {"backup_2099-01-01_00-00-00.db", "notes.txt"},
       "notes.txt"},
      {"upper case sorts before lower case",
       {"backup_2024-05-01_19-30-05.db", "Zebra.db"},
       "2024:05:01 at 19:30:05"},
      {"dot files sort before letters",
       {".DS_Store", "backup_2024-05-01_19-30-05.db"},
       "2024:05:01 at 19:30:05"},
      {"folders take part too", {"backup_2024-05-01_19-30-05.db", "old_copies/"}, "old at copies"},
      {"code-point order, not locale order",
       {"notes.txt", "\xC3\xA9t\xC3\xA9.txt"},
       "\xC3\xA9t\xC3\xA9.txt"},
      {"each replacement runs once, left to right", {"backbackup_up_x.db.db"}, "backup at x"},
  };
  for (const LabelCase& c : cases) {
    TempDir dir;
    for (const std::string& file : c.files) {
      // A trailing slash makes a folder instead of a file, because folders count toward the label
      // as well.
      if (file.back() == '/') {
        fs::create_directory(dir.path() / file.substr(0, file.size() - 1));
      } else {
        touch(dir.path() / file);
      }
    }
    EXPECT_EQ(last_backup_label(dir.path()), c.label) << c.what;
  }
}

TEST(LastBackupLabel, AMissingFolderIsNever) {
  TempDir dir;
  // A backups folder that does not exist gives the same "Never" as an empty one, not an error.
  EXPECT_EQ(last_backup_label(dir.path() / "backups"), "Never");
}

// --- The list on the dashboard ---------------------------------------------------

TEST(ListBackups, PlainBackupFilesNewestFirstWithTimeAndSize) {
  TempDir dir;
  // The three real backups have sizes of 2048, 1 and 0 bytes.
  std::ofstream(dir.path() / "backup_2024-05-01_19-30-05.db") << std::string(2048, 'x');
  std::ofstream(dir.path() / "backup_2023-12-31_23-59-59.db") << "x";
  std::ofstream(dir.path() / "backup_2025-01-01_00-00-00.db") << "";
  // Not backups: other names, a copy being written, a folder, a link.
  for (const char* name : {"notes.txt", "backup_2099-01-01_00-00-00.db.tmp-1-0",
                           "backup_2099-1-01_00-00-00.db", "xbackup_2099-01-01_00-00-00.db"}) {
    // Each of these names fails the backup pattern. One is another kind of name, one has a
    // temporary-copy suffix, one has a one-digit month and one has a prefix before "backup_".
    touch(dir.path() / name);
  }
  // A folder and a symbolic link carry valid backup names but must not be listed: only regular
  // files count.
  fs::create_directory(dir.path() / "backup_2098-01-01_00-00-00.db");
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / "backup_2097-01-01_00-00-00.db");

  std::size_t total = 0;
  // The limit of 2 caps the returned list, while total still counts all three matching files.
  std::vector<BackupFile> listed = list_backups(dir.path(), 2, &total);
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(listed.size(), 2u);
  // The order is newest first, by the moment in the name, so the empty file comes first whatever
  // its size.
  EXPECT_EQ(listed[0].name, "backup_2025-01-01_00-00-00.db");
  EXPECT_EQ(listed[0].size, 0u);
  EXPECT_EQ(listed[1].name, "backup_2024-05-01_19-30-05.db");
  // time_text gives the name's moment with "-" in the date, ":" in the time and a space between
  // them.
  EXPECT_EQ(listed[1].time_text, "2024-05-01 19:30:05");
  EXPECT_EQ(listed[1].size, 2048u);
  EXPECT_TRUE(list_backups(dir.path() / "missing", 5).empty());
}

// --- Thinning the automatic backups ----------------------------------------------

std::chrono::system_clock::time_point at(const char* name) {
  // Parses a backup name into its moment. A name that does not parse is reported as a test failure
  // and gives the clock's epoch, so the test can carry on.
  const auto when = backup_time(name);
  if (!when) ADD_FAILURE() << name << " names no moment";
  return when.value_or(std::chrono::system_clock::time_point{});
}

TEST(ThinningAutomaticBackups, KeepsTheLastHourThenOneAnHourForADayThenOneADay) {
  struct Case {
    const char* name;
    bool kept;
    const char* why;
  };
  // At 2024-05-10 12:30:00, local time.
  const Case cases[] = {
      {"backup_2024-05-10_13-00-00.db", true, "a clock set back: taken 'later'"},
      {"backup_2024-05-10_12-29-00.db", true, "the last hour"},
      {"backup_2024-05-10_11-40-00.db", true, "the last hour"},
      {"backup_2024-05-10_11-30-01.db", true, "the last hour, just"},
      {"backup_2024-05-10_11-20-00.db", false, "older than an hour, not its hour's newest"},
      {"backup_2024-05-10_10-59-59.db", true, "the newest of 10:00"},
      {"backup_2024-05-10_10-05-00.db", false, "not the newest of 10:00"},
      {"backup_2024-05-09_13-00-00.db", true, "the newest of its hour, within the day"},
      {"backup_2024-05-09_12-45-00.db", true, "the newest of its hour, within the day"},
      {"backup_2024-05-09_12-30-00.db", false, "a day old, not its day's newest"},
      {"backup_2024-05-09_11-59-00.db", false, "older than a day, not its day's newest"},
      {"backup_2024-05-08_23-59-59.db", true, "the newest of its day"},
      {"backup_2024-05-08_18-00-00.db", false, "not the newest of its day"},
      {"backup_2024-05-08_00-00-00.db", false, "not the newest of its day"},
      {"backup_2023-12-31_09-00-00.db", true, "the newest of its day, months ago"},
  };
  // The rule the cases check is this. A backup less than an hour old, or dated later than now,
  // stays. From one hour up to a day old, only the newest of each clock hour stays. Older than
  // that, only the newest of each calendar day stays. A backup exactly 24 hours old already falls
  // under the day rule.
  std::set<std::string> automatic;
  std::set<std::string> expected;
  for (const Case& c : cases) {
    automatic.insert(c.name);
    if (!c.kept) expected.insert(c.name);
  }
  // The reference moment is parsed from a backup name, so it is local time just like the cases.
  // The call returns the names to delete.
  const std::vector<std::string> doomed =
      automatic_backups_to_thin(automatic, at("backup_2024-05-10_12-30-00.db"));
  const std::set<std::string> got(doomed.begin(), doomed.end());
  for (const Case& c : cases) {
    // A case is kept exactly when it is absent from the returned list. For example, 10:59:59 stays
    // as the newest of its hour, while 10:05:00 in the same hour goes.
    EXPECT_EQ(got.count(c.name) == 0, c.kept) << c.name << ": " << c.why;
  }
  // If a name were returned twice, the set would be smaller than the list.
  EXPECT_EQ(got.size(), doomed.size()) << "each named once";
}

// Three days of a backup every 7 minutes, thinned after each as the program
// does: what stays is what the rule promises, whatever was deleted on the way.
TEST(ThinningAutomaticBackups, ThinningAfterEveryBackupLeavesWhatTheRulePromises) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto start = at("backup_2024-05-01_08-00-00.db");
  const auto end = start + hours(72);
  std::set<std::string> kept;
  std::set<std::string> taken;
  // A backup every 7 minutes over 72 hours gives 618 names. Each name is added, and the set is
  // thinned at that moment, as after each automatic backup.
  for (auto now = start; now <= end; now += minutes(7)) {
    const std::string name = backup_file_name(now);
    kept.insert(name);
    taken.insert(name);
    for (const std::string& doomed : automatic_backups_to_thin(kept, now)) kept.erase(doomed);
  }
  // The newest backup's moment is the "now" of the final thinning, so ages are measured from it.
  const auto last = *backup_time(*taken.rbegin());
  std::set<std::string> hours_seen;
  std::set<std::string> days_seen;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    const auto age = last - *backup_time(*it);
    // After the 7-character "backup_" prefix, 13 characters name the date and hour and 10 name the
    // date. Walking the names newest first, the first insert of a key marks the newest backup of
    // that hour or day.
    const bool newest_of_hour = hours_seen.insert(it->substr(7, 13)).second;
    const bool newest_of_day = days_seen.insert(it->substr(7, 10)).second;
    // This is the same promise the previous test checks at a single moment, here applied to every
    // backup ever taken.
    const bool promised = age < hours(1) || (age < hours(24) && newest_of_hour) || newest_of_day;
    EXPECT_EQ(kept.count(*it) == 1, promised) << *it;
  }
  // The kept count stays bounded by the rule instead of growing with the run: about an hour of
  // backups, one per hour for a day, and one per day.
  EXPECT_LT(kept.size(), 40u) << "of " << taken.size();
}

TEST(AutomaticBackupRecord, KeepsBackupNamesAcrossARestart) {
  TempDir dir;
  // When there is no record file, the result is an empty set.
  EXPECT_TRUE(read_automatic_backups(dir.path()).empty()) << "no record: none is automatic";
  const std::set<std::string> names = {"backup_2024-05-01_19-30-05.db",
                                       "backup_2024-05-01_19-40-05.db"};
  write_automatic_backups(dir.path(), names);
  EXPECT_EQ(read_automatic_backups(dir.path()), names);
  // Lines that are not backup names (a hand-edited record) are ignored.
  std::ofstream(dir.path() / ".automatic_backups", std::ios::app)
      << "../auction.db\n\nbackup_2024-05-01_19-50-05.db\r\n";
  std::set<std::string> read = read_automatic_backups(dir.path());
  // That is the two names written plus the one valid appended line.
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(read.count("backup_2024-05-01_19-50-05.db"), 1u);
}

// --- Leftovers of a backup killed part-way -------------------------------------

TEST(BackupLeftovers, AStartRemovesPartialCopiesAndNothingElse) {
  TempDir dir;
  const fs::path backups = dir.path() / "backups";
  fs::create_directories(backups);
  const std::string backup = "backup_2024-05-01_19-30-05.db";
  // A leftover is a backup name followed by ".tmp-", a number, "-" and a second number, optionally
  // ending in a SQLite side-file suffix. It must sit inside the backups folder. The record's
  // temporary file counts too, in the data folder.
  const std::vector<std::string> leftovers = {
      "backups/" + backup + ".tmp-4242-0",      "backups/" + backup + ".tmp-4242-0-journal",
      "backups/" + backup + ".tmp-4242-17-wal", "backups/" + backup + ".tmp-4242-17-shm",
      ".automatic_backups.tmp-4242-3",
  };
  // Each of these differs from that form in one respect: another base name, a non-numeric part, an
  // extra suffix, a malformed backup name, or the wrong folder. The live database and the record
  // must survive as well.
  const std::vector<std::string> kept = {
      "backups/" + backup,
      "backups/" + backup + "-journal",  // a backup's own journal is part of it
      "backups/notes.txt.tmp-4242-0",
      "backups/" + backup + ".tmp-x-0",
      "backups/" + backup + ".tmp-4242-0.bak",
      "backups/backup_2024-05-01.db.tmp-4242-0",
      "auction.db",
      "auction.db-wal",
      "auction.db.tmp-4242-0",
      ".automatic_backups",
      backup + ".tmp-4242-0",  // only inside the backups folder
  };
  for (const auto& name : leftovers) touch(dir.path() / name);
  for (const auto& name : kept) touch(dir.path() / name);
  // A folder with a leftover's name is skipped, because only regular files are removed.
  fs::create_directory(backups / (backup + ".tmp-4242-9"));  // a folder: not a file we wrote

  // The return value counts the removed files, five here.
  EXPECT_EQ(remove_backup_leftovers(dir.path()), leftovers.size());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_directory(backups / (backup + ".tmp-4242-9")));
  // A data folder that does not exist removes nothing and reports zero instead of failing.
  EXPECT_EQ(remove_backup_leftovers(dir.path() / "missing"), 0u);
}

// --- The copy ------------------------------------------------------------------

// A data folder with a live WAL-mode database holding `rows` rows in `items`.
class BackupTest : public ::testing::Test {
 protected:
  // Creates the table only. The connection closes when SetUp returns, so each test opens its own.
  void SetUp() override {
    Connection db(source());
    db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  }

  fs::path source() const { return dir_.path() / "auction.db"; }
  fs::path backups() const { return dir_.path() / "backups"; }

  // Inserts the rows in one transaction, each with a 300-byte payload of a letter cycling through
  // a to z. The rows fill many pages, and any reader sees a batch either whole or not at all.
  static void insert_rows(Connection& db, int count) {
    db.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      db.prepare("INSERT INTO items (payload) VALUES (?)")
          .bind(1, std::string(300, static_cast<char>('a' + i % 26)))
          .run();
    }
    db.exec("COMMIT");
  }

  // Opens a backup on its own, checks it, and answers its row count and
  // whether its ids run 1..count without a gap.
  struct Copy {
    std::string integrity;
    long long rows = 0;
    long long max_id = 0;
  };
  // Opened read-only, as a restore would first look at it: the copy is not
  // changed by being checked.
  static Copy read_copy(const fs::path& file) {
    Copy copy;
    sqlite3* raw = nullptr;
    // The copy is opened read-only, so checking it cannot change it. The unique_ptr closes the
    // handle even when opening fails, since sqlite3_open_v2 can return a handle along with an
    // error.
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    // On failure the integrity text stays empty and the counts stay 0, and the callers'
    // expectations reject these values.
    if (rc != SQLITE_OK) return copy;
    // Runs sql and passes its first row, if any, to read. The statement is finalized even if
    // prepare failed, which sqlite3_finalize accepts for a null pointer.
    auto first_row = [&](const char* sql, auto read) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        read(stmt);
      }
      sqlite3_finalize(stmt);
    };
    first_row("PRAGMA integrity_check", [&](sqlite3_stmt* row) {
      copy.integrity = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    });
    // COALESCE makes an empty table give a max_id of 0 rather than NULL, so rows == max_id holds
    // for an empty copy too.
    first_row("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM items", [&](sqlite3_stmt* row) {
      copy.rows = sqlite3_column_int64(row, 0);
      copy.max_id = sqlite3_column_int64(row, 1);
    });
    return copy;
  }

  TempDir dir_;
};

TEST_F(BackupTest, CopiesTheWholeDatabaseIntoOneSelfContainedFile) {
  // The connection stays open during the copy, as the server's would.
  Connection live(source());  // the server's connection stays open meanwhile
  insert_rows(live, 500);
  fs::create_directories(backups());
  // Sets mode 0640 on the database, which the copy must carry over.
  fs::permissions(source(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};  // September 2020
  // Sets the database's access and modification times to a fixed past second, which the copy must
  // not inherit.
  ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), past, 0), 0);

  const auto before = std::chrono::system_clock::now();
  std::string name = backup_database(dir_.path());
  const auto after = std::chrono::system_clock::now();

  EXPECT_TRUE(std::regex_match(name, std::regex(R"(backup_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.db)")))
      << name;
  EXPECT_EQ(entries_of(backups()), std::set<std::string>{name})
      << "no temporary or -wal file is left";
  fs::path copy = backups() / name;

  // A rollback-journal database (header bytes 18 and 19 are 1), not WAL: the
  // one file is the whole backup.
  std::ifstream header(copy, std::ios::binary);
  char bytes[20] = {};
  header.read(bytes, sizeof bytes);
  // Bytes 18 and 19 of a SQLite header are the file format's write and read versions: 1 means a
  // rollback journal and 2 means WAL.
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19], 1);

  struct stat from {
  }, to{};
  ASSERT_EQ(::stat(source().c_str(), &from), 0);
  ASSERT_EQ(::stat(copy.c_str(), &to), 0);
  // The 07777 mask compares all permission bits, including setuid, setgid and sticky, and ignores
  // the file type.
  EXPECT_EQ(to.st_mode & 07777, from.st_mode & 07777);
  EXPECT_EQ(to.st_mode & 07777, 0640u);
  // The copy's time is the moment it was taken, not the database's own.
  EXPECT_EQ(from.st_mtim.tv_sec, 1600000000);
  const auto taken = std::chrono::system_clock::from_time_t(to.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(to.st_mtim.tv_nsec);
  // (The file system's clock is coarser than the system clock: a tick's leeway.)
  EXPECT_GE(taken, before - std::chrono::milliseconds(100));
  EXPECT_LE(taken, after);

  Copy result = read_copy(copy);
  EXPECT_EQ(result.integrity, "ok");
  EXPECT_EQ(result.rows, 500);
}

TEST_F(BackupTest, AMissingDatabaseFailsAndCreatesNothing) {
  fs::remove(source());
  try {
    backup_database(dir_.path());
    FAIL() << "a backup of a missing database succeeded";
  } catch (const BackupError& error) {
    EXPECT_STREQ(error.what(), "Database file not found.");
  }
  // The data folder is empty afterwards, so no backups folder was made and no new empty database
  // was created by opening the missing one.
  EXPECT_TRUE(entries_of(dir_.path()).empty())
      << "neither a backups folder nor a database appeared";
}

TEST_F(BackupTest, RecreatesAMissingBackupsFolder) {
  // SetUp does not make the backups folder, so the backup has to create it.
  ASSERT_FALSE(fs::exists(backups()));
  std::string name = backup_database(dir_.path());
  EXPECT_TRUE(fs::is_regular_file(backups() / name));
}

TEST_F(BackupTest, AFailedCopyLeavesNoFileBehindAndSaysWhatFailed) {
  // Folders stand where this backup's file must go, for the next few seconds.
  fs::create_directories(backups());
  auto now = std::chrono::system_clock::now();
  std::set<std::string> blockers;
  // Creates non-empty folders under the names for this second and the next four. Any name the
  // backup takes while finishing within five seconds is already occupied.
  for (int second = 0; second < 5; ++second) {
    std::string name = "backup_" +
                       local_time_text("%Y-%m-%d_%H-%M-%S", now + std::chrono::seconds(second)) +
                       ".db";
    fs::create_directories(backups() / name / "inside");
    blockers.insert(name);
  }
  try {
    backup_database(dir_.path());
    FAIL() << "a backup over a folder succeeded";
  } catch (const BackupError& error) {
    EXPECT_TRUE(std::string(error.what()).rfind("Cannot write the backup: ", 0) == 0)
        << error.what();
  }
  // Only the blocking folders remain: the temporary copy and any side files were removed after the
  // failure.
  EXPECT_EQ(entries_of(backups()), blockers)
      << "the temporary copy and its side files were removed";

  // The backups folder is a file: the folder cannot be made.
  fs::remove_all(backups());
  // A regular file stands where the backups folder belongs, so the folder cannot be created.
  touch(backups());
  try {
    backup_database(dir_.path());
    FAIL() << "a backup into a file succeeded";
  } catch (const BackupError& error) {
    EXPECT_TRUE(std::string(error.what()).rfind("Cannot create the backups folder: ", 0) == 0)
        << error.what();
  }
}

TEST_F(BackupTest, TwoBackupsInOneSecondLeaveOneFileHoldingTheSecondCopy) {
  Connection live(source());
  insert_rows(live, 10);
  std::string first, second;
  long long rows = 10;
  // Retried in the rare case that the two fall on either side of a second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The folder is emptied on each attempt, so the check below sees only this attempt's files.
    fs::remove_all(backups());
    first = backup_database(dir_.path());
    insert_rows(live, 1);
    ++rows;
    second = backup_database(dir_.path());
    if (first == second) break;
  }
  ASSERT_EQ(first, second);
  EXPECT_EQ(entries_of(backups()), std::set<std::string>{second});
  // The label is 22 characters, the length of a label built from a backup name and not "Never".
  EXPECT_EQ(last_backup_label(backups()).size(), std::string("YYYY:MM:DD at HH:MM:SS").size());
  // rows counts every row inserted across attempts, and it must match the second copy exactly.
  EXPECT_EQ(read_copy(backups() / second).rows, rows)
      << "the second copy, with the row added between";
}

TEST_F(BackupTest, CopiesTakenWhileAnotherConnectionCommitsAreCompleteSnapshots) {
  {
    Connection seed(source());
    // The seed connection closes at the end of this block, before the writer opens its own.
    insert_rows(seed, 2000);  // a few hundred pages, so a copy takes a while
  }
  std::atomic<bool> stop{false};
  std::atomic<long long> committed{2000};
  // Each batch of 5 commits before committed grows, so committed never counts a row that is not
  // yet committed.
  std::thread writer([&] {
    Connection db(source());
    while (!stop) {
      insert_rows(db, 5);
      committed += 5;
    }
  });

  for (int round = 0; round < 8; ++round) {
    // This is read before the backup starts, so every row it counts was committed before the copy,
    // and the copy must hold at least that many.
    long long before = committed.load();
    std::string name = backup_database(dir_.path());
    Copy copy = read_copy(backups() / name);
    EXPECT_EQ(copy.integrity, "ok") << "round " << round;
    EXPECT_GE(copy.rows, before) << "round " << round
                                 << ": rows committed before the copy are in it";
    // Ids are assigned in order and never deleted, so a consistent snapshot holds exactly ids 1 to
    // rows. A copy mixing pages from different moments could break this.
    EXPECT_EQ(copy.max_id, copy.rows)
        << "round " << round << ": no row is missing from the snapshot";
    // 2000 seed rows plus whole batches of 5 make every consistent snapshot a multiple of 5.
    EXPECT_EQ(copy.rows % 5, 0) << "round " << round << ": no transaction is copied in part";
  }
  stop = true;
  writer.join();
  // The writer must have committed at least once, or the copies never raced with a commit.
  EXPECT_GT(committed.load(), 2000) << "the writer committed while the copies were taken";
}

}  // namespace
}  // namespace gavel
