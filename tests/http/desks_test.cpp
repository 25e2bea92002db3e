// Desks on the venue listener, against the real server: the head desk on
// 127.0.0.1 opens to desks on 127.0.0.2 (the same port), a desk pairs with the
// code and is approved with a role, and then may use its role's routes and
// nothing else; the trust checks of the venue listener; wrong and expired
// codes; revoked, refused and forged desks; closing and opening again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/routes/desk_room.h"
#include "app/routes/route_table.h"
#include "tests/support/test_support.h"

namespace gavel::testing {
namespace {

// The address desks are served on. It shares the head desk's port, and because it is a loopback
// address this test can reach it without any network.
constexpr const char* kVenue = "127.0.0.2";

// Hex-encodes the SHA-256 of the text, lower case, high nibble first, giving 64 characters for the
// 32-byte digest. For example, byte 167 gives 167 >> 4 = 10, which is 'a', then 167 & 15 = 7,
// which is '7', so "a7". It is compared with the token_hash column.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  for (unsigned char byte : digest) {
    static const char* kDigits = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// The refusal sentence for a desk on a route outside its role. `role` is the label as shown, so
// callers pass "paddle raise" rather than "paddle_raise".
std::string beyond_role(const std::string& name, const std::string& role) {
  return "This desk (" + name + ", " + role + ") cannot open that page. Ask the head desk.";
}

// The tests expect this one sentence for a wrong code, an expired code, and a right code sent
// after its window closed.
constexpr const char* kWrongCode =
    "That pairing code is wrong or has expired. Ask the head desk for the code on its Desks page.";

// The last flash message a page shows, as "category: text"; "" when none.
std::string last_flash(const std::string& page) {
  // Takes the last entry that shown_flashes returns, or an empty string when it returns none.
  const std::vector<std::string> shown = shown_flashes(page);
  return shown.empty() ? std::string() : shown.back();
}

// The sentences of the notice on a guest's checkout page naming the other
// desks that had the guest open; none when the page has no notice.
std::vector<std::string> also_open(const std::string& page) {
  std::vector<std::string> sentences;
  // The notice runs from its id attribute to the next "</div>". If none follows, substr clamps the
  // npos-based length and keeps the rest of the page.
  const std::size_t start = page.find("id=\"account-also-open\"");
  if (start == std::string::npos) return sentences;
  const std::string notice = page.substr(start, page.find("</div>", start) - start);
  // Captures each paragraph's text. A paragraph holding any tag would not match and would be left
  // out.
  static const std::regex sentence("<p[^>]*>([^<]*)</p>");
  for (auto it = std::sregex_iterator(notice.begin(), notice.end(), sentence);
       it != std::sregex_iterator(); ++it) {
    sentences.push_back((*it)[1].str());
  }
  return sentences;
}

// Each test gets its own TestServer, which acts as the head desk, plus Browsers aimed at kVenue.
// The helpers build on each other: pending sends code(), approved approves what pending created,
// and desk_id finds the row to act on.
class DesksTest : public ::testing::Test {
 protected:
  // Fetched by the head desk. "serving" and "pairing" are null while closed, and "desks" lists the
  // paired desks.
  nlohmann::json api() { return nlohmann::json::parse(server_.get("/api/desks").body); }

  void open_desks() {
    Reply opened = server_.post("/desks/open", {{"address", kVenue}});
    ASSERT_EQ(opened.status, 302);
    ASSERT_EQ(api()["serving"], std::string(kVenue) + ":" + std::to_string(server_.port()));
  }

  // Returns an empty string when no pairing window is open, so a pairing attempt with it is bound
  // to fail.
  std::string code() {
    const nlohmann::json pairing = api()["pairing"];
    return pairing.is_null() ? std::string() : pairing["code"].get<std::string>();
  }

  Browser venue_browser() { return Browser(kVenue, server_.port()); }

  // A browser that asked to join as `name` with the open window's code.
  Browser pending(const std::string& name) {
    // A new Browser carries no desk cookie, so the desk row it creates is new.
    Browser desk = venue_browser();
    Reply asked = desk.post("/pair", {{"desk_name", name}, {"code", code()}});
    EXPECT_EQ(asked.status, 302) << asked.body;
    // A good request redirects back to /pair, where the desk waits for approval.
    EXPECT_EQ(asked.header("Location"), "/pair");
    return desk;
  }

  std::string desk_id(const std::string& name) {
    // Newest row first, so after a revoked desk's name is reused the fresh row comes back rather
    // than the old one.
    return server_.query_text("SELECT id FROM desks WHERE name = '" + name + "' ORDER BY id DESC");
  }

