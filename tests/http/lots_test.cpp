// The lot catalogue through HTTP: adding, editing and deleting lots with their
// refusals, the list's filters and search, the clerk's look-up of a lot's
// donor and value, and the catalogue's CSV reports.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/models/database.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::TestServer;

// Flash messages as the helpers return them, category and text joined by ": "; a refusal test
// compares the whole list of shown flashes to exactly one of these.
constexpr const char* kBadNumber = "danger: Lot number must be a whole number.";
constexpr const char* kNoDescription = "danger: Description is required.";
// The upper limit is exclusive, and the cases below show that 9999999999.999 already gets this
// message.
constexpr const char* kBadValue =
    "danger: Fair market value must be an amount from 0 up to, not including, 10,000,000,000.";

// Each test gets its own TestServer. Forms are posted through it, redirects are followed, and the
// database is read directly to check what was stored.
class LotsTest : public ::testing::Test {
 protected:
  // Expects a 302 to back, which is the list by default or the edit form when an edit is refused,
  // then follows it and returns the flashes on the landing page. EXPECT rather than ASSERT, so a
  // wrong status is reported and the redirect is still followed; `<< target` tags each failure
  // with the URL.
  std::vector<std::string> post(const std::string& target, const Fields& fields,
                                const std::string& back = "/lots") {
    testing::Reply reply = server_.post(target, fields);
    EXPECT_EQ(reply.status, 302) << target;
    EXPECT_EQ(reply.header("Location"), back) << target;
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // Donor and value are always posted, as empty fields when not given; the adding test shows empty
  // ones store no details row.
  std::vector<std::string> add_lot(const std::string& number, const std::string& description,
                                   const std::string& donor = "", const std::string& value = "") {
    return post("/lots", {{"lot_number", number},
                          {"description", description},
                          {"donor", donor},
                          {"fair_market_value", value}});
  }

  // Edit and delete URLs take the row id, not the lot number, so tests look it up here before
  // building them.
  long long lot_id(long long number) {
    return server_.query_int("SELECT id FROM lots WHERE lot_number = " + std::to_string(number));
  }

  // The lot's row: "number|description|donor|value", NULLs as "-".
  std::string stored(long long number) {
    // The LEFT JOIN keeps a lot without a details row, giving "-" in both detail columns;
    // printf('%.2f') shows a stored 1250.5 as 1250.50.
    return server_.query_text(
        "SELECT l.lot_number || '|' || l.description || '|' || coalesce(d.donor, '-') || '|' || "
        "CASE WHEN d.fair_market_value IS NULL THEN '-' ELSE printf('%.2f', d.fair_market_value) "
        "END "
        "FROM lots l "
        "LEFT JOIN lot_details d ON d.lot_id = l.id WHERE l.lot_number = " +
        std::to_string(number));
  }

  // The lot numbers a catalogue page lists, in order.
  static std::vector<long long> listed(const std::string& page) {
    // Static, so it is compiled once for all calls; group 1 captures the number, and the optional
    // minus lets a negative number through.
    static const std::regex row(R"re(<tr data-lot="(-?\d+)")re");
    std::vector<long long> numbers;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it) {
      numbers.push_back(std::stoll((*it)[1].str()));
    }
    return numbers;
  }

  // Empty amount and paddle record a pass with no bidder. An ASSERT failure here returns from this
  // helper only, and the calling test carries on.
  void record(const std::string& lot, const std::string& amount, const std::string& paddle,
              const std::string& description = "") {
    testing::Reply reply = server_.post("/clerking", {{"lot_number", lot},
                                                      {"description", description},
                                                      {"winning_bid_amount", amount},
                                                      {"paddle_number", paddle},
                                                      {"clerk_initials", "AB"}});
    ASSERT_EQ(reply.status, 302);
    server_.follow(reply);
  }

  // Inserted straight into the table; tests that record a sale to paddle 101 add this bidder
  // first.
  void add_bidder(long long paddle) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", 'Олена Коваль', NULL, '2024-05-01 18:00:00.000000')");
  }

  TestServer server_;
};

