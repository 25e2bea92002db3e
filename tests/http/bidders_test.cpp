// The bidder registry through HTTP: registration messages and their order,
// duplicates and racing desks, deletion, the bidder search, corrections, and
// the suggested paddle number.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::TestServer;

// Registration and correction both use these two refusals: kRequired covers a missing or empty
// paddle or name, and kNotPositive covers a paddle that does not read as a whole number of at
// least 1.
constexpr const char* kRequired = "danger: Paddle number and name are required.";
constexpr const char* kNotPositive = "danger: Paddle number must be a positive integer.";

// Shared fixture for the bidder tests. Googletest builds a new fixture, and so a new TestServer,
// for each test. These tests expect to start with no bidders: the first form suggests paddle 1,
// and an unknown id is not found.
class BiddersTest : public ::testing::Test {
 protected:
  // Every registration post is expected to answer 302 to /bidders, refused or not. The flashes
  // only appear after the redirect is followed, so it returns those shown messages for the caller
  // to compare.
  std::vector<std::string> register_bidder(const Fields& fields) {
    testing::Reply reply = server_.post("/bidders", fields);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/bidders");
    return testing::shown_flashes(server_.follow(reply).body);
  }

  // Writes straight to the table and skips the HTTP checks. The name goes into the SQL text
  // unquoted, so callers pass names without single quotes. The fixed created_at is what the
  // correction test later expects to find unchanged.
  void add_bidder(long long paddle, const std::string& name) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", '" + name + "', NULL, '2024-05-01 18:00:00.000000')");
  }

  // The paddle numbers listed on a bidders page, in the order shown.
  static std::vector<long long> listed_paddles(const std::string& page) {
    // Captures an optional minus sign and the digits of each row's data-paddle attribute, so the
    // order of table rows is kept.
    static const std::regex row(R"re(<tr data-paddle="(-?\d+)")re");
    std::vector<long long> paddles;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it) {
      paddles.push_back(std::stoll((*it)[1].str()));
    }
    return paddles;
  }

  long long bidder_count() { return server_.query_int("SELECT count(*) FROM bidders"); }

  // Every HTTP call and SQL query in the fixture goes through this one server, so the cases inside
  // a test build on each other's stored rows.
  TestServer server_;
};

TEST_F(BiddersTest, RegistrationReadsThePaddleAndReportsInOrder) {
  struct Case {
    const char* label;
    Fields fields;
    std::string message;
    long long stored_paddle;  // 0: nothing stored
  };
  // The cases run in order against one database, so the stored paddles (42, 7, 1000, 12 and the
  // 64-bit maximum) must not collide with each other. For example, " 42 " is trimmed to 42, "007"
  // reads as 7 and "1_000" as 1000. "9223372036854775808" is one above the largest signed 64-bit
  // value and is refused rather than wrapped.
  const std::vector<Case> cases = {
      // A missing name is reported before a malformed paddle.
      {"paddle abc, empty name", {{"paddle_number", "abc"}, {"name", ""}}, kRequired, 0},
      {"no paddle field", {{"name", "Ann"}}, kRequired, 0},
      {"empty paddle", {{"paddle_number", ""}, {"name", "Ann"}}, kRequired, 0},
      {"no name field", {{"paddle_number", "5"}}, kRequired, 0},
      {"decimal", {{"paddle_number", "4.2"}, {"name", "Ann"}}, kNotPositive, 0},
      {"word", {{"paddle_number", "abc"}, {"name", "Ann"}}, kNotPositive, 0},
      {"zero", {{"paddle_number", "0"}, {"name", "Ann"}}, kNotPositive, 0},
      {"negative", {{"paddle_number", "-3"}, {"name", "Ann"}}, kNotPositive, 0},
      {"spaces only", {{"paddle_number", "   "}, {"name", "Ann"}}, kNotPositive, 0},
      {"beyond 64 bits",
       {{"paddle_number", "9223372036854775808"}, {"name", "Ann"}},
       kNotPositive,
       0},
      {"spaces around",
       {{"paddle_number", " 42 "}, {"name", "Ann"}},
       "success: Bidder Ann (Paddle #42) registered successfully!",
       42},
      {"leading zeros",
       {{"paddle_number", "007"}, {"name", "Bea"}},
       "success: Bidder Bea (Paddle #7) registered successfully!",
       7},
      {"underscore",
       {{"paddle_number", "1_000"}, {"name", "Cy"}},
       "success: Bidder Cy (Paddle #1000) registered successfully!",
       1000},
      {"full-width digits",
       {{"paddle_number", "\xEF\xBC\x91\xEF\xBC\x92"}, {"name", "Di"}},
       "success: Bidder Di (Paddle #12) registered successfully!",
       12},
      {"largest 64-bit",
       {{"paddle_number", "9223372036854775807"}, {"name", "Ed"}},
       "success: Bidder Ed (Paddle #9223372036854775807) registered successfully!",
       9223372036854775807LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Successful cases pile up rows, so each case is measured against the count just before it
    // rather than against zero.
    long long before = bidder_count();
    EXPECT_EQ(register_bidder(c.fields), std::vector<std::string>{c.message});
    // A refused case must leave the count unchanged. An accepted case adds exactly one row.
    EXPECT_EQ(bidder_count(), before + (c.stored_paddle ? 1 : 0));
    if (c.stored_paddle) {
      // Checks that the row was stored under the number as read, such as 7 for "007", and not
      // under the raw text.
      EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders WHERE paddle_number = " +
                                  std::to_string(c.stored_paddle)),
                1);
    }
  }
}