  Browser approved(const std::string& name, const std::string& role) {
    Browser desk = pending(name);
    // The approval is made by the head desk; the desk's own cookie does not change.
    Reply approval = server_.post("/desks/" + desk_id(name) + "/approve", {{"role", role}});
    EXPECT_EQ(approval.status, 302);
    return desk;
  }

  // Paddle 104 won a lot for $1,200.00.
  void a_winner() {
    // Registers the guest who wins the lot below. Tests reuse paddle 104 and the one resulting
    // bidder and lot in their counts.
    server_.post("/bidders", {{"paddle_number", "104"}, {"name", "Grace Hopper"}});
    server_.post("/clerking", {{"lot_number", "12"},
                               {"description", "Weekend away"},
                               {"winning_bid_amount", "1200"},
                               {"paddle_number", "104"}});
  }

  // A fresh server per test, so desks, windows and the activity log never carry over between
  // tests.
  TestServer server_;
};

TEST_F(DesksTest, ClosedToDesksTheVenueAddressAnswersNothing) {
  // Before desks are opened nothing listens on kVenue, so the Browser's request throws instead of
  // returning a reply.
  EXPECT_THROW(venue_browser().get("/"), std::runtime_error);
  const nlohmann::json desks = api();
  EXPECT_TRUE(desks["serving"].is_null());
  EXPECT_TRUE(desks["pairing"].is_null());
  EXPECT_EQ(desks["desks"], nlohmann::json::array());
}

TEST_F(DesksTest, ADeskPairsIsApprovedAndWorksAsItsRole) {
  open_desks();
  const std::string shown = code();
  // The code is eight characters from a set that leaves out 0, 1, I, L and O. The head desk shows
  // it split 4-4 with a dash, plus a QR code.
  EXPECT_TRUE(std::regex_match(shown, std::regex("[2-9A-HJKMNP-Z]{8}"))) << shown;
  EXPECT_NE(server_.get("/desks").body.find(shown.substr(0, 4) + "-" + shown.substr(4)),
            std::string::npos);
  EXPECT_NE(server_.get("/desks").body.find("<svg"), std::string::npos) << "the QR code";

  Browser desk = venue_browser();
  // Any page a browser without a desk cookie asks for redirects to /pair, which itself answers
  // 200.
  Reply first = desk.get("/checkout");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.header("Location"), "/pair");
  EXPECT_EQ(desk.get("/pair").status, 200);

  // The stored name is trimmed and inner runs of spaces collapse to one, so "  Cashier   2 "
  // becomes "Cashier 2", the name the later queries use.
  Reply asked = desk.post("/pair", {{"desk_name", "  Cashier   2 "}, {"code", shown}});
  ASSERT_EQ(asked.status, 302) << asked.body;
  const std::string cookie = asked.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  // The cookie holds the raw token. The server stores only its hex SHA-256, so a leaked table
  // cannot be replayed as a cookie.
  const std::string token = desk.cookie("gavel_desk");
  EXPECT_EQ(token.size(), 64u) << "256 bits";
  // Only the token's hash is kept; neither is shown to the head desk.
  EXPECT_EQ(server_.query_text("SELECT token_hash FROM desks WHERE name = 'Cashier 2'"),
            sha256_hex(token));
  // Pairing creates the row as pending; only the head desk's approval changes that.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks WHERE state = 'pending'"), 1);
  // Neither the token nor its hash may appear on the head desk's HTML or JSON views of the desks.
  for (const std::string page : {"/desks", "/api/desks"}) {
    const std::string body = server_.get(page).body;
    EXPECT_EQ(body.find(token), std::string::npos) << page;
    EXPECT_EQ(body.find(sha256_hex(token)), std::string::npos) << page;
  }

  // The waiting page and the head desk show the same check number.
  const std::string check = server_.query_text("SELECT check_number FROM desks");
  // The four-digit check number lets the person at the head desk match the request to the tablet
  // in front of them.
  EXPECT_TRUE(std::regex_match(check, std::regex("[0-9]{4}")));
  EXPECT_EQ(element_text(desk.get("/pair").body, "id=\"check-number\""), check);
  const std::string address = server_.query_text("SELECT address FROM desks");
  EXPECT_NE(server_.get("/desks").body.find("Cashier 2 (" + address + ", check " + check +
                                            ") wants to join"),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(desk.get("/pair/status").body),
            (nlohmann::json{{"state", "pending"}, {"role", nullptr}}));
  // Pending, it is no desk yet.
  EXPECT_EQ(desk.get("/checkout").header("Location"), "/pair");
  // While pending, pages redirect to /pair and state-changing posts are refused with 403.
  EXPECT_EQ(desk.post("/checkout/1/payments", {{"amount", "1"}}).status, 403);

