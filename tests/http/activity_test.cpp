// The activity log through HTTP: every change writes its row (desk, action,
// detail) and every refusal none; the activity page with its desk filter and
// pages; the activity CSV; the seed command emptying it; a restore followed
// by its own row; the desk columns of payments and gifts, added to an older
// database; and the checkout's balance guard for two cashiers taking the same
// guest's money.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "app/support/clock.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Fields;
using testing::Reply;
using testing::TempDir;
using testing::TestServer;

// Runs a query that yields one integer and turns it into text for building URLs; an id of 7 gives
// "7".
std::string id_of(TestServer& server, const std::string& sql) {
  return std::to_string(server.query_int(sql));
}

// Routes take the bidder's row id, not the paddle number, so tests look the id up by paddle first.
std::string bidder_id(TestServer& server, int paddle) {
  return id_of(server, "SELECT id FROM bidders WHERE paddle_number = " + std::to_string(paddle));
}

// Tests compare this count before and after an action to tell a change (one more row) from a
// refusal (none).
long long activity_count(TestServer& server) {
  return server.query_int("SELECT count(*) FROM activity");
}

// The newest row as "desk | action | detail".
std::string newest_row(TestServer& server) {
  // "Newest" is the highest id, that is the last row inserted, whatever its at value.
  return server.query_text(
      "SELECT desk || ' | ' || action || ' | ' || detail FROM activity ORDER BY id DESC LIMIT 1");
}

// Inserts a row as if a desk had made a change at `at` (UTC).
void insert_row(TestServer& server, const std::string& desk, const std::string& action,
                const std::string& detail, const std::string& at = "2024-05-01 19:00:00.000000") {
  // Doubles each single quote for an SQL literal; the search resumes at i + 2 to step past both
  // the inserted quote and the original, so "O'Hara" becomes 'O''Hara'.
  auto quoted = [](std::string text) {
    for (std::size_t i = text.find('\''); i != std::string::npos; i = text.find('\'', i + 2)) {
      text.insert(i, "'");
    }
    return "'" + text + "'";
  };
  // Writes straight to the table, bypassing the routes, so no other activity row is added.
  server.exec("INSERT INTO activity (at, desk, action, detail) VALUES (" + quoted(at) + ", " +
              quoted(desk) + ", " + quoted(action) + ", " + quoted(detail) + ")");
}

