// The paddle raise through HTTP: the refusals of a level or a paddle, a gift
// and its undo, the same paddle twice at one level, the script's JSON answers,
// /api/totals against the database's own sums, the display, and twenty gifts
// posted at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::TestServer;

// Three bidders (Greek, Vietnamese, Cyrillic names) and lot 1 sold to 101 for
// 480.00.
class DonationsTest : public ::testing::Test {
 protected:
  // Each test gets its own TestServer seeded here. The bidders take ids 1, 2 and 3 in insertion
  // order, which the later tests rely on: /bidders/delete/2 is paddle 102 and
  // /checkout/1/invoice.pdf is paddle 101. The one sale, 480.00 to bidder 1, is the hammer figure
  // that every "raised" total adds to the gifts.
  DonationsTest() {
    server_.exec(
        "INSERT INTO bidders (paddle_number, name, created_at) VALUES "
        "(101, 'Ελένη Παπαδοπούλου', '2024-05-01 18:00:00.000000'), "
        "(102, 'Nguyễn Thị Minh Khai', '2024-05-01 18:00:00.000000'), "
        "(103, 'Ольга Смирнова', '2024-05-01 18:00:00.000000');"
        "INSERT INTO lots (lot_number, description) VALUES (1, 'Painting');"
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials) "
        "VALUES (1, 1, 480.0, '2024-05-01 19:00:00.000000', 'AB');");
  }

  // Posts one gift as the form does and answers the messages shown after it.
  std::vector<std::string> give(const std::string& level, const std::string& paddle) {
    // The clerk initials are always EK here, which the donations CSV later expects in its Clerk
    // column.
    testing::Reply reply = server_.post(
        "/donations", {{"amount", level}, {"paddle_number", paddle}, {"clerk_initials", "EK"}});
    // EXPECT rather than ASSERT, so a refusal that skips the redirect still follows the reply and
    // reports its flashes.
    EXPECT_EQ(reply.status, 302);
    // Following the redirect is what shows the flashes, so the messages returned are the ones on
    // the page that comes next.
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // Renders each gift as paddle:amount with two decimals, joined by spaces. For example,
  // "102:1000.00 103:250.00".
  std::string donations() {
    // The coalesce turns an empty table's NULL into "", which the tests compare against. There is
    // no ORDER BY, so expected strings such as "103:500.00 103:250.00 103:500.00" assume rows come
    // back in insertion order.
    return server_.query_text(
        "SELECT coalesce(group_concat(b.paddle_number || ':' || printf('%.2f', d.amount), ' '), "
        "'') "
        "FROM donations d JOIN bidders b ON b.id = d.bidder_id");
  }

  TestServer server_;
};

TEST_F(DonationsTest, RefusesBadLevelsAndPaddlesAndStoresNothing) {
  struct Case {
    std::string level;
    std::string paddle;
    std::string message;
  };
  // The expected messages also fix which refusal wins when two apply. "9999999999.999" has three
  // decimals and is too large, and the size message is expected. "1e-400" is refused for its
  // decimals rather than as zero.
  const std::vector<Case> cases = {
      {"", "101",
       "danger: Enter the level (the amount called) before the paddles. Nothing recorded."},
      {"lots", "101",
       "danger: “lots” is not an amount: enter the level as a number. Nothing recorded."},
      {"0", "101", "danger: The level must be above zero. Nothing recorded."},
      {"-250", "101", "danger: The level must be above zero. Nothing recorded."},
      {"1e-400", "101",
       "danger: The level must be in whole cents (at most two decimals). Nothing recorded."},
      {"12.345", "101",
       "danger: The level must be in whole cents (at most two decimals). Nothing recorded."},
      {"10000000000", "101",
       "danger: The level must be less than 10,000,000,000. Nothing recorded."},
      {"9999999999.999", "101",
       "danger: The level must be less than 10,000,000,000. Nothing recorded."},
      {"1000", "", "danger: Enter a paddle number."},
      {"1000", "999", "danger: Paddle number 999 not found. Donation not recorded."},
      {"1000", "0", "danger: Paddle number 0 not found. Donation not recorded."},
      {"1000", "10l", "danger: Paddle “10l” is not a paddle number. Nothing recorded."},
      {"1000", "1.5", "danger: Paddle “1.5” is not a paddle number. Nothing recorded."},
      {"1000", "<b>101</b>0123456789012345678901234",
       // escaped on the page, and cut short
       "danger: Paddle “&lt;b&gt;101&lt;/b&gt;01234567890123…” is not a paddle number. Nothing "
       "recorded."},
  };
  // Each refusal must produce exactly one flash, the expected one, and no success message beside
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(give(c.level, c.paddle), std::vector<std::string>{c.message})
        << "level " << c.level << ", paddle " << c.paddle;
  }
  // Checked once after all cases, so a refusal that stored a row anywhere in the list fails here.
  EXPECT_EQ(donations(), "");
}