  // Approving without a role is refused with a danger flash; the desk stays pending until the next
  // post supplies "cashier".
  Reply no_role = server_.post_and_follow("/desks/" + desk_id("Cashier 2") + "/approve", {});
  EXPECT_EQ(last_flash(no_role.body), "danger: Choose a role for Cashier 2 before approving it.");
  server_.post("/desks/" + desk_id("Cashier 2") + "/approve", {{"role", "cashier"}});
  EXPECT_EQ(nlohmann::json::parse(desk.get("/pair/status").body),
            (nlohmann::json{{"state", "approved"}, {"role", "cashier"}}));
  const nlohmann::json listed = api()["desks"][0];
  EXPECT_EQ(listed["name"], "Cashier 2");
  EXPECT_EQ(listed["role"], "cashier");
  EXPECT_EQ(listed["state"], "approved");
  EXPECT_EQ(listed["address"], address);
  // last_seen is already set once the desk has made requests.
  EXPECT_FALSE(listed["last_seen"].is_null());

  // Its first page, its name and role in the header, its role's links alone.
  EXPECT_EQ(desk.get("/").header("Location"), "/checkout");
  EXPECT_EQ(desk.get("/pair").header("Location"), "/checkout");
  const std::string checkout = desk.get("/checkout").body;
  EXPECT_NE(checkout.find("Cashier 2 <span class=\"badge text-bg-light\">cashier</span>"),
            std::string::npos);
  std::vector<std::string> links;
  // Gathers the href of every nav link in page order, so the comparison below checks both which
  // links there are and their order.
  static const std::regex nav_link(R"re(class="nav-link[^"]*" href="([^"]+)")re");
  for (auto it = std::sregex_iterator(checkout.begin(), checkout.end(), nav_link);
       it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[1].str());
  }
  EXPECT_EQ(links, (std::vector<std::string>{"/invoices", "/sales", "/checkout"}));

  // And takes a payment.
  a_winner();
  // The bidder's id, not the paddle number, goes in the payment URL.
  const std::string bidder = server_.query_text("SELECT id FROM bidders WHERE paddle_number = 104");
  Reply paid =
      desk.post("/checkout/" + bidder + "/payments", {{"amount", "1200.00"}, {"method", "cash"}});
  EXPECT_EQ(paid.status, 302) << paid.body;
  // "1200.00" comes back as the text "1200", so the stored amount is numeric rather than the typed
  // string.
  EXPECT_EQ(server_.query_text("SELECT amount FROM payments"), "1200");
  // The night's record names who did what.
  EXPECT_EQ(server_.query_text("SELECT desk FROM payments"), "Cashier 2");
  // The log rows are joined in id order with newlines. The payment's detail is read back from the
  // same table, so only the desk name and action are pinned for that row.
  EXPECT_EQ(server_.query_text("SELECT group_concat(desk || ' | ' || action || ' | ' || detail, "
                               "char(10)) FROM activity WHERE action LIKE 'Desk%' "
                               "OR action = 'Payment taken' ORDER BY id"),
            "Head desk | Desks opened | on " + desk.origin() +
                "\nHead desk | Desk approved | Cashier 2 (" + address +
                ", cashier)\nCashier 2 | Payment taken | " +
                server_.query_text("SELECT detail FROM activity WHERE action = 'Payment taken'"));
}

