// The treasurer's reconciliation through HTTP: for a table of nights (every
// method, voids, split payments, overpayments, the head desk and a paired
// desk), its figures against the payments and balances files to the cent;
// and the PDF read back with pdftotext.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Browser;
using testing::Reply;
using testing::TestServer;

// The paired desk's Browser is built on this address, and the same address is posted to
// /desks/open, so the desk that answers the pairing is the one that was opened.
constexpr const char* kVenue = "127.0.0.2";
// A payment or void whose desk equals this name is posted through server_ itself. Any other desk
// name goes through the paired Browser. Page rows keyed by data-desk are compared against these
// names.
constexpr const char* kHead = "Head desk";
// Posted as desk_name when pairing, then looked up by name in the desks table to approve the desk,
// so no other desk may share it.
constexpr const char* kCashier = "Cashier 2";

// An amount with two decimals ("-5.00", "1234.50") in cents.
long long cents(const std::string& text) {
  // The sign is taken off before splitting, so both parts are added as positives and then negated.
  // For "-5.25" the digits are "5.25", giving 525 and then -525. Parsing the sign with the whole
  // part would give -500 + 25 = -475.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const std::size_t dot = digits.find('.');
  // Exactly two decimals are required. For "1234.50" the size is 7 and the dot is at 4, and 7 - 4
  // == 3.
  EXPECT_TRUE(dot != std::string::npos && digits.size() - dot == 3) << text;
  // "1234.50" gives 1234 * 100 + 50 = 123450.
  const long long value =
      std::stoll(digits.substr(0, dot)) * 100 + std::stoll(digits.substr(dot + 1));
  return negative ? -value : value;
}

