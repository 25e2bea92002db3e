// The night's money figures through the real server: each is named for what it
// is, the same on every page ("Lots sold" the hammer prices, "Paddle raise" the
// gifts, "Raised tonight" both), and shows what `/api/totals` answers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::TestServer;

// "1250.50" as pages show it: "$1,250.50".
std::string dollars(const std::string& fixed2) {
  const std::size_t point = fixed2.find('.');
  std::string whole = fixed2.substr(0, point);
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(at, ",");
  return "$" + whole + fixed2.substr(point);
}

// Three lots sold (two of them to one bidder), one passed and one recorded
// for a bidder at 0.00, which sells nothing.
void record_the_auction(TestServer& server) {
  server.exec(
      "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
      "  (1, 101, 'Ann', '2024-05-01 19:00:00.000000'), (2, 102, 'Bo', '2024-05-01 "
      "19:00:00.000000'), (3, 103, 'Cy', '2024-05-01 19:00:00.000000');"
      "INSERT INTO lots (id, lot_number, description) VALUES"
      "  (1, 1, 'Quilt'), (2, 2, 'Cake'), (3, 3, 'Boat trip'), (4, 4, 'Print'), (5, 5, 'Tea');"
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) VALUES"
      "  (1, 1, 41000.5, '2024-05-01 19:00:00.000000'),"
      "  (2, NULL, 0, '2024-05-01 19:00:00.000000'),"
      "  (3, 2, 0, '2024-05-01 19:00:00.000000'),"
      "  (4, 2, 250, '2024-05-01 19:00:00.000000'),"
      "  (5, 1, 2.25, '2024-05-01 19:00:00.000000');");
}

// One money figure on one page: the element that shows it, the label it
// goes by there, and the `/api/totals` key it must equal.
struct Shown {
  const char* page;
  const char* figure;
  const char* label;
  const char* key;
  bool with_gifts_only;  // a figure the page shows once the paddle raise has a gift
};

const std::vector<Shown> kShown = {
    {"/", "id=\"lots-sold-total\"", "Lots sold", "hammer", false},
    {"/", "id=\"paddle-raise-total\"", "Paddle raise", "donations", false},
    {"/", "id=\"total-raised\"", "Raised tonight", "raised", false},
    {"/display", "id=\"appeal-total\"", "Paddle raise", "donations", false},
    {"/display", "id=\"raised-total\"", "Raised tonight", "raised", false},
    {"/donations", "data-figure=\"appeal-total\"", "Paddle raise", "donations", false},
    {"/reports", "data-figure=\"total_hammer\"", "Lots sold", "hammer", false},
    {"/reports", "data-figure=\"donations_total\"", "Paddle raise", "donations", true},
    {"/reports", "data-figure=\"raised\"", "Raised tonight", "raised", true},
};

// Whether `label` names the figure at `at`: it stands as a whole label (an
// element's text) in the figure's card, a few lines away.
bool labelled(const std::string& page, std::size_t at, const std::string& label) {
  constexpr std::size_t kNear = 400;
  const std::size_t from = at > kNear ? at - kNear : 0;
  const std::string around = page.substr(from, 2 * kNear);
  return around.find(">" + label + "<") != std::string::npos;
}

// The texts of the figure labels of a page, in order.
std::vector<std::string> figure_labels(const std::string& page) {
  static const std::regex label(R"re(class="figure-label[^"]*"[^>]*>([^<]*)<)re");
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), label);
       it != std::sregex_iterator(); ++it) {
    labels.push_back((*it)[1].str());
  }
  return labels;
}

