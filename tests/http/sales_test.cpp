// Fixed-price sales through the real server: the head desk prices items, a
// sale is one paddle, one item and a quantity; a refusal stores nothing; the
// sales join the guest's invoice (their own section and tax row), the desk's
// balance, the balances file and their own CSV report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Fields;
using testing::Reply;
using testing::TestServer;

// Each test gets a new server holding two bidders and three items. The items are numbered 1, 2, 3
// in the order they are added, which the refusal messages and the sells by number rely on. The two
// "Wine" items share a prefix so that a short prefix is ambiguous.
class SalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.exec(
        "INSERT INTO bidders (id, paddle_number, name, created_at) VALUES"
        "  (1, 101, 'Ann Lee', '2024-05-01 18:00:00.000000'),"
        "  (2, 102, 'Bob Ray', '2024-05-01 18:00:00.000000');");
    add_item("Raffle ticket", "10", false);
    add_item("Wine pull", "2.50", true);
    add_item("Wine glass", "7.25", true);
  }

  void add_item(const std::string& name, const std::string& price, bool taxable) {
    Fields fields = {{"name", name}, {"price", price}};
    // The taxable field is sent only when true, as a checkbox would be. Leaving it out makes the
    // item untaxed.
    if (taxable) fields.emplace_back("taxable", "1");
    const std::vector<std::string> shown =
        testing::shown_flashes(server_.post_and_follow("/sales/items", fields).body);
    // An ASSERT inside a helper returns only from the helper. The test then goes on and fails
    // later on missing items.
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].rfind("success: ", 0), 0u) << shown[0];
  }

  // Sells and answers the message the page then shows.
  std::string sell(const std::string& paddle, const std::string& item,
                   const std::string& quantity) {
    // Every sale is recorded with the clerk initials "JD", which the sales CSV test expects.
    const std::vector<std::string> shown =
        testing::shown_flashes(server_
                                   .post_and_follow("/sales", {{"paddle_number", paddle},
                                                               {"item", item},
                                                               {"quantity", quantity},
                                                               {"clerk_initials", "JD"}})
                                   .body);
    // A missing message becomes "(none)", so the comparison fails and shows that nothing was
    // flashed.
    return shown.empty() ? std::string("(none)") : shown.front();
  }

  long long sales() { return server_.query_int("SELECT count(*) FROM fixed_price_sales"); }

  // Uses EXPECT rather than ASSERT, so the body is still returned and compared after a bad status.
  std::string csv(const std::string& report) {
    const Reply reply = server_.get("/report/csv/" + report);
    EXPECT_EQ(reply.status, 200) << report;
    return reply.body;
  }

  TestServer server_;
};

TEST_F(SalesTest, ARefusedSaleSaysWhyAndStoresNothing) {
  const struct {
    const char* paddle;
    const char* item;
    const char* quantity;
    const char* message;
  } kRefused[] = {
      {"", "1", "1", "danger: Enter a paddle number. Nothing recorded."},
      {"1o1", "1", "1", "danger: Paddle “1o1” is not a paddle number. Nothing recorded."},
      {"999", "1", "1", "danger: Paddle number 999 not found. Nothing recorded."},
      {"101", "", "1",
       "danger: Enter the item: its number or the first letters of its name. Nothing recorded."},
      {"101", "9", "1", "danger: No item has the number 9. Nothing recorded."},
      {"101", "corks", "1", "danger: No item has a name starting with “corks”. Nothing recorded."},
      {"101", "wi", "1",
       "danger: “wi” names more than one item (Wine pull, Wine glass): type more of the name, or "
       "the item number. Nothing recorded."},
      {"101", "1", "0",
       "danger: The quantity must be a whole number from 1 to 999. Nothing recorded."},
      {"101", "1", "1000",
       "danger: The quantity must be a whole number from 1 to 999. Nothing recorded."},
      {"101", "1", "2.5",
       "danger: The quantity must be a whole number from 1 to 999. Nothing recorded."},
      {"101", "1", "-3",
       "danger: The quantity must be a whole number from 1 to 999. Nothing recorded."},
  };
  // The refusals run in sequence on one server, so the count below proves that none of them stored
  // a row.
  for (const auto& refused : kRefused) {
    SCOPED_TRACE(std::string(refused.paddle) + " / " + refused.item + " / " + refused.quantity);
    EXPECT_EQ(sell(refused.paddle, refused.item, refused.quantity), refused.message);
  }
  EXPECT_EQ(sales(), 0);

  // The first letters of one name, any case, or a whole name that begins another's.
  EXPECT_EQ(sell("101", "RAF", "3"),
            "success: Paddle #101 Ann Lee bought 3 x Raffle ticket: $30.00.");
  // A full name typed in lower case resolves to that one item. The amount is 2 × 2.50 = 5.00.
  EXPECT_EQ(sell("102", "wine pull", "2"),
            "success: Paddle #102 Bob Ray bought 2 x Wine pull: $5.00.");
  EXPECT_EQ(sales(), 2);
  // A sale made through this page is stored with the desk "Head desk".
  EXPECT_EQ(server_.query_text("SELECT desk FROM fixed_price_sales WHERE bidder_id = 1"),
            "Head desk");
  // Refused sales write no activity, so only the two successful ones appear.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM activity WHERE action = 'Purchase recorded'"),
            2);
}