// Cases run in order on one server, so "taken number" depends on lot 12 from the first case. Each
// case checks the single flash and that the lot count grew by one only when something is stored.
TEST_F(LotsTest, AddingReadsEveryFieldAndRefusesTheFirstProblem) {
  struct Case {
    const char* label;
    Fields fields;
    std::string message;
    std::string stored;  // the lot's row afterwards; "" when nothing is stored
  };
  // Numbers are trimmed and lose leading zeros (" 007 " gives 7). An underscore in a value is
  // accepted ("1_250.5" is stored as 1250.50), and "-0" is stored as 0.00.
  const std::vector<Case> cases = {
      {"everything",
       {{"lot_number", "12"},
        {"description", "Weekend in Hội An"},
        {"donor", "Trần Thị Hương"},
        {"fair_market_value", "1_250.5"}},
       "success: Lot #12 added to the catalogue.",
       "12|Weekend in Hội An|Trần Thị Hương|1250.50"},
      {"no donor or value",
       {{"lot_number", " 007 "}, {"description", "Signed jersey"}},
       "success: Lot #7 added to the catalogue.",
       "7|Signed jersey|-|-"},
      {"a value of 0",
       {{"lot_number", "8"}, {"description", "Tea"}, {"fair_market_value", "-0"}},
       "success: Lot #8 added to the catalogue.",
       "8|Tea|-|0.00"},
      {"full-width number",
       {{"lot_number", "\xEF\xBC\x91\xEF\xBC\x93"}, {"description", "Vase"}},
       "success: Lot #13 added to the catalogue.",
       "13|Vase|-|-"},
      {"no number", {{"description", "Kite"}}, kBadNumber, ""},
      {"word", {{"lot_number", "abc"}, {"description", "Kite"}}, kBadNumber, ""},
      {"decimal", {{"lot_number", "1.5"}, {"description", "Kite"}}, kBadNumber, ""},
      {"beyond 64 bits",
       {{"lot_number", "9223372036854775808"}, {"description", "Kite"}},
       kBadNumber,
       ""},
      // The number is checked first, then the description, then the value.
      {"bad number, no description",
       {{"lot_number", "x"}, {"fair_market_value", "-1"}},
       kBadNumber,
       ""},
      {"no description", {{"lot_number", "20"}, {"fair_market_value", "-1"}}, kNoDescription, ""},
      {"blank description", {{"lot_number", "20"}, {"description", "  \t"}}, kNoDescription, ""},
      {"negative value",
       {{"lot_number", "20"}, {"description", "Kite"}, {"fair_market_value", "-1"}},
       kBadValue,
       ""},
      {"value a word",
       {{"lot_number", "20"}, {"description", "Kite"}, {"fair_market_value", "lots"}},
       kBadValue,
       ""},
      {"value infinite",
       {{"lot_number", "20"}, {"description", "Kite"}, {"fair_market_value", "inf"}},
       kBadValue,
       ""},
      {"value at the bound",
       {{"lot_number", "20"}, {"description", "Kite"}, {"fair_market_value", "9999999999.999"}},
       kBadValue,
       ""},
      {"taken number",
       {{"lot_number", "12"}, {"description", "Another"}},
       "danger: Lot #12 already exists.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const long long before = server_.query_int("SELECT count(*) FROM lots");
    EXPECT_EQ(post("/lots", c.fields), std::vector<std::string>{c.message});
    // A refusal must add no row; an accepted case adds exactly one.
    EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), before + (c.stored.empty() ? 0 : 1));
    if (!c.stored.empty()) {
      // stoll reads the leading digits of the expected row and stops at the first "|", so
      // "12|Weekend…" looks up lot 12.
      EXPECT_EQ(stored(std::stoll(c.stored)), c.stored);
    }
  }
  // The refused duplicate left the first lot 12 untouched.
  EXPECT_EQ(stored(12), "12|Weekend in Hội An|Trần Thị Hương|1250.50");  // the taken one kept
  // Only lots that state a donor or a value have details.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 2);
}

