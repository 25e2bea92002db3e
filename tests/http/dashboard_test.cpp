// The dashboard and the backup action, through the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/models/database.h"
#include "app/services/backup_schedule.h"
#include "app/support/clock.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

// The text inside the element with this id ("(missing)" when there is none).
std::string element_text(const std::string& page, const std::string& id) {
  // Matches on the attribute text id="…" written out in full, so an id that only begins with the
  // same letters is not matched.
  return testing::element_text(page, "id=\"" + id + "\"");
}

// Names come in directory order, unsorted, so callers only count them or take the single file that
// exists. If the backups folder is missing, std::filesystem::directory_iterator throws.
std::vector<std::string> backup_files(const fs::path& data_dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir / "backups")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Dashboard, ShowsWhereTheDataLivesAndWhatToDoNext) {
  TestServer server;
  Reply page = server.get("/");
  ASSERT_EQ(page.status, 200);
  // The path shown is the database file inside the server's data folder.
  EXPECT_EQ(element_text(page.body, "db-path"), (server.data_dir() / "auction.db").string());
  EXPECT_EQ(element_text(page.body, "last-backup"), "Never");
  EXPECT_EQ(element_text(page.body, "bidder-count"), "0");
  EXPECT_EQ(element_text(page.body, "lots-recorded"), "0");
  EXPECT_EQ(element_text(page.body, "sold-count"), "0");
  EXPECT_EQ(element_text(page.body, "total-raised"), "$0.00");
  for (const char* link : {"/bidders", "/clerking", "/invoices", "/reports", "/settings"}) {
    EXPECT_NE(page.body.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
  }
  // Backing up is a POST form, not a link.
  EXPECT_TRUE(std::regex_search(page.body, std::regex(R"(<form method="post" action="/backup">)")));
}

// The dashboard's next steps, each as its text and its link or button.
std::vector<std::string> next_steps(const std::string& page) {
  std::vector<std::string> steps;
  // Picks only list items whose class contains next-step, taking each body lazily up to its own
  // </li>.
  const std::regex item(R"(<li class="list-group-item[^"]*next-step[^>]*>([\s\S]*?)</li>)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator();
       ++it) {
    // Tags are replaced by spaces, not removed, so a step's text and its link or button text stay
    // apart, as in "… at the door. Register bidders".
    std::string text = std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), " ");
    // The page escapes apostrophes, as in "organisation's", so they are turned back into text
    // before comparing.
    text = std::regex_replace(text, std::regex("&apos;"), "'");
    // Runs of whitespace become one space, and the step is then trimmed at both ends.
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    const std::size_t first = text.find_first_not_of(' ');
    steps.push_back(text.substr(first, text.find_last_not_of(' ') + 1 - first));
  }
  return steps;
}