// Every change of the night, in order on one server, each with the row it
// must leave (or none, for a refusal).
TEST(ActivityTest, EveryChangeWritesOneRowNamingItsDeskAndEveryRefusalNone) {
  // All cases share one server and run in order, so later cases depend on what earlier ones left:
  // paddle 104 becomes 140, lot 12 gets a result, and so on.
  TestServer server;
  struct Case {
    const char* change;
    std::function<Reply(TestServer&)> act;
    const char* action;  // nullptr: the change is refused and writes no row
    std::string detail;  // ends with '*': a prefix
  };
  const auto post = [](std::string path, Fields fields) {
    return [path, fields](TestServer& s) { return s.post(path, fields); };
  };
  // The edit form also posts stored_paddle, the paddle the page was opened for; the URL carries
  // the bidder's row id.
  const auto correct = [](int paddle, Fields fields) {
    return [paddle, fields](TestServer& s) {
      Fields all = fields;
      all.push_back({"stored_paddle", std::to_string(paddle)});
      return s.post("/bidders/" + bidder_id(s, paddle) + "/edit", all);
    };
  };
  const auto pay = [](int paddle, Fields fields) {
    return [paddle, fields](TestServer& s) {
      return s.post("/checkout/" + bidder_id(s, paddle) + "/payments", fields);
    };
  };
  // Each case's detail is checked against the state built by the cases before it, so reordering or
  // removing a case changes the expected details of later ones.
  const std::vector<Case> cases = {
      {"registration", post("/bidders", {{"paddle_number", "104"}, {"name", "Ann Lee"}}),
       "Bidder registered", "paddle 104: Ann Lee"},
      {"registration", post("/bidders", {{"paddle_number", "131"}, {"name", "Bo Chen"}}),
       "Bidder registered", "paddle 131: Bo Chen"},
      {"registration", post("/bidders", {{"paddle_number", "113"}, {"name", "Cy Diaz"}}),
       "Bidder registered", "paddle 113: Cy Diaz"},
      {"a taken paddle", post("/bidders", {{"paddle_number", "104"}, {"name", "X"}}), nullptr, ""},
      {"correction of the name",
       correct(104, {{"paddle_number", "104"}, {"name", "Ann Li"}, {"phone", "555-0104"}}),
       "Bidder corrected", "paddle 104: name Ann Lee \u2192 Ann Li; phone (none) \u2192 555-0104"},
      {"correction of the paddle",
       correct(104, {{"paddle_number", "140"}, {"name", "Ann Li"}, {"phone", "555-0104"}}),
       "Bidder corrected", "paddle 104: paddle 104 \u2192 140"},
      {"a correction changing nothing",
       correct(140, {{"paddle_number", "140"}, {"name", "Ann Li"}, {"phone", "555-0104"}}), nullptr,
       ""},
      {"a first result",
       post("/clerking", {{"lot_number", "12"},
                          {"description", "Painting"},
                          {"winning_bid_amount", "1200"},
                          {"paddle_number", "131"}}),
       "Result recorded", "lot 12: paddle 131, $1,200.00 (new lot: Painting)"},
      {"a corrected result",
       post("/clerking",
            {{"lot_number", "12"}, {"winning_bid_amount", "1200"}, {"paddle_number", "113"}}),
       "Result corrected", "lot 12: paddle 131 \u2192 113"},
      {"a result recorded again unchanged",
       post("/clerking",
            {{"lot_number", "12"}, {"winning_bid_amount", "1200.00"}, {"paddle_number", "113"}}),
       nullptr, ""},
      {"a result for an unknown paddle",
       post("/clerking",
            {{"lot_number", "12"}, {"winning_bid_amount", "5"}, {"paddle_number", "999"}}),
       nullptr, ""},
      {"a passed lot", post("/clerking", {{"lot_number", "13"}, {"description", "Vase"}}),
       "Result recorded", "lot 13: no bidder, $0.00 (new lot: Vase)"},
      {"a payment",
       pay(113, {{"paddle_number", "113"},
                 {"expected_balance", "1200.00"},
                 {"amount", "1200"},
                 {"method", "cash"}}),
       "Payment taken", "paddle 113: $1,200.00 cash"},
      {"a payment with a reference",
       pay(113, {{"paddle_number", "113"},
                 {"amount", "50"},
                 {"method", "check"},
                 {"reference", "1234"}}),
       "Payment taken", "paddle 113: $50.00 check, reference 1234"},
      {"a refused payment", pay(113, {{"amount", "0"}, {"method", "cash"}}), nullptr, ""},
      {"a void",
       [](TestServer& s) {
         // The void targets the newest payment, the $50 check, so its row repeats that payment's
         // detail.
         return s.post("/checkout/payments/" + id_of(s, "SELECT max(id) FROM payments") + "/void",
                       {{"paddle_number", "113"}});
       },
       "Payment voided", "paddle 113: $50.00 check, reference 1234"},
      {"a gift", post("/donations", {{"amount", "500"}, {"paddle_number", "113"}}), "Gift recorded",
       "paddle 113: $500.00"},
      {"a gift for an unknown paddle",
       post("/donations", {{"amount", "500"}, {"paddle_number", "999"}}), nullptr, ""},
      {"a deleted gift",
       [](TestServer& s) {
         // Deletes the newest gift, the $500 one recorded just before.
         return s.post("/donations/" + id_of(s, "SELECT max(id) FROM donations") + "/delete",
                       {{"paddle_number", "113"}});
       },
       "Gift deleted", "paddle 113: $500.00"},
      {"a lot added",
       post("/lots", {{"lot_number", "20"},
                      {"description", "Quilt"},
                      {"donor", "Ann Li"},
                      {"fair_market_value", "150"}}),
       "Lot added", "lot 20: Quilt, donor Ann Li, value $150.00"},
      {"a lot edited",
       [](TestServer& s) {
         // The detail names the lot by its number before the edit (20), followed by each changed
         // field as old → new.
         return s.post("/lots/" + id_of(s, "SELECT id FROM lots WHERE lot_number = 20") + "/edit",
                       {{"lot_number", "21"},
                        {"description", "Quilt"},
                        {"donor", "Ann Li"},
                        {"fair_market_value", "175"}});
       },
       "Lot edited", "lot 20: lot number 20 \u2192 21; fair market value $150.00 \u2192 $175.00"},
      {"a lot with a result cannot be deleted",
       [](TestServer& s) {
         // Lot 12 holds the recorded result, so its delete is refused and writes no row.
         return s.post("/lots/" + id_of(s, "SELECT id FROM lots WHERE lot_number = 12") + "/delete",
                       {});
       },
       nullptr, ""},
      {"a lot deleted",
       [](TestServer& s) {
         // Lot 20 was renumbered to 21 by the edit above, so it is found under 21 here.
         return s.post("/lots/" + id_of(s, "SELECT id FROM lots WHERE lot_number = 21") + "/delete",
                       {});
       },
       "Lot deleted", "lot 21: Quilt"},
      {"settings saved",
       post("/settings", {{"organization_name", "My Organization"},
                          {"tax_rate_percent", "8.25"},
                          {"currency_symbol", "$"}}),
       "Settings saved", "tax rate 0.00% \u2192 8.25%"},
      {"refused settings",
       post("/settings",
            {{"organization_name", ""}, {"tax_rate_percent", "8.25"}, {"currency_symbol", "$"}}),
       nullptr, ""},
      {"a bidder deleted",
       [](TestServer& s) {
         // Paddle 140 is the renamed 104, who has no sales, so this delete succeeds.
         return s.post("/bidders/delete/" + bidder_id(s, 140), {{"paddle_number", "140"}});
       },
       "Bidder deleted", "paddle 140: Ann Li"},
      {"a bidder with sales cannot be deleted",
       [](TestServer& s) { return s.post("/bidders/delete/" + bidder_id(s, 113), {}); }, nullptr,
       ""},
      {"an import confirmed",
       [](TestServer& s) {
         // Upload step: posts the file as multipart; the reply redirects to a preview page.
         const Reply uploaded = s.request(
             "POST", "/bidders/import",
             testing::multipart_file("guests.csv", "paddle_number,name\n201,Di Eng\n202,Ed Fox\n"),
             testing::multipart_content_type());
         // The confirm step posts to the preview URL the rows the preview offers, read from its
         // page by accepted_rows.
         const std::string url = uploaded.header("Location");
         return s.post(url, {{"accepted_rows", testing::accepted_rows(s.get(url).body)}});
       },
       "Import confirmed", "\u201Cguests.csv\u201D: 2 guests imported"},
      {"a backup", post("/backup", {}), "Backup taken", "backup_*"},
  };

  // Every case, refused or not, must answer with a 302 redirect.
  for (const Case& c : cases) {
    const long long before = activity_count(server);
    const Reply reply = c.act(server);
    EXPECT_EQ(reply.status, 302) << c.change;
    server.get("/");  // takes the message
    // For a refusal, the failure message prints whatever row was written, to show which change
    // logged it.
    if (c.action == nullptr) {
      EXPECT_EQ(activity_count(server), before) << c.change << " wrote " << newest_row(server);
      continue;
    }
    EXPECT_EQ(activity_count(server), before + 1) << c.change;
    const std::string expected = std::string("Head desk | ") + c.action + " | " + c.detail;
    const std::string row = newest_row(server);
    // Backup file names vary, so only the text before the '*' is matched as a prefix.
    if (c.detail.ends_with('*')) {
      EXPECT_TRUE(row.starts_with(expected.substr(0, expected.size() - 1))) << c.change << row;
    } else {
      EXPECT_EQ(row, expected) << c.change;
    }
  }
  // The payments and the gift name the desk that took them.
  EXPECT_EQ(server.query_int("SELECT count(*) FROM payments WHERE desk = 'Head desk'"), 1);
  // IS NOT also counts rows whose desk is NULL, which != would skip.
  EXPECT_EQ(server.query_int("SELECT count(*) FROM payments WHERE desk IS NOT 'Head desk'"), 0);
  // Every row of the run was written by the one desk the test server uses.
  EXPECT_EQ(server.query_text("SELECT group_concat(DISTINCT desk) FROM activity"), "Head desk");
}