// "1.005" has three decimals. 10000000000 equals the limit, and the limit is exclusive. The
// duplicate check ignores case and names the existing item and its number.
TEST_F(SalesTest, ARefusedItemSaysWhyAndAddsNothing) {
  const struct {
    const char* name;
    const char* price;
    const char* message;
  } kRefused[] = {
      {"", "5", "danger: Enter the name of the item. Item not added."},
      {"Corks", "", "danger: Enter the price of the item. Item not added."},
      {"Corks", "five", "danger: “five” is not a price: enter a number. Item not added."},
      {"Corks", "0", "danger: The price must be above zero. Item not added."},
      {"Corks", "-2", "danger: The price must be above zero. Item not added."},
      {"Corks", "1.005",
       "danger: The price must be in whole cents (at most two decimals). Item not added."},
      {"Corks", "10000000000",
       "danger: The price must be less than 10,000,000,000. Item not added."},
      {"raffle TICKET", "5",
       "danger: An item named “Raffle ticket” is already number 1. Item not added."},
  };
  for (const auto& refused : kRefused) {
    SCOPED_TRACE(std::string(refused.name) + " / " + refused.price);
    const std::vector<std::string> shown = testing::shown_flashes(
        server_.post_and_follow("/sales/items", {{"name", refused.name}, {"price", refused.price}})
            .body);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], refused.message);
  }
  // Only the three items from SetUp remain, and the activity log holds only their three additions.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM fixed_price_items"), 3);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM activity WHERE action = 'Item added'"), 3);
}

// The invoice lists the purchases after the lots' tax, taxes the taxable ones
// on their own row (halves up), and its grand total, the desk's balance and
// the balances file count them.
TEST_F(SalesTest, PurchasesJoinTheInvoiceTheDeskAndTheBalances) {
  // The tax rate must be set before the invoice is built. The same 8.25% applies to the lots and
  // to the taxable purchases.
  server_.exec("UPDATE settings SET tax_rate_percent = 8.25");
  server_.post("/clerking", {{"lot_number", "1"},
                             {"description", "Quilt"},
                             {"winning_bid_amount", "100"},
                             {"paddle_number", "101"}});
  // Consumes the clerking flash so that sell() reads its own message first.
  server_.get("/clerking");  // takes the message
  ASSERT_EQ(sell("101", "1", "3"),
            "success: Paddle #101 Ann Lee bought 3 x Raffle ticket: $30.00.");
  // Lots 100.00 + 8.25 = 108.25. Purchases 30.00 + 5.00 = 35.00. Tax 0.41 applies to the 5.00 of
  // wine only, since the raffle item is untaxed. Grand total: 108.25 + 35.00 + 0.41 = 143.66.
  ASSERT_EQ(sell("101", "2", "2"), "success: Paddle #101 Ann Lee bought 2 x Wine pull: $5.00.");
  // Lots 100.00 + tax 8.25; purchases 35.00, tax on the 5.00 taxable: 0.4125 -> 0.41.
  const Reply invoice = server_.get("/checkout/1/invoice.pdf");
  ASSERT_EQ(invoice.status, 200);
  const fs::path pdf = server_.data_dir() / "invoice.pdf";
  // pdftotext needs a file path, so the PDF body is written into the server's data folder first.
  std::ofstream(pdf, std::ios::binary) << invoice.body;
  const std::string text = testing::run_program({"pdftotext", "-layout", pdf.string(), "-"});
  // In ECMAScript regex, [^]* matches any characters including newlines, so this checks that the
  // rows appear in this order anywhere in the text.
  const std::regex in_order(
      "Subtotal: +\\$100\\.00[^]*Tax \\(8\\.25%\\): +\\$8\\.25[^]*Other purchases[^]*"
      "Raffle ticket \\(3 x \\$10\\.00\\): +\\$30\\.00[^]*Wine pull \\(2 x \\$2\\.50\\): +\\$5\\.00"
      "[^]*Tax on purchases \\(8\\.25%\\): +\\$0\\.41[^]*GRAND TOTAL: +\\$143\\.66");
  EXPECT_TRUE(std::regex_search(text, in_order)) << text;

  const std::string desk = server_.get("/checkout?paddle=101").body;
  EXPECT_EQ(testing::element_text(desk, "id=\"purchases-tax\""), "$0.41");
  EXPECT_EQ(testing::element_text(desk, "id=\"account-total\""), "$143.66");
  EXPECT_EQ(testing::element_text(desk, "id=\"balance\""), "$143.66");
  // Only paddle 101 is listed, since paddle 102 owes nothing yet.
  EXPECT_EQ(csv("balances"),
            "Paddle Number,Name,Total Due,Paid,Balance,Status\r\n"
            "101,Ann Lee,143.66,0.00,143.66,Owes 143.66\r\n");
  // Bought without winning: the guest is on the invoices list, owing the purchases.
  ASSERT_EQ(sell("102", "raffle", "1"),
            "success: Paddle #102 Bob Ray bought 1 x Raffle ticket: $10.00.");
  // Paddle 102 won no lot, yet its 10.00 purchase puts it on the invoices list.
  EXPECT_NE(server_.get("/invoices").body.find("$10.00"), std::string::npos);
  EXPECT_EQ(testing::element_text(server_.get("/checkout?paddle=102").body, "id=\"balance\""),
            "$10.00");
}