void expect_pages_agree_with_the_totals(TestServer& server, bool gifts) {
  const nlohmann::json totals = nlohmann::json::parse(server.get("/api/totals").body);
  std::map<std::string, std::string> pages;
  for (const Shown& shown : kShown) {
    SCOPED_TRACE(std::string(shown.page) + " " + shown.figure);
    if (!pages.count(shown.page)) pages[shown.page] = server.get(shown.page).body;
    const std::string& page = pages[shown.page];
    if (shown.with_gifts_only && !gifts) {
      EXPECT_EQ(page.find(shown.figure), std::string::npos);
      continue;
    }
    EXPECT_EQ(testing::element_text(page, shown.figure),
              dollars(totals[shown.key].get<std::string>()));
    const std::size_t at = page.find(shown.figure);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(labelled(page, at, shown.label)) << "labelled " << shown.label;
  }
  // Raised tonight is the lots sold and the paddle raise together.
  EXPECT_EQ(dollars(totals["raised"].get<std::string>()),
            testing::element_text(pages["/"], "id=\"total-raised\""));
  if (!gifts) {
    EXPECT_EQ(totals["raised"], totals["hammer"]);
  }

  // No two figures on a page go by the same name.
  pages["/lots"] = server.get("/lots").body;
  for (const auto& [path, page] : pages) {
    const std::vector<std::string> labels = figure_labels(page);
    const std::set<std::string> distinct(labels.begin(), labels.end());
    EXPECT_EQ(distinct.size(), labels.size()) << path << ": " << ::testing::PrintToString(labels);
  }
}

TEST(Figures, EveryPageNamesAndAddsTheNightsMoneyAlike) {
  TestServer server;
  record_the_auction(server);
  {
    SCOPED_TRACE("without gifts");
    expect_pages_agree_with_the_totals(server, false);
    const nlohmann::json totals = nlohmann::json::parse(server.get("/api/totals").body);
    EXPECT_EQ(totals["raised"], "41252.75");  // 41000.50 + 250.00 + 2.25
  }

  // Gifts in the paddle raise, and a payment at the desk (its figures show too).
  server.exec(
      "INSERT INTO donations (bidder_id, amount, recorded_at) VALUES"
      "  (3, 2500, '2024-05-01 20:00:00.000000'), (1, 100, '2024-05-01 20:00:00.000000'),"
      "  (2, 100, '2024-05-01 20:00:00.000000');"
      "INSERT INTO payments (bidder_id, amount, method, recorded_at) VALUES"
      "  (3, 2500, 'cash', '2024-05-01 21:00:00.000000');");
  {
    SCOPED_TRACE("with gifts");
    expect_pages_agree_with_the_totals(server, true);
    const nlohmann::json totals = nlohmann::json::parse(server.get("/api/totals").body);
    EXPECT_EQ(totals["raised"], "43952.75");
    EXPECT_EQ(totals["fixed_price"], "0.00");
    EXPECT_NE(server.get("/").body.find("id=\"collected\""), std::string::npos);
    EXPECT_EQ(server.get("/reports").body.find("data-figure=\"fixed_price_total\""),
              std::string::npos);
  }

  // Things sold at a set price join what was raised (before their tax).
  server.exec(
      "INSERT INTO fixed_price_items (id, name, price, taxable) VALUES"
      "  (1, 'Raffle ticket', 10, 0), (2, 'Wine pull', 2.5, 1);"
      "INSERT INTO fixed_price_sales (bidder_id, item_id, quantity, unit_price, recorded_at)"
      "  VALUES (1, 1, 3, 10, '2024-05-01 21:00:00.000000'),"
      "  (3, 2, 3, 2.5, '2024-05-01 21:05:00.000000');");
  {
    SCOPED_TRACE("with fixed-price sales");
    expect_pages_agree_with_the_totals(server, true);
    const nlohmann::json totals = nlohmann::json::parse(server.get("/api/totals").body);
    EXPECT_EQ(totals["fixed_price"], "37.50");
    EXPECT_EQ(totals["raised"], "43990.25");
    const std::string reports = server.get("/reports").body;
    EXPECT_EQ(testing::element_text(reports, "data-figure=\"fixed_price_total\""), "$37.50");
  }
}

}  // namespace
}  // namespace gavel