// The reports page only links the activity once a row exists; the checks below cover both sides.
TEST(ActivityTest, PageListsNewestFirstFiltersByDeskAndPagesALongList) {
  TestServer server;
  EXPECT_NE(server.get("/activity").body.find("Nothing has been recorded yet."), std::string::npos);
  EXPECT_EQ(server.get("/reports").body.find("id=\"activity-link\""), std::string::npos)
      << "the reports page links the activity once there is some";

  // All three rows share the default time, so the newest-first order checked below follows the
  // order of insertion.
  insert_row(server, "Head desk", "Bidder registered", "paddle 104: Ann <b>Lee</b>");
  insert_row(server, "Cashier 1", "Payment taken", "paddle 104: $600.00 cash");
  insert_row(server, "Cashier 2", "Payment taken", "paddle 104: $600.00 card");
  const std::string all = server.get("/activity").body;
  const std::size_t card = all.find("$600.00 card");
  const std::size_t cash = all.find("$600.00 cash");
  // The <b> tags in the detail must appear escaped, not as markup.
  const std::size_t lee = all.find("paddle 104: Ann &lt;b&gt;Lee&lt;/b&gt;");
  ASSERT_NE(lee, std::string::npos) << "the detail is escaped";
  EXPECT_TRUE(card < cash && cash < lee) << "newest first";
  // The desk filter offers one option per desk that has rows.
  for (const char* desk : {"Head desk", "Cashier 1", "Cashier 2"}) {
    EXPECT_NE(all.find("<option value=\"" + std::string(desk) + "\">"), std::string::npos) << desk;
  }
  EXPECT_NE(server.get("/reports").body.find("href=\"/activity\""), std::string::npos);

  // %20 decodes to the space in "Cashier 1"; only that desk's row may show.
  const std::string one = server.get("/activity?desk=Cashier%201").body;
  EXPECT_NE(one.find("$600.00 cash"), std::string::npos);
  EXPECT_EQ(one.find("$600.00 card"), std::string::npos);
  EXPECT_EQ(one.find("Ann &lt;b&gt;"), std::string::npos);
  EXPECT_NE(one.find("<option value=\"Cashier 1\" selected>"), std::string::npos);
  // A desk with no rows gets its own empty message naming it.
  EXPECT_NE(server.get("/activity?desk=Nobody").body.find("Nothing recorded at Nobody."),
            std::string::npos);

  // 230 more rows of one desk: pages of 100, newest first, the filter kept.
  for (int i = 1; i <= 230; ++i) {
    // With the earlier payment row, Cashier 1 now has 231 rows: pages of 100, 100 and 31.
    insert_row(server, "Cashier 1", "Gift recorded", "gift " + std::to_string(i));
  }
  const std::regex older_link("id=\"older-activity\"|href=\"(/activity\\?[^\"]*)\" id=\"older");
  std::vector<int> sizes;
  std::string url = "/activity?desk=Cashier%201";
  std::vector<std::string> firsts;
  // Follows the older link at most five times and stops once a page has none, leaving url empty.
  for (int pages = 0; pages < 5 && !url.empty(); ++pages) {
    const std::string body = server.get(url).body;
    std::size_t rows = 0;
    // Counts occurrences of activity-detail"> on the page; 17 is that marker's length, so the
    // substring is the first row's detail up to the next '<'.
    for (std::size_t at = body.find("activity-detail\">"); at != std::string::npos;
         at = body.find("activity-detail\">", at + 1)) {
      if (rows == 0) firsts.push_back(body.substr(at + 17, body.find('<', at) - at - 17));
      ++rows;
    }
    sizes.push_back(static_cast<int>(rows));
    std::smatch found;
    const std::regex link("href=\"([^\"]*)\" id=\"older-activity\"");
    // The href of the older link becomes the next URL; no link ends the loop.
    url = std::regex_search(body, found, link) ? found[1].str() : "";
    // The href is HTML-escaped, so each &amp; is turned back into & before the URL is requested.
    for (std::size_t amp = url.find("&amp;"); amp != std::string::npos; amp = url.find("&amp;")) {
      url.replace(amp, 5, "&");
    }
  }
  // Worked pages: gifts 230 to 131, gifts 130 to 31, then gifts 30 to 1 plus the payment row, so
  // 31.
  EXPECT_EQ(sizes, (std::vector<int>{100, 100, 31}));
  EXPECT_EQ(firsts, (std::vector<std::string>{"gift 230", "gift 130", "gift 30"}));
}