TEST_F(LotsTest, EditingChangesTheLotAndItsDetails) {
  add_lot("1", "Signed jersey", "Κώστας Νικολάου", "100");
  add_lot("2", "Cabin stay");
  // Built once from lot 1's id; the id survives renumbering, so this URL stays valid after the lot
  // becomes #5.
  const std::string edit = "/lots/" + std::to_string(lot_id(1)) + "/edit";

  testing::Reply form = server_.get(edit);
  ASSERT_EQ(form.status, 200);
  // The form is prefilled, with the value shown to two decimals.
  EXPECT_NE(form.body.find("value=\"Κώστας Νικολάου\""), std::string::npos);
  EXPECT_NE(form.body.find("value=\"100.00\""), std::string::npos);

  // Refusals go back to the form and change nothing.
  EXPECT_EQ(post(edit, {{"lot_number", "2"}, {"description", "Jersey"}}, edit),
            std::vector<std::string>{"danger: Lot #2 already exists."});
  // An empty description is refused even though the number is the lot's own.
  EXPECT_EQ(post(edit, {{"lot_number", "1"}, {"description", ""}}, edit),
            std::vector<std::string>{kNoDescription});
  EXPECT_EQ(
      post(edit, {{"lot_number", "1"}, {"description", "J"}, {"fair_market_value", "1e10"}}, edit),
      std::vector<std::string>{kBadValue});
  // None of the three refusals changed the row.
  EXPECT_EQ(stored(1), "1|Signed jersey|Κώστας Νικολάου|100.00");

  // A free number, a new description and value; the same number is no clash.
  EXPECT_EQ(post(edit, {{"lot_number", "5"},
                        {"description", "Signed jersey, framed"},
                        {"donor", "Κώστας Νικολάου"},
                        {"fair_market_value", "120.25"}}),
            std::vector<std::string>{"success: Lot #5 updated."});
  EXPECT_EQ(stored(5), "5|Signed jersey, framed|Κώστας Νικολάου|120.25");
  // Omitting donor and value clears both.
  EXPECT_EQ(post(edit, {{"lot_number", "5"}, {"description", "Signed jersey, framed"}}),
            std::vector<std::string>{"success: Lot #5 updated."});
  // Clearing the donor and the value leaves no details behind.
  EXPECT_EQ(stored(5), "5|Signed jersey, framed|-|-");
  // Clearing them deletes the details row rather than keeping one full of NULLs.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 0);

  // An unknown id is a 404 for both showing and posting the form.
  EXPECT_EQ(server_.get("/lots/999/edit").status, 404);
  EXPECT_EQ(server_.post("/lots/999/edit", {{"lot_number", "9"}, {"description", "x"}}).status,
            404);
}