// Every route of the table, sent by a desk of each role: its role's routes
// answer, every other route is refused with the sentence naming the desk.
TEST_F(DesksTest, EachRoleReachesItsRoutesAndIsRefusedEverywhereElse) {
  // Routes every browser may reach, paired or not, in addition to each role's own list.
  const std::set<std::string> anyone = {"main.index", "main.pair", "main.pair_status", "static"};
  const std::map<std::string, std::set<std::string>> allowed = {
      {"cashier",
       {"main.checkout", "main.record_payment", "main.void_payment", "main.print_invoice",
        "main.invoices", "main.check_paddle", "main.api_guests", "main.ready_to_pay_board",
         "main.api_ready_to_pay", "main.sales", "main.delete_sale"}},
      {"door",
       {"main.bidders", "main.edit_bidder", "main.paddle_cards", "main.check_paddle",
        "main.api_guests", "main.sales", "main.delete_sale"}},
      {"clerk",
       {"main.clerking", "main.get_lot_info", "main.get_lot_details", "main.check_paddle"}},
      {"paddle_raise",
       {"main.donations", "main.delete_donation", "main.api_totals", "main.check_paddle"}},
      {"display",
       {"main.display", "main.api_totals", "main.ready_to_pay_board", "main.api_ready_to_pay"}},
  };
  // Only paddle_raise is shown differently from its key. Its refusal reads, for example, "This
  // desk (Desk paddle_raise, paddle raise) cannot open that page. Ask the head desk."
  const std::map<std::string, std::string> labels = {{"paddle_raise", "paddle raise"}};
  open_desks();
  a_winner();
  // Each role gets its own approved desk named "Desk <role>", so five desks end up approved.
  for (const auto& [role, routes_of_role] : allowed) {
    const std::string name = "Desk " + role;
    Browser desk = approved(name, role);
    const std::string label = labels.count(role) ? labels.at(role) : role;
    for (const Route& route : routes()) {
      // The route's URL with its parameters filled in.
      std::string target = std::regex_replace(route.pattern, std::regex("<int:[a-z_]+>"), "1");
      // Parameters are filled in so the router matches the route. A pattern such as
      // "/checkout/<int:id>" becomes "/checkout/1"; path parameters become "app.css" and other
      // named ones "bidder_totals".
      target = std::regex_replace(target, std::regex("<path:[a-z_]+>"), "app.css");
      target = std::regex_replace(target, std::regex("<[a-z_]+>"), "bidder_totals");
      const bool may = routes_of_role.count(route.name) > 0 || anyone.count(route.name) > 0;
      for (const std::string& method : route.methods) {
        SCOPED_TRACE(role + " " + method + " " + target);
        // Posts carry no fields, so an allowed post may fail validation. The test asks only that
        // it is not the role refusal and not a redirect to pairing.
        Reply answer = method == "GET" ? desk.get(target) : desk.post(target, {});
        const bool refused = answer.body.find(beyond_role(name, label)) != std::string::npos;
        if (may) {
          EXPECT_FALSE(refused);
          EXPECT_NE(answer.header("Location"), "/pair");
        } else {
          // A route outside the role must answer 403 and carry the sentence naming this desk and
          // its role label.
          EXPECT_EQ(answer.status, 403);
          EXPECT_TRUE(refused) << answer.body.substr(0, 300);
        }
      }
    }
  }
  // Nothing a refused request asked for happened.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM lots"), 1);
  EXPECT_FALSE(api()["serving"].is_null());
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks WHERE state = 'approved'"), 5);
}

TEST_F(DesksTest, ABrowserThatIsNoDeskIsSentToPairingOrRefused) {
  open_desks();
  a_winner();
  // A refused desk keeps its cookie, but its row is refused, so the cookie no longer counts.
  Browser refused = pending("Refused desk");
  server_.post("/desks/" + desk_id("Refused desk") + "/refuse", {});
  Browser revoked = approved("Revoked desk", "cashier");
  EXPECT_EQ(revoked.get("/checkout").status, 200);
  server_.post("/desks/" + desk_id("Revoked desk") + "/revoke", {});
  Browser forged = venue_browser();
  // A cookie of the right length whose hash matches no row.
  forged.set_cookie("gavel_desk", std::string(64, 'a'));
  // An approved desk's token with one character changed.
  Browser altered = approved("Altered desk", "cashier");
  std::string token = altered.cookie("gavel_desk");
  // Flips one character to the other of '0' and '1', so the token always differs from the real
  // one, yet its row is still approved.
  token[10] = token[10] == '0' ? '1' : '0';
  altered.set_cookie("gavel_desk", token);
  Browser stranger = venue_browser();

  // Five kinds of non-desk: refused, revoked, forged, altered, and a stranger with no cookie at
  // all.
  const std::map<std::string, Browser*> browsers = {{"refused", &refused},
                                                    {"revoked", &revoked},
                                                    {"forged", &forged},
                                                    {"altered", &altered},
                                                    {"stranger", &stranger}};
  for (const auto& [who, browser] : browsers) {
    SCOPED_TRACE(who);
    // Pages, including head-desk pages, redirect to /pair rather than refusing outright.
    for (const std::string page : {"/", "/checkout", "/settings", "/desks"}) {
      Reply answer = browser->get(page);
      EXPECT_EQ(answer.status, 302) << page;
      EXPECT_EQ(answer.header("Location"), "/pair") << page;
    }
    // API, file and report URLs get a bare 403 instead of a redirect.
    for (const std::string other :
         {"/api/totals", "/api/paddle_valid/104", "/checkout/1/invoice.pdf",
          "/report/csv/bidder_totals", "/api/desks"}) {
      EXPECT_EQ(browser->get(other).status, 403) << other;
    }
    EXPECT_EQ(browser->post("/checkout/1/payments", {{"amount", "5"}, {"method", "cash"}}).status,
              403);
    EXPECT_EQ(browser->post("/desks/revoke_all", {}).status, 403);
    // Static files and the pairing page stay open, so a non-desk can still see the pairing form
    // and its styling.
    EXPECT_EQ(browser->get("/static/app.css").status, 200);
    EXPECT_EQ(browser->get("/pair").status, 200);
  }
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM payments"), 0);
  // The pairing page tells a refused or revoked desk which of the two happened.
  EXPECT_NE(refused.get("/pair").body.find("The head desk refused this desk."), std::string::npos);
  EXPECT_NE(revoked.get("/pair").body.find("The head desk revoked this desk."), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(refused.get("/pair/status").body),
            (nlohmann::json{{"state", "refused"}, {"role", nullptr}}));
  // A refused cookie still gets its state from /pair/status, but a browser with no desk cookie is
  // refused.
  EXPECT_EQ(stranger.get("/pair/status").status, 403);

  // Revoking all ends every desk at once.
  Browser second = approved("Door", "door");
  EXPECT_EQ(second.get("/bidders").status, 200);
  server_.post("/desks/revoke_all", {});
  EXPECT_EQ(second.get("/bidders").header("Location"), "/pair");
  // revoke_all leaves no pending or approved rows and immediately sends the approved door desk
  // back to pairing.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks WHERE state IN ('pending', 'approved')"),
            0);
}