TEST(ActivityTest, CsvHoldsEveryRowOldestFirstWithFormulasDisarmed) {
  TestServer server;
  insert_row(server, "Head desk", "Result corrected", "lot 12: paddle 131 \u2192 113",
             "2024-05-01 19:00:00.000000");
  // A desk beginning with = is prefixed with an apostrophe so a spreadsheet shows it as text, and
  // it is quoted with its inner quotes doubled; the detail is quoted for its comma.
  insert_row(server, "=HYPERLINK(\"x\")", "Payment taken", "paddle 104: $1,200.00 cash",
             "2024-05-01 19:05:00.000000");
  const Reply reply = server.get("/report/csv/activity");
  ASSERT_EQ(reply.status, 200);
  // The file name carries an eight-digit date and a six-digit time.
  EXPECT_TRUE(std::regex_search(reply.header("Content-Disposition"),
                                std::regex(R"(filename="activity_\d{8}_\d{6}\.csv")")))
      << reply.header("Content-Disposition");
  // Stored times are UTC and the CSV shows local time, so the expected text is built with the same
  // conversion, not written out.
  const std::string first = stored_time_in_local("2024-05-01 19:00:00.000000", "%Y-%m-%d %H:%M:%S");
  const std::string second =
      stored_time_in_local("2024-05-01 19:05:00.000000", "%Y-%m-%d %H:%M:%S");
  // Lines end with CRLF, and the rows come oldest first, the reverse of the page.
  EXPECT_EQ(reply.body, "Time,Desk,Action,Detail\r\n" + first +
                            ",Head desk,Result corrected,lot 12: paddle 131 → 113\r\n" + second +
                            ",\"'=HYPERLINK(\"\"x\"\")\",Payment taken,"
                            "\"paddle 104: $1,200.00 cash\"\r\n");
}