TEST_F(BiddersTest, NameAndPhoneAreStoredAsSent) {
  // SQLite's || gives NULL if any part is NULL. Getting "  Ann Lee  |" back therefore proves two
  // things: the empty phone was stored as an empty string, not NULL, and the name was not trimmed.
  register_bidder({{"paddle_number", "1"}, {"name", "  Ann Lee  "}, {"phone", ""}});
  register_bidder({{"paddle_number", "2"}, {"name", "   "}});
  EXPECT_EQ(server_.query_text("SELECT name || '|' || phone FROM bidders WHERE paddle_number = 1"),
            "  Ann Lee  |");
  // A name of spaces counts as given; an absent phone stays unset.
  EXPECT_EQ(server_.query_text("SELECT name || '|' || coalesce(phone, 'NULL') FROM bidders "
                               "WHERE paddle_number = 2"),
            "   |NULL");
  // No created_at was sent, so a non-empty value shows the server fills in the registration time
  // itself.
  EXPECT_NE(server_.query_text("SELECT created_at FROM bidders WHERE paddle_number = 1"), "");
}

TEST_F(BiddersTest, TakenPaddleIsRefusedWithTheNumberRead) {
  register_bidder({{"paddle_number", "7"}, {"name", "Ann"}});
  // "007" collides with the stored 7. The refusal names the parsed number 7, not the typed text.
  EXPECT_EQ(register_bidder({{"paddle_number", "007"}, {"name", "Bob"}}),
            std::vector<std::string>{"danger: Paddle number 7 is already taken."});
  EXPECT_EQ(server_.query_text("SELECT group_concat(name) FROM bidders"), "Ann");
}

// The registration form's field `id` as the page fills it: its value, or
// "(none)" when the field has no value attribute.
std::string field_value(const std::string& page, const std::string& id) {
  std::smatch found;
  if (!std::regex_search(page, found, std::regex("id=\"" + id + "\"[^>]*value=\"([^\"]*)\""))) {
    return "(none)";
  }
  return found[1].str();
}