TEST_F(DonationsTest, RecordsAGiftKeepsTheLevelAndUndoesIt) {
  // "1_000" is accepted as 1000 and " 102 " is trimmed. No clerk_initials is sent, so the stored
  // initials read back as empty at the end of this block.
  testing::Reply reply =
      server_.post("/donations", {{"amount", "1_000"}, {"paddle_number", " 102 "}});
  EXPECT_EQ(reply.status, 302);
  // The redirect carries the level normalised to two decimals, so the form comes back with the
  // same level filled in for the next paddle.
  EXPECT_EQ(reply.header("Location"), "/donations?level=1000.00");
  std::string page = server_.follow(reply).body;
  EXPECT_EQ(testing::shown_flashes(page),
            std::vector<std::string>{"success: Paddle #102 Nguyễn Thị Minh Khai gave $1,000.00."});
  EXPECT_NE(page.find("value=\"1000.00\""), std::string::npos);  // the level stays set
  EXPECT_EQ(testing::element_text(page, "data-figure=\"level-total\""), "$1,000.00");
  EXPECT_EQ(donations(), "102:1000.00");
  EXPECT_EQ(server_.query_text("SELECT clerk_initials FROM donations"), "");

  // The table holds exactly one row here, so this query has a single id to return.
  long long id = server_.query_int("SELECT id FROM donations");
  // The undo posts the level so its redirect returns to the same level page.
  reply = server_.post("/donations/" + std::to_string(id) + "/delete", {{"level", "1000.00"}});
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "/donations?level=1000.00");
  EXPECT_EQ(testing::shown_flashes(server_.follow(reply).body),
            std::vector<std::string>{"success: Donation of $1,000.00 by paddle #102 removed."});
  EXPECT_EQ(donations(), "");

  // A second undo of the same id is 404, as is an id that never existed. A GET on the delete route
  // is 405, so only a POST deletes.
  EXPECT_EQ(server_.post("/donations/" + std::to_string(id) + "/delete", {}).status, 404);
  EXPECT_EQ(server_.post("/donations/99999999999/delete", {}).status, 404);
  EXPECT_EQ(server_.get("/donations/1/delete").status, 405);
}

// SQLite gives the newest gift's id to the next gift once it is deleted: an
// undo from a page that showed paddle 101's gift must not take back the gift
// of 102 that now has its id. And an undo of a gift already gone (the second
// click of a double-click) says so and leads back to the paddle raise.
TEST_F(DonationsTest, AnUndoTakesBackOnlyTheGiftItsPageShowed) {
  // Emptying the table by hand lets the next insert reuse the same id. The ASSERT stops the test
  // if it did not, since everything after depends on the clash.
  give("500", "101");
  const long long id = server_.query_int("SELECT id FROM donations");
  server_.exec("DELETE FROM donations");
  give("1000", "102");
  ASSERT_EQ(server_.query_int("SELECT id FROM donations"), id);
  const std::string undo = "/donations/" + std::to_string(id) + "/delete";
  // The undo form for that id must carry paddle 102 as a hidden field, after any other hidden
  // inputs, so the server can check whose gift the page meant.
  EXPECT_TRUE(std::regex_search(
      server_.get("/donations").body,
      std::regex("<form method=\"post\" action=\"" + undo +
                 "\"[^>]*>(\\s*<input type=\"hidden\"[^>]*>)*\\s*"
                 "<input type=\"hidden\" name=\"paddle_number\" value=\"102\">")));

  // A stale page that still believes the id is paddle 101's gift is turned away with a redirect,
  // and 102's gift is kept.
  testing::Reply reply = server_.post(undo, {{"level", "500.00"}, {"paddle_number", "101"}});
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "/donations?level=500.00");
  EXPECT_EQ(testing::shown_flashes(server_.follow(reply).body),
            std::vector<std::string>{"danger: This page is out of date: paddle 101 is no longer "
                                     "that guest. Open the guest again."});
  EXPECT_EQ(donations(), "102:1000.00");

  // With the paddle that matches, the same undo deletes the gift.
  reply = server_.post(undo, {{"level", "1000.00"}, {"paddle_number", "102"}});
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(donations(), "");
  // Following the redirect shows and so takes the success flash, which then cannot appear beside
  // the 404 pages below.
  server_.follow(reply);  // takes the message

  struct Case {
    std::string target;
    Fields fields;
    std::string back;
  };
  // An undo of a gift already gone answers 404 with its own page, not a redirect. Its back link
  // returns to the posted level when one is sent, otherwise to /donations.
  const Case cases[] = {
      {undo, {{"level", "1000.00"}, {"paddle_number", "102"}}, "/donations?level=1000.00"},
      {"/donations/99999999999/delete", {}, "/donations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    reply = server_.post(c.target, c.fields);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(testing::element_text(reply.body, "id=\"missing-message\""),
              "That gift was already deleted or never existed.");
    EXPECT_NE(reply.body.find("id=\"missing-back\" href=\"" + c.back + "\""), std::string::npos)
        << reply.body;
  }
}