TEST(ActivityTest, SeedCommandEmptiesTheActivity) {
  TempDir dir;
  {
    // The row is committed and the app closed at the end of this block, before the separate seed
    // program opens the same data directory.
    std::unique_ptr<App> app = create_app(dir.path(), "key");
    UnitOfWork uow(app->pool());
    uow.db().exec(
        "INSERT INTO activity (at, desk, action, detail) VALUES "
        "('2024-05-01 19:00:00.000000', 'Head desk', 'Bidder registered', 'paddle 1: A')");
    uow.commit();
  }
  int status = -1;
  // The status of the seed program's run is written to status; 0 means it succeeded.
  testing::run_program({GAVEL_BINARY, "--data-dir", dir.path().string(), "seed"}, &status);
  ASSERT_EQ(status, 0);
  // A fresh app opens the database the seed program left behind.
  std::unique_ptr<App> app = create_app(dir.path(), "key");
  UnitOfWork uow(app->pool());
  auto count = uow.db().prepare("SELECT count(*) FROM activity");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.get_int(0), 0);
}

// Sequence: 101 registered, backup taken, 102 registered; restoring the backup must leave only 101
// and the restore's own row.
TEST(ActivityTest, RestoreBringsBackTheBackupsRowsAndAddsItsOwnLast) {
  TestServer server;
  server.post("/bidders", {{"paddle_number", "101"}, {"name", "Ann"}});
  server.post("/backup", {});
  server.post("/bidders", {{"paddle_number", "102"}, {"name", "Bo"}});
  // The detail of the Backup taken row is the backup's file name, which the restore form posts.
  const std::string chosen =
      server.query_text("SELECT detail FROM activity WHERE action = 'Backup taken'");
  ASSERT_TRUE(chosen.starts_with("backup_")) << chosen;

  const Reply reply = server.post("/backups/restore", {{"filename", chosen}});
  ASSERT_EQ(reply.status, 302);
  // Only bidder 101 is in the backup, so 102 is gone.
  ASSERT_EQ(server.query_int("SELECT count(*) FROM bidders"), 1) << "restored";
  // The backup holds the registration of 101 (its own "Backup taken" row was
  // written after the copy); the restore's row comes after it.
  EXPECT_EQ(server.query_text("SELECT group_concat(action, ', ') FROM activity ORDER BY id"),
            "Bidder registered, Backup restored");
  const std::string row = newest_row(server);
  // Captures the name of the backup holding the state the restore replaced.
  const std::regex expected("Head desk \\| Backup restored \\| " + chosen +
                            " brought back; the state before it was saved as "
                            "(backup_[0-9_-]+\\.db)");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(row, found, expected)) << row;
  // The state replaced, with every row of it, is in the backup taken first.
  ConnectionPool before(server.data_dir() / "backups" / found[1].str());
  UnitOfWork uow(before);
  auto actions = uow.db().prepare("SELECT group_concat(action, ', ') FROM activity ORDER BY id");
  ASSERT_TRUE(actions.step());
  // The replaced state had all three rows, including the Backup taken row the restored copy lacks.
  EXPECT_EQ(actions.get_text(0), "Bidder registered, Backup taken, Bidder registered");
}