TEST_F(DesksTest, TenWrongCodesCloseTheWindowForEveryone) {
  open_desks();
  const std::string right = code();
  Browser guesser = venue_browser();
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE(attempt);
    // A well-formed guess, in the dashed form the head desk shows.
    Reply answer = guesser.post("/pair", {{"desk_name", "Guess"}, {"code", "2222-2222"}});
    EXPECT_EQ(answer.status, 403);
    // The first nine wrong codes get the usual sentence. The tenth gets the too-many message and
    // closes the window, as the null "pairing" below shows.
    EXPECT_EQ(element_text(answer.body, "id=\"pair-problem\""),
              attempt < 10 ? kWrongCode
                           : "Too many wrong codes: open a new pairing window on the head desk.");
  }
  EXPECT_TRUE(api()["pairing"].is_null());
  // The right code no longer works, for anyone.
  Reply late = venue_browser().post("/pair", {{"desk_name", "Cashier 1"}, {"code", right}});
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(element_text(late.body, "id=\"pair-problem\""), kWrongCode);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks"), 0);
  EXPECT_EQ(guesser.cookie("gavel_desk"), "");

  // A new window has a new code, typed in lower case with its dash.
  server_.post("/desks/pairing", {});
  // POST /desks/pairing opens a new window with a new code while desks stay open.
  const std::string fresh = code();
  EXPECT_NE(fresh, right);
  std::string typed = fresh.substr(0, 4) + "-" + fresh.substr(4);
  // Code matching ignores case and the dash; e.g. a code "AB3D7K9M" typed as "ab3d-7k9m" still
  // pairs.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(venue_browser().post("/pair", {{"desk_name", "Cashier 1"}, {"code", typed}}).status,
            302);
}

TEST_F(DesksTest, DeskNamesAreRequiredAndUniqueAmongLiveDesks) {
  open_desks();
  approved("Cashier 2", "cashier");
  // Three name checks: names are compared without regard to case, a name of only spaces counts as
  // empty, and 41 characters is one too many.
  const std::map<std::string, std::string> refusals = {
      {"cashier 2", "A desk named cashier 2 is already paired: choose another name."},
      {"   ", "Give this desk a name, such as Cashier 2."},
      {std::string(41, 'x'), "A desk name is at most 40 characters."},
  };
  for (const auto& [name, message] : refusals) {
    // Each refusal answers 400 with its own message, not the wrong-code 403, and the window stays
    // open for the next attempt.
    Reply answer = venue_browser().post("/pair", {{"desk_name", name}, {"code", code()}});
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_EQ(element_text(answer.body, "id=\"pair-problem\""), message);
  }
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks"), 1);
  // A revoked desk's name is free again.
  server_.post("/desks/" + desk_id("Cashier 2") + "/revoke", {});
  // Revoking frees the name, so a second "Cashier 2" row is created; the revoked row stays.
  pending("Cashier 2");
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks"), 2);
}

