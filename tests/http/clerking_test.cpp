// The clerking page through HTTP: recording results, the order of the checks,
// re-recording and the recorded_at rule, the bound on amounts, the recent
// list, overlapping clerks, and the two JSON look-ups.
#include <gtest/gtest.h>
#include <httplib.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/support/money.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::TestServer;

// Each expected flash is compared whole against what testing::shown_flashes returns: the category,
// a colon and a space, then the message, so a change of wording or category fails every case that
// uses it.
constexpr const char* kInvalid = "danger: Invalid number format for lot, bid, or paddle.";
constexpr const char* kNeedsDescription = "danger: Description is required for a new lot.";
constexpr const char* kTooLarge = "danger: Winning bid must be less than 10,000,000,000.";
// Recorded times are compared as text, which orders them by time because every stamp has this same
// fixed width; any time the server writes now sorts after this one, so EXPECT_GT against it shows
// the server rewrote recorded_at.
constexpr const char* kOldTime = "2000-01-01 00:00:00.000000";

// Two registered bidders, and lot 5 already sold to paddle 101 for 100.00.
class ClerkingTest : public ::testing::Test {
 protected:
  // The sale's lot_id 1 and bidder_id 1 assume a fresh database numbers the first rows 1, so it
  // points at Painting and Ann; the reset in RecordingFollowsTheStepsInOrder relies on the same
  // ids.
  ClerkingTest() {
    server_.exec(
        "INSERT INTO bidders (paddle_number, name, created_at) VALUES "
        "(101, 'Ann', '2024-05-01 18:00:00.000000'), (102, 'Ben', '2024-05-01 18:00:00.000000');"
        "INSERT INTO lots (lot_number, description) VALUES (5, 'Painting');"
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials) "
        "VALUES (1, 1, 100.0, '2024-05-01 19:00:00.000000', 'AB');");
  }

  // Checks the post-redirect-get round trip: the post must answer 302 back to /clerking, and the
  // flashes come from the page that redirect leads to. EXPECT rather than ASSERT lets a wrong
  // status still return the flashes, so a failing case shows its message too.
  std::vector<std::string> record(const Fields& fields) {
    testing::Reply reply = server_.post("/clerking", fields);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/clerking");
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // A lot as "description | paddle or none | amount | initials or NULL", or
  // "no lot". The amount is read back as the program reads it: two decimals
  // from the stored double (SQLite's own printf rounds 2.675 up).
  std::string lot_state(long long lot_number) {
    // The LEFT JOIN keeps a lot that has no sale, and the three queries below share this clause so
    // they all read the same row.
    std::string where = " FROM lots l LEFT JOIN sales s ON s.lot_id = l.id WHERE l.lot_number = " +
                        std::to_string(lot_number);
    // Returning before the amount is read keeps std::stod from ever parsing the text of a missing
    // row.
    if (server_.query_int("SELECT count(*)" + where) == 0) return "no lot";
    std::string amount = server_.query_text("SELECT s.winning_bid_amount" + where);
    // printf('%d') gives the paddle as plain integer text, and 'none' stands for a NULL bidder_id.
    // Initials map only NULL to 'NULL', so initials saved as an empty string end the state with "|
    // " and nothing after it, as the case that empties them expects.
    return server_.query_text(
               "SELECT l.description || ' | ' || coalesce((SELECT printf('%d', b.paddle_number) "
               "FROM bidders b "
               "WHERE b.id = s.bidder_id), 'none')" +
               where) +
           " | " + Money::from_stored(std::stod(amount)).fixed2() + " | " +
           server_.query_text("SELECT coalesce(s.clerk_initials, 'NULL')" + where);
  }

  // Everything recorded, to show that a refused post changed nothing.
  std::string books() {
    // Serialises every lot and every sale, recorded_at included, into one string with '#' between
    // the two tables. Comparing it before and after a post detects any insert, update or delete,
    // even a timestamp that alone was rewritten. NULL bidders and initials show as '-'.
    return server_.query_text(
        "SELECT (SELECT group_concat(id || ':' || lot_number || ':' || description, ';') FROM "
        "lots) || '#' || "
        "(SELECT group_concat(id || ':' || lot_id || ':' || coalesce(bidder_id, '-') || ':' || "
        "winning_bid_amount || ':' || recorded_at || ':' || coalesce(clerk_initials, '-'), ';') "
        "FROM sales)");
  }

  std::string recorded_at(long long lot_number) {
    return server_.query_text(
        "SELECT s.recorded_at FROM sales s JOIN lots l ON l.id = s.lot_id WHERE l.lot_number = " +
        std::to_string(lot_number));
  }

  // Moves every sale to kOldTime so the next post's effect on recorded_at can be told apart.
  void age_sales() {
    server_.exec(std::string("UPDATE sales SET recorded_at = '") + kOldTime + "'");
  }

  TestServer server_;
};