// Builds tables shaped as an older database, without a desk column, and checks that opening it
// with create_app adds one.
TEST(ActivityTest, AnOlderDatabaseGainsTheDeskColumnsAndItsPaymentsCountAsTheHeadDesks) {
  TempDir dir;
  {
    // Opens the file with a bare pool, not create_app, so the old schema is written as is.
    ConnectionPool pool(dir.path() / "auction.db");
    UnitOfWork uow(pool);
    uow.db().exec(
        "CREATE TABLE payments (id INTEGER NOT NULL, bidder_id INTEGER NOT NULL, "
        "amount NUMERIC(12, 2) NOT NULL, method VARCHAR(10) NOT NULL, reference VARCHAR(100), "
        "recorded_at DATETIME, clerk_initials VARCHAR(10), PRIMARY KEY (id));"
        "INSERT INTO payments (bidder_id, amount, method, recorded_at) "
        "VALUES (1, 600, 'cash', '2024-05-01 19:00:00.000000');"
        "CREATE TABLE donations (id INTEGER NOT NULL, bidder_id INTEGER NOT NULL, "
        "amount NUMERIC(12, 2) NOT NULL, recorded_at DATETIME, clerk_initials VARCHAR(10), "
        "PRIMARY KEY (id));");
    uow.commit();
  }
  std::unique_ptr<App> app = create_app(dir.path(), "key");
  UnitOfWork uow(app->pool());
  for (const char* table : {"payments", "donations"}) {
    auto column = uow.db().prepare(
        "SELECT type, \"notnull\", dflt_value IS NULL FROM "
        "pragma_table_info(?) WHERE name = 'desk'");
    column.bind(1, table);
    ASSERT_TRUE(column.step()) << table;
    EXPECT_EQ(column.get_text(0), "VARCHAR(100)") << table;
    EXPECT_EQ(column.get_int(1), 0) << table << ": NULL allowed";
    EXPECT_EQ(column.get_int(2), 1) << table << ": no default";
  }
  // The payment already stored gets NULL in the new column, which the balance guard reads as the
  // head desk.
  auto desk = uow.db().prepare("SELECT desk IS NULL FROM payments");
  ASSERT_TRUE(desk.step());
  EXPECT_EQ(desk.get_int(0), 1);
}