TEST_F(DesksTest, TheVenueListenerTakesOnlyItsOwnHostAndOrigin) {
  open_desks();
  a_winner();
  Browser desk = approved("Cashier 2", "cashier");
  const std::string port = std::to_string(server_.port());
  const std::string bidder = server_.query_text("SELECT id FROM bidders");
  const std::string pay = "/checkout/" + bidder + "/payments";
  const Fields payment = {{"amount", "10"}, {"method", "cash"}};

  // The Host header must be exactly kVenue with the listener's port. The head desk's address, a
  // missing or wrong port, and localhost are all refused, even for static files.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "127.0.0.1:" + port, "127.0.0.2",
                                "127.0.0.2:1", "localhost:" + port}) {
    EXPECT_EQ(desk.get("/checkout", {{"Host", host}}).status, 403) << host;
    EXPECT_EQ(desk.get("/static/app.css", {{"Host", host}}).status, 403) << host;
  }
  // Each of these is refused. A port with a digit added shows that the origin must match exactly,
  // not by prefix. An empty Origin with no Referer is refused, and so is a Referer that only
  // contains the origin further along.
  const std::vector<Headers> cross_site = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:" + port}},
      {{"Origin", desk.origin() + "0"}},
      {{"Origin", ""}},  // neither Origin nor Referer
      {{"Origin", ""}, {"Referer", "http://evil.example/" + desk.origin()}},
      {{"Sec-Fetch-Site", "cross-site"}},
  };
  for (const Headers& headers : cross_site) {
    // Prints the first header's value, which tells which case failed.
    EXPECT_EQ(desk.post(pay, payment, headers).status, 403) << headers.front().second;
  }
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM payments"), 0);
  // A file is refused to another site, but opens from a typed address.
  EXPECT_EQ(
      desk.get("/checkout/" + bidder + "/invoice.pdf", {{"Origin", "http://evil.example"}}).status,
      403);
  // A plain GET of the invoice with the Browser's default headers is let through; only a foreign
  // Origin is refused.
  EXPECT_EQ(desk.get("/checkout/" + bidder + "/invoice.pdf").status, 200);
  // The page's own form: Origin, or Referer when a browser sends no Origin.
  EXPECT_EQ(desk.post(pay, payment).status, 302);
  // With Origin blanked, a Referer starting with the desk's own origin is enough, which makes the
  // second of the two payments.
  EXPECT_EQ(
      desk.post(pay, payment, {{"Origin", ""}, {"Referer", desk.origin() + "/checkout"}}).status,
      302);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM payments"), 2);
}

TEST_F(DesksTest, ClosingKeepsPairingsForTheNextOpening) {
  open_desks();
  const std::string first_code = code();
  Browser desk = approved("Cashier 2", "cashier");
  // Closing redirects to the desks page, whose flash says paired desks work again on the next
  // opening.
  Reply closed = server_.post_and_follow("/desks/close", {});
  EXPECT_EQ(last_flash(closed.body),
            "success: Desks are closed. Paired desks can work again as soon as you open to desks "
            "again.");
  // The listener is gone, so the desk's request throws instead of getting a reply.
  EXPECT_THROW(desk.get("/checkout"), std::runtime_error);
  EXPECT_TRUE(api()["serving"].is_null());
  EXPECT_TRUE(api()["pairing"].is_null());
  // desk_venue.serving records whether desks are being served; closing sets it to 0.
  EXPECT_EQ(server_.query_int("SELECT serving FROM desk_venue"), 0);

  open_desks();
  // Reopening starts a new pairing window with a new code, yet the old cookie works as before,
  // with no new desk row.
  EXPECT_NE(code(), first_code);
  EXPECT_EQ(desk.get("/checkout").status, 200) << "no pairing again";
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM desks"), 1);
  EXPECT_EQ(server_.query_int("SELECT serving FROM desk_venue"), 1);
}

