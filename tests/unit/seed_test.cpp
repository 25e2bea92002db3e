// The sample-data command, run as the built program on a temporary data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/billing/tallies.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "tests/support/test_support.h"

// The process's own environment, handed unchanged to posix_spawn so the spawned program sees the
// same variables as the test.
extern char** environ;

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempDir;
using testing::TestServer;

// The exact bytes the seed command must print on success; tests compare the whole text, so an
// extra line or a missing final newline fails them.
const std::string kSeedOutput = "Seeding database...\nDatabase seeded successfully.\n";

// Runs the built program on the given data folder with the seed command and writes its exit status
// through status; the returned text is what the tests compare with kSeedOutput.
std::string seed(const fs::path& data_dir, int* status) {
  return run_program({GAVEL_BINARY, "--data-dir", data_dir.string(), "seed"}, status);
}

// Reads the file as raw bytes; a file that cannot be opened gives an empty string, because the
// stream iterators then meet the end at once.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with its output and errors in files; for the cases whose
// error message matters.
struct Finished {
  // Stays -1 when the spawn fails or the child does not exit normally, so either case fails the
  // tests' nonzero-status checks.
  int status = -1;
  std::string out;
  std::string err;
};
// Standard output and standard error go to two separate files in a fresh folder rather than pipes,
// so the test needs no reading loop; both files are read only after the child has been waited for,
// so they hold everything it wrote.
Finished run_capturing(const std::vector<std::string>& argv) {
  TempDir logs;
  fs::path out = logs.path() / "out", err = logs.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; the strings belong to argv, which outlives the
  // call, and the null pointer marks the end of the list.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  Finished run;
  // posix_spawn does not search PATH, so args[0] must be a path to the program; if the spawn
  // fails, status stays -1 and the unwritten files read as empty.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Only a normal exit gives its code; a child killed by a signal is reported as -1.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// Every row of a query, its columns joined by '|' (NULL as empty text).
std::vector<std::string> rows(const fs::path& db_path, const std::string& sql) {
  // Opened read-only so a query can never change the database under test; the unique_ptr closes it
  // on every return, the bad-SQL one included.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  // Waits up to 5000 ms when another connection holds a lock, instead of failing at once.
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> found;
  // Bad SQL becomes a single row carrying the message, so a comparison fails and shows why instead
  // of silently matching an empty list.
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return {std::string("bad SQL: ") + sqlite3_errmsg(raw)};
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
      if (column > 0) row += '|';
      // sqlite3_column_text gives a null pointer for NULL, so nothing is appended: a NULL column
      // shows as nothing between two bars, as in "3|3||0|AB".
      if (const unsigned char* text = sqlite3_column_text(stmt, column)) {
        row += reinterpret_cast<const char*>(text);
      }
    }
    found.push_back(row);
  }
  sqlite3_finalize(stmt);
  return found;
}

// The whole content but the insert and record times, which differ between runs.
std::vector<std::string> content(const fs::path& db_path) {
  // Each query tags its rows with the table's name so equal values in different tables cannot be
  // mistaken for each other; the sample gives 10 rows: 1 settings, 3 bidders, 3 lots, 3 sales.
  std::vector<std::string> all;
  for (const char* sql : {
           "SELECT 'settings', id, organization_name, tax_rate_percent, currency_symbol FROM "
           "settings",
           "SELECT 'bidders', id, paddle_number, name, phone FROM bidders ORDER BY id",
           "SELECT 'lots', id, lot_number, description FROM lots ORDER BY id",
           "SELECT 'sales', id, lot_id, bidder_id, winning_bid_amount, clerk_initials FROM sales "
           "ORDER BY id",
       }) {
    for (std::string& row : rows(db_path, sql)) all.push_back(std::move(row));
  }
  return all;
}