TEST(Dashboard, NextStepsFollowTheNight) {
  TestServer server;
  EXPECT_EQ(next_steps(server.get("/").body),
            (std::vector<std::string>{
                "No bidders registered yet — register the first at the door. Register bidders",
                "The organisation's name is still “My Organization”: set it, the tax rate and the "
                "currency "
                "before invoices are printed. Open settings"}));

  // Doors open: two winners, a result sold to nobody, nothing backed up or invoiced.
  const std::string now = utc_timestamp();
  // Every sale is stamped now, after any backup could have been taken. Lot 3 has a bid of 40 and
  // no bidder, which gives the no-paddle warning.
  server.exec(
      "UPDATE settings SET organization_name = 'Hall';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Μαρία Παπαδοπούλου', '2024-05-01 19:00:00.000000'),"
      "  (2, 102, 'Nguyễn Thị Hoa', '2024-05-01 19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Quilt'), (2, 2, 'Cake'), (3, "
      "3, 'Boat');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 100, '" +
      now + "'), (2, 2, 50, '" + now + "'), (3, NULL, 40, '" + now + "');");
  // Setting the organisation's name removes the settings step. No backup exists, so the warning
  // counts 2 bidders and 3 lots, and both winners are guests without an invoice.
  EXPECT_EQ(
      next_steps(server.get("/").body),
      (std::vector<std::string>{
          "Warning: No backup yet: 2 bidders and 3 lots are only in the database file. Back up",
          "Warning: 1 result has a winning bid but no paddle: nobody is invoiced for it. "
          "Correct on the clerking page",
          "2 guests with something to pay have no invoice yet. Make invoices"}));

  // A backup and one invoice later; then paddle 101 wins again.
  ASSERT_EQ(server.post("/backup", {}).status, 302);
  // Fetching one guest's invoice PDF counts as making it.
  ASSERT_EQ(server.get("/invoice/pdf/1").status, 200);
  // Giving lot 3 to bidder 2 clears the no-paddle warning. The backup taken above is newer than
  // every sale, so no backup step appears, and only bidder 2 remains without an invoice.
  server.exec("UPDATE sales SET bidder_id = 2 WHERE lot_id = 3;");
  EXPECT_EQ(
      next_steps(server.get("/").body),
      std::vector<std::string>{"1 guest with something to pay has no invoice yet. Make invoices"});
  // A result stamped far in the future makes bidder 1's invoice older than their latest result,
  // which gives the warning to make it again.
  server.exec("UPDATE sales SET recorded_at = '9999-01-01 00:00:00.000000' WHERE lot_id = 1;");
  EXPECT_EQ(next_steps(server.get("/").body),
            (std::vector<std::string>{
                "1 guest with something to pay has no invoice yet. Make invoices",
                "Warning: 1 invoice was made before the guest's latest result or gift: make it "
                "again. Make invoices"}));

  // The last backup two hours old, with results recorded since.
  namespace fs = std::filesystem;
  // Replaces every backup with one fake file.
  fs::remove_all(server.data_dir() / "backups");
  fs::create_directories(server.data_dir() / "backups");
  // The fake backup's name is written in local time, two hours back. The file holds no database
  // and was just written, so the age the dashboard reports can only come from the name.
  const std::string old_name = local_time_text(
      "backup_%Y-%m-%d_%H-%M-%S.db", std::chrono::system_clock::now() - std::chrono::hours(2));
  { std::ofstream(server.data_dir() / "backups" / old_name) << "old"; }
  const std::vector<std::string> steps = next_steps(server.get("/").body);
  ASSERT_FALSE(steps.empty());
  // "1[12][0-9]" accepts 110 to 129 minutes, which leaves room for a slow run. All 3 sales are
  // stamped after the fake backup.
  EXPECT_TRUE(std::regex_match(
      steps[0],
      std::regex("Warning: No backup for 1[12][0-9] minutes: 3 results recorded since\\. Back up")))
      << steps[0];
}