TEST_F(LotsTest, TheOpeningBidAndMinimumRaiseAreOptionalAmountsInWholeCents) {
  add_lot("1", "Signed jersey", "Ann", "100");
  const std::string edit = "/lots/" + std::to_string(lot_id(1)) + "/edit";
  // Reads the only details row, lot 1's, as "opening|raise", with "-" for NULL.
  auto ladder = [&] {
    return server_.query_text(
        "SELECT CASE WHEN opening_bid IS NULL THEN '-' ELSE printf('%.2f', opening_bid) END || '|' "
        "|| "
        "CASE WHEN minimum_raise IS NULL THEN '-' ELSE printf('%.2f', minimum_raise) END FROM "
        "lot_details");
  };
  struct Case {
    const char* opening;
    const char* raise;
    std::string outcome;  // the flash message, or the stored "opening|raise"
  };
  // Amounts are trimmed, take "_" and keep two decimals; empty stores NULL. 9999999999.99 is
  // accepted, while 9999999999.999 gets the size message, not the cents one. "inf" counts as not
  // an amount. The raise is tested only with a valid opening bid.
  const std::vector<Case> cases = {
      {"100", "25", "100.00|25.00"},
      {" 1_000.5 ", "0", "1000.50|0.00"},
      {"-0", "", "0.00|-"},
      {"", "", "-|-"},
      {"9999999999.99", "0.01", "9999999999.99|0.01"},
      {"abc", "", "danger: Opening bid must be an amount, such as 50 or 12.50."},
      {"12.345", "", "danger: Opening bid must be in whole cents (at most two decimals)."},
      {"-1", "", "danger: Opening bid must be 0 or more."},
      {"1e10", "", "danger: Opening bid must be less than 10,000,000,000."},
      {"9999999999.999", "", "danger: Opening bid must be less than 10,000,000,000."},
      {"inf", "", "danger: Opening bid must be an amount, such as 50 or 12.50."},
      {"10", "ten", "danger: Minimum raise must be an amount, such as 50 or 12.50."},
      {"10", "0.001", "danger: Minimum raise must be in whole cents (at most two decimals)."},
      {"10", "-5", "danger: Minimum raise must be 0 or more."},
  };
  // Cases share one lot, so a refusal is checked against whatever the last accepted case stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opening) + " / " + c.raise);
    const std::string before = ladder();
    // A prefix test: rfind from position 0 equals 0 only when the outcome starts with "danger: ",
    // which also picks the expected redirect.
    const bool refused = c.outcome.rfind("danger: ", 0) == 0;
    // Donor and value are resent each time so the details row exists even in the "-|-" case, where
    // ladder still needs a row to read.
    const std::vector<std::string> shown = post(edit,
                                                {{"lot_number", "1"},
                                                 {"description", "Signed jersey"},
                                                 {"donor", "Ann"},
                                                 {"fair_market_value", "100"},
                                                 {"opening_bid", c.opening},
                                                 {"minimum_raise", c.raise}},
                                                refused ? edit : "/lots");
    if (refused) {
      EXPECT_EQ(shown, std::vector<std::string>{c.outcome});
      EXPECT_EQ(ladder(), before);
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{"success: Lot #1 updated."});
      EXPECT_EQ(ladder(), c.outcome);
    }
  }
  // The form shows what is stored.
  post(edit, {{"lot_number", "1"},
              {"description", "Signed jersey"},
              {"opening_bid", "80"},
              {"minimum_raise", "7.5"}});
  // The last post dropped donor and value, yet the row holds the two amounts, and the form shows
  // 7.5 as 7.50.
  const std::string form = server_.get(edit).body;
  EXPECT_NE(form.find("value=\"80.00\""), std::string::npos);
  EXPECT_NE(form.find("value=\"7.50\""), std::string::npos);
}

// A catalogue kept before lots had an opening bid: its details stay, and
// neither amount is stated.
TEST(LotDetailsTest, AnOlderCatalogueGainsTheOpeningBidAndMinimumRaiseColumns) {
  // Builds tables without the two amount columns in a temporary directory, then opens the app on
  // it.
  testing::TempDir dir;
  {
    // The inner scope destroys this pool and unit of work before create_app opens the same file.
    ConnectionPool pool(dir.path() / "auction.db");
    UnitOfWork uow(pool);
    uow.db().exec(
        "CREATE TABLE lots (id INTEGER NOT NULL, lot_number INTEGER NOT NULL, "
        "description VARCHAR(255) NOT NULL, PRIMARY KEY (id));"
        "CREATE UNIQUE INDEX ix_lots_lot_number ON lots (lot_number);"
        "INSERT INTO lots (lot_number, description) VALUES (1, 'Vase');"
        "CREATE TABLE lot_details (id INTEGER NOT NULL, lot_id INTEGER NOT NULL, "
        "donor VARCHAR(150), fair_market_value NUMERIC(12, 2), PRIMARY KEY (id), "
        "FOREIGN KEY(lot_id) REFERENCES lots (id));"
        "CREATE UNIQUE INDEX ix_lot_details_lot_id ON lot_details (lot_id);"
        "INSERT INTO lot_details (lot_id, donor, fair_market_value) VALUES (1, 'Ann', 80);");
    uow.commit();
  }
  std::unique_ptr<App> app = create_app(dir.path(), "key");
  UnitOfWork uow(app->pool());
  auto columns = uow.db().prepare(
      "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\", ', ') FROM "
      "pragma_table_info('lot_details') WHERE name IN ('opening_bid', 'minimum_raise')");
  ASSERT_TRUE(columns.step());
  EXPECT_EQ(columns.get_text(0), "opening_bid NUMERIC(12, 2) 0, minimum_raise NUMERIC(12, 2) 0");
  // The row written under the older tables keeps its donor, and both amounts read back as empty.
  const LotDetails details = find_lot_details(uow, 1);
  EXPECT_EQ(details.donor, "Ann");
  EXPECT_FALSE(details.opening_bid);
  EXPECT_FALSE(details.minimum_raise);
}