TEST_F(ClerkingTest, RecordingFollowsTheStepsInOrder) {
  struct Case {
    const char* label;
    Fields fields;
    std::string message;  // empty: "Lot #N recorded successfully."
    long long lot;
    std::string state;  // of that lot afterwards; empty: the books are unchanged
  };
  // An empty message marks a case whose post must succeed; the success text is then built from the
  // lot number in the loop.
  auto ok = std::string();
  // The cases pin the order of the checks. The lot, amount and paddle must parse before a missing
  // description is reported ("abc" and "x" give kInvalid on the new lot 7). The description check
  // runs before the paddle is looked up (paddle 999 with no description gives kNeedsDescription).
  // A failed look-up saves nothing that was staged. Spaces count as a description, while an empty
  // or absent one leaves an existing lot's description alone.
  const std::vector<Case> cases = {
      {"new lot, no paddle",
       {{"lot_number", "7"}, {"description", "Vase"}},
       ok,
       7,
       "Vase | none | 0.00 | NULL"},
      {"new lot sold",
       {{"lot_number", "7"},
        {"description", "Vase"},
        {"winning_bid_amount", "250"},
        {"paddle_number", "101"},
        {"clerk_initials", "CD"}},
       ok,
       7,
       "Vase | 101 | 250.00 | CD"},
      {"paddle 0 is no bidder",
       {{"lot_number", "7"}, {"description", "Vase"}, {"paddle_number", "0"}},
       ok,
       7,
       "Vase | none | 0.00 | NULL"},
      {"empty paddle and amount",
       {{"lot_number", "7"},
        {"description", "Vase"},
        {"winning_bid_amount", ""},
        {"paddle_number", ""}},
       ok,
       7,
       "Vase | none | 0.00 | NULL"},
      {"negative lot and amount",
       {{"lot_number", "-3"}, {"description", "Refund"}, {"winning_bid_amount", "-5"}},
       ok,
       -3,
       "Refund | none | -5.00 | NULL"},
      {"description of spaces names a new lot",
       {{"lot_number", "8"}, {"description", "   "}},
       ok,
       8,
       "    | none | 0.00 | NULL"},
      {"existing lot keeps its description",
       {{"lot_number", "5"},
        {"description", ""},
        {"winning_bid_amount", "120"},
        {"paddle_number", "102"},
        {"clerk_initials", "EF"}},
       ok,
       5,
       "Painting | 102 | 120.00 | EF"},
      {"existing lot gets a new description",
       {{"lot_number", "5"}, {"description", "Oil painting"}},
       ok,
       5,
       "Oil painting | none | 0.00 | NULL"},
      {"spaces replace the description",
       {{"lot_number", "5"}, {"description", "  "}, {"paddle_number", "101"}},
       ok,
       5,
       "   | 101 | 0.00 | NULL"},
      {"empty paddle takes the lot away, empty initials replace",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100"},
        {"paddle_number", ""},
        {"clerk_initials", ""}},
       ok,
       5,
       "Painting | none | 100.00 | "},
      {"amount with more digits",
       {{"lot_number", "5"}, {"winning_bid_amount", "12.345"}, {"paddle_number", "101"}},
       ok,
       5,
       "Painting | 101 | 12.35 | NULL"},
      {"largest amount",
       {{"lot_number", "5"}, {"winning_bid_amount", "9999999999.99"}, {"paddle_number", "101"}},
       ok,
       5,
       "Painting | 101 | 9999999999.99 | NULL"},
      {"lot number with spaces and zeros",
       {{"lot_number", " 005 "}, {"paddle_number", "0101"}},
       ok,
       5,
       "Painting | 101 | 0.00 | NULL"},
      // Refusals: nothing staged is saved.
      {"new lot without description",
       {{"lot_number", "7"}, {"paddle_number", "101"}},
       kNeedsDescription,
       7,
       ""},
      {"new lot, empty description, unknown paddle",
       {{"lot_number", "7"}, {"description", ""}, {"paddle_number", "999"}},
       kNeedsDescription,
       7,
       ""},
      {"unknown paddle saves no new lot",
       {{"lot_number", "7"}, {"description", "Vase"}, {"paddle_number", "999"}},
       "danger: Paddle number 999 not found. Sale not recorded.",
       7,
       ""},
      {"unknown paddle keeps the old description",
       {{"lot_number", "5"}, {"description", "Changed"}, {"paddle_number", "007"}},
       "danger: Paddle number 7 not found. Sale not recorded.",
       5,
       ""},
      {"negative paddle is looked up",
       {{"lot_number", "5"}, {"paddle_number", "-101"}},
       "danger: Paddle number -101 not found. Sale not recorded.",
       5,
       ""},
      {"no lot field", {{"description", "Vase"}}, kInvalid, 7, ""},
      {"empty lot", {{"lot_number", ""}, {"description", "Vase"}}, kInvalid, 7, ""},
      {"bad lot before missing description", {{"lot_number", "abc"}}, kInvalid, 7, ""},
      {"lot beyond 64 bits",
       {{"lot_number", "9223372036854775808"}, {"description", "Vase"}},
       kInvalid,
       7,
       ""},
      {"amount 12abc", {{"lot_number", "5"}, {"winning_bid_amount", "12abc"}}, kInvalid, 5, ""},
      {"amount infinity",
       {{"lot_number", "5"}, {"winning_bid_amount", "Infinity"}},
       kInvalid,
       5,
       ""},
      {"amount inf", {{"lot_number", "5"}, {"winning_bid_amount", "inf"}}, kInvalid, 5, ""},
      {"amount nan", {{"lot_number", "5"}, {"winning_bid_amount", "nan"}}, kInvalid, 5, ""},
      {"amount beyond a double",
       {{"lot_number", "5"}, {"winning_bid_amount", "1e400"}},
       kInvalid,
       5,
       ""},
      {"amount of spaces", {{"lot_number", "5"}, {"winning_bid_amount", "  "}}, kInvalid, 5, ""},
      {"paddle 1.5", {{"lot_number", "5"}, {"paddle_number", "1.5"}}, kInvalid, 5, ""},
      {"paddle of spaces", {{"lot_number", "5"}, {"paddle_number", " "}}, kInvalid, 5, ""},
      {"paddle beyond 64 bits",
       {{"lot_number", "5"}, {"paddle_number", "-9223372036854775809"}},
       kInvalid,
       5,
       ""},
      {"bad paddle before missing description",
       {{"lot_number", "7"}, {"paddle_number", "x"}},
       kInvalid,
       7,
       ""},
      // Amounts are bounded as the column declares.
      {"amount of ten billion",
       {{"lot_number", "5"}, {"winning_bid_amount", "10000000000"}},
       kTooLarge,
       5,
       ""},
      {"amount 1e10",
       {{"lot_number", "7"}, {"description", "Vase"}, {"winning_bid_amount", "1e10"}},
       kTooLarge,
       7,
       ""},
      {"negative ten billion",
       {{"lot_number", "5"}, {"winning_bid_amount", "-10000000000.00"}},
       kTooLarge,
       5,
       ""},
      {"rounds up to ten billion",
       {{"lot_number", "5"}, {"winning_bid_amount", "9999999999.999"}},
       kTooLarge,
       5,
       ""},
      {"huge amount", {{"lot_number", "5"}, {"winning_bid_amount", "1e300"}}, kTooLarge, 5, ""},
  };
  // Cases run in order against one server, so the reset below must undo whatever the previous case
  // saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Start each case from the fixture's books.
    server_.exec(
        "DELETE FROM sales WHERE id > 1; DELETE FROM lots WHERE id > 1;"
        "UPDATE lots SET description = 'Painting';"
        "UPDATE sales SET bidder_id = 1, winning_bid_amount = 100.0, clerk_initials = 'AB'");
    // Both snapshots are taken after the reset, so a refused case is compared with the fixture's
    // books and not with the previous case.
    std::string before = books();
    std::string before_lot = lot_state(c.lot);
    auto flashes = record(c.fields);
    // An empty state means a refusal: the flash must be exactly that message, and neither the
    // whole books nor the lot may have changed. Lot 7, for example, must still read "no lot".
    if (c.state.empty()) {
      EXPECT_EQ(flashes, std::vector<std::string>{c.message});
      EXPECT_EQ(books(), before);
      EXPECT_EQ(lot_state(c.lot), before_lot);
    } else {
      // The lot number in the success text is the parsed value, so " 005 " is reported as "Lot #5"
      // and "-3" as "Lot #-3".
      EXPECT_EQ(flashes, std::vector<std::string>{"success: Lot #" + std::to_string(c.lot) +
                                                  " recorded successfully."});
      EXPECT_EQ(lot_state(c.lot), c.state);
      // Exactly one sale per lot shows that re-recording lot 5 updates its sale instead of adding
      // a second one.
      EXPECT_EQ(server_.query_int("SELECT count(*) FROM sales s JOIN lots l ON l.id = s.lot_id "
                                  "WHERE l.lot_number = " +
                                  std::to_string(c.lot)),
                1);
    }
  }
}

