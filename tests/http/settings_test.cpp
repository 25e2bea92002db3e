// The settings page: saving the organisation's name, tax rate and currency
// symbol, and each refusal, through the real server.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestServer;

constexpr const char* kNameRequired = "danger: Organization name is required.";
constexpr const char* kBadTaxRate =
    "danger: Tax rate must be a number from 0 to 100 with at most two decimals.";
constexpr const char* kBadSymbol = "danger: Currency symbol must be 1 to 5 characters.";

// The value attribute of the input with this id.
std::string input_value(const std::string& page, const std::string& id) {
  std::smatch found;
  std::regex pattern("<input[^>]*id=\"" + id + "\"[^>]*value=\"([^\"]*)\"");
  return std::regex_search(page, found, pattern) ? found[1].str() : "(missing)";
}

Fields form(std::string name, std::string rate, std::string symbol) {
  return {{"organization_name", std::move(name)},
          {"tax_rate_percent", std::move(rate)},
          {"currency_symbol", std::move(symbol)}};
}

// The stored row, as the database holds it.
std::string stored(TestServer& server) {
  return server.query_text(
      "SELECT organization_name || '|' || tax_rate_percent || '|' || typeof(tax_rate_percent) || "
      "'|' || "
      "currency_symbol FROM settings");
}

TEST(Settings, ShowsTheCurrentValues) {
  TestServer server;
  Reply page = server.get("/settings");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(input_value(page.body, "organization_name"), "My Organization");
  EXPECT_EQ(input_value(page.body, "tax_rate_percent"), "0.00");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "$");
  for (const char* field : {"organization_name", "tax_rate_percent", "currency_symbol"}) {
    EXPECT_NE(page.body.find(std::string("<label for=\"") + field + "\""), std::string::npos)
        << field;
  }
}

TEST(Settings, SavesAndShowsTheNewValues) {
  TestServer server;
  Reply answer = server.post("/settings", form("Riverside Rotary", "8.25", "€"));
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), "/settings");
  EXPECT_EQ(stored(server), "Riverside Rotary|8.25|real|€");

  Reply page = server.follow(answer);
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Settings saved."});
  EXPECT_EQ(input_value(page.body, "organization_name"), "Riverside Rotary");
  EXPECT_EQ(input_value(page.body, "tax_rate_percent"), "8.25");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "€");
  EXPECT_NE(page.body.find("<title>Settings · Riverside Rotary</title>"), std::string::npos);
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM settings"), 1);
}

TEST(Settings, AcceptsEveryFormOfAnAllowedValue) {
  struct Case {
    Fields fields;
    const char* stored;
  };
  const Case cases[] = {
      {form("  Hall & Co  ", "100", "$"), "Hall & Co|100|integer|$"},  // outer spaces dropped
      {form("A", "0", "kr"), "A|0|integer|kr"},
      {form("A", "-0", "$"), "A|0|integer|$"},
      {form("A", " 8.250 ", "$"), "A|8.25|real|$"},  // trailing zeros are not decimals
      {form("A", "1_0.5", "$"), "A|10.5|real|$"},    // a form decimal: underscores ignored
      {form("A", "8.25e0", "$"), "A|8.25|real|$"},
      {form("A", "\xEF\xBC\x98.25", "$"), "A|8.25|real|$"},  // a full-width 8
      {form("A", "5", "€€€€€"), "A|5|integer|€€€€€"},        // five characters, fifteen bytes
      {form("A", "5", "CHF "), "A|5|integer|CHF "},          // a symbol is kept as typed
  };
  for (const Case& c : cases) {
    TestServer server;
    Reply page = server.post_and_follow("/settings", c.fields);
    EXPECT_EQ(testing::shown_flashes(page.body),
              std::vector<std::string>{"success: Settings saved."})
        << c.stored;
    EXPECT_EQ(stored(server), c.stored);
  }
}

TEST(Settings, RefusesBadValuesAndStoresNothing) {
  struct Case {
    Fields fields;
    const char* message;
  };
  const Case cases[] = {
      {form("", "5", "$"), kNameRequired},
      {form(" \t\xE3\x80\x80", "5", "$"),
       kNameRequired},  // white space alone, an ideographic one too
      {{{"tax_rate_percent", "5"}, {"currency_symbol", "$"}}, kNameRequired},
      {form("A", "", "$"), kBadTaxRate},
      {form("A", "abc", "$"), kBadTaxRate},
      {form("A", "8,25", "$"), kBadTaxRate},
      {form("A", "-0.01", "$"), kBadTaxRate},
      {form("A", "100.01", "$"), kBadTaxRate},
      {form("A", "8.255", "$"), kBadTaxRate},
      {form("A", "1e-400", "$"), kBadTaxRate},
      {form("A", "1e400", "$"), kBadTaxRate},
      {form("A", "nan", "$"), kBadTaxRate},
      {{{"organization_name", "A"}, {"currency_symbol", "$"}}, kBadTaxRate},
      {form("A", "5", ""), kBadSymbol},
      {form("A", "5", "   "), kBadSymbol},
      {form("A", "5", "DOLLAR"), kBadSymbol},
      {form("A", "5", "€€€€€€"), kBadSymbol},
      {{{"organization_name", "A"}, {"tax_rate_percent", "5"}}, kBadSymbol},
      // The first problem is the one reported.
      {form("", "abc", ""), kNameRequired},
      {form("A", "abc", ""), kBadTaxRate},
  };
  TestServer server;
  const std::string before = stored(server);
  for (const Case& c : cases) {
    Reply answer = server.post("/settings", c.fields);
    ASSERT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), "/settings");
    Reply page = server.follow(answer);
    EXPECT_EQ(testing::shown_flashes(page.body), std::vector<std::string>{c.message})
        << testing::form_encode(c.fields);
    EXPECT_EQ(stored(server), before) << testing::form_encode(c.fields);
  }
}

TEST(Settings, AnEmptySettingsTableGetsOneRow) {
  TestServer server;
  server.exec("DELETE FROM settings");
  Reply page = server.post_and_follow("/settings", form("New Org", "7.5", "£"));
  EXPECT_EQ(testing::shown_flashes(page.body),
            std::vector<std::string>{"success: Settings saved."});
  EXPECT_EQ(server.query_int("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(stored(server), "New Org|7.5|real|£");
}

TEST(Settings, SavedTextIsEscapedOnThePage) {
  TestServer server;
  server.post("/settings", form("<script>alert(1)</script> \"Q\"", "0", "<b>"));
  Reply page = server.get("/settings");
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_EQ(input_value(page.body, "organization_name"),
            "&lt;script&gt;alert(1)&lt;/script&gt; &quot;Q&quot;");
  EXPECT_EQ(input_value(page.body, "currency_symbol"), "&lt;b&gt;");
}

}  // namespace
}  // namespace gavel