// Two cashiers, one guest: the payment form carries the balance its page
// showed, and a payment made on a page whose balance has changed is refused.
class BalanceGuardTest : public ::testing::Test {
 protected:
  // Paddle 104 wins lot 1 at $1,200.00, so their balance starts at 1200.00; the get takes the
  // flash the clerking post left.
  void SetUp() override {
    server_.post("/bidders", {{"paddle_number", "104"}, {"name", "Ann Lee"}});
    server_.post("/clerking", {{"lot_number", "1"},
                               {"description", "Cabin"},
                               {"winning_bid_amount", "1200"},
                               {"paddle_number", "104"}});
    server_.get("/");
    id_ = bidder_id(server_, 104);
  }

  Reply pay(const Fields& fields) { return server_.post("/checkout/" + id_ + "/payments", fields); }

  // The messages shown after a post, with the page's &apos; read back as '.
  std::vector<std::string> flashes_after(const Reply& reply) {
    // Follows the post's redirect and reads the messages the next page shows.
    std::vector<std::string> shown = testing::shown_flashes(server_.follow(reply).body);
    for (std::string& text : shown) {
      for (std::size_t at = text.find("&apos;"); at != std::string::npos; at = text.find("&apos;"))
        text.replace(at, 6, "'");
    }
    return shown;
  }

  long long payments() { return server_.query_int("SELECT count(*) FROM payments"); }

  TestServer server_;
  std::string id_;
};

TEST_F(BalanceGuardTest, ThePageCarriesTheBalanceItShows) {
  const std::string page = server_.get("/checkout?paddle=104").body;
  EXPECT_NE(page.find("name=\"expected_balance\" value=\"1200.00\""), std::string::npos);
}