// "Print all invoices" counts as every guest's invoice: for the results and
// gifts recorded before it began, not for those recorded since.
TEST(Dashboard, PrintingEveryInvoiceAtOnceCountsAsTheirInvoices) {
  TestServer server;
  // Ann won a lot and Bo only gave, so two guests have something to pay. Cy and Di have nothing to
  // pay and are not counted.
  server.exec(
      "UPDATE settings SET organization_name = 'Hall';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Ann', '2024-05-01 19:00:00.000000'), (2, 102, 'Bo', '2024-05-01 "
      "19:00:00.000000'),"
      "  (3, 103, 'Cy', '2024-05-01 19:00:00.000000'), (4, 104, 'Di', '2024-05-01 "
      "19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Quilt'), (2, 2, 'Cake');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 100, '2024-05-01 19:10:00.000000');"
      // Bo only gave in the paddle raise; Di did nothing.
      "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES"
      "  (2, 250, '2024-05-01 20:00:00.000000');");
  // Keeps only the steps about invoices, so the backup and other steps cannot disturb the
  // comparisons.
  auto invoice_steps = [&server] {
    std::vector<std::string> steps;
    for (const std::string& step : next_steps(server.get("/").body)) {
      if (step.find("invoice") != std::string::npos) steps.push_back(step);
    }
    return steps;
  };
  EXPECT_EQ(invoice_steps(), std::vector<std::string>{"2 guests with something to pay have no "
                                                      "invoice yet. Make invoices"});

  // The print-all batch counts as an invoice for both Ann and Bo, so no invoice step remains.
  ASSERT_EQ(server.get("/invoices/print_all").status, 200);
  EXPECT_EQ(invoice_steps(), std::vector<std::string>{});

  // Since then: Cy won a lot and Ed one he paid for at once (neither in the
  // batch), and Ann gave (her invoice in it is out of date).
  const std::string now = utc_timestamp();
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name) VALUES (5, 105, 'Ed');"
      "INSERT INTO lots (id, lot_number, description) VALUES (3, 3, 'Boat');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (2, 3, 40, '9999-01-01 00:00:00.000000'), (3, 5, 30, '" +
      now +
      "');"
      "INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES (5, 30, 'cash', '" +
      now +
      "');"
      "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES"
      "  (1, 50, '9999-01-01 00:00:00.000000');");
  // The 2 guests without an invoice are Cy and Ed, neither in the batch; Ann's invoice from the
  // batch is older than her new gift, hence the one warning.
  const std::vector<std::string> since = {
      "2 guests with something to pay have no invoice yet. Make invoices",
      "Warning: 1 invoice was made before the guest's latest result or gift: make it again. "
      "Make invoices"};
  EXPECT_EQ(invoice_steps(), since);

  // A batch of only those who still owe leaves Ed out: it counts for nobody.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
      std::chrono::milliseconds(5));
  // The sleep above moves this batch into a later whole second than the rows stamped now. It
  // prints only those who still owe, so Ed, who paid in full, is left out, and the batch then
  // counts for no one: both steps stay as they were.
  ASSERT_EQ(server.get("/invoices/print_all?owing=1").status, 200);
  EXPECT_EQ(invoice_steps(), since);
}