// Lot 2 is sold at 0 to a bidder and lot 3 is passed with no bidder; both count as results.
TEST_F(LotsTest, OnlyALotWithoutAResultCanBeDeleted) {
  add_bidder(101);
  add_lot("1", "Signed jersey", "Ann", "100");
  add_lot("2", "Cabin stay", "Bob", "300");
  add_lot("3", "Dinner");
  record("2", "0", "101");  // a result, even at 0, keeps the lot
  record("3", "", "");      // passed, no bidder

  // Only lot 1 has no result.
  const std::string first = "/lots/" + std::to_string(lot_id(1)) + "/delete";
  EXPECT_EQ(post(first, {}), std::vector<std::string>{"success: Lot #1 (Signed jersey) deleted."});
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots WHERE lot_number = 1"), 0);
  // Deleting the lot also removed its details row.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details WHERE donor = 'Ann'"), 0);

  // Both kinds of result refuse the delete with the same message.
  for (const char* number : {"2", "3"}) {
    EXPECT_EQ(post("/lots/" + std::to_string(lot_id(std::stoll(number))) + "/delete", {}),
              std::vector<std::string>{std::string("danger: Lot #") + number +
                                       " has a recorded result and cannot be deleted."});
  }
  // The refused delete kept lot 2's details.
  EXPECT_EQ(stored(2), "2|Cabin stay|Bob|300.00");
  // Once deleted the id is unknown, so a second delete is a 404, and GET on the route is 405.
  EXPECT_EQ(server_.post(first, {}).status, 404);
  EXPECT_EQ(server_.get(first).status, 405);
}

// The clerk types a catalogued lot's number: its description comes from the
// lot look-up as before, its donor and value from their own, and recording
// the result keeps them.
TEST_F(LotsTest, ClerkingACataloguedLotKeepsItsDetails) {
  add_bidder(101);
  add_lot("4", "Hand-knitted scarf", "Ελένη Παπαδοπούλου", "80");
  // The description look-up returns only the description, as JSON ending in a newline.
  EXPECT_EQ(server_.get("/api/lot/4").body, "{\"description\":\"Hand-knitted scarf\"}\n");
  // The value comes twice, as plain two decimals and as dollar text; has_result is false until a
  // result is recorded.
  EXPECT_EQ(server_.get("/api/lot_details/4").body,
            "{\"donor\":\"Ελένη Παπαδοπούλου\",\"fair_market_value\":\"80.00\","
            "\"fair_market_value_text\":\"$80.00\",\"has_result\":false}\n");

  // An empty description keeps the catalogue's.
  record("4", "60", "101");  // no description typed
  EXPECT_EQ(stored(4), "4|Hand-knitted scarf|Ελένη Παπαδοπούλου|80.00");
  // A typed description replaces the lot's description; donor and value stay.
  record("4", "95", "101", "Scarf, hand-knitted");  // a corrected description
  EXPECT_EQ(stored(4), "4|Scarf, hand-knitted|Ελένη Παπαδοπούλου|80.00");
  EXPECT_EQ(server_.get("/api/lot_details/4").body,
            "{\"donor\":\"Ελένη Παπαδοπούλου\",\"fair_market_value\":\"80.00\","
            "\"fair_market_value_text\":\"$80.00\",\"has_result\":true}\n");

  // A lot made at the desk, or none at all, has no details.
  record("9", "10", "", "Raffle basket");
  // Lot 9 was made at the desk with a result but no details, so every string is empty and
  // has_result is true.
  const std::string none =
      "{\"donor\":\"\",\"fair_market_value\":\"\",\"fair_market_value_text\":\"\",\"has_result\":"
      "true}\n";
  EXPECT_EQ(server_.get("/api/lot_details/9").body, none);
  // An unknown positive number answers with empty strings and has_result false.
  EXPECT_EQ(server_.get("/api/lot_details/77").body,
            "{\"donor\":\"\",\"fair_market_value\":\"\",\"fair_market_value_text\":\"\",\"has_"
            "result\":false}\n");
  // Recording lot 9 added no details row; only lot 4 has one.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 1);
  // A negative number is refused outright instead of answered with empty strings.
  EXPECT_EQ(server_.get("/api/lot_details/-1").status, 404);
}