// The first payment of $600 brings the balance to $600.00; the same form posted again still claims
// 1200.00 and must be refused.
TEST_F(BalanceGuardTest, ASecondPaymentFromAnOutdatedPageIsRefusedNamingTheDesk) {
  const Fields from_page = {{"paddle_number", "104"},
                            {"expected_balance", "1200.00"},
                            {"amount", "600"},
                            {"method", "cash"}};
  ASSERT_EQ(flashes_after(pay(from_page)),
            std::vector<std::string>{"success: Payment of $600.00 recorded for paddle 104."});
  // Marks the stored payment as Cashier 1's so the refusal can name that desk.
  server_.exec("UPDATE payments SET desk = 'Cashier 1'");
  const long long rows = activity_count(server_);

  EXPECT_EQ(flashes_after(pay(from_page)),
            std::vector<std::string>{
                "danger: Paddle 104's balance changed to $600.00 while this page was open (a "
                "payment at Cashier 1). Check it and take the payment again."});
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(activity_count(server_), rows) << "a refusal is no change";

  // A payment stored without a desk (from before desks) is the head desk's.
  server_.exec("UPDATE payments SET desk = NULL");
  EXPECT_EQ(flashes_after(pay(from_page)),
            std::vector<std::string>{
                "danger: Paddle 104's balance changed to $600.00 while this page was open (a "
                "payment at Head desk). Check it and take the payment again."});
  // A value that is not an amount never agrees; a post without the field (a
  // script on this computer) is taken as before.
  Fields garbled = from_page;
  // "12oo", with letters for the zeros, does not parse as an amount, so it never matches the
  // balance.
  garbled[1].second = "12oo";
  EXPECT_NE(flashes_after(pay(garbled))[0].find("balance changed to $600.00"), std::string::npos);
  EXPECT_EQ(payments(), 1);
  // Without expected_balance the payment is taken unchecked: $100 more, leaving a balance of
  // 500.00.
  flashes_after(pay({{"amount", "100"}, {"method", "cash"}}));
  EXPECT_EQ(payments(), 2);
  // The page as it is now is accepted.
  Fields fresh = from_page;
  // 1200 − 600 − 100 = 500.00, the balance now, so this form agrees with it.
  fresh[1].second = "500.00";
  fresh[2].second = "500";
  EXPECT_EQ(flashes_after(pay(fresh)),
            std::vector<std::string>{"success: Payment of $500.00 recorded for paddle 104."});
}

// Each case fails every check from its own onward, so the message shown tells which check runs
// first: a wrong paddle over a wrong balance, a wrong balance over a bad amount.
TEST_F(BalanceGuardTest, ChecksComeInOrderStalePaddleThenBalanceThenThePayment) {
  struct Case {
    const char* paddle;
    const char* expected_balance;
    const char* amount;
    const char* message_start;
  };
  const Case cases[] = {
      {"999", "5.00", "abc", "danger: This page is out of date"},
      {"104", "5.00", "abc", "danger: Paddle 104's balance changed to $1,200.00"},
      {"104", "1200.00", "abc", "danger: Payment amount must be a number"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> shown =
        flashes_after(pay({{"paddle_number", c.paddle},
                           {"expected_balance", c.expected_balance},
                           {"amount", c.amount},
                           {"method", "cash"}}));
    ASSERT_FALSE(shown.empty()) << c.message_start;
    EXPECT_TRUE(shown[0].starts_with(c.message_start)) << shown[0];
  }
  // None of the three posts may store a payment.
  EXPECT_EQ(payments(), 0);
}

TEST_F(BalanceGuardTest, TwoCashiersPostingTheSamePageAtOnceStoreOnePayment) {
  std::vector<int> statuses(2);
  // The latch holds both threads until each is ready, so the two posts leave at about the same
  // time.
  std::latch start(2);
  std::vector<std::thread> cashiers;
  for (int i = 0; i < 2; ++i) {
    cashiers.emplace_back([&, i] {
      // Each thread uses its own client, and so its own connection to the server.
      httplib::Client client("127.0.0.1", server_.port());
      client.set_read_timeout(30);
      const std::string body = testing::form_encode({{"paddle_number", "104"},
                                                     {"expected_balance", "1200.00"},
                                                     {"amount", "1200"},
                                                     {"method", "card"}});
      start.arrive_and_wait();
      auto result =
          client.Post("/checkout/" + id_ + "/payments", body, "application/x-www-form-urlencoded");
      // -1 records a post that got no response.
      statuses[i] = result ? result->status : -1;
    });
  }
  for (std::thread& cashier : cashiers) cashier.join();
  // Both posts are answered with a redirect, yet only one payment and one activity row may be
  // stored; the other is refused.
  EXPECT_EQ(statuses, (std::vector<int>{302, 302}));
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM activity WHERE action = 'Payment taken'"), 1);
}

}  // namespace
}  // namespace gavel