// The paper pack is suggested once there are guests and lots to be offered,
// until it is printed, and again after an import of guests or lots.
TEST(Dashboard, SuggestsThePaperPackUntilPrintedAndAgainAfterAnImport) {
  TestServer server;
  // Keeps only the steps that mention the paper pack.
  auto pack_steps = [&server] {
    std::vector<std::string> steps;
    for (const std::string& step : next_steps(server.get("/").body)) {
      if (step.find("paper pack") != std::string::npos) steps.push_back(step);
    }
    return steps;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> print = {
      "Print the paper pack: the guest lists, the lots and blank clerking sheets, for the door "
      "and the clerk if this laptop fails. Print the paper pack"};
  const std::vector<std::string> again = {
      "Guests or lots were imported since the paper pack was printed: print it again. Print "
      "the paper pack"};
  // Writes the activity row an import confirmation leaves; that row alone is enough to ask for the
  // pack again.
  auto imported = [&server] {
    server.exec("INSERT INTO activity (at, desk, action, detail) VALUES ('" + utc_timestamp() +
                "', 'Head desk', 'Import confirmed', '“guests.csv”: 1 guest imported')");
  };

  server.exec(
      "INSERT INTO bidders (paddle_number, name, created_at) VALUES (101, 'Ann', "
      "'2024-05-01 19:00:00.000000')");
  // A guest but no lot yet: the pack is not suggested.
  EXPECT_EQ(pack_steps(), none);  // no lot yet
  server.exec("INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Quilt')");
  EXPECT_EQ(pack_steps(), print);
  EXPECT_NE(server.get("/").body.find("href=\"/reports/paper_pack.pdf\""), std::string::npos);

  // Printing the pack is logged at the head desk with the number of guests and lots it held.
  ASSERT_EQ(server.get("/reports/paper_pack.pdf").status, 200);
  EXPECT_EQ(server.query_text("SELECT desk || ' | ' || action || ' | ' || detail FROM activity"),
            "Head desk | Paper pack printed | 1 guest, 1 lot");
  EXPECT_EQ(pack_steps(), none);
  // A guest registered by hand does not ask for it again; an import does.
  server.exec(
      "INSERT INTO bidders (paddle_number, name, created_at) VALUES (102, 'Bo', "
      "'2024-05-01 19:00:00.000000')");
  // A bidder added by hand leaves no import row, so the pack is not asked for again.
  EXPECT_EQ(pack_steps(), none);
  imported();
  EXPECT_EQ(pack_steps(), again);
  ASSERT_EQ(server.get("/reports/paper_pack.pdf").status, 200);
  // Printing again clears the request made by the import.
  EXPECT_EQ(pack_steps(), none);

  // Once every lot has its result, paper for the auction is too late.
  imported();
  EXPECT_EQ(pack_steps(), again);
  // A result for lot 1, the only lot, means every lot has its result, so the pack is no longer
  // suggested, even with an import still waiting.
  server.exec(
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES (1, 1, 50, "
      "'2024-05-01 19:10:00.000000')");
  EXPECT_EQ(pack_steps(), none);
}

// After the auction (lots sold, the checkout desk at work) the last steps are
// who still owes, then closing the night; before it, neither shows.
TEST(Dashboard, AfterTheAuctionTheOwingGuestsThenClosingTheNight) {
  TestServer server;
  server.exec(
      "UPDATE settings SET organization_name = 'Hall';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Ann', '2024-05-01 19:00:00.000000'),"
      "  (2, 102, 'Bo', '2024-05-01 19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES (1, 1, 'Quilt'), (2, 2, 'Cake');");
  // Keeps only the steps about who owes and closing the night.
  auto closing_steps = [&server] {
    std::vector<std::string> steps;
    for (const std::string& step : next_steps(server.get("/").body)) {
      if (step.find("owe") != std::string::npos || step.find("close") != std::string::npos) {
        steps.push_back(step);
      }
    }
    return steps;
  };
  const std::string close =
      "When the last guest has left, close the night: one zip file to take home, with a backup "
      "and every file of the night. Late payments can still be taken afterwards. Close the night";
  // The nights are applied one after another on the same server, so each SQL builds on the
  // previous one. The empty first entry checks a night with bidders and lots but no result.
  const struct {
    const char* sql;
    std::vector<std::string> steps;
  } nights[] = {
      {"", {}},
      // A payment before any lot is sold: the auction is not over.
      {"INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES"
       "  (2, 5, 'cash', '2024-05-01 19:30:00.000000');",
       {}},
      // Lots sold but nobody paid yet.
      {"DELETE FROM payments;"
       "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
       "  (1, 1, 100, '2024-05-01 20:00:00.000000'), (2, 2, 1250, '2024-05-01 20:01:00.000000');",
       {}},
      {"INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES"
       "  (1, 40, 'cash', '2024-05-01 22:00:00.000000');",
       {"2 guests still owe $1,310.00 Show who owes", close}},
      {"INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES"
       "  (1, 70, 'card', '2024-05-01 22:01:00.000000');",
       {"1 guest still owes $1,250.00 Show who owes", close}},
      {"INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES"
       "  (2, 1250, 'check', '2024-05-01 22:02:00.000000');",
       {close}},
  };
  // The running numbers: after Ann pays 40, Ann owes 60 and Bo 1,250, so 2 guests owe $1,310.00.
  // Ann's further 70 brings her to 110 paid against 100, so only Bo's $1,250.00 is left. Bo's
  // payment leaves only the closing step.
  for (const auto& night : nights) {
    SCOPED_TRACE(night.sql);
    server.exec(night.sql);
    EXPECT_EQ(closing_steps(), night.steps);
  }
  const std::string page = server.get("/").body;
  // The owing step links to the checkout page filtered to guests who owe, and closing the night is
  // a POST form.
  EXPECT_NE(page.find("href=\"/checkout?owing=1\""), std::string::npos);
  EXPECT_NE(page.find("<form method=\"post\" action=\"/close\""), std::string::npos);
}

TEST(Dashboard, CountsBiddersLotsAndSalesLikeTheReports) {
  TestServer server;
  server.exec(
      "UPDATE settings SET organization_name = '<b>Hall & Co</b>';"
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Ann', '2024-05-01 19:00:00.000000'), (2, 102, 'Bo', '2024-05-01 "
      "19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES"
      "  (1, 1, 'Quilt'), (2, 2, 'Cake'), (3, 3, 'Boat trip'), (4, 4, 'Print'), (5, 5, 'Not yet "
      "sold');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 1000.5, '2024-05-01 19:00:00.000000'),"  // sold
      "  (2, NULL, 0, '2024-05-01 19:00:00.000000'),"    // no buyer
      "  (3, 2, 0, '2024-05-01 19:00:00.000000'),"       // a bidder at 0: not sold
      "  (4, 2, 250, '2024-05-01 19:00:00.000000');");   // sold
  Reply page = server.get("/");
  ASSERT_EQ(page.status, 200);
  // Lot 5 has no sale but is still counted among lots recorded (5). Only sales with a bidder and
  // an amount above 0 count as sold (2). The total adds just those: 1000.5 + 250 = $1,250.50.
  EXPECT_EQ(element_text(page.body, "bidder-count"), "2");
  EXPECT_EQ(element_text(page.body, "lots-recorded"), "5");
  EXPECT_EQ(element_text(page.body, "sold-count"), "2");
  EXPECT_EQ(element_text(page.body, "total-raised"), "$1,250.50");
  // The organisation's name is shown with its markup escaped, & included.
  EXPECT_NE(page.body.find("&lt;b&gt;Hall &amp; Co&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>Hall"), std::string::npos) << "the organisation's name is escaped";
}

TEST(Dashboard, BackupReportsTheFileAndTheLabelShowsIt) {
  TestServer server;
  Reply answer = server.post("/backup", {});
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/");

  // A fresh server has no backups, so the post must have made exactly one.
  std::vector<std::string> files = backup_files(server.data_dir());
  ASSERT_EQ(files.size(), 1u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      files[0], parts, std::regex(R"(backup_(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)\.db)")))
      << files[0];

  Reply page = server.follow(answer);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Database successfully backed up to " + files[0]});
  // The label is built from the file name: backup_2024-05-01_19-30-05.db would show as "2024:05:01
  // at 19:30:05".
  EXPECT_EQ(element_text(page.body, "last-backup"),
            parts[1].str() + ":" + parts[2].str() + ":" + parts[3].str() + " at " + parts[4].str() +
                ":" + parts[5].str() + ":" + parts[6].str());
  // The flash is consumed by the page that showed it, so a second visit shows none.
  EXPECT_TRUE(testing::shown_flashes(server.get("/").body).empty()) << "the message is shown once";
}

TEST(Dashboard, AFailedBackupIsAMessageNotAnErrorPage) {
  TestServer server;
  // The database file goes missing (the open connections keep their file).
  fs::path db = server.data_dir() / "auction.db";
  fs::path away = server.data_dir() / "auction.db.away";
  // The server's open connections keep the renamed file, so only the backup's own check for the
  // file fails.
  fs::rename(db, away);
  Reply answer = server.post("/backup", {});
  // The database is put back before any ASSERT that could end the test early.
  fs::rename(away, db);
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/");
  // No backup file, not even a partial one, may be left behind after a failure.
  EXPECT_TRUE(backup_files(server.data_dir()).empty());
  Reply page = server.follow(answer);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"danger: Backup failed: Database file not found."});
  // The failed attempt leaves the label at "Never".
  EXPECT_EQ(element_text(page.body, "last-backup"), "Never");
}