TEST_F(ClerkingTest, RecordedAtMovesOnlyWhenTheSaleChanges) {
  // The fixture's own values for lot 5, so posting them changes no part of the sale.
  const Fields same = {{"lot_number", "5"},
                       {"winning_bid_amount", "100.00"},
                       {"paddle_number", "101"},
                       {"clerk_initials", "AB"}};
  struct Case {
    const char* label;
    Fields fields;
    bool refreshed;
  };
  // Cases share the server, so "same values and a new description" leaves lot 5 described as "Oil"
  // for everything after it, which lot_state checks further down. The initials comparison is
  // case-sensitive, so "ab" against "AB" counts as a change.
  const std::vector<Case> cases = {
      {"identical values", same, false},
      {"same amount with other digits",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100.000"},
        {"paddle_number", "101"},
        {"clerk_initials", "AB"}},
       false},
      {"same values and a new description",
       {{"lot_number", "5"},
        {"description", "Oil"},
        {"winning_bid_amount", "100"},
        {"paddle_number", "101"},
        {"clerk_initials", "AB"}},
       false},
      {"other amount",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100.01"},
        {"paddle_number", "101"},
        {"clerk_initials", "AB"}},
       true},
      {"other bidder",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100"},
        {"paddle_number", "102"},
        {"clerk_initials", "AB"}},
       true},
      {"no bidder",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100"},
        {"paddle_number", "0"},
        {"clerk_initials", "AB"}},
       true},
      {"other initials",
       {{"lot_number", "5"},
        {"winning_bid_amount", "100"},
        {"paddle_number", "101"},
        {"clerk_initials", "ab"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts lot 5 back to the same values before aging, so each case is measured against one known
    // sale; whatever this post does to recorded_at is overwritten by age_sales.
    record(same);
    age_sales();
    EXPECT_EQ(record(c.fields), std::vector<std::string>{"success: Lot #5 recorded successfully."});
    if (c.refreshed) {
      EXPECT_GT(recorded_at(5), kOldTime);
    } else {
      EXPECT_EQ(recorded_at(5), kOldTime);
    }
  }

  // Initials left empty where none were stored count as a change.
  server_.exec("UPDATE sales SET clerk_initials = NULL");
  // Initials are left out here, so the sale has no initials, and aging follows.
  record({{"lot_number", "5"}, {"winning_bid_amount", "100"}, {"paddle_number", "101"}});
  age_sales();
  // A post that again leaves initials out matches the NULL on record, so recorded_at stays old.
  record({{"lot_number", "5"}, {"winning_bid_amount", "100"}, {"paddle_number", "101"}});
  EXPECT_EQ(recorded_at(5), kOldTime);
  record({{"lot_number", "5"},
          {"winning_bid_amount", "100"},
          {"paddle_number", "101"},
          {"clerk_initials", ""}});
  EXPECT_GT(recorded_at(5), kOldTime);

  // 2.675 is stored as a double that reads back as 2.67, so sending 2.675
  // again differs from what is on record.
  const Fields odd = {{"lot_number", "5"},
                      {"winning_bid_amount", "2.675"},
                      {"paddle_number", "101"},
                      {"clerk_initials", "AB"}};
  record(odd);
  EXPECT_EQ(lot_state(5), "Oil | 101 | 2.67 | AB");
  age_sales();
  record(odd);
  // The second post of 2.675 refreshes recorded_at, while the first already stored the value that
  // reads back as 2.67.
  EXPECT_GT(recorded_at(5), kOldTime);
}

TEST_F(ClerkingTest, RecentListShowsTheLatest25NewestFirst) {
  // 30 more lots whose results were recorded out of lot order.
  for (int i = 1; i <= 30; ++i) {
    // 7 and 30 share no factor, so i = 1..30 gives each minute 0..29 once; for example i = 1 gives
    // minute 7 and i = 30 gives minute 0.
    int minute = (i * 7) % 30;  // a permutation of 0..29
    char when[40];
    std::snprintf(when, sizeof when, "2024-05-01 20:%02d:00.000000", minute);
    // Lots 101 to 130 each get a sale with no bidder; the fixture's sale of lot 5, at 19:00, is
    // older than all of them.
    server_.exec("INSERT INTO lots (lot_number, description) VALUES (" + std::to_string(100 + i) +
                 ", 'Lot');"
                 "INSERT INTO sales (lot_id, winning_bid_amount, recorded_at) VALUES "
                 "(last_insert_rowid(), 1, '" +
                 when + "')");
  }
  std::string page = server_.get("/clerking").body;
  // Each row of the recent list carries its lot number in data-lot; the pattern allows a minus
  // sign because lot numbers may be negative.
  static const std::regex row(R"re(<tr data-lot="(-?\d+)")re");
  std::vector<int> shown;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator();
       ++it) {
    shown.push_back(std::stoi((*it)[1].str()));
  }
  // Walks from minute 29 down to minute 5: 25 rows, newest first. Minute 29 comes from i = 17 (17
  // × 7 = 119, and 119 mod 30 = 29), so lot 117 leads the list. Minutes 0 to 4 and the fixture's
  // lot 5 fall outside the latest 25.
  std::vector<int> expected;
  for (int minute = 29; minute >= 5; --minute) {
    for (int i = 1; i <= 30; ++i) {
      if ((i * 7) % 30 == minute) expected.push_back(100 + i);
    }
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(ClerkingTest, PageShowsTheResultJustRecorded) {
  // Lot 7 is recorded now, so its recorded_at is newer than lot 5's fixture time.
  record({{"lot_number", "7"},
          {"description", "Vase"},
          {"winning_bid_amount", "1234.5"},
          {"paddle_number", "102"}});
  // Re-saving lot 5 unchanged leaves it below lot 7 in the list, but the page
  // still shows the clerk the lot just saved.
  std::string page = server_
                         .post_and_follow("/clerking", {{"lot_number", "5"},
                                                        {"winning_bid_amount", "100"},
                                                        {"paddle_number", "101"},
                                                        {"clerk_initials", "AB"}})
                         .body;
  // The lazy match stops at the first </section> after id="last-result", so only the result card
  // is searched.
  std::smatch card;
  ASSERT_TRUE(
      std::regex_search(page, card, std::regex(R"re(id="last-result"[\s\S]*?</section>)re")));
  EXPECT_NE(card.str().find("Just recorded"), std::string::npos);
  EXPECT_NE(card.str().find("Lot #5"), std::string::npos);
  EXPECT_NE(card.str().find("$100.00"), std::string::npos);
  EXPECT_NE(card.str().find("Paddle #101 · Ann"), std::string::npos);

  // A fresh visit shows the latest result, with the currency symbol.
  page = server_.get("/clerking").body;
  ASSERT_TRUE(
      std::regex_search(page, card, std::regex(R"re(id="last-result"[\s\S]*?</section>)re")));
  EXPECT_NE(card.str().find("Latest result"), std::string::npos);
  EXPECT_NE(card.str().find("Lot #7"), std::string::npos);
  // 1234.5 is shown with a thousands separator and two decimals.
  EXPECT_NE(card.str().find("$1,234.50"), std::string::npos);
}

TEST_F(ClerkingTest, PageEscapesDescriptions) {
  record({{"lot_number", "7"}, {"description", "<img src=x onerror=alert(1)>\""}});
  std::string page = server_.get("/clerking").body;
  // The raw tag must appear nowhere on the page, and the description must be escaped inside the
  // data-description attribute, the quote as &quot;.
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(page.find("data-description=\"&lt;img src=x onerror=alert(1)&gt;&quot;\""),
            std::string::npos);
}

// Two clerks post the same new lot at once: one lot and one sale remain, and
// every post is answered normally.
TEST_F(ClerkingTest, OverlappingPostsOfANewLotKeepOneLotAndOneSale) {
  constexpr int kClerks = 8;
  std::vector<int> statuses(kClerks);
  // Each thread builds its client and body first and then waits here, so all eight posts are sent
  // as close together as the threads allow.
  std::latch start(kClerks);
  std::vector<std::thread> clerks;
  for (int i = 0; i < kClerks; ++i) {
    // Capturing by reference is enough here: each thread writes only its own slot of statuses, and
    // all threads are joined before the slots are read.
    clerks.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", server_.port());
      // Gives a post held up behind the others up to 30 seconds to be answered before it counts as
      // failed.
      client.set_read_timeout(30);
      // The amounts and paddles differ from clerk to clerk, so the posts are not identical.
      std::string body = testing::form_encode({{"lot_number", "42"},
                                               {"description", "Quilt"},
                                               {"winning_bid_amount", std::to_string(10 + i)},
                                               {"paddle_number", i % 2 ? "101" : "102"}});
      start.arrive_and_wait();
      auto result = client.Post("/clerking", body, "application/x-www-form-urlencoded");
      // -1 marks a post that got no answer at all, which is distinct from any HTTP status.
      statuses[i] = result ? result->status : -1;
    });
  }
  for (auto& clerk : clerks) clerk.join();
  for (int i = 0; i < kClerks; ++i) EXPECT_EQ(statuses[i], 302) << "clerk " << i;
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots WHERE lot_number = 42"), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM sales s JOIN lots l ON l.id = s.lot_id "
                              "WHERE l.lot_number = 42"),
            1);
  // Two sales in all: the fixture's sale of lot 5 and the single sale of lot 42.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM sales"), 2);
}