TEST_F(DonationsTest, TheSamePaddleTwiceAtOneLevelIsRecordedAndPointedOut) {
  // The first two gifts are at different levels, so both are plain successes.
  EXPECT_EQ(give("500", "103"),
            std::vector<std::string>{"success: Paddle #103 Ольга Смирнова gave $500.00."});
  EXPECT_EQ(give("250", "103"),
            std::vector<std::string>{"success: Paddle #103 Ольга Смирнова gave $250.00."});
  // "500.00" matches the earlier "500" level, so this gift is still stored but warned as the
  // second one at that level.
  EXPECT_EQ(
      give("500.00", "103"),
      std::vector<std::string>{"warning: Paddle #103 Ольга Смирнова gave $500.00 again: 2 gifts "
                               "at this level. Undo below if it was a slip."});
  EXPECT_EQ(donations(), "103:500.00 103:250.00 103:500.00");
  // "?level=500" is the same level as 500.00. That level has 2 gifts from 1 donor, while the
  // appeal total covers all three: 500 + 250 + 500 = 1,250.00.
  std::string page = server_.get("/donations?level=500").body;
  EXPECT_NE(page.find("2 gifts at this level"), std::string::npos);
  EXPECT_EQ(testing::element_text(page, "data-figure=\"level-gifts\""), "2");
  EXPECT_EQ(testing::element_text(page, "data-figure=\"level-donors\""), "1");
  EXPECT_EQ(testing::element_text(page, "data-figure=\"appeal-total\""), "$1,250.00");
}

TEST_F(DonationsTest, ThePageScriptGetsJson) {
  // With this Accept header the page script gets 200 and a JSON body instead of a 302 redirect.
  const testing::Headers json = {{"Accept", "application/json"}};
  testing::Reply reply =
      server_.post("/donations", {{"amount", "100"}, {"paddle_number", "101"}}, json);
  EXPECT_EQ(reply.status, 200);
  auto answer = nlohmann::json::parse(reply.body);
  EXPECT_EQ(answer["recorded"], true);
  EXPECT_EQ(answer["category"], "success");
  // donation_id is the id of the row just stored, the only one at this point.
  EXPECT_EQ(answer["donation_id"], server_.query_int("SELECT id FROM donations"));

  reply = server_.post("/donations", {{"amount", "100"}, {"paddle_number", "77"}}, json);
  EXPECT_EQ(reply.status, 200);
  answer = nlohmann::json::parse(reply.body);
  EXPECT_EQ(answer["recorded"], false);
  // A refusal is also 200, with recorded false, the offending field named, and the message without
  // the "danger: " category prefix.
  EXPECT_EQ(answer["field"], "paddle_number");
  EXPECT_EQ(answer["message"], "Paddle number 77 not found. Donation not recorded.");
  // An empty Set-Cookie shows that no flash was stored for the next page, since the script shows
  // the message itself.
  EXPECT_EQ(reply.header("Set-Cookie"), "");  // no message left for the next page
  EXPECT_EQ(donations(), "101:100.00");
}

TEST_F(DonationsTest, DeletingABidderWhoGaveIsRefused) {
  give("50", "102");
  // Id 2 is paddle 102, who gave 50 just above.
  testing::Reply reply = server_.post("/bidders/delete/2", {});
  EXPECT_EQ(
      testing::shown_flashes(server_.follow(reply).body),
      std::vector<std::string>{
          "danger: Cannot delete bidder Nguyễn Thị Minh Khai as they have associated donations."});
  // All three bidders remain after the refusal.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 3);
}