TEST(Dashboard, ARemovedBackupsFolderShowsNeverAndIsMadeAgain) {
  TestServer server;
  fs::remove_all(server.data_dir() / "backups");
  // With the folder gone the label reads "Never" and the page still renders.
  EXPECT_EQ(element_text(server.get("/").body, "last-backup"), "Never");
  Reply page = server.post_and_follow("/backup", {});
  ASSERT_EQ(testing::shown_flashes(page.body).size(), 1u);
  // rfind at position 0 is a prefix test on the flash.
  EXPECT_EQ(testing::shown_flashes(page.body)[0].rfind("success: ", 0), 0u)
      << testing::shown_flashes(page.body)[0];
  // Backing up made the backups folder again, holding the one new file.
  EXPECT_EQ(backup_files(server.data_dir()).size(), 1u);
  EXPECT_NE(element_text(page.body, "last-backup"), "Never");
}

// --- Backups on the dashboard: listing, downloading, restoring ----------------

TEST(DashboardBackups, ListsTheBackupsNewestFirstWithTheirActions) {
  TestServer server;
  // With no backups the dashboard shows its empty-list element.
  EXPECT_NE(server.get("/").body.find("id=\"no-backups\""), std::string::npos);
  const fs::path folder = server.data_dir() / "backups";
  // 3000 bytes is about 2.93 KiB, shown as "2.9 KB" below.
  std::ofstream(folder / "backup_2024-05-01_19-30-05.db") << std::string(3000, 'x');
  std::ofstream(folder / "backup_2024-05-01_21-00-00.db") << "x";
  // A file whose name does not follow the backup pattern must not be listed.
  std::ofstream(folder / "notes.txt") << "not a backup";
  const std::string page = server.get("/").body;
  // The time in each row comes from the file name, shown as date and time with colons.
  const std::size_t newer = page.find("<td class=\"text-nowrap\">2024-05-01 21:00:00</td>");
  const std::size_t older = page.find("<td class=\"text-nowrap\">2024-05-01 19:30:05</td>");
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  // The later backup's row appears earlier in the page.
  EXPECT_LT(newer, older) << "newest first";
  EXPECT_NE(page.find("2.9 KB"), std::string::npos);
  EXPECT_NE(page.find("href=\"/backups/backup_2024-05-01_19-30-05.db\""), std::string::npos);
  // Each row has a download link, a restore confirmation naming the file and its time, and a
  // restore form that sends the file name in the field "filename".
  EXPECT_NE(
      page.find("data-confirm=\"Restore backup_2024-05-01_19-30-05.db, taken 2024-05-01 19:30:05?"),
      std::string::npos);
  EXPECT_NE(page.find("name=\"filename\" value=\"backup_2024-05-01_19-30-05.db\""),
            std::string::npos);
  EXPECT_EQ(page.find("notes.txt</code>"), std::string::npos);
  // Which backups are kept, in the page's words (line breaks as spaces).
  const std::string thinning = std::regex_replace(
      std::regex_replace(element_text(page, "backup-thinning"), std::regex(R"(\s+)"), " "),
      std::regex("^ | $"), "");
  EXPECT_EQ(thinning,
            "Gavel keeps every automatic backup of the last hour, then one an hour for the last "
            "day and one a day before that. It never deletes a backup taken with “Back up now” or "
            "before a restore.");
}