TEST_F(BiddersTest, RefusedRegistrationComesBackAsTyped) {
  // Paddle 7 is taken up front so the first case is refused as a duplicate.
  add_bidder(7, "Ann");
  struct Case {
    const char* label;
    Fields fields;
    std::string message;
    std::vector<std::string> shown;  // paddle, name and phone as the form shows them
  };
  const std::vector<Case> cases = {
      {"taken",
       {{"paddle_number", "007"}, {"name", "Zoë \"O'Brien\""}, {"phone", "555-0101"}},
       "danger: Paddle number 7 is already taken.",
       {"007", "Zoë &quot;O&apos;Brien&quot;", "555-0101"}},
      {"no name",
       {{"paddle_number", "8"}, {"name", ""}, {"phone", "555-0102"}},
       kRequired,
       {"8", "", "555-0102"}},
      {"not a number",
       {{"paddle_number", "<b>"}, {"name", "Bea"}},
       kNotPositive,
       {"&lt;b&gt;", "Bea", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The post is not sent through register_bidder because this loop also reads the form fields on
    // the page after the redirect.
    testing::Reply reply = server_.post("/bidders", c.fields);
    // The typed values travel with the message, not in the address.
    EXPECT_EQ(reply.header("Location"), "/bidders");
    const std::string page = server_.follow(reply).body;
    EXPECT_EQ(testing::shown_flashes(page), std::vector<std::string>{c.message});
    // The three fields come back exactly as typed ("007", not 7), escaped for HTML, with an absent
    // phone shown as an empty value.
    EXPECT_EQ((std::vector<std::string>{field_value(page, "paddle_number"),
                                        field_value(page, "name"), field_value(page, "phone")}),
              c.shown);
  }
  // None of the three cases stored anything, so only the bidder added above remains.
  EXPECT_EQ(bidder_count(), 1);
  // The next visit offers the next free paddle and an empty form again.
  const std::string page = server_.get("/bidders").body;
  // On a plain second visit the typed values are gone: the form suggests 8, the first free paddle
  // above 7, and the name is empty again.
  EXPECT_EQ(field_value(page, "paddle_number"), "8");
  EXPECT_EQ(field_value(page, "name"), "");
}

// Two desks hand out the same paddle at the same moment: one bidder is kept,
// the others are told the paddle is taken, and nobody sees an error page.
TEST_F(BiddersTest, RacingRegistrationsKeepOneBidder) {
  // Eight threads each post paddle 55 under a different desk name. Each builds its own client, so
  // no cookie jar is shared and each desk gets its own session.
  constexpr int kDesks = 8;
  std::vector<int> statuses(kDesks);
  std::vector<std::string> cookies(kDesks);
  // Every thread builds its client and body first and then waits here, so the posts leave as close
  // together as possible.
  std::latch start(kDesks);
  std::vector<std::thread> desks;
  for (int i = 0; i < kDesks; ++i) {
    desks.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", server_.port());
      // The read timeout is in seconds, which leaves room for the server to serialise eight
      // writes.
      client.set_read_timeout(30);
      std::string body =
          testing::form_encode({{"paddle_number", "55"}, {"name", "Desk" + std::to_string(i)}});
      start.arrive_and_wait();
      auto result = client.Post("/bidders", body, "application/x-www-form-urlencoded");
      // If a request fails, its status stays 0 and its cookie stays empty, and the status check
      // below reports that desk.
      if (!result) return;
      statuses[i] = result->status;
      std::string cookie = result->get_header_value("Set-Cookie");
      // Drops the 8-character "session=" prefix and everything from the first ';', leaving only
      // the cookie value. This relies on the session cookie being the first Set-Cookie header,
      // which the suggested-paddle test checks.
      cookies[i] = cookie.substr(8, cookie.find(';') - 8);
    });
  }
  for (auto& desk : desks) desk.join();

  EXPECT_EQ(bidder_count(), 1);
  int registered = 0;
  int taken = 0;
  for (int i = 0; i < kDesks; ++i) {
    EXPECT_EQ(statuses[i], 302) << "desk " << i;
    // Replays that desk's session so the following GET shows the flash meant for that desk alone.
    server_.set_cookie(cookies[i]);
    auto flashes = testing::shown_flashes(server_.get("/bidders").body);
    // Each desk must see exactly one message. ASSERT stops the test here so flashes[0] is never
    // read from an empty list.
    ASSERT_EQ(flashes.size(), 1u) << "desk " << i;
    if (flashes[0] == "danger: Paddle number 55 is already taken.") {
      ++taken;
    } else {
      EXPECT_EQ(flashes[0], "success: Bidder Desk" + std::to_string(i) +
                                " (Paddle #55) registered successfully!");
      // Only one row exists, so the desk that saw success must be the one whose name was stored.
      EXPECT_EQ(server_.query_text("SELECT name FROM bidders"), "Desk" + std::to_string(i));
      ++registered;
    }
  }
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(taken, kDesks - 1);
}

TEST_F(BiddersTest, DeletionOnlyOfBiddersWithoutSales) {
  add_bidder(1, "Ann");
  add_bidder(2, "Bob");
  long long ann = server_.query_int("SELECT id FROM bidders WHERE paddle_number = 1");
  long long bob = server_.query_int("SELECT id FROM bidders WHERE paddle_number = 2");
  // Bob's only sale is at 0: it still ties him to the books.
  server_.exec("INSERT INTO lots (lot_number, description) VALUES (1, 'Vase')");
  server_.exec(
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES (1, " +
      std::to_string(bob) + ", 0, '2024-05-01 19:00:00.000000')");

  // An id with no bidder is answered 404, not with a redirect and a flash.
  EXPECT_EQ(server_.post("/bidders/delete/999", {}).status, 404);

  auto refused = server_.post("/bidders/delete/" + std::to_string(bob), {});
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(
      testing::shown_flashes(server_.follow(refused).body),
      std::vector<std::string>{"danger: Cannot delete bidder Bob as they have associated sales."});

  auto deleted = server_.post("/bidders/delete/" + std::to_string(ann), {});
  EXPECT_EQ(deleted.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(deleted).body),
            std::vector<std::string>{"success: Bidder Ann deleted."});
  // Ann's row is gone and Bob's remains after his refused delete.
  EXPECT_EQ(server_.query_text("SELECT group_concat(name) FROM bidders"), "Bob");
}