TEST_F(LotsTest, TheListFiltersSearchesAndShowsEachLotsState) {
  add_bidder(101);
  add_lot("3", "Weekend cabin stay", "Lakeside Lodge", "400");
  add_lot("1", "Signed jersey", "City FC", "100");
  add_lot("10", "Dinner for two", "lakeside Bistro");
  add_lot("2", "Pottery class");
  record("1", "250", "101");
  record("2", "0", "101");  // passed: a bidder at 0

  const std::string all = server_.get("/lots").body;
  // Numeric order, not the order added and not text order, where 10 would come before 2.
  EXPECT_EQ(listed(all), (std::vector<long long>{1, 2, 3, 10}));
  EXPECT_NE(all.find("Sold to paddle 101 for $250.00"), std::string::npos);
  EXPECT_NE(all.find(">Passed<"), std::string::npos);
  EXPECT_NE(all.find(">Not yet offered<"), std::string::npos);
  // Lot 2, passed at 0, does not count as sold.
  EXPECT_EQ(testing::element_text(all, "data-figure=\"lots\""), "4");
  EXPECT_EQ(testing::element_text(all, "data-figure=\"sold\""), "1");
  // The sold lots' fair market value: lot 1's 100.
  EXPECT_EQ(testing::element_text(all, "data-figure=\"sold_value\""), "$100.00");
  // Lot 1's winning 250 minus its value 100 gives 150; passed lot 2's value of 300 is not
  // subtracted.
  EXPECT_EQ(testing::element_text(all, "data-figure=\"above_value\""), "$150.00");

  struct Case {
    const char* query;
    std::vector<long long> lots;
  };
  // "unsold" covers passed and never-offered lots. "10" matches lot 10 but not lot 1, whose value
  // 100 contains "10", so values are not searched.
  const std::vector<Case> cases = {
      {"?status=sold", {1}},
      {"?status=unsold", {2, 3, 10}},
      {"?q=LAKESIDE", {3, 10}},   // the donor, letters in any case
      {"?q=jersey", {1}},         // the description
      {"?q=10", {10}},            // the number as text
      {"?q=%25", {1, 2, 3, 10}},  // '%' matches everything, as on the bidders page
      {"?q=lakeside&status=unsold", {3, 10}},
      {"?q=nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    testing::Reply page = server_.get(std::string("/lots") + c.query);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(listed(page.body), c.lots);
    // The totals are the whole catalogue's, whatever is shown.
    EXPECT_EQ(testing::element_text(page.body, "data-figure=\"lots\""), "4");
  }
}

// Lot 4 has no donor and is left out of the donors report; lot 2, passed, gets no bid or paddle
// there.
TEST_F(LotsTest, CatalogueAndDonorReportsAreWrittenLikeTheOthers) {
  add_bidder(101);
  add_lot("2", "Cabin stay, two nights", "bob \"the builder\"", "300");
  add_lot("1", "Signed jersey", "Ann", "100");
  add_lot("3", "Dinner\nfor two", "Ann");
  add_lot("4", "Pottery class");
  record("1", "250", "101");
  record("2", "0", "101");

  // Checks the CSV content type and an attachment filename made of the report name, eight digits,
  // "_" and six digits.
  auto csv = [&](const std::string& name) {
    testing::Reply reply = server_.get("/report/csv/" + name);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type").rfind("text/csv", 0), 0u);
    EXPECT_TRUE(
        std::regex_match(reply.header("Content-Disposition"),
                         std::regex("attachment; filename=\"" + name + R"(_\d{8}_\d{6}\.csv")")));
    return reply.body;
  };
  // The bid ladder's amounts come last, blank when not stated.
  post("/lots/" + std::to_string(lot_id(4)) + "/edit", {{"lot_number", "4"},
                                                        {"description", "Pottery class"},
                                                        {"opening_bid", "40"},
                                                        {"minimum_raise", "5.5"}});
  // Rows end in CRLF and follow lot number. A field holding a comma, quote or newline is quoted
  // with quotes doubled, and the newline stays bare inside it. Lot 2, passed at 0, shows its 0.00
  // bid and paddle; lot 3 has a donor but a blank value.
  EXPECT_EQ(csv("catalogue"),
            "Lot Number,Description,Donor,Fair Market Value,Status,Winning Bid,Paddle Number,"
            "Opening Bid,Minimum Raise\r\n"
            "1,Signed jersey,Ann,100.00,Sold,250.00,101,,\r\n"
            "2,\"Cabin stay, two nights\",\"bob \"\"the builder\"\"\",300.00,Passed,0.00,101,,\r\n"
            "3,\"Dinner\nfor two\",Ann,,Not yet offered,,,,\r\n"
            "4,Pottery class,,,Not yet offered,,,40.00,5.50\r\n");
  // By donor (letters in any case), then lot; a bid and paddle only for a lot sold.
  EXPECT_EQ(csv("donors"),
            "Donor,Lot Number,Description,Fair Market Value,Winning Bid,Paddle Number\r\n"
            "Ann,1,Signed jersey,100.00,250.00,101\r\n"
            "Ann,3,\"Dinner\nfor two\",,,\r\n"
            "\"bob \"\"the builder\"\"\",2,\"Cabin stay, two nights\",300.00,,\r\n");

  // The reports page sums up what was raised above value once values exist.
  const std::string reports = server_.get("/reports").body;
  // 250 won minus lot 1's value of 100 gives 150.
  EXPECT_EQ(testing::element_text(reports, "data-figure=\"above_value\""), "$150.00");
}

TEST_F(LotsTest, WithoutDetailsTheReportsPageShowsNoValueFigures) {
  add_bidder(101);
  // Recording with a description makes the lot at the desk, with no details.
  record("1", "250", "101", "Signed jersey");
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lot_details"), 0);
  const std::string reports = server_.get("/reports").body;
  // With no details row, neither the words nor the figure appear.
  EXPECT_EQ(reports.find("fair market value"), std::string::npos);
  EXPECT_EQ(reports.find("data-figure=\"above_value\""), std::string::npos);
}

// A scanned bid sheet names its lot as the number does; a paddle card's code
// is refused, naming what to scan.
TEST_F(LotsTest, AScannedBidSheetNamesTheLotAndAPaddleCardIsRefused) {
  // Trimmed, and a lower-case l before the digits is accepted, giving 12.
  EXPECT_EQ(add_lot(" l12 ", "Weekend in Crete"),
            std::vector<std::string>{"success: Lot #12 added to the catalogue."});
  // P with digits is read as a paddle card and refused. The apostrophe comes back as &apos;
  // because flashes are read from the page's HTML.
  EXPECT_EQ(
      add_lot("P104", "Dinner for two"),
      std::vector<std::string>{"danger: That is paddle 104&apos;s code: scan the bid sheet."});
  // The letter alone, with no digits, is a bad number.
  EXPECT_EQ(add_lot("L", "Dinner for two"), std::vector<std::string>{kBadNumber});
  const std::string edit = "/lots/" + std::to_string(lot_id(12)) + "/edit";
  EXPECT_EQ(post(edit, {{"lot_number", "L13"}, {"description", "Weekend in Crete"}}),
            std::vector<std::string>{"success: Lot #13 updated."});
  // Lot 12 was renumbered to 13, and the two refusals stored nothing.
  EXPECT_EQ(server_.query_text("SELECT group_concat(lot_number) FROM lots"), "13");
}

}  // namespace
}  // namespace gavel