// Two cashiers see each other before they take the same guest's money: a
// guest's checkout page names the other desks that had that guest open in
// the last two minutes, by a clock the test moves on.
TEST_F(DesksTest, AGuestsCheckoutPageNamesTheOtherDesksThatHadTheGuestOpen) {
  const auto start = std::chrono::steady_clock::now();
  // Seconds since `start`, read by the desk room's clock. It is held by shared_ptr so the lambda
  // keeps it alive, and is atomic so the test's stores and the clock's loads need no lock.
  auto moved = std::make_shared<std::atomic<int>>(0);  // seconds since `start`
  server_.desk_room().set_clock(
      [start, moved] { return start + std::chrono::seconds(moved->load()); });
  // Moves the clock to `seconds` after start. Each at() below fixes the time of the openings that
  // follow it.
  const auto at = [&moved](int seconds) { moved->store(seconds); };
  open_desks();
  a_winner();
  Browser first = approved("Cashier 1", "cashier");
  Browser second = approved("Cashier 2", "cashier");
  const std::string guest = "/checkout?paddle=104";
  using Sentences = std::vector<std::string>;

  // At 0 the head desk opens the guest, and nobody else had them open, so there is no notice.
  at(0);
  EXPECT_EQ(also_open(server_.get(guest).body), Sentences{});
  at(40);
  const std::string seen = first.get(guest).body;
  // Opened at 0 and seen at 40 gives 40 seconds.
  EXPECT_EQ(also_open(seen), Sentences{"Head desk had this guest open 40 seconds ago."});
  EXPECT_NE(seen.find("<div class=\"alert alert-info py-2 mb-3\" id=\"account-also-open\">"),
            std::string::npos);
  at(43);
  // At 43, Cashier 1's opening at 40 is 3 seconds old and reads "just now". The head desk's own
  // opening at 0 is left out.
  EXPECT_EQ(also_open(server_.get(guest).body),
            Sentences{"Cashier 1 had this guest open just now."});
  at(70);
  // The latest first; a desk never sees itself.
  EXPECT_EQ(also_open(second.get(guest).body),
            (Sentences{"Head desk had this guest open 27 seconds ago.",
                       "Cashier 1 had this guest open 30 seconds ago."}));
  // At 70, Cashier 2 sees the head desk at 43 (27 seconds) before Cashier 1 at 40 (30 seconds),
  // newest first. Cashier 1 then sees Cashier 2 from the same second as "just now".
  EXPECT_EQ(also_open(first.get(guest).body),
            (Sentences{"Cashier 2 had this guest open just now.",
                       "Head desk had this guest open 27 seconds ago."}));
  // Another guest, and the queue without a guest, name nobody.
  server_.post("/bidders", {{"paddle_number", "105"}, {"name", "Ada Lovelace"}});
  // Openings are kept per guest, so paddle 105 has none. /checkout with no paddle shows no notice
  // at all.
  EXPECT_EQ(also_open(first.get("/checkout?paddle=105").body), Sentences{});
  EXPECT_EQ(first.get("/checkout").body.find("account-also-open"), std::string::npos);
  at(189);
  // At 189 both cashiers' openings at 70 are 119 seconds old, which reads "over a minute ago".
  EXPECT_EQ(also_open(server_.get(guest).body),
            (Sentences{"Cashier 1 had this guest open over a minute ago.",
                       "Cashier 2 had this guest open over a minute ago."}));
  // Two minutes on, an opening is forgotten.
  at(309);
  // At 309 the head desk's opening at 189 is exactly 120 seconds old and is gone, as are the
  // cashiers' older ones.
  EXPECT_EQ(also_open(first.get(guest).body), Sentences{});

  // A guest registered again under a deleted guest's id is another guest.
  const std::string id = server_.query_text("SELECT id FROM bidders WHERE paddle_number = 105");
  server_.get("/checkout?paddle=105");
  ASSERT_EQ(server_.post("/bidders/delete/" + id, {}).status, 302);
  server_.post("/bidders", {{"paddle_number", "106"}, {"name", "Alan Turing"}});
  // The check only means something if the new guest really does get the deleted guest's id.
  ASSERT_EQ(server_.query_text("SELECT id FROM bidders WHERE paddle_number = 106"), id);
  EXPECT_EQ(also_open(first.get("/checkout?paddle=106").body), Sentences{});

  // Closed to desks, the head desk's page is as it always was.
  at(310);
  // Cashier 2's fresh opening would show on the head desk were desks still open; after closing,
  // the notice is absent.
  second.get(guest);
  server_.post("/desks/close", {});
  EXPECT_EQ(server_.get(guest).body.find("account-also-open"), std::string::npos);
}