TEST_F(BiddersTest, SearchMatchesNameOrPaddleText) {
  // Paddles are inserted out of order on purpose. The expected lists are ascending, so the page
  // must sort by paddle number.
  add_bidder(210, "Carol");
  add_bidder(10, "Alice");
  add_bidder(101, "bob");
  add_bidder(5, "Dan 10th");
  add_bidder(3, "\xC3\x89mile");  // "Émile"
  add_bidder(4, "under_score");

  struct Case {
    std::string q;
    std::vector<long long> paddles;
  };
  // Each query is matched against the name and against the paddle as text. "10" finds paddles 10,
  // 101 and 210 through their digits, and paddle 5 through "Dan 10th". "%" and "_" act as pattern
  // wildcards and match everyone. ASCII letters match in any case ("ALICE", "BoB"), which is how
  // SQLite's LIKE folds case.
  const std::vector<Case> cases = {
      {"", {3, 4, 5, 10, 101, 210}},
      {"ALICE", {10}},
      {"BoB", {101}},
      {"10", {5, 10, 101, 210}},
      {"%", {3, 4, 5, 10, 101, 210}},
      {"_", {3, 4, 5, 10, 101, 210}},
      {"a_i", {10}},          // '_' is any one character
      {"\xC3\x89mile", {3}},  // same case matches
      {"\xC3\xA9mile", {}},   // other letters only in the same case
      {"x' OR '1'='1", {}},   // text, never SQL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("q=" + c.q);
    // form_encode percent-encodes the query, so characters such as '%', '_', quotes and spaces
    // reach the server intact.
    testing::Reply page = server_.get("/bidders?" + testing::form_encode({{"q", c.q}}));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(listed_paddles(page.body), c.paddles);
  }
  // The quote-laden query deleted nothing, and all six bidders remain.
  EXPECT_EQ(bidder_count(), 6);
}