// The totals against the database's own sums, on amounts that a binary
// double does not hold exactly.
TEST_F(DonationsTest, TotalsAreExactAgainstTheDatabase) {
  // Before any gift only the 480.00 hammer counts. The body is compared whole, trailing newline
  // and key order included.
  EXPECT_EQ(
      server_.get("/api/totals").body,
      R"({"donations":"0.00","gifts":0,"donors":0,"hammer":"480.00","fixed_price":"0.00","raised":"480.00"})"
      "\n");
  // Amounts such as 0.10 and 0.07 are not exact binary doubles, and 9999999999.99 is the largest
  // level allowed. The expected sum is 0.57 from the small gifts, plus 1,234,567.89, plus 2,500,
  // plus 9,999,999,999.99, which makes 10,001,237,068.45.
  const std::vector<std::pair<std::string, std::string>> gifts = {
      {"0.10", "101"}, {"0.20", "102"}, {"0.10", "101"}, {"1234567.89", "103"},
      {"0.07", "102"}, {"2500", "101"}, {"0.10", "103"}, {"9999999999.99", "102"}};
  for (const auto& [level, paddle] : gifts) give(level, paddle);

  testing::Reply reply = server_.get("/api/totals");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  auto totals = nlohmann::json::parse(reply.body);
  // The oracle: the database adds the amounts in integer cents.
  std::string cents_sum = "(SELECT TOTAL(CAST(round(amount * 100) AS INTEGER)) FROM donations)";
  // Splits whole cents with integer / and %. For example, 1000123706845 gives 10001237068 and 45,
  // formatted as "10001237068.45". This needs an integer argument, hence the CASTs that wrap the
  // sums.
  auto as_amount = [&](const std::string& cents) {
    return server_.query_text("SELECT printf('%d.%02d', (" + cents + ") / 100, (" + cents +
                              ") % 100)");
  };
  std::string donations_sum = "CAST(" + cents_sum + " AS INTEGER)";
  // Only sales with a bidder and a bid above zero count toward the hammer, which here is the
  // single 480.00 sale.
  std::string hammer_sum =
      "CAST((SELECT TOTAL(CAST(round(winning_bid_amount * 100) AS INTEGER)) FROM sales "
      "WHERE bidder_id IS NOT NULL AND winning_bid_amount > 0) AS INTEGER)";
  EXPECT_EQ(totals["donations"], as_amount(donations_sum));
  EXPECT_EQ(totals["donations"], "10001237068.45");
  // 8 gifts from 3 distinct paddles.
  EXPECT_EQ(totals["gifts"], server_.query_int("SELECT count(*) FROM donations"));
  EXPECT_EQ(totals["donors"], server_.query_int("SELECT count(DISTINCT bidder_id) FROM donations"));
  EXPECT_EQ(totals["hammer"], as_amount(hammer_sum));
  EXPECT_EQ(totals["raised"], as_amount(donations_sum + " + " + hammer_sum));
  // The whole-body check above already covered key order for the empty case. This checks that
  // donations still leads once there are figures.
  EXPECT_EQ(reply.body.substr(0, 14), "{\"donations\":\"");  // keys in the documented order
}