TEST_F(SalesTest, TheReportListsEverySaleByTimeAndAnUndoRemovesOne) {
  // Paddle 102's sale is made first and must come first in the CSV, because rows are ordered by
  // time, not by paddle.
  ASSERT_EQ(sell("102", "wine p", "2"),
            "success: Paddle #102 Bob Ray bought 2 x Wine pull: $5.00.");
  ASSERT_EQ(sell("101", "1", "1"),
            "success: Paddle #101 Ann Lee bought 1 x Raffle ticket: $10.00.");
  const Reply reply = server_.get("/report/csv/fixed_price_sales");
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_search(
      reply.header("Content-Disposition"),
      std::regex(R"re(attachment; filename="fixed_price_sales_\d{8}_\d{6}\.csv")re")));
  // The recorded time is matched by pattern because it depends on when the test runs. Each row
  // ends in CRLF.
  const std::regex rows(
      "Paddle Number,Name,Item,Quantity,Unit Price,Amount,Recorded At,Clerk\r\n"
      "102,Bob Ray,Wine pull,2,2\\.50,5\\.00,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,JD\r\n"
      "101,Ann Lee,Raffle ticket,1,10\\.00,10\\.00,[0-9: -]{19},JD\r\n");
  EXPECT_TRUE(std::regex_match(reply.body, rows)) << reply.body;

  // The undo carries the paddle its row showed.
  const long long id = server_.query_int("SELECT id FROM fixed_price_sales WHERE bidder_id = 2");
  const std::string target = "/sales/" + std::to_string(id) + "/delete";
  // Posting the undo with the wrong paddle is refused as out of date, and the count below proves
  // the row was kept.
  EXPECT_EQ(
      testing::shown_flashes(server_.post_and_follow(target, {{"paddle_number", "101"}}).body)[0]
          .rfind("danger: This page is out of date", 0),
      0u);
  EXPECT_EQ(sales(), 2);
  EXPECT_EQ(
      testing::shown_flashes(server_.post_and_follow(target, {{"paddle_number", "102"}}).body)[0],
      "success: Sale of 2 x Wine pull: $5.00 to paddle #102 removed.");
  EXPECT_EQ(sales(), 1);
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM activity WHERE action = 'Purchase deleted'"),
            1);
  // Once the row is gone, a repeated undo finds no sale and answers 404 instead of redirecting.
  EXPECT_EQ(server_.post(target, {{"paddle_number", "102"}}).status, 404);

  // A guest who bought something stays registered.
  EXPECT_EQ(testing::shown_flashes(
                server_.post_and_follow("/bidders/delete/1", {{"paddle_number", "101"}}).body),
            std::vector<std::string>{
                "danger: Cannot delete bidder Ann Lee as they have associated purchases."});
  // The refused deletion leaves both bidders in place.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 2);
}

// The head desk's menu names the sales page once an item is priced: before
// that every page is as it was.
TEST(SalesMenu, TheHeadDeskSeesSalesOnceAnItemIsPriced) {
  // Uses a plain server without the fixture, so no item exists and the menu starts without the
  // sales link.
  TestServer server;
  const std::string link = "class=\"nav-link\" href=\"/sales\"";
  EXPECT_EQ(server.get("/").body.find(link), std::string::npos);
  server.post("/sales/items", {{"name", "Raffle ticket"}, {"price", "5"}});
  EXPECT_NE(server.get("/").body.find(link), std::string::npos);
}

}  // namespace
}  // namespace gavel