TEST_F(BiddersTest, PageEscapesWhatWasTyped) {
  register_bidder({{"paddle_number", "9"}, {"name", "<script>alert(1)</script>"}});
  // The query "<b>" is sent percent-encoded. The echoed search text must appear only as entities,
  // and no raw "<b>" may appear anywhere on the page.
  std::string page = server_.get("/bidders?q=%3Cb%3E").body;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;"), std::string::npos);
  page = server_.get("/bidders").body;
  // The stored name is listed escaped, so the script tag never appears as markup.
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST_F(BiddersTest, JustRegisteredBidderIsPointedOut) {
  add_bidder(1, "Ann");
  std::string page =
      server_.post_and_follow("/bidders", {{"paddle_number", "2"}, {"name", "Bob"}}).body;
  std::smatch card;
  ASSERT_TRUE(
      std::regex_search(page, card, std::regex(R"re(id="newest-bidder"[\s\S]*?</section>)re")));
  EXPECT_NE(card.str().find("Paddle #2"), std::string::npos);
  EXPECT_NE(card.str().find("Bob"), std::string::npos);
  // The new bidder's row is also marked with the table-success class in the list.
  EXPECT_NE(page.find(R"(<tr data-paddle="2" class="table-success")"), std::string::npos);
  // The next visit no longer singles anyone out.
  EXPECT_EQ(server_.get("/bidders").body.find("newest-bidder"), std::string::npos);
}

// --- Corrections -----------------------------------------------------------

class BidderEditTest : public BiddersTest {
 protected:
  // Looks up the internal id behind a paddle. Edits and deletes address bidders by id, not by
  // paddle.
  long long id_of(long long paddle) {
    return server_.query_int("SELECT id FROM bidders WHERE paddle_number = " +
                             std::to_string(paddle));
  }
  std::string edit_url(long long id) { return "/bidders/" + std::to_string(id) + "/edit"; }
  // The paddle, name and phone of a bidder, as stored.
  std::string stored(long long id) {
    // coalesce turns a NULL phone into "<null>" so it can be told apart from an empty string.
    // Without it, SQLite's || would make the whole result NULL.
    return server_.query_text(
        "SELECT paddle_number || '|' || name || '|' || coalesce(phone, '<null>') "
        "FROM bidders WHERE id = " +
        std::to_string(id));
  }
  // A correction, and the flashes of the page it leads to.
  std::vector<std::string> edit(long long id, const Fields& fields,
                                std::string* location = nullptr) {
    // Every correction is expected to redirect. The Location can be handed back so callers can
    // check where a refusal sends the user.
    testing::Reply reply = server_.post(edit_url(id), fields);
    EXPECT_EQ(reply.status, 302);
    if (location) *location = reply.header("Location");
    return testing::shown_flashes(server_.follow(reply).body);
  }
};

TEST_F(BidderEditTest, RefusalsUseTheRegistrationMessagesAndChangeNothing) {
  add_bidder(5, "Ann");
  add_bidder(6, "Bob");
  const long long ann = id_of(5);
  const std::string before = stored(ann);
  struct Case {
    const char* label;
    Fields fields;
    std::string message;
  };
  // The same inputs as registration get the same refusals. "006" is reported as 6, and the check
  // "no name field" with paddle 5 shows that the bidder's own paddle does not make a missing name
  // acceptable.
  const std::vector<Case> cases = {
      {"empty paddle", {{"paddle_number", ""}, {"name", "Ann"}, {"phone", ""}}, kRequired},
      {"empty name", {{"paddle_number", "abc"}, {"name", ""}, {"phone", ""}}, kRequired},
      {"no name field", {{"paddle_number", "5"}}, kRequired},
      {"word", {{"paddle_number", "abc"}, {"name", "Ann"}}, kNotPositive},
      {"zero", {{"paddle_number", "0"}, {"name", "Ann"}}, kNotPositive},
      {"negative", {{"paddle_number", "-3"}, {"name", "Ann"}}, kNotPositive},
      {"decimal", {{"paddle_number", "5.0"}, {"name", "Ann"}}, kNotPositive},
      {"another bidder's paddle",
       {{"paddle_number", "006"}, {"name", "Ann"}},
       "danger: Paddle number 6 is already taken."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string location;
    EXPECT_EQ(edit(ann, c.fields, &location), std::vector<std::string>{c.message});
    // Back to the edit page; what was typed is kept out of its address.
    EXPECT_EQ(location, edit_url(ann));
    // A refusal must leave paddle, name and phone exactly as they were.
    EXPECT_EQ(stored(ann), before);
  }
  // What was typed comes back in the form, escaped.
  testing::Reply page = server_.follow(server_.post(
      edit_url(ann), {{"paddle_number", "<b>"}, {"name", "Ann \"<i>\""}, {"phone", "555-0199"}}));
  // The refused values fill the edit form, escaped for HTML, with the phone kept as typed.
  EXPECT_EQ(field_value(page.body, "paddle_number"), "&lt;b&gt;");
  EXPECT_EQ(field_value(page.body, "name"), "Ann &quot;&lt;i&gt;&quot;");
  EXPECT_EQ(field_value(page.body, "phone"), "555-0199");
  // Only once, and only on that bidder's page: then the stored values again.
  EXPECT_EQ(field_value(server_.get(edit_url(ann)).body, "name"), "Ann");
  // A refused post for Ann carrying the name "Typed" must not leak into Bob's edit page. Bob's
  // page still shows his stored name.
  server_.post(edit_url(ann), {{"paddle_number", "006"}, {"name", "Typed"}});
  EXPECT_EQ(field_value(server_.get(edit_url(id_of(6))).body, "name"), "Bob");
}

TEST_F(BidderEditTest, CorrectionKeepsTheBidderAndItsRegistrationTime) {
  add_bidder(5, "Ann");
  const long long ann = id_of(5);
  // The stored values fill the form, and the cursor starts in the name.
  testing::Reply form = server_.get(edit_url(ann));
  ASSERT_EQ(form.status, 200);
  // Finds each value anywhere in the form. It is a looser check than field_value.
  EXPECT_NE(form.body.find(R"(value="5")"), std::string::npos);
  EXPECT_NE(form.body.find(R"(value="Ann")"), std::string::npos);
  // Requires the autofocus attribute inside the same input tag that carries id="name".
  EXPECT_TRUE(std::regex_search(form.body, std::regex(R"(<input[^>]*id="name"[^>]*autofocus)")));

  // The paddle " 007 " is trimmed and read as 7. The name keeps its leading space, which is why
  // the message has two spaces after "Bidder".
  EXPECT_EQ(edit(ann, {{"paddle_number", " 007 "}, {"name", " Ánna Lee"}, {"phone", "555-0101"}}),
            std::vector<std::string>{"success: Bidder  Ánna Lee (Paddle #7) updated."});
  EXPECT_EQ(stored(ann), "7| Ánna Lee|555-0101");
  // Its own paddle number is not "taken"; an emptied phone stays empty.
  EXPECT_EQ(edit(ann, {{"paddle_number", "7"}, {"name", "Ann Lee"}, {"phone", ""}}),
            std::vector<std::string>{"success: Bidder Ann Lee (Paddle #7) updated."});
  // The emptied phone is stored as an empty string, not NULL. stored() would show "<null>" for
  // NULL.
  EXPECT_EQ(stored(ann), "7|Ann Lee|");
  // A correction keeps the created_at that add_bidder wrote.
  EXPECT_EQ(server_.query_text("SELECT created_at FROM bidders"), "2024-05-01 18:00:00.000000");
  EXPECT_EQ(bidder_count(), 1);
}

// SQLite gives the newest guest's id to the next guest once that one is
// deleted: a list or an edit page left open on paddle 501 must not delete or
// overwrite 777, who now has 501's id. The delete form says which paddle it
// showed in `paddle_number`; the correction form, whose `paddle_number` is the
// new paddle, in `stored_paddle`.
TEST_F(BidderEditTest, AFormFromAPageOfAGuestWhoIsGoneChangesNothing) {
  // Steps: capture the list and edit page for Ann, then replace her with Bob, who gets the same
  // id. After that, post forms built from the old pages.
  add_bidder(501, "Ann");
  const long long id = id_of(501);
  const std::string list = server_.get("/bidders").body;
  const std::string edit_page = server_.get(edit_url(id)).body;
  // The delete form for this id must carry a hidden paddle_number of 501. That field is what lets
  // the server spot a stale page.
  EXPECT_TRUE(std::regex_search(
      list, std::regex("action=\"/bidders/delete/" + std::to_string(id) +
                       "\"[^>]*>\\s*<input type=\"hidden\" name=\"paddle_number\" "
                       "value=\"501\">")));
  EXPECT_NE(edit_page.find(R"(<input type="hidden" name="stored_paddle" value="501">)"),
            std::string::npos);
  server_.exec("DELETE FROM bidders");
  add_bidder(777, "Bob");
  // The scenario only holds if the new bidder really reuses the old id, so the test stops here
  // otherwise.
  ASSERT_EQ(id_of(777), id);
  const std::string before = stored(id);

  const std::string stale =
      "danger: This page is out of date: paddle 501 is no longer that guest. Open the guest "
      "again.";
  struct Case {
    std::string target;
    Fields fields;
  };
  // Each case names paddle 501, which no longer matches the row with this id. The third case has
  // empty fields, yet it must get the stale message rather than kRequired, so the staleness check
  // runs before the form's own checks.
  const Case cases[] = {
      {"/bidders/delete/" + std::to_string(id), {{"paddle_number", "501"}}},
      {edit_url(id), {{"stored_paddle", "501"}, {"paddle_number", "502"}, {"name", "Ann B"}}},
      // Before the form's own checks.
      {edit_url(id), {{"stored_paddle", "501"}, {"paddle_number", ""}, {"name", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + testing::form_encode(c.fields));
    testing::Reply reply = server_.post(c.target, c.fields);
    EXPECT_EQ(reply.status, 302);
    // Stale forms go back to the list, not to the edit page, because that guest no longer exists.
    EXPECT_EQ(reply.header("Location"), "/bidders");
    EXPECT_EQ(testing::shown_flashes(server_.follow(reply).body), std::vector<std::string>{stale});
    // No stale post may change or delete Bob's row.
    EXPECT_EQ(stored(id), before);
  }

  // Forms that showed Bob, and posts that say nothing of a paddle, as today.
  EXPECT_EQ(edit(id, {{"stored_paddle", "777"}, {"paddle_number", "778"}, {"name", "Bob"}}),
            std::vector<std::string>{"success: Bidder Bob (Paddle #778) updated."});
  // With no stored_paddle at all, the correction is accepted without any staleness check.
  EXPECT_EQ(edit(id, {{"paddle_number", "779"}, {"name", "Bob"}}),
            std::vector<std::string>{"success: Bidder Bob (Paddle #779) updated."});
  // The hidden paddle 779 matches Bob's current number, so the delete succeeds and the table is
  // left empty.
  testing::Reply deleted =
      server_.post("/bidders/delete/" + std::to_string(id), {{"paddle_number", "779"}});
  EXPECT_EQ(testing::shown_flashes(server_.follow(deleted).body),
            std::vector<std::string>{"success: Bidder Bob deleted."});
  EXPECT_EQ(bidder_count(), 0);
}

TEST_F(BidderEditTest, UnknownBidderIsNotFound) {
  EXPECT_EQ(server_.get("/bidders/9/edit").status, 404);
  // A post to an unknown id is refused with 404 and creates no bidder.
  EXPECT_EQ(server_.post("/bidders/9/edit", {{"paddle_number", "1"}, {"name", "X"}}).status, 404);
  EXPECT_EQ(bidder_count(), 0);
}

TEST_F(BidderEditTest, TwoBiddersSwapPaddlesThroughAFreeNumber) {
  add_bidder(5, "Ann");
  add_bidder(6, "Bob");
  const long long ann = id_of(5);
  const long long bob = id_of(6);
  // Ann gets a sale so the test can show that moving paddles keeps sales tied to the bidder's id.
  server_.exec(
      "INSERT INTO lots (lot_number, description) VALUES (1, 'Quilt');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) "
      "VALUES (1, " +
      std::to_string(ann) + ", 80, '2024-05-01 19:00:00.000000')");
  // The direct swap is refused; through a free number it takes three edits.
  EXPECT_EQ(edit(ann, {{"paddle_number", "6"}, {"name", "Ann"}}),
            std::vector<std::string>{"danger: Paddle number 6 is already taken."});
  // Paddle 999 is free. Ann moves there first, which frees 5 for Bob; then 6 is free for Ann.
  edit(ann, {{"paddle_number", "999"}, {"name", "Ann"}});
  edit(bob, {{"paddle_number", "5"}, {"name", "Bob"}});
  edit(ann, {{"paddle_number", "6"}, {"name", "Ann"}});
  // Neither bidder sent a phone, so both stay NULL.
  EXPECT_EQ(stored(ann), "6|Ann|<null>");
  EXPECT_EQ(stored(bob), "5|Bob|<null>");
  // The sale still belongs to Ann, now under paddle 6.
  EXPECT_EQ(server_.query_text(
                "SELECT b.paddle_number FROM sales s JOIN bidders b ON b.id = s.bidder_id"),
            "6");
}

TEST_F(BidderEditTest, InvoiceAndReportsShowTheCorrection) {
  add_bidder(101, "Ann Le");
  const long long ann = id_of(101);
  // The sale points at lot_id 1, the id of the one lot inserted here, whose lot number is 7.
  server_.exec(
      "INSERT INTO lots (lot_number, description) VALUES (7, 'Jersey');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) "
      "VALUES (1, " +
      std::to_string(ann) + ", 250, '2024-05-01 19:00:00.000000')");
  // Both paddle (101 to 201) and name change, so every output below must use the new values.
  edit(ann, {{"paddle_number", "201"}, {"name", "Ann Lee-Okafor"}, {"phone", ""}});

  testing::Reply generated = server_.get("/invoice/pdf/" + std::to_string(ann));
  ASSERT_EQ(generated.status, 200);
  // The PDF route answers with JSON, and its filename must start with the new paddle.
  const std::string file = nlohmann::json::parse(generated.body).value("filename", "");
  EXPECT_EQ(file.rfind("invoice_paddle_201_", 0), 0u) << file;
  // pdftotext writes the PDF's text to stdout when given "-" as the output.
  const std::string text = testing::run_program(
      {"pdftotext", (server_.data_dir() / "exports" / "invoices" / file).string(), "-"});
  EXPECT_NE(text.find("Ann Lee-Okafor"), std::string::npos) << text;
  // The new name also starts with "Ann Le". Only the old name followed by a line end would show
  // that the old record was printed.
  EXPECT_EQ(text.find("Ann Le\n"), std::string::npos);

  // The bidder totals row reads paddle, name, lot count and total, so the new paddle and name
  // appear next to the sale.
  EXPECT_NE(server_.get("/report/csv/bidder_totals").body.find("201,Ann Lee-Okafor,1,250.00"),
            std::string::npos);
  // The lot results row ends with the winner's paddle, which is now 201.
  EXPECT_NE(server_.get("/report/csv/lot_results").body.find("7,Jersey,Sold,250.00,201"),
            std::string::npos);
  EXPECT_NE(server_.get("/invoices").body.find("Ann Lee-Okafor"), std::string::npos);
}

TEST_F(BidderEditTest, EachRowLinksToItsEditPageAndToItsAccountAndInvoiceWhereTheyExist) {
  add_bidder(5, "Ann");  // nothing won, nothing paid
  add_bidder(6, "Bob");  // a winner
  add_bidder(7, "Cy");   // paid ahead, nothing won yet
  server_.exec(
      "INSERT INTO lots (lot_number, description) VALUES (1, 'Quilt');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) "
      "VALUES (1, " +
      std::to_string(id_of(6)) +
      ", 80, '2024-05-01 19:00:00.000000');"
      "INSERT INTO payments (bidder_id, amount, method, recorded_at) "
      "VALUES (" +
      std::to_string(id_of(7)) + ", 20, 'cash', '2024-05-01 19:30:00.000000')");
  std::string page = server_.get("/bidders").body;
  // Looks for an exact href attribute, so a link to a longer URL that merely starts with the same
  // text does not count.
  auto links_to = [&](const std::string& url) {
    return page.find("href=\"" + url + "\"") != std::string::npos;
  };
  for (long long paddle : {5, 6, 7}) EXPECT_TRUE(links_to(edit_url(id_of(paddle)))) << paddle;
  // A checkout link appears for a bidder with a sale or a payment, so Ann, with neither, gets
  // none.
  EXPECT_FALSE(links_to("/checkout?paddle=5"));
  EXPECT_TRUE(links_to("/checkout?paddle=6"));
  EXPECT_TRUE(links_to("/checkout?paddle=7"));
  // An invoice link appears only for a bidder who won something. Cy's payment alone does not
  // produce one.
  EXPECT_FALSE(links_to("/checkout/" + std::to_string(id_of(5)) + "/invoice.pdf"));
  EXPECT_TRUE(links_to("/checkout/" + std::to_string(id_of(6)) + "/invoice.pdf"));
  EXPECT_FALSE(links_to("/checkout/" + std::to_string(id_of(7)) + "/invoice.pdf"));
}

// --- The suggested paddle number ---------------------------------------------

// The value the registration form's paddle field starts with.
std::string suggested(const std::string& page) {
  std::smatch found;
  // Captures only digits, so a non-numeric value counts as "(none)", as does a field with no
  // value.
  if (!std::regex_search(page, found, std::regex(R"re(id="paddle_number"[^>]*value="(\d*)")re")))
    return "(none)";
  return found[1].str();
}

TEST_F(BiddersTest, FormSuggestsTheNextFreePaddle) {
  // With no bidders, the suggestion is 1.
  EXPECT_EQ(suggested(server_.get("/bidders").body), "1");
  for (long long paddle : {1, 2, 3, 10, 12}) add_bidder(paddle, "Guest " + std::to_string(paddle));
  // The suggestion is one above the highest paddle, 12. Gaps such as 4 to 9 are not filled by
  // default.
  EXPECT_EQ(suggested(server_.get("/bidders").body), "13");

  // A registration sets where the numbering goes on from, for this browser.
  testing::Reply reply =
      server_.post("/bidders", {{"paddle_number", "2_000"}, {"name", "Walk-in"}});
  // The session cookie must be the first Set-Cookie header. The racing test cuts its value out by
  // that position.
  EXPECT_EQ(reply.header("Set-Cookie").rfind("session=", 0), 0u)
      << "the session cookie comes first";
  bool remembered = false;
  // The response sends several Set-Cookie headers, so all of them are scanned for paddle_from.
  for (const auto& [name, value] : reply.headers) {
    remembered |= name == "Set-Cookie" && value.rfind("paddle_from=2000;", 0) == 0;
  }
  EXPECT_TRUE(remembered);
  // After registering 2000, the next suggestion is 2001.
  EXPECT_EQ(suggested(server_.follow(reply).body), "2001");

  // The browser's remembered number: the smallest free number above it.
  struct Case {
    const char* cookie;
    const char* expected;
  };
  // Any value that is not a positive paddle falls back to one above the highest, now 2001. For a
  // usable value, the first free number above it is chosen: from 1, paddles 2 and 3 are taken,
  // giving 4; from 9, 10 is taken, giving 11; from 500, 501 is free.
  for (const Case& c :
       std::vector<Case>{{"paddle_from=0", "2001"},  // not a paddle: above the highest
                         {"paddle_from=x", "2001"},
                         {"paddle_from=1", "4"},
                         {"paddle_from=9", "11"},
                         {"paddle_from=500", "501"}}) {
    SCOPED_TRACE(c.cookie);
    // The cookies are cleared first, so the remembered 2000 from the registration above cannot
    // decide the case. Only the Cookie header given here does.
    server_.clear_cookies();
    EXPECT_EQ(suggested(server_.get("/bidders", {{"Cookie", c.cookie}}).body), c.expected);
  }
}

}  // namespace
}  // namespace gavel