TEST_F(ClerkingTest, LookupsAnswerJson) {
  // Non-ASCII bytes and double quotes in the description check that the look-up escapes them in
  // its JSON.
  server_.exec("INSERT INTO lots (lot_number, description) VALUES (6, 'Caf\xC3\xA9 \"noir\"')");
  struct Case {
    std::string path;
    int status;
    std::string json;  // empty for a non-JSON answer
  };
  // Leading zeros are accepted, and an unknown lot still answers 200 with an empty description.
  // Negative or non-numeric values, and a paddle too long for 64 bits, answer 404 with no JSON.
  // Paddle 0 is never valid.
  const std::vector<Case> cases = {
      {"/api/lot/5", 200, R"({"description":"Painting"})"},
      {"/api/lot/005", 200, R"({"description":"Painting"})"},
      {"/api/lot/6", 200, "{\"description\":\"Caf\xC3\xA9 \\\"noir\\\"\"}"},
      {"/api/lot/999", 200, R"({"description":""})"},
      {"/api/lot/-1", 404, ""},
      {"/api/lot/abc", 404, ""},
      {"/api/paddle_valid/101", 200, R"({"valid":true})"},
      {"/api/paddle_valid/999", 200, R"({"valid":false})"},
      {"/api/paddle_valid/0", 200, R"({"valid":false})"},
      {"/api/paddle_valid/-5", 404, ""},
      {"/api/paddle_valid/99999999999999999999", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::Reply reply = server_.get(c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.json.empty()) continue;
    // rfind at position 0 tests for a prefix, so a charset after the media type still passes.
    EXPECT_EQ(reply.header("Content-Type").rfind("application/json", 0), 0u);
    // Comparing parsed JSON ignores key order and whitespace in the body.
    EXPECT_EQ(nlohmann::json::parse(reply.body), nlohmann::json::parse(c.json));
  }
}

}  // namespace
}  // namespace gavel