TEST(SeedCommand, PrintsTwoLinesAndWritesTheSampleAuction) {
  // The data folder is a not-yet-existing child of the temporary folder, so the folder checks
  // below show that seeding creates it and its subfolders.
  TempDir dir;
  fs::path data = dir.path() / "data";
  int status = -1;
  // The output is checked before the status is asserted, so a failing run still reports what it
  // printed.
  EXPECT_EQ(seed(data, &status), kSeedOutput);
  ASSERT_EQ(status, 0);
  for (const char* folder : {"backups", "exports/invoices", "exports/reports"}) {
    EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
  }
  fs::path db = data / "auction.db";

  // organization_name <> '' gives 1 for any non-empty name, so the name is checked without fixing
  // its text; typeof shows the tax rate is stored as an integer, not as a real.
  std::vector<std::string> settings =
      rows(db,
           "SELECT id, organization_name <> '', tax_rate_percent, typeof(tax_rate_percent), "
           "currency_symbol FROM settings");
  EXPECT_EQ(settings, std::vector<std::string>{"1|1|0|integer|$"});
  EXPECT_EQ(rows(db, "SELECT id, paddle_number, phone, name <> '' FROM bidders ORDER BY id"),
            (std::vector<std::string>{"1|101|555-1111|1", "2|102|555-2222|1", "3|103|555-3333|1"}));
  // The names themselves are not fixed; they must only be non-empty and all three different.
  EXPECT_EQ(rows(db, "SELECT COUNT(DISTINCT name) FROM bidders"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows(db, "SELECT id, lot_number, description FROM lots ORDER BY id"),
            (std::vector<std::string>{"1|1|Signed jersey", "2|2|Weekend cabin stay",
                                      "3|3|Gourmet dinner for two"}));
  // Sale 3 has a NULL bidder and a zero amount: lot 3 is recorded but unsold.
  EXPECT_EQ(rows(db,
                 "SELECT id, lot_id, bidder_id, winning_bid_amount, clerk_initials FROM sales "
                 "ORDER BY id"),
            (std::vector<std::string>{"1|1|1|250|AB", "2|2|3|900|AB", "3|3||0|AB"}));

  // regex_match must match the whole value: date, time and a six-digit fraction of a second,
  // nothing before or after.
  const std::regex utc(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})");
  for (const std::string& time :
       rows(db, "SELECT created_at FROM bidders UNION ALL SELECT recorded_at FROM sales")) {
    EXPECT_TRUE(std::regex_match(time, utc)) << time;
  }
}

TEST(SeedCommand, TheTalliesShowTheSampleResults) {
  TempDir dir;
  int status = -1;
  // Here the database sits directly in the temporary folder, and it is read back through the
  // program's own tally code rather than raw SQL.
  seed(dir.path(), &status);
  ASSERT_EQ(status, 0);
  ConnectionPool pool(dir.path() / "auction.db");
  UnitOfWork uow(pool);

  std::vector<BidderTotalRow> totals = bidder_totals(uow);
  // Paddle 102 has no sale and lot 3's zero sale has no bidder, so only 101 and 103 have totals,
  // in that order.
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].paddle_number, 101);
  EXPECT_EQ(totals[0].lots_won, 1);
  EXPECT_EQ(totals[0].subtotal.value_or(Money()).to_string(), "250.00");
  EXPECT_EQ(totals[1].paddle_number, 103);
  EXPECT_EQ(totals[1].lots_won, 1);
  EXPECT_EQ(totals[1].subtotal.value_or(Money()).to_string(), "900.00");

  std::vector<LotResultRow> lots = lot_results(uow);
  ASSERT_EQ(lots.size(), 3u);
  EXPECT_EQ(lots[0].paddle_number, 101);
  EXPECT_EQ(lots[1].paddle_number, 103);
  EXPECT_EQ(lots[2].lot_number, 3);
  // value_or(-1) keeps a missing amount from reading as 0.00: lot 3 must hold a stored zero, not
  // nothing.
  EXPECT_EQ(lots[2].winning_bid_amount.value_or(Money::of("-1")).to_string(), "0.00");
  EXPECT_FALSE(lots[2].paddle_number.has_value()) << "lot 3 went unsold";
}