// A CSV file's rows after the header, each a list of fields.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  // A small state machine over the whole text. Commas and newlines end fields only outside quotes,
  // so a quoted field may hold either.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one quote, and the second one is skipped. So
      // "say ""hi""" reads as say "hi".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        // A lone quote only ends quoting. Any text after it still joins the same field.
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      // The opening quote switches mode and is not stored in the field.
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r') {
    } else if (c == '\n') {
      // A carriage return outside quotes falls into the empty branch above, so CRLF and LF lines
      // split the same. A newline closes both the field and the row. A last line without a newline
      // stays in `row` and is not returned.
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  // Drops the header line. A file holding only its header, or empty text, gives no rows.
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// Turns the page's HTML entities back into characters. "&amp;" comes last, so "&amp;lt;" ends as
// "&lt;" rather than "<".
std::string unescaped(std::string text) {
  static const std::vector<std::pair<std::string, std::string>> kEntities = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities) {
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

// The part of the page from the element with this id to the end of its table.
std::string part(const std::string& page, const std::string& id) {
  // With no such id the result is empty, and matches on it finds nothing. With no closing table
  // after it, the slice runs to the end of the page.
  const std::size_t start = page.find("id=\"" + id + "\"");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</table>", start) - start);
}

// Every match of `pattern` in `text`, each as its groups.
std::vector<std::vector<std::string>> matches(const std::string& text, const std::string& pattern) {
  // Matches do not overlap. Every capture group is unescaped, so results compare directly with CSV
  // text.
  std::vector<std::vector<std::string>> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    std::vector<std::string> groups;
    // Group 0, the whole match, is skipped, so found[i][0] is the first capture group.
    for (std::size_t g = 1; g < it->size(); ++g) groups.push_back(unescaped((*it)[g].str()));
    found.push_back(groups);
  }
  return found;
}

// An amount as a test types it ("1000", "250.5", "0.01") in cents.
long long typed_cents(std::string text) {
  // Pads to two decimals before parsing: "1000" becomes "1000.00", "250.5" becomes "250.50", and
  // "0.01" stays as it is.
  if (text.find('.') == std::string::npos) text += ".";
  while (text.size() - text.find('.') < 3) text += "0";
  return cents(text);
}

// Reads the data-exact value of the one element carrying this data-figure. Zero or several matches
// fail the check, and absence returns -1.
long long figure(const std::string& page, const std::string& name) {
  const auto found = matches(page, "data-figure=\"" + name + "\" data-exact=\"([^\"]*)\"");
  EXPECT_EQ(found.size(), 1u) << name;
  return found.empty() ? -1 : cents(found[0][0]);
}

// A method's count and sum in cents.
struct Tally {
  // How many payments the cell counts.
  long long payments = 0;
  // Their sum in cents.
  long long amount = 0;
  // The defaulted comparison lets EXPECT_EQ compare count and sum together.
  bool operator==(const Tally&) const = default;
};

// Lets gtest print a Tally on failure, as "3 for 45000".
std::ostream& operator<<(std::ostream& out, const Tally& tally) {
  return out << tally.payments << " for " << tally.amount;
}

// What the page shows for each desk ("" for every desk together), by method
// key ("cash" ... "other", and "total").
std::map<std::string, std::map<std::string, Tally>> desk_tallies(const std::string& page) {
  // Each row's data-desk keys the outer map. The lazy match ends every row at its own </tr>.
  std::map<std::string, std::map<std::string, Tally>> desks;
  for (const auto& row :
       matches(part(page, "recon-desks"), R"re(<tr data-desk="([^"]*)">([\s\S]*?)</tr>)re")) {
    for (const auto& cell :
         matches(row[1], R"re(data-method="(\w+)" data-exact="([^"]*)">[^<]*)re"
                         R"re(<span class="recon-count">(\d+) payments?</span>)re")) {
      // cell[0] is the method, cell[1] the exact amount and cell[2] the count. "payments?" also
      // accepts a singular "1 payment".
      desks[row[0]][cell[0]] = Tally{std::stoll(cell[2]), cents(cell[1])};
    }
  }
  return desks;
}

// A guest as the night's table names them.
struct Guest {
  long long paddle;
  // Posted as the guest's name on /bidders.
  const char* name;
};

struct Lot {
  long long number;
  // The winning bid exactly as typed into the clerking form. It may carry more than two decimals,
  // such as "2.675".
  const char* amount;
  // The paddle number of the lot's winner.
  long long paddle;
};

struct Gift {
  long long paddle;
  // The amount posted to /donations.
  const char* level;
};

struct Purchase {
  long long paddle;
  int quantity;  // of the one item the night prices
};

// A payment taken at the head desk or the paired cashier's desk; voided
// afterwards, by the desk named, when `voided_by` is given.
struct Pay {
  long long paddle;
  // As typed. It is read through typed_cents, never through cents.
  const char* amount;
  const char* method;
  const char* reference;
  // kHead or kCashier. It picks which client posts the payment.
  const char* desk;
  // Null keeps the payment. Otherwise the named desk voids it after every payment is in.
  const char* voided_by = nullptr;
};

struct Night {
  const char* name;
  // Written straight into the settings row as SQL text, so it must be a bare number such as
  // "8.25".
  const char* tax_rate;
  std::vector<Guest> guests;
  std::vector<Lot> lots;
  std::vector<Gift> gifts;
  // Every purchase posts item "1", the only item record() creates, so purchases need this set.
  const char* item_price;  // the fixed-price item's; null: none
  std::vector<Purchase> purchases;
  std::vector<Pay> payments;
};

const std::vector<Night>& nights() {
  // Built once. Every string is a literal, so the Night objects hold no owned text.
  static const std::vector<Night> table = {
      {"every method at the head desk, each guest paid in full or owing",
       "0",
       {{101, "Ann Lee"}, {102, "Bob Ray"}, {103, "Cy Young"}, {104, "Di Fox"}},
       {{1, "100", 101}, {2, "250.50", 102}, {3, "75", 103}, {4, "980", 104}},
       {},
       nullptr,
       {},
       {{101, "100", "cash", "", kHead},
        {102, "250.50", "check", "No. 1207", kHead},
        {103, "75", "card", "**** 4242", kHead},
        {104, "500", "other", "Bank transfer", kHead}}},
      {"split and over-payments over two desks, with voids at each, under tax",
       "8.25",
       {{7, "Αλέξανδρος Παπαδόπουλος"},
        {21, "王秀英"},
        {33, "Ольга Смирнова"},
        {48, "Trần Văn Hùng"}},
       {{10, "1200", 7}, {11, "333.33", 21}, {12, "99.99", 33}, {13, "45", 48}},
       {{7, "500"}, {48, "100"}},
       nullptr,
       {},
       // Paddle 7 owes 1299.00 + 500 = 1799.00; 21 owes 360.83; 33 owes 108.24;
       // 48 owes 48.71 + 100 = 148.71.
       {{7, "1000", "cash", "", kHead},
        {7, "500", "card", "Visa 4000 1234", kCashier},
        {7, "299", "check", "No. 55", kCashier},
        {7, "20", "cash", "", kCashier, kHead},
        {21, "400", "check", "No. 88", kHead},
        {21, "10", "card", "12", kCashier},
        {33, "50", "cash", "", kCashier},
        {33, "50", "card", "5555", kHead, kCashier},
        {48, "148.71", "other", "", kCashier},
        {48, "148.71", "cash", "", kHead}}},
      {"lots read back to cents, gifts and fixed-price sales, one guest without a payment",
       "5",
       {{1, "Zoë Lefèvre"}, {2, "Søren Kierkegaard"}, {3, "Grace Hopper"}},
       {{1, "2.675", 1}, {2, "2.675", 1}, {3, "19.99", 2}},
       {{2, "250"}, {3, "250"}, {3, "1000"}},
       "12.50",
       {{1, 3}, {3, 2}},
       {{1, "45", "cash", "", kCashier},
        {1, "0.01", "cash", "", kCashier},
        {2, "270.98", "card", "", kHead},
        {2, "1", "check", "", kCashier, kCashier}}},
      {"no payment yet", "0", {{5, "Ann Lee"}}, {{1, "10", 5}}, {}, nullptr, {}, {}},
  };
  // A reference to the static table, which lives for the whole run.
  return table;
}

// server_ starts empty. Each test assigns a fresh TestServer before calling any member, all of
// which dereference it.
class ReconciliationTest : public ::testing::Test {
 protected:
  // The desks API as the head client sees it. It is read for the pairing code.
  nlohmann::json api() { return nlohmann::json::parse(server_->get("/api/desks").body); }

  // A cashier's desk named kCashier, paired on kVenue and approved.
  Browser cashier() {
    // Order matters here. The open comes first, its pairing code is then typed at the new desk,
    // and the desk row that pairing makes is approved as a cashier.
    EXPECT_EQ(server_->post("/desks/open", {{"address", kVenue}}).status, 302);
    const std::string code = api()["pairing"]["code"];
    Browser desk(kVenue, server_->port());
    EXPECT_EQ(desk.post("/pair", {{"desk_name", kCashier}, {"code", code}}).status, 302);
    // Finds the desk by its unique name to build the approve URL.
    const std::string id =
        server_->query_text(std::string("SELECT id FROM desks WHERE name = '") + kCashier + "'");
    EXPECT_EQ(server_->post("/desks/" + id + "/approve", {{"role", "cashier"}}).status, 302);
    return desk;
  }

  long long bidder_id(long long paddle) {
    // Checkout URLs take the bidder row's id, not the paddle, so each payment looks it up.
    return server_->query_int("SELECT id FROM bidders WHERE paddle_number = " +
                              std::to_string(paddle));
  }

  // Records the night through the pages, as its desks would.
  void record(const Night& night, Browser& desk) {
    server_->exec(std::string("UPDATE settings SET tax_rate_percent = ") + night.tax_rate);
    // Guests go in first, because every later form names a paddle.
    for (const Guest& guest : night.guests) {
      ASSERT_EQ(server_
                    ->post("/bidders",
                           {{"paddle_number", std::to_string(guest.paddle)}, {"name", guest.name}})
                    .status,
                302);
    }
    for (const Lot& lot : night.lots) {
      // Each lot is clerked with a made-up description, "Lot N", and the night's winning bid and
      // paddle.
      ASSERT_EQ(server_
                    ->post("/clerking", {{"lot_number", std::to_string(lot.number)},
                                         {"description", "Lot " + std::to_string(lot.number)},
                                         {"winning_bid_amount", lot.amount},
                                         {"paddle_number", std::to_string(lot.paddle)}})
                    .status,
                302);
    }
    for (const Gift& gift : night.gifts) {
      ASSERT_EQ(server_
                    ->post("/donations",
                           {{"amount", gift.level}, {"paddle_number", std::to_string(gift.paddle)}})
                    .status,
                302);
    }
    // Creates the one priced item before any purchase names it.
    if (night.item_price != nullptr) {
      ASSERT_EQ(
          server_->post("/sales/items", {{"name", "Raffle ticket"}, {"price", night.item_price}})
              .status,
          302);
    }
    for (const Purchase& purchase : night.purchases) {
      ASSERT_EQ(server_
                    ->post("/sales", {{"paddle_number", std::to_string(purchase.paddle)},
                                      {"item", "1"},
                                      {"quantity", std::to_string(purchase.quantity)}})
                    .status,
                302);
    }
    // Voids wait until all payments are taken. Each id is captured right after its own post.
    std::vector<std::pair<long long, const char*>> voids;  // payment id, voiding desk
    for (const Pay& pay : night.payments) {
      const testing::Fields fields = {
          {"amount", pay.amount}, {"method", pay.method}, {"reference", pay.reference}};
      const std::string target = "/checkout/" + std::to_string(bidder_id(pay.paddle)) + "/payments";
      // The head desk posts through the server's own client. Other desks use the paired Browser,
      // so the payment is recorded as taken there.
      const Reply taken = std::string(pay.desk) == kHead ? server_->post(target, fields)
                                                         : desk.post(target, fields);
      ASSERT_EQ(taken.status, 302) << pay.paddle << " " << pay.amount;
      if (pay.voided_by != nullptr) {
        // The newest payment id is the one just posted, since ids rise with each insert.
        voids.emplace_back(server_->query_int("SELECT max(id) FROM payments"), pay.voided_by);
      }
    }
    for (const auto& [id, by] : voids) {
      const std::string target = "/checkout/payments/" + std::to_string(id) + "/void";
      // The voiding desk may differ from the taking desk. In the second night, paddle 7's cash
      // payment at Cashier 2 is voided by the head desk.
      const Reply voided =
          std::string(by) == kHead ? server_->post(target, {}) : desk.post(target, {});
      ASSERT_EQ(voided.status, 302);
    }
  }

  std::string csv(const std::string& report) {
    // The body is returned even when the status check fails, so later parsing reports what was
    // sent.
    const Reply reply = server_->get("/report/csv/" + report);
    EXPECT_EQ(reply.status, 200) << report;
    return reply.body;
  }

  std::unique_ptr<TestServer> server_;
};

// The last four digits a card's reference holds, or the reference as typed.
std::string card_key(const std::string& reference) {
  // "Visa 4000 1234" gives "1234" and "**** 4242" gives "4242". "12" has fewer than four digits
  // and stays "12". This puts file and page card rows in one form.
  std::string digits;
  for (char c : reference) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.size() >= 4 ? digits.substr(digits.size() - 4) : reference;
}

TEST_F(ReconciliationTest, AgreesWithThePaymentsAndBalancesFilesToTheCent) {
  for (const Night& night : nights()) {
    SCOPED_TRACE(night.name);
    // A fresh server per night keeps earlier nights' guests and payments out of the sums.
    server_ = std::make_unique<TestServer>();  // each night on its own books
    Browser desk = cashier();
    ASSERT_NO_FATAL_FAILURE(record(night, desk));
    const Reply shown = server_->get("/reports/reconciliation");
    ASSERT_EQ(shown.status, 200);
    const std::string& page = shown.body;

    // Every method, and all together, as the payments file adds them.
    const auto payments = csv_rows(csv("payments"));
    // Keyed by the file's method label, such as "Cash". The labels map below ties the labels to
    // the page's method keys.
    std::map<std::string, Tally> by_method;
    Tally all;
    std::map<std::string, std::vector<std::string>> listed;  // method label: rows as text
    for (const auto& row : payments) {
      // Field 2 is the amount, 3 the method label and 4 the reference. Fields 0 and 1 are carried
      // into the row text unchanged.
      ASSERT_EQ(row.size(), 7u);
      Tally& tally = by_method[row[3]];
      ++tally.payments;
      tally.amount += cents(row[2]);
      ++all.payments;
      all.amount += cents(row[2]);
      // Card references are reduced to their last four digits. Other methods keep the reference as
      // typed.
      const std::string key = row[3] == "Card" ? card_key(row[4]) : row[4];
      // Each row is joined with "|" so file and page lists compare as sorted strings.
      listed[row[3]].push_back(row[0] + "|" + row[1] + "|" + std::to_string(cents(row[2])) + "|" +
                               key);
    }
    const auto desks = desk_tallies(page);
    const std::map<std::string, std::string> labels = {
        {"cash", "Cash"}, {"check", "Check"}, {"card", "Card"}, {"other", "Other"}};
    // The last night takes no payment, so the desks table has no rows and shows its notice
    // instead.
    if (payments.empty()) {
      EXPECT_TRUE(desks.empty());
      EXPECT_NE(page.find("No payment has been taken."), std::string::npos);
    } else {
      for (const auto& [key, label] : labels) {
        // The every-desk row has an empty data-desk. at() throws if a cell is missing, and gtest
        // reports that as a failure.
        EXPECT_EQ(desks.at("").at(key), by_method[label]) << label;
      }
      EXPECT_EQ(desks.at("").at("total"), all);
    }
    // Checked even with no payments, where both sides must be 0.
    EXPECT_EQ(figure(page, "collected"), all.amount);

    // Each desk's figures and cash box, from the payments the night took and kept.
    std::map<std::string, std::map<std::string, Tally>> expected;
    // Built from the table, not the server: voided payments are skipped, and each kept one counts
    // under its method and under "total" for its desk.
    for (const Pay& pay : night.payments) {
      if (pay.voided_by != nullptr) continue;
      for (const std::string& key : {std::string(pay.method), std::string("total")}) {
        ++expected[pay.desk][key].payments;
        // In night two, Cashier 2's kept cash is 299 by check... its kept cash is the single "50"
        // payment, giving 5000 cents.
        expected[pay.desk][key].amount += typed_cents(pay.amount);
      }
    }
    std::map<std::string, Tally> boxes;
    // Each cash-box row yields its desk, its count and its exact amount.
    for (const auto& row :
         matches(part(page, "recon-cash-boxes"),
                 R"re(<tr data-desk="([^"]*)">[\s\S]*?<td class="text-end">(\d+)</td>)re"
                 R"re(<td class="table-amount" data-exact="([^"]*)">)re")) {
      boxes[row[0]] = Tally{std::stoll(row[1]), cents(row[2])};
    }
    for (const auto& [name, methods] : expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(desks.count(name));
      for (const auto& [key, tally] : methods) EXPECT_EQ(desks.at(name).at(key), tally) << key;
      // A desk with no kept cash expects an empty Tally. Indexing with [] also turns a missing
      // page row into an empty Tally, so that case passes.
      EXPECT_EQ(boxes[name], methods.count("cash") ? methods.at("cash") : Tally{});
    }
    // One row per desk that kept a payment, plus the every-desk row. Night two gives 3, and the
    // empty night gives 0.
    EXPECT_EQ(desks.size(), expected.empty() ? 0 : expected.size() + 1);  // with "every desk"

    // The checks, card and other payments listed are the file's rows.
    auto listed_on_page = [&page](const std::string& table, bool check) {
      // The check table orders its columns differently from the card and other tables. Each row is
      // rebuilt in the file's field order, then sorted so that only the set of rows is compared.
      std::vector<std::string> rows;
      const std::string pattern =
          check
              ? R"re(<td class="recon-name">([^<]*)</td><td class="text-end">(\d+)</td>)re"
                R"re(<td class="recon-name">([^<]*)</td><td class="recon-name">([^<]*)</td>)re"
                R"re(<td class="table-amount" data-exact="([^"]*)">)re"
              : R"re(<tr><td class="recon-name">([^<]*)</td><td class="recon-name">([^<]*)</td>)re"
                R"re(<td>[^<]*</td><td class="text-end">(\d+)</td><td class="recon-name">([^<]*)</td>)re"
                R"re(<td class="table-amount" data-exact="([^"]*)">)re";
      for (const auto& row : matches(part(page, table), pattern)) {
        rows.push_back(
            check ? row[1] + "|" + row[2] + "|" + std::to_string(cents(row[4])) + "|" + row[3]
                  : row[2] + "|" + row[3] + "|" + std::to_string(cents(row[4])) + "|" + row[0]);
      }
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    // Sorts the file's lists too. A method with no payments compares as an empty list.
    for (auto& [label, rows] : listed) std::sort(rows.begin(), rows.end());
    EXPECT_EQ(listed_on_page("recon-checks", true), listed["Check"]);
    EXPECT_EQ(listed_on_page("recon-cards", false), listed["Card"]);
    EXPECT_EQ(listed_on_page("recon-others", false), listed["Other"]);

    // The voids, each with the desk that voided it.
    std::vector<std::string> voided_by;
    // Voids are expected in table order, which is the order record() posts them.
    for (const Pay& pay : night.payments) {
      if (pay.voided_by != nullptr) voided_by.push_back(pay.voided_by);
    }
    std::vector<std::string> voids_shown;
    for (const auto& row :
         matches(part(page, "recon-voids"),
                 R"re(<td class="text-nowrap">[^<]*</td><td class="recon-name">([^<]*)</td>)re")) {
      voids_shown.push_back(row[0]);
    }
    // Compared in order, not sorted, so the page must list voids in the order they were made.
    EXPECT_EQ(voids_shown, voided_by);

    // The foot, as the balances file adds it up.
    long long charged = 0, paid = 0, owed = 0, owed_back = 0;
    std::vector<std::string> owing_rows, owed_back_rows;
    for (const auto& row : csv_rows(csv("balances"))) {
      // Field 2 is charged, 3 paid and 4 the signed balance. Positive means the guest still owes,
      // negative means the guest is owed back.
      ASSERT_EQ(row.size(), 6u);
      charged += cents(row[2]);
      paid += cents(row[3]);
      const long long balance = cents(row[4]);
      if (balance > 0) {
        owed += balance;
        owing_rows.push_back(row[0] + "|" + row[1] + "|" + std::to_string(balance));
      } else if (balance < 0) {
        // Owed back is summed as a magnitude: a balance of -50.00 adds 5000.
        owed_back -= balance;
        owed_back_rows.push_back(row[0] + "|" + row[1] + "|" + std::to_string(-balance));
      }
    }
    EXPECT_EQ(figure(page, "charged"), charged);
    EXPECT_EQ(figure(page, "foot_collected"), paid);
    // The two files must agree with each other, as well as with the page.
    EXPECT_EQ(paid, all.amount);
    EXPECT_EQ(figure(page, "still_owed"), owed);
    EXPECT_EQ(figure(page, "owed_back"), owed_back);
    // These rows are not sorted, so the owing tables must list guests in the balances file's
    // order.
    auto guests_on_page = [&page](const std::string& table) {
      std::vector<std::string> rows;
      for (const auto& row :
           matches(part(page, table),
                   R"re(<td class="text-end">(\d+)</td><td class="recon-name">([^<]*)</td>)re"
                   R"re(<td class="table-amount" data-exact="([^"]*)">)re")) {
        rows.push_back(row[0] + "|" + row[1] + "|" + std::to_string(cents(row[2])));
      }
      return rows;
    };
    EXPECT_EQ(guests_on_page("recon-owing"), owing_rows);
    EXPECT_EQ(guests_on_page("recon-owed-back"), owed_back_rows);

    // What was raised, as the reports page counts it.
    const std::string reports = server_->get("/reports").body;
    // The lots figure is checked against the hammer total the reports page shows, not against the
    // table's typed bids.
    const auto hammer =
        matches(reports, R"re(data-figure="total_hammer"\s+data-exact="([^"]*)")re");
    ASSERT_EQ(hammer.size(), 1u);
    EXPECT_EQ(figure(page, "lots"), cents(hammer[0][0]));
    long long gifts = 0;
    // Night three gives 250 + 250 + 1000, which is 150000 cents.
    for (const Gift& gift : night.gifts) gifts += typed_cents(gift.level);
    EXPECT_EQ(figure(page, "paddle_raise"), gifts);
    long long fixed_price = 0;
    for (const Purchase& purchase : night.purchases) {
      // Night three's raffle is 1250 cents times 3, then times 2, for 6250 cents.
      fixed_price += typed_cents(night.item_price) * purchase.quantity;
    }
    // Without sales the page must leave the fixed-price figure out altogether.
    if (fixed_price > 0) {
      EXPECT_EQ(figure(page, "fixed_price"), fixed_price);
    } else {
      EXPECT_EQ(page.find("data-figure=\"fixed_price\""), std::string::npos);
    }
    // In night one, with no gifts or sales, the raised figure is the lots figure alone.
    EXPECT_EQ(figure(page, "raised"), figure(page, "lots") + gifts + fixed_price);
  }
}

// A night of 60 guests in several scripts over two desks, printed: every
// section's figures read back with pdftotext, on pages that say which they are.
TEST_F(ReconciliationTest, ThePdfPrintsEveryFigureInAnyScript) {
  // This test builds its server itself, since server_ starts empty.
  server_ = std::make_unique<TestServer>();
  server_->exec("UPDATE settings SET organization_name = 'Φίλοι της Βιβλιοθήκης'");
  Browser desk = cashier();
  static const char* const kNames[] = {"Αλέξανδρος Παπαδόπουλος", "Nguyễn Thị Minh Khai",
                                       "Дмитрий Иванов", "王秀英", "Margaret Okafor-Lindqvist"};
  std::vector<std::string> names;  // the guests' names, kept for the night's table
  // The five names cycle with the index appended, so every guest is unique: i = 7 gives the third
  // name plus " 7".
  for (int i = 0; i < 60; ++i)
    names.push_back(kNames[i % 5] + std::string(" ") + std::to_string(i));
  Night night{"sixty guests", "0", {}, {}, {}, nullptr, {}, {}};
  for (int i = 0; i < 60; ++i) {
    // names is filled before any pointer is taken and is never grown afterwards, so these c_str()
    // pointers stay valid through record().
    night.guests.push_back({100 + i, names[i].c_str()});
    // Sixty lots at 150.00 each, one per guest, which makes the 9000.00 raised.
    night.lots.push_back({i + 1, "150", 100 + i});
  }
  // The first forty pay: by cash, check and card over both desks; paddle 101
  // pays 50.00 too much; a card payment is voided at the cashier's desk.
  static const char* const kMethods[] = {"cash", "check", "card"};
  std::vector<std::string> references;
  // Kept in a vector for the same reason as names: the payments hold c_str() pointers into it.
  for (int i = 0; i < 40; ++i) references.push_back("No. " + std::to_string(5000 + i));
  for (int i = 0; i < 40; ++i) {
    // Methods cycle cash, check, card. Even i pays at the head desk and odd i at Cashier 2, so
    // each desk takes 20 payments.
    const char* method = kMethods[i % 3];
    // Checks carry "No. " and a number, cards a masked number, and cash no reference.
    const char* reference = i % 3 == 1 ? references[i].c_str() : i % 3 == 2 ? "**** 4242" : "";
    // i = 1 is paddle 101: a check at Cashier 2 for 200, which is 50.00 over its 150.00 lot.
    night.payments.push_back(
        {100 + i, i == 1 ? "200" : "150", method, reference, i % 2 ? kCashier : kHead});
  }
  // Paddle 145 is not among the forty payers. Its voided card payment stays out of every sum and
  // shows only among the voids.
  night.payments.push_back({145, "99.99", "card", "1881", kHead, kCashier});
  ASSERT_NO_FATAL_FAILURE(record(night, desk));

  const Reply reply = server_->get("/reports/reconciliation.pdf");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
  EXPECT_TRUE(
      std::regex_match(reply.header("Content-Disposition"),
                       std::regex(R"re(inline; filename="reconciliation_\d{8}_\d{4}\.pdf")re")))
      << reply.header("Content-Disposition");
  // Saved under the server's data directory so pdftotext and pdfinfo can read it.
  const std::string pdf = (server_->data_dir() / "reconciliation.pdf").string();
  std::ofstream(pdf, std::ios::binary) << reply.body;
  const std::string text = testing::run_program({"pdftotext", "-layout", pdf, "-"});
  // Lines of the text with runs of spaces made one, for matching columns.
  std::string lines = std::regex_replace(text, std::regex(" {2,}"), " ");
  // Each expected line is searched in the text with its space runs collapsed, so column widths do
  // not matter.
  auto has = [&lines](const std::string& line) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  };
  has("Reconciliation \u2014 \u03a6\u03af\u03bb\u03bf\u03b9 \u03c4\u03b7\u03c2");
  // 39 payments at 150.00 plus 200.00, which is 6050.00.
  has("40 payments, $6,050.00 collected.");
  // 40 payments (20 each desk), 14 cash, 13 checks, 13 cards; 101 paid 200.00 by check.
  has("Head desk $1,050.00 $900.00 $1,050.00 $0.00 $3,000.00");
  // Cashier 2's odd i values give cash at i ≡ 3 mod 6 (7), checks at i ≡ 1 mod 6 (7, one of them
  // 200.00) and cards at i ≡ 5 mod 6 (6).
  has("Cashier 2 $1,050.00 $1,100.00 $900.00 $0.00 $3,050.00");
  has("All desks $2,100.00 $2,000.00 $1,950.00 $0.00 $6,050.00");
  has("7 payments 6 payments 7 payments 0 payments 20 payments");
  has("Head desk 7 $1,050.00");
  has("Cashier 2 7 $1,050.00");
  has("Cashier 2 paddle 145: $99.99 card, reference 1881");
  has("Cashier 2 101 Nguyễn Thị Minh Khai 1 No. 5001 $200.00");
  has("Head desk 110 Αλέξανδρος Παπαδόπουλος 10 No. 5010 $150.00");
  // The check column is 900.00 + 1,100.00.
  has("13 payments $2,000.00");
  // The card column is 1,050.00 + 900.00.
  has("13 payments $1,950.00");
  has("4242 Cashier 2");
  has("108 王秀英 8 $150.00");
  has("Raised tonight $9,000.00");
  has("Collected $6,050.00");
  // Paddles 140 through 159 paid nothing: 20 × 150.00.
  has("Still owed (20 guests) $3,000.00");
  has("Owed back (1 guest) $50.00");
  has("101 Nguyễn Thị Minh Khai 1 $50.00");
  // Every unpaid guest is listed with paddle, name and the 150.00 still owed.
  for (int i = 40; i < 60; ++i) has(std::to_string(100 + i) + " " + names[i] + " $150.00");
  const std::string info = testing::run_program({"pdfinfo", pdf});
  // The PDF must be printed on letter-size pages.
  EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"re(Pages:\s+(\d+))re")));
  // More than one page, so the footers on the first and last pages can be told apart.
  ASSERT_GT(std::stoi(pages[1]), 1);
  has("Reconciliation \u2014 page 1 of " + pages[1].str());
  has("Reconciliation \u2014 page " + pages[1].str() + " of " + pages[1].str());

  // The page shows the same night; the desks may not open either.
  EXPECT_EQ(figure(server_->get("/reports/reconciliation").body, "collected"), 605000);
  EXPECT_NE(server_->get("/reports").body.find("href=\"/reports/reconciliation\""),
            std::string::npos);
  // The paired cashier's desk is refused the PDF.
  EXPECT_EQ(desk.get("/reports/reconciliation.pdf").status, 403);
}

}  // namespace
}  // namespace gavel