TEST(DashboardBackups, DownloadsOnlyPlainFilesOfTheBackupsFolder) {
  TestServer server;
  const fs::path folder = server.data_dir() / "backups";
  server.post("/backup", {});
  const std::string name = backup_files(server.data_dir()).at(0);
  // A file in a subfolder, a sibling of the folder whose name begins with "backups", and a link to
  // the live database: none of them may be served.
  fs::create_directories(folder / "old");
  std::ofstream(folder / "old" / "inside.db") << "x";
  std::ofstream(server.data_dir() / "backups_old.db") << "x";
  fs::create_symlink(server.data_dir() / "auction.db", folder / "link.db");

  Reply file = server.get("/backups/" + name);
  ASSERT_EQ(file.status, 200);
  // A real backup is served as an attachment under its own name, byte for byte.
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"" + name + "\"");
  EXPECT_EQ(file.body.size(), fs::file_size(folder / name));
  // The string is built with an explicit length of 16, so the header's trailing NUL byte is part
  // of the comparison.
  EXPECT_EQ(file.body.rfind(std::string("SQLite format 3\0", 16), 0), 0u);

  struct Case {
    std::string target;
    int status;
  };
  // Names that lead out of the folder, whether encoded or not, are refused with 403. Subfolders,
  // ".", links, missing files and partial .tmp files give 404.
  const Case cases[] = {
      {"/backups/..%2fauction.db", 403},
      {"/backups/../auction.db", 403},
      {"/backups/%2e%2e/auction.db", 403},
      {"/backups/..%2fbackups_old.db", 403},
      {"/backups/%2fetc%2fpasswd", 404},  // a path parameter never starts with a slash
      {"/backups/old/inside.db", 404},
      {"/backups/old", 404},
      {"/backups/.", 404},
      {"/backups/link.db", 404},
      {"/backups/missing.db", 404},
      {"/backups/" + name + ".tmp-1-1", 404},
  };
  for (const Case& c : cases) {
    Reply answer = server.get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    // No refusal may carry the database's header bytes.
    EXPECT_EQ(answer.body.find("SQLite format 3"), std::string::npos) << c.target;
  }

  // Another site's page cannot fetch the database, as it cannot post.
  for (const auto& [header, value] : std::vector<std::pair<std::string, std::string>>{
           {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}}) {
    // A request marked cross-site by Sec-Fetch-Site, or one from another site's Origin, is
    // refused; a same-origin request is answered as usual.
    Reply refused = server.get("/backups/" + name, {{header, value}});
    EXPECT_EQ(refused.status, 403) << header << ": " << value;
    EXPECT_EQ(refused.body.find("SQLite format 3"), std::string::npos) << header;
  }
  EXPECT_EQ(server.get("/backups/" + name, {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
}

TEST(DashboardBackups, RestoreNamesBothFilesAndBadFilesChangeNothing) {
  TestServer server;
  server.exec("INSERT INTO bidders (paddle_number, name) VALUES (101, 'Ανδρέας Παπαδόπουλος')");
  // The backup holds paddle 101 only; paddle 102 is added after it, so the restore has exactly one
  // bidder to undo.
  server.post_and_follow("/backup", {});
  const std::string chosen = backup_files(server.data_dir()).at(0);
  server.exec("INSERT INTO bidders (paddle_number, name) VALUES (102, 'Nguyễn Thị Lan')");

  Reply page = server.post_and_follow("/backups/restore", {{"filename", chosen}});
  std::vector<std::string> shown = testing::shown_flashes(page.body);
  ASSERT_EQ(shown.size(), 1u);
  std::smatch parts;
  // The flash names the restored file and the copy saved just before the restore, and counts what
  // the restore undid: the one bidder added after the backup.
  ASSERT_TRUE(
      std::regex_match(shown[0], parts,
                       std::regex("success: Restored " + chosen +
                                  R"(; the state before was saved as (backup_[-_0-9]+\.db)\. )"
                                  R"(Undone: 1 bidder\.)")))
      << shown[0];
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM bidders"), 1);
  // The page reached after the redirect already counts the restored bidders.
  EXPECT_EQ(element_text(page.body, "bidder-count"), "1") << "the pages read the restored state";
  EXPECT_TRUE(fs::is_regular_file(server.data_dir() / "backups" / parts[1].str()));

  // The copy of the state before is kept even when "Back up now" follows in
  // the same second: it alone holds what the restore replaced (paddle 103).
  server.exec("INSERT INTO bidders (paddle_number, name) VALUES (103, 'Kofi Mensah')");
  // Starting just past a whole second makes the restore and the backup after it likely to fall in
  // the same second, the case the comment above describes.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
      std::chrono::milliseconds(5));
  shown = testing::shown_flashes(
      server.post_and_follow("/backups/restore", {{"filename", chosen}}).body);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(std::regex_match(
      shown[0], parts, std::regex(R"(.*saved as (backup_[-_0-9]+\.db)\. Undone: 1 bidder\.)")))
      << shown[0];
  const std::string saved_before = parts[1].str();
  shown = testing::shown_flashes(server.post_and_follow("/backup", {}).body);
  ASSERT_EQ(shown.size(), 1u);
  // The manual backup must get a name of its own instead of reusing the pre-restore copy's name.
  EXPECT_NE(shown[0], "success: Database successfully backed up to " + saved_before);
  {
    // The block closes the connection before the bad-name checks run. Paddle 103 still in the copy
    // shows it was not overwritten.
    Connection copy(server.data_dir() / "backups" / saved_before);
    auto query = copy.prepare("SELECT COUNT(*) FROM bidders WHERE paddle_number = 103");
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.get_int(0), 1) << saved_before << " was replaced";
  }

  std::ofstream(server.data_dir() / "backups" / "notes.txt") << "not a database";
  const std::size_t files = backup_files(server.data_dir()).size();
  // A file that is no database, a name leading out of the folder, and a missing file must each
  // give a danger flash and restore nothing.
  for (const char* bad : {"notes.txt", "../auction.db", "missing.db"}) {
    Reply refused = server.post_and_follow("/backups/restore", {{"filename", bad}});
    shown = testing::shown_flashes(refused.body);
    ASSERT_EQ(shown.size(), 1u) << bad;
    EXPECT_EQ(shown[0].rfind("danger: ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("nothing was restored"), std::string::npos) << shown[0];
  }
  // Bad names add no file and leave the bidders as they were; restoring answers GET with 405.
  EXPECT_EQ(backup_files(server.data_dir()).size(), files);
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM bidders"), 1);
  EXPECT_EQ(server.get("/backups/restore").status, 405);
}

TEST(DashboardBackups, AFailedAutomaticBackupIsAWarningOnTheDashboard) {
  TestServer server;
  // BackupSchedule::of is called for the same data folder each time, and here the schedule is
  // started with a one-hour period.
  BackupSchedule::of(server.data_dir()).start(std::chrono::hours(1));
  const fs::path folder = server.data_dir() / "backups";
  fs::remove_all(folder);
  // A plain file where the folder belongs makes creating the backups folder fail.
  std::ofstream(folder) << "a file where the folder should be";
  // Changes the data so backup_if_changed has something to back up.
  server.exec("INSERT INTO bidders (paddle_number, name) VALUES (101, 'Ann')");
  EXPECT_THROW(BackupSchedule::of(server.data_dir()).backup_if_changed(), std::exception);

  // The failure shows as a warning flash on the dashboard and not as an error page.
  std::vector<std::string> shown = testing::shown_flashes(server.get("/").body);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(
      shown[0].rfind("warning: The automatic backup failed: Cannot create the backups folder", 0),
      0u)
      << shown[0];
  fs::remove(folder);
  // With the blocking file gone the next backup succeeds and returns a value, and the warning is
  // no longer shown.
  EXPECT_TRUE(BackupSchedule::of(server.data_dir()).backup_if_changed().has_value());
  EXPECT_TRUE(testing::shown_flashes(server.get("/").body).empty());
}

}  // namespace
}  // namespace gavel