TEST(SeedCommand, RunningAgainReplacesEverythingWithTheSameRowsAndIds) {
  TempDir dir;
  fs::path db = dir.path() / "auction.db";
  int status = -1;
  seed(dir.path(), &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> first = content(db);
  // The content check below is only meaningful if the first seed filled all 10 sample rows.
  ASSERT_EQ(first.size(), 10u);

  {  // The auction goes on: more bidders, lots, sales, payments and a second
     // settings row.
    Connection more(db);
    // The block ends this connection's scope before seeding again; the new bidder and lot are
    // expected to take id 4 after the three sample rows, which the lot details and the extra sale
    // refer to.
    more.exec(
        "INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES (1, 250, 'cash', "
        "'2024-01-01 00:00:00.000000');"
        "INSERT INTO bidders (paddle_number, name, created_at) VALUES (555, 'Late', '2024-01-01 "
        "00:00:00.000000');"
        "INSERT INTO lots (lot_number, description) VALUES (99, 'Extra');"
        "INSERT INTO lot_details (lot_id, donor, fair_market_value) VALUES (4, 'Donor', 50);"
        "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES (1, 100, "
        "'2024-01-01 00:00:00.000000');"
        "INSERT INTO csv_uploads (kind, file_name, content) VALUES ('guests', 'guests.csv', 'x');"
        "INSERT INTO letter_settings (id, postal_address, signatory) VALUES (1, '1 Road', 'Jo');"
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES (4, 4, "
        "12.5, "
        "'2024-01-01 00:00:00.000000');"
        "UPDATE bidders SET phone = NULL WHERE paddle_number = 101;"
        "INSERT INTO settings (organization_name, tax_rate_percent, currency_symbol) VALUES "
        "('Other', 5, '€');");
  }
  // Equal content after the second run means the extra rows are gone, bidder 101's phone is back,
  // the second settings row is removed and ids start again from the same numbers.
  EXPECT_EQ(seed(dir.path(), &status), kSeedOutput);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(content(db), first);
  Connection after(db);
  auto payments = after.prepare("SELECT count(*) FROM payments");
  ASSERT_TRUE(payments.step());
  EXPECT_EQ(payments.get_int(0), 0);
  auto details = after.prepare("SELECT count(*) FROM lot_details");
  ASSERT_TRUE(details.step());
  EXPECT_EQ(details.get_int(0), 0) << "the catalogue's details are emptied too";
  // Every table beyond the sample's four is left empty, whatever feature made it.
  for (const std::string& table :
       rows(db,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
            "AND name NOT IN ('bidders', 'lots', 'sales', 'settings')")) {
    EXPECT_EQ(rows(db, "SELECT count(*) FROM " + table), std::vector<std::string>{"0"}) << table;
  }
}

TEST(SeedCommand, AnUnknownCommandIsAUsageErrorAndTouchesNothing) {
  // A misspelt command, the command given twice and the command written as an option; each runs in
  // a fresh folder.
  const std::vector<std::vector<std::string>> mistakes = {{"sed"}, {"seed", "seed"}, {"--seed"}};
  for (const auto& words : mistakes) {
    TempDir dir;
    fs::path data = dir.path() / "data";
    std::vector<std::string> argv = {GAVEL_BINARY, "--data-dir", data.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    Finished run = run_capturing(argv);
    EXPECT_NE(run.status, 0) << words.front();
    EXPECT_EQ(run.out, "") << words.front();
    EXPECT_NE(run.err.find("usage: gavel"), std::string::npos) << run.err;
    // The first newline must be the last byte, so the message is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    // The arguments must be rejected before anything is created on disk.
    EXPECT_FALSE(fs::exists(data)) << words.front() << ": no data folder was made";
  }
}

TEST(SeedCommand, ADatabaseLockedByAnotherWriterIsAClearErrorAndNothingChanges) {
  TempDir dir;
  fs::path db = dir.path() / "auction.db";
  int status = -1;
  seed(dir.path(), &status);
  ASSERT_EQ(status, 0);
  // The insert and record times are part of the snapshot: a second seed would write the same ids
  // and names, so only the times show whether any rows were rewritten.
  const std::vector<std::string> before = rows(db,
                                               "SELECT id, name, created_at FROM bidders UNION ALL "
                                               "SELECT id, lot_id, recorded_at FROM sales");

  Connection other(db);
  other.exec("BEGIN IMMEDIATE");  // another writer holds the lock past the busy timeout
  // run_capturing waits for the child to exit, so the seed must give up on the lock by itself; the
  // lock is released only after it has finished.
  Finished run = run_capturing({GAVEL_BINARY, "--data-dir", dir.path().string(), "seed"});
  other.exec("ROLLBACK");

  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.find("successfully"), std::string::npos)
      << "no success is reported: " << run.out;
  // The error must name the lock, and the snapshot taken before must be unchanged, times included.
  EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
  EXPECT_EQ(rows(db,
                 "SELECT id, name, created_at FROM bidders UNION ALL SELECT id, lot_id, "
                 "recorded_at FROM sales"),
            before);
}

TEST(SeedCommand, SeedingWhileTheServerRunsShowsOnItsPages) {
  TestServer server;
  // Settings are saved through the running server first, so the page can show whether the seed's
  // settings replaced them.
  server.post(
      "/settings",
      {{"organization_name", "Before"}, {"tax_rate_percent", "5"}, {"currency_symbol", "£"}});
  int status = -1;
  EXPECT_EQ(seed(server.data_dir(), &status), kSeedOutput);
  ASSERT_EQ(status, 0);
  std::string page = server.get("/").body;
  EXPECT_NE(page.find("id=\"bidder-count\">3<"), std::string::npos);
  EXPECT_NE(page.find("id=\"sold-count\">2<"), std::string::npos);
  // 1,150.00 is the two sales with a bidder, 250 + 900, shown with the sample's dollar sign rather
  // than the pound sign saved before.
  EXPECT_NE(page.find("id=\"total-raised\">$1,150.00<"), std::string::npos);
  EXPECT_EQ(page.find("Before"), std::string::npos) << "the sample settings replaced the old ones";
}

}  // namespace
}  // namespace gavel