// A restore brings back the event's data, not the pairings of the moment it
// was backed up: a desk revoked since stays revoked, one approved since stays.
TEST_F(DesksTest, ARestoreKeepsTheDesksAsTheyAreNow) {
  open_desks();
  a_winner();
  Browser lost = approved("Lost tablet", "cashier");
  // The backup's file name is read back from the activity log's detail, which begins "backup_".
  ASSERT_EQ(server_.post("/backup", {}).status, 302);
  const std::string chosen =
      server_.query_text("SELECT detail FROM activity WHERE action = 'Backup taken'");
  ASSERT_TRUE(chosen.starts_with("backup_")) << chosen;
  // Changes made after the backup: Lost tablet revoked, Cashier 3 approved, and a second bidder
  // added.
  server_.post("/desks/" + desk_id("Lost tablet") + "/revoke", {});
  Browser later = approved("Cashier 3", "cashier");
  server_.post("/bidders", {{"paddle_number", "105"}, {"name", "Ada Lovelace"}});

  Reply restored = server_.post_and_follow("/backups/restore", {{"filename", chosen}});
  ASSERT_TRUE(last_flash(restored.body).starts_with("success: Restored " + chosen))
      << last_flash(restored.body);
  // The bidder added after the backup is gone, while the desks table keeps its current rows and
  // states.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1) << "the event's data is restored";
  EXPECT_EQ(server_.query_text("SELECT group_concat(name || ' ' || state, ', ') FROM "
                               "(SELECT name, state FROM desks ORDER BY id)"),
            "Lost tablet revoked, Cashier 3 approved");
  // The revoked tablet stays revoked, the later desk keeps working, and the listener stays open
  // through the restore.
  EXPECT_EQ(lost.get("/checkout").header("Location"), "/pair");
  EXPECT_EQ(lost.post("/checkout/1/payments", {{"amount", "5"}, {"method", "cash"}}).status, 403);
  EXPECT_EQ(later.get("/checkout").status, 200);
  EXPECT_FALSE(api()["serving"].is_null());
  EXPECT_EQ(server_.query_int("SELECT serving FROM desk_venue"), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM payments"), 0);
}

TEST_F(DesksTest, AfterARestartTheDashboardOffersToOpenAgainButNeverDoesByItself) {
  // With no desk_venue row the dashboard offers no reopen.
  EXPECT_EQ(server_.get("/").body.find("id=\"desks-reopen\""), std::string::npos);
  // What a stop while serving desks leaves behind.
  server_.exec("INSERT INTO desk_venue (id, address, serving) VALUES (1, '127.0.0.2', 1)");
  // A serving row left from before a stop makes the dashboard offer the address in a hidden form
  // field, but the server does not listen on it by itself.
  const std::string dashboard = server_.get("/").body;
  EXPECT_NE(dashboard.find("Desks were served on 127.0.0.2 when Gavel stopped."),
            std::string::npos);
  EXPECT_NE(dashboard.find("<input type=\"hidden\" name=\"address\" value=\"127.0.0.2\">"),
            std::string::npos);
  EXPECT_THROW(venue_browser().get("/"), std::runtime_error);
  // An address this computer no longer has is not offered.
  server_.exec("UPDATE desk_venue SET address = '192.0.2.254'");
  EXPECT_EQ(server_.get("/").body.find("id=\"desks-reopen\""), std::string::npos);
}

TEST_F(DesksTest, OnlyThisComputersAddressesAreServed) {
  // Refused: the head desk's own address, the all-interfaces address, a foreign address, a host
  // name, an address with a port, an empty string, and a second spelling of kVenue. Only the exact
  // form of a local address is accepted.
  for (const std::string address :
       {"127.0.0.1", "0.0.0.0", "192.0.2.254", "example.com", "127.0.0.2:80", "", "127.0.0.02"}) {
    Reply answer = server_.post_and_follow("/desks/open", {{"address", address}});
    EXPECT_EQ(last_flash(answer.body),
              "danger: Choose one of the network addresses of this computer to serve desks on.")
        << address;
  }
  EXPECT_TRUE(api()["serving"].is_null());

  // Another program listening on the venue address at this port.
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  // Takes kVenue at the server's port first, so the server's own attempt to listen there fails.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
  inet_pton(AF_INET, kVenue, &where.sin_addr);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(other, 1), 0);
  Reply taken = server_.post_and_follow("/desks/open", {{"address", kVenue}});
  // The socket is closed only after the failed opening, and open_desks then succeeds, showing the
  // failure left nothing half-open.
  close(other);
  EXPECT_EQ(last_flash(taken.body),
            "danger: Gavel could not listen on 127.0.0.2:" + std::to_string(server_.port()) +
                ": this computer no longer has that address, or another program uses the "
                "port there.");
  EXPECT_TRUE(api()["serving"].is_null());
  open_desks();
}

// The window's length comes from GAVEL_PAIRING_MINUTES, read when the server starts.
TEST(DeskPairingWindow, AnExpiredCodeIsRefused) {
  // Set before the server is built, since the value is read at start, and unset straight after so
  // later servers use the default length.
  setenv("GAVEL_PAIRING_MINUTES", "0.02", 1);  // 1.2 seconds
  TestServer server;
  unsetenv("GAVEL_PAIRING_MINUTES");
  ASSERT_EQ(server.post("/desks/open", {{"address", kVenue}}).status, 302);
  const std::string code =
      nlohmann::json::parse(server.get("/api/desks").body)["pairing"]["code"].get<std::string>();
  Browser early(kVenue, server.port());
  EXPECT_EQ(early.post("/pair", {{"desk_name", "Early"}, {"code", code}}).status, 302);
  // Sleeps 1.5 seconds, 0.3 seconds past the 1.2-second window.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Reply late =
      Browser(kVenue, server.port()).post("/pair", {{"desk_name", "Late"}, {"code", code}});
  // An expired code gets the same sentence as a wrong one and closes the window. Early's desk from
  // inside the window remains the only row.
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(element_text(late.body, "id=\"pair-problem\""), kWrongCode);
  EXPECT_TRUE(nlohmann::json::parse(server.get("/api/desks").body)["pairing"].is_null());
  EXPECT_EQ(server.query_int("SELECT count(*) FROM desks"), 1);
}

}  // namespace
}  // namespace gavel::testing