TEST_F(DonationsTest, DisplayShowsTheFiguresWithoutNavigation) {
  give("1000", "101");
  give("250", "103");
  // The display page must carry no navigation bar.
  std::string page = server_.get("/display").body;
  EXPECT_EQ(page.find("<nav"), std::string::npos);
  EXPECT_EQ(testing::element_text(page, "id=\"appeal-total\""), "$1,250.00");
  // Raised is gifts plus hammer: 1,250 + 480 = 1,730.00.
  EXPECT_EQ(testing::element_text(page, "id=\"raised-total\""), "$1,730.00");
  EXPECT_EQ(testing::element_text(page, "id=\"gift-count\""), "2");
  // 103 gave after 101, so it must appear first.
  EXPECT_LT(page.find("#103"), page.find("#101"));     // latest first
  // No absolute http or https URL appears, so the page loads nothing from another host.
  EXPECT_EQ(page.find("http://"), std::string::npos);  // nothing from elsewhere
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

TEST_F(DonationsTest, TwentyGiftsPostedAtOnceAreAllStored) {
  constexpr int kClerks = 20;
  // -1 marks a clerk that never got an answer, and errors keeps the last failure text for the
  // report.
  std::vector<int> statuses(kClerks, -1);
  std::vector<std::string> errors(kClerks);
  // Every thread waits here until all twenty are ready, so the posts reach the server together.
  std::latch start(kClerks);
  std::vector<std::thread> clerks;
  for (int i = 0; i < kClerks; ++i) {
    clerks.emplace_back([&, i] {
      // Each thread has its own client and so its own connection.
      httplib::Client client("127.0.0.1", server_.port());
      // Twenty connections at once on a loaded machine: connecting may take
      // longer than the client's default 300 ms.
      client.set_connection_timeout(30);
      client.set_read_timeout(30);
      // Paddles cycle 101, 102, 103 by i % 3, which makes the three donors expected at the end.
      std::string body = testing::form_encode({{"amount", "100"},
                                               {"paddle_number", std::to_string(101 + i % 3)},
                                               {"clerk_initials", "P"}});
      start.arrive_and_wait();
      // The HTTP library listens with a short, fixed queue: a connection it
      // could not take yet is tried again (nothing was sent on it). Any other
      // failure counts.
      for (int attempt = 0; attempt < 5; ++attempt) {
        auto result = client.Post("/donations", {{"Accept", "application/json"}}, body,
                                  "application/x-www-form-urlencoded");
        if (result) {
          statuses[i] = result->status;
          return;
        }
        errors[i] = httplib::to_string(result.error());
        // Only a connection failure is retried, up to five attempts 100 ms apart. Any other error
        // ends the thread with its status left at -1.
        if (result.error() != httplib::Error::Connection) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Joining every thread before reading statuses and errors makes their writes visible here.
  for (auto& clerk : clerks) clerk.join();
  for (int i = 0; i < kClerks; ++i)
    EXPECT_EQ(statuses[i], 200) << "clerk " << i << ": " << errors[i];
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM donations"), kClerks);
  auto totals = nlohmann::json::parse(server_.get("/api/totals").body);
  // Twenty gifts of 100 make 2,000.00.
  EXPECT_EQ(totals["donations"], "2000.00");
  EXPECT_EQ(totals["gifts"], kClerks);
  EXPECT_EQ(totals["donors"], 3);
}

// Gifts are not taxed: they follow the items' subtotal and tax on the desk
// and the invoice, and the total due and the balance include them. A bidder
// who only gave is on the invoices page and in the checkout queue.
TEST_F(DonationsTest, GiftsJoinTheAccountAfterTheTaxUntaxed) {
  // A 10% tax that must apply to the hammer only.
  server_.exec("UPDATE settings SET tax_rate_percent = 10");
  give("1000", "101");
  give("1000", "101");
  give("250", "101");
  give("500", "103");  // gave without winning

  // Paddle 101 has a subtotal of 480 and tax of 48, which is 10% of 480 and nothing on the 2,250
  // in gifts. Its total is 480 + 48 + 2,250 = 2,778, and the balance equals the total because
  // nothing has been paid.
  std::string desk = server_.get("/checkout?paddle=101").body;
  EXPECT_EQ(testing::element_text(desk, "id=\"account-subtotal\""), "$480.00");
  EXPECT_EQ(testing::element_text(desk, "id=\"account-tax\""), "$48.00");
  EXPECT_EQ(testing::element_text(desk, "id=\"account-total\""), "$2,778.00");
  EXPECT_EQ(testing::element_text(desk, "id=\"balance\""), "$2,778.00");
  // The two gifts at the same level are shown as one line with a count.
  EXPECT_NE(desk.find("Donations (2 x $1,000.00)"), std::string::npos);

  const std::string pdf_path = (server_.data_dir() / "invoice.pdf").string();
  // The PDF is written into the server's data directory so that pdftotext, run with -layout, can
  // turn it into text. The patterns use " +" because the layout spaces columns unevenly.
  std::ofstream(pdf_path, std::ios::binary) << server_.get("/checkout/1/invoice.pdf").body;
  const std::string text = testing::run_program({"pdftotext", "-layout", pdf_path, "-"});
  for (const char* row : {"Subtotal: +\\$480\\.00", "Tax \\(10\\.00%\\): +\\$48\\.00",
                          "Donations \\(2 x \\$1,000\\.00\\): +\\$2,000\\.00",
                          "Donation: +\\$250\\.00", "GRAND TOTAL: +\\$2,778\\.00"}) {
    EXPECT_TRUE(std::regex_search(text, std::regex(row))) << row << "\n" << text;
  }

  // Paddle 103 only gave, yet it is listed on the invoices page with its $500.00 and in the
  // checkout queue. Paddle 102 neither won nor gave, so it is absent.
  std::string invoices = server_.get("/invoices").body;
  EXPECT_NE(invoices.find("Ольга Смирнова"), std::string::npos);
  EXPECT_NE(invoices.find("$500.00"), std::string::npos);
  EXPECT_NE(server_.get("/checkout").body.find("Ольга Смирнова"), std::string::npos);
  EXPECT_EQ(server_.get("/invoices").body.find("Nguyễn Thị Minh Khai"), std::string::npos);
}

// The reports page shows the appeal only once someone gave; the donations
// file lists every gift by time, and the two auction files do not change.
TEST_F(DonationsTest, ReportsShowTheAppealAndTheDonationsFile) {
  const std::string before = server_.get("/reports").body;
  EXPECT_EQ(before.find("appeal-figures"), std::string::npos);
  // Snapshotted before any gift, so the comparison at the end proves gifts leave this file
  // unchanged.
  const std::string bidder_totals = server_.get("/report/csv/bidder_totals").body;
  give("1000", "103");
  give("250", "101");
  give("250", "102");
  // Sets each gift's time from its id: ids 1, 2 and 3 give 20:01, 20:02 and 20:03. The gifts
  // therefore sort by time in the order they were given, and this only works while ids are single
  // digits.
  server_.exec("UPDATE donations SET recorded_at = '2024-05-01 20:0' || id || ':00.000000'");

  const std::string page = server_.get("/reports").body;
  EXPECT_EQ(testing::element_text(page, "data-figure=\"donations_total\""), "$1,500.00");
  EXPECT_EQ(testing::element_text(page, "data-figure=\"donations_gifts\""), "3");
  EXPECT_EQ(testing::element_text(page, "data-figure=\"donations_donors\""), "3");
  // Raised is 1,500 in gifts plus the 480 hammer, 1,980.00.
  EXPECT_EQ(testing::element_text(page, "data-figure=\"raised\""), "$1,980.00");
  // The row for the $250.00 level shows 2 gifts that together make $500.00.
  EXPECT_NE(page.find("<td class=\"table-amount\">$250.00</td><td class=\"text-end\">2</td>"
                      "<td class=\"table-amount\">$500.00</td>"),
            std::string::npos);

  testing::Reply csv = server_.get("/report/csv/donations");
  EXPECT_EQ(csv.status, 200);
  // Rows follow recorded time: 103, then 101, then 102. The pattern leaves the shown date and hour
  // open and fixes only the seconds of the first row.
  std::regex expected(
      "Paddle Number,Name,Amount,Recorded At,Clerk\r\n"
      "103,Ольга Смирнова,1000\\.00,2024-05-0[12] \\d\\d:\\d\\d:00,EK\r\n"
      "101,Ελένη Παπαδοπούλου,250\\.00,[^,]+,EK\r\n"
      "102,Nguyễn Thị Minh Khai,250\\.00,[^,]+,EK\r\n");
  EXPECT_TRUE(std::regex_match(csv.body, expected)) << csv.body;
  EXPECT_EQ(server_.get("/report/csv/bidder_totals").body, bidder_totals);
}

// A scanned paddle card gives as its number does; a bid sheet's code is
// refused, naming what to scan.
TEST_F(DonationsTest, AScannedPaddleCardGivesAndABidSheetIsRefused) {
  // A leading P, in either case and with surrounding spaces, is taken off before the lookup. An L
  // code is refused by name, and the apostrophe in that message comes through HTML-escaped. A bare
  // "P" is not a number, and "P999" is looked up as 999.
  const struct {
    const char* paddle;
    const char* message;
  } cases[] = {
      {"P102", "success: Paddle #102 Nguyễn Thị Minh Khai gave $100.00."},
      {" p103 ", "success: Paddle #103 Ольга Смирнова gave $100.00."},
      {"L12", "danger: That is lot 12&apos;s code: scan the paddle card. Nothing recorded."},
      {"P", "danger: Paddle “P” is not a paddle number. Nothing recorded."},
      {"P999", "danger: Paddle number 999 not found. Donation not recorded."},
  };
  for (const auto& c : cases) EXPECT_EQ(give("100", c.paddle), std::vector<std::string>{c.message});
  // Only the two good scans are stored.
  EXPECT_EQ(donations(), "102:100.00 103:100.00");
}

}  // namespace
}  // namespace gavel
