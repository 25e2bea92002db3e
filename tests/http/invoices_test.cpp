// Checkout through HTTP: the invoices page and its search, writing an invoice
// and the messages it queues, and which file names may be opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestServer;

class InvoicesTest : public ::testing::Test {
 protected:
  // SetUp writes a shell script that appends its first argument as one line to opened.txt, makes
  // it runnable and points GAVEL_OPENER at it, so a test can read back what the server asked to
  // open without starting a real viewer.
  void SetUp() override {
    // The opener is a script that writes down what it was asked to open.
    opened_log_ = scratch_.path() / "opened.txt";
    const fs::path script = scratch_.path() / "opener";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before its permissions change; the log path sits inside single quotes in the
    // script.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_log_.string()
                          << "'\n";
    // owner_all replaces the mode with read, write and execute for the owner; without execute the
    // server could not start the script.
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("GAVEL_OPENER", script.c_str(), 1);
  }
  // Unsetting the variable keeps one test's opener out of the next test run in the same process.
  void TearDown() override { ::unsetenv("GAVEL_OPENER"); }

  // Inserts a bidder and returns its row id, looked up by paddle number, so each paddle must be
  // used once per test; the name goes into the SQL as a quoted text literal.
  long long add_bidder(long long paddle, const std::string& name) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", '" + name + "', NULL, '2024-05-01 18:00:00.000000')");
    return server_.query_int("SELECT id FROM bidders WHERE paddle_number = " +
                             std::to_string(paddle));
  }

  // Sends two statements in one exec: a lot described "Lot N", then a sale that finds that lot by
  // number, so the lot number must be new in the test. The amount is spliced in as a bare SQL
  // number such as "250.00" or "0".
  void add_sale(long long lot_number, long long bidder_id, const std::string& amount) {
    server_.exec("INSERT INTO lots (lot_number, description) VALUES (" +
                 std::to_string(lot_number) + ", 'Lot " + std::to_string(lot_number) +
                 "');"
                 "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) "
                 "SELECT id, " +
                 std::to_string(bidder_id) + ", " + amount +
                 ", '2024-05-01 19:00:00.000000' FROM lots WHERE lot_number = " +
                 std::to_string(lot_number));
  }

  // The status and content-type checks record failures without stopping the test; a body that is
  // not JSON makes parse throw instead.
  nlohmann::json generate(long long bidder_id) {
    testing::Reply reply = server_.get("/invoice/pdf/" + std::to_string(bidder_id));
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.header("Content-Type").find("application/json"), std::string::npos);
    return nlohmann::json::parse(reply.body);
  }

  // Each call loads the page once, so a second call shows whether messages were shown only the
  // first time.
  std::vector<std::string> page_flashes() {
    return testing::shown_flashes(server_.get("/invoices").body);
  }

  // The paddle numbers in one table of the invoices page, in the order shown.
  static std::vector<std::string> paddles_in(const std::string& page, const std::string& table_id) {
    // The table is cut from its id to the next "</table>"; if no closing tag follows, find gives
    // npos and substr keeps the rest of the page.
    const std::size_t start = page.find("id=\"" + table_id + "\"");
    if (start == std::string::npos) return {};
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    // Group 1 holds the digits of the data-paddle attribute, so rows without it are not counted.
    static const std::regex row(R"re(<tr data-paddle="(\d+)")re");
    std::vector<std::string> paddles;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
      paddles.push_back((*it)[1].str());
    }
    return paddles;
  }

  std::vector<std::string> opened() {
    // When nothing was opened the log does not exist, the stream fails at once and the result is
    // empty.
    std::ifstream in(opened_log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path invoices_dir() { return server_.data_dir() / "exports" / "invoices"; }

  // scratch_ is declared before server_, so it is made first and removed only after the server is
  // gone.
  testing::TempDir scratch_;
  fs::path opened_log_;
  TestServer server_;
};

TEST_F(InvoicesTest, GuestsWithSomethingToPayAreListedOnceByPaddleWithWhatTheyOwe) {
  // 8.25 % makes the totals below: Carol 150.00 + 12.375 = 162.375 → $162.38, Ann 250.00 + 20.625
  // = 270.625 → $270.63.
  server_.exec("UPDATE settings SET tax_rate_percent = 8.25");
  const long long carol = add_bidder(103, "Carol <b>&amp;");
  const long long ann = add_bidder(101, "Ann Lee");
  const long long bob = add_bidder(102, "Bob Ray");
  add_bidder(104, "Dan Oh");
  add_sale(1, carol, "100.00");
  add_sale(2, carol, "50.00");
  add_sale(3, ann, "250.00");
  add_sale(4, bob, "0");  // a lot he took for nothing: nothing to invoice

  // Dan gave in the paddle raise: he too has something to pay.
  server_.exec(
      "INSERT INTO donations (bidder_id, amount, recorded_at) SELECT id, 20, "
      "'2024-05-01 20:00:00.000000' FROM bidders WHERE paddle_number = 104");
  const std::string page = server_.get("/invoices").body;
  // Paddle order, not insertion order: Bob (102) is left out because his only sale is 0, and Dan
  // (104) is in only through his donation.
  EXPECT_EQ(paddles_in(page, "winners-table"), (std::vector<std::string>{"101", "103", "104"}));
  EXPECT_EQ(testing::element_text(page, "id=\"winners-heading\""), "Guests with something to pay");
  EXPECT_EQ(testing::element_text(page, "id=\"winner-count\""), "3 guests with something to pay");
  // Without a query the search table has no rows.
  EXPECT_EQ(paddles_in(page, "found-table"), std::vector<std::string>{});
  // 150.00 plus 12.375 of tax rounded half up.
  EXPECT_TRUE(std::regex_search(
      page,
      std::regex(R"(<td class="text-end">2</td>\s*<td class="table-amount">\$162\.38</td>)")));
  // Ann's one lot of 250.00 with 20.625 tax, rounded half up.
  EXPECT_TRUE(std::regex_search(
      page,
      std::regex(R"(<td class="text-end">1</td>\s*<td class="table-amount">\$270\.63</td>)")));
  // The name is escaped once: "<b>" becomes "&lt;b&gt;" and the literal "&amp;" becomes
  // "&amp;amp;", and the raw tag must never reach the page.
  EXPECT_NE(page.find("Carol &lt;b&gt;&amp;amp;"), std::string::npos);
  EXPECT_EQ(page.find("Carol <b>"), std::string::npos);
}

TEST_F(InvoicesTest, SearchFindsAtMostTwentyBidders) {
  // Thirty "Guest N" bidders on paddles 201–230, so the lowercase query "guest" matches all thirty
  // and only the cap of twenty limits the result.
  for (int paddle = 1; paddle <= 30; ++paddle)
    add_bidder(200 + paddle, "Guest " + std::to_string(paddle));
  add_bidder(999, "Zed");

  EXPECT_EQ(paddles_in(server_.get("/invoices?q=guest").body, "found-table").size(), 20u);
  // "99" matches only paddle 999: no paddle from 201 to 230 and no guest name contains it.
  EXPECT_EQ(paddles_in(server_.get("/invoices?q=99").body, "found-table"),
            std::vector<std::string>{"999"});
  const std::string none = server_.get("/invoices?q=nobody").body;
  EXPECT_NE(none.find("No registered bidder matches “nobody”."), std::string::npos);
  // Without a query nothing is searched.
  const std::string empty = server_.get("/invoices?q=").body;
  EXPECT_EQ(empty.find("id=\"search-results\""), std::string::npos);
  // The query is shown back as typed, escaped.
  EXPECT_NE(server_.get("/invoices?q=%3Ci%3E").body.find("value=\"&lt;i&gt;\""), std::string::npos);
}

TEST_F(InvoicesTest, GeneratingAnswersTheFileNameAndQueuesTheMessages) {
  const long long ann = add_bidder(101, "Ann Lee");
  const long long bob = add_bidder(102, "Bob Ray");
  add_sale(7, ann, "250.00");

  const nlohmann::json first = generate(ann);
  const nlohmann::json second = generate(bob);  // nothing won: an invoice of 0.00
  ASSERT_EQ(first.value("status", ""), "success") << first.dump();
  ASSERT_EQ(second.value("status", ""), "success") << second.dump();
  // A warning appears only when some character cannot be printed; plain Latin names print in full.
  EXPECT_FALSE(first.contains("warning")) << first.dump();
  const std::string ann_file = first.value("filename", "");
  const std::string bob_file = second.value("filename", "");
  EXPECT_TRUE(std::regex_match(ann_file, std::regex(R"(invoice_paddle_101_\d{8}_\d{4}\.pdf)")))
      << ann_file;
  EXPECT_TRUE(std::regex_match(bob_file, std::regex(R"(invoice_paddle_102_\d{8}_\d{4}\.pdf)")))
      << bob_file;

  // With "-" as its output, pdftotext writes the PDF's text to standard output, which run_program
  // returns.
  const std::string ann_text =
      testing::run_program({"pdftotext", (invoices_dir() / ann_file).string(), "-"});
  EXPECT_NE(ann_text.find("$250.00"), std::string::npos) << ann_text;
  const std::string bob_text =
      testing::run_program({"pdftotext", (invoices_dir() / bob_file).string(), "-"});
  EXPECT_NE(bob_text.find("GRAND TOTAL:"), std::string::npos) << bob_text;
  EXPECT_NE(bob_text.find("$0.00"), std::string::npos) << bob_text;

  // One success message per generation, in the order the invoices were made; the second read is
  // empty because shown messages are consumed.
  EXPECT_EQ(page_flashes(),
            (std::vector<std::string>{"success: Successfully generated invoice: " + ann_file,
                                      "success: Successfully generated invoice: " + bob_file}));
  EXPECT_EQ(page_flashes(), std::vector<std::string>{});
}

TEST_F(InvoicesTest, CharactersNoFontHasAreNamedInTheMessage) {
  // Chinese, Japanese and Korean print; Devanagari is in none of the fonts.
  const long long ann = add_bidder(101, "Nguyễn Thị 王秀英 山田 김가영 क");
  add_sale(7, ann, "250.00");
  const nlohmann::json answer = generate(ann);
  ASSERT_EQ(answer.value("status", ""), "success") << answer.dump();
  // The message names each character that could not be printed together with its code point; in
  // the invoice text the character itself appears as U+FFFD.
  const std::string note =
      "These characters could not be printed and show as \uFFFD on the invoice: क (U+0915).";
  EXPECT_EQ(answer.value("warning", ""), note);
  EXPECT_EQ(page_flashes(), std::vector<std::string>{"success: Successfully generated invoice: " +
                                                     answer.value("filename", "") + " " + note});
  const std::string text = testing::run_program(
      {"pdftotext", (invoices_dir() / answer.value("filename", "")).string(), "-"});
  EXPECT_NE(text.find("Nguyễn Thị 王秀英 山田 김가영 \uFFFD"), std::string::npos) << text;

  // The batch names them too.
  const long long bob = add_bidder(102, "Bob ख");
  add_sale(8, bob, "100.00");
  Reply pdf = server_.get("/invoices/print_all");
  ASSERT_EQ(pdf.status, 200);
  const std::string disposition = pdf.header("Content-Disposition");
  // The file name is taken between the first and the last double quote of the Content-Disposition
  // header.
  const std::string file = disposition.substr(disposition.find('"') + 1,
                                              disposition.rfind('"') - disposition.find('"') - 1);
  // For the batch a single warning, headed by the batch file's name, lists every unprintable
  // character once, in bidder order.
  EXPECT_EQ(page_flashes(),
            std::vector<std::string>{"warning: In " + file +
                                     ": These characters could not be printed and show as \uFFFD "
                                     "on the invoice: क (U+0915), ख (U+0916)."});
}

TEST_F(InvoicesTest, UnknownBidderIsNotFound) {
  EXPECT_EQ(server_.get("/invoice/pdf/999").status, 404);
  // An id that is not a number gets the same 404 as an unknown one, and neither queues a message.
  EXPECT_EQ(server_.get("/invoice/pdf/abc").status, 404);
  EXPECT_EQ(page_flashes(), std::vector<std::string>{});
}

TEST_F(InvoicesTest, FailedGenerationAnswersTheErrorAndQueuesIt) {
  const long long ann = add_bidder(101, "Ann Lee");
  add_sale(7, ann, "250.00");
  // The invoices folder is a file: nothing can be written into it.
  fs::remove_all(invoices_dir());
  std::ofstream(invoices_dir()) << "not a folder";

  const nlohmann::json answer = generate(ann);
  EXPECT_EQ(answer.value("status", ""), "error") << answer.dump();
  const std::string message = answer.value("message", "");
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(page_flashes(), std::vector<std::string>{"danger: Error generating PDF: " + message});
  // The failure leaves the file in place rather than swapping it for a folder.
  EXPECT_TRUE(fs::is_regular_file(invoices_dir()));
}

TEST_F(InvoicesTest, RemovedInvoicesFolderIsMadeAgain) {
  const long long ann = add_bidder(101, "Ann Lee");
  // The whole exports tree is removed, so generation has to create both levels again.
  fs::remove_all(server_.data_dir() / "exports");

  const nlohmann::json answer = generate(ann);
  ASSERT_EQ(answer.value("status", ""), "success") << answer.dump();
  EXPECT_TRUE(fs::is_regular_file(invoices_dir() / answer.value("filename", "")));
}

TEST_F(InvoicesTest, OnlyNamesInsideTheInvoicesFolderAreOpened) {
  // The expected paths are absolute and normalised, because the opener receives the full resolved
  // path.
  const fs::path folder = fs::absolute(invoices_dir()).lexically_normal();
  // A sibling whose name begins with "invoices" checks that a name must lie inside the folder, not
  // merely share its leading characters.
  fs::create_directories(server_.data_dir() / "exports" / "invoices_old");
  struct Case {
    const char* target;
    int status;
    std::string opened;  // empty: nothing may be opened
  };
  // Accepted names resolve inside the folder: "a//b/../invoice.pdf" becomes a/invoice.pdf, and the
  // percent-decoded ";$(x)" name reaches the opener unchanged as one argument. Names that climb
  // out, whether plain or percent-encoded, and names holding a NUL byte get 403.
  const Case cases[] = {
      {"/open_pdf/invoice_paddle_101_20240501_1930.pdf", 302,
       (folder / "invoice_paddle_101_20240501_1930.pdf").string()},
      {"/open_pdf/a//b/../invoice.pdf", 302, (folder / "a" / "invoice.pdf").string()},
      {"/open_pdf/./x/../invoice.pdf", 302, (folder / "invoice.pdf").string()},
      {"/open_pdf/invoice%20paddle%3B%24%28x%29.pdf", 302,
       (folder / "invoice paddle;$(x).pdf").string()},
      {"/open_pdf/../auction.db", 403, ""},
      {"/open_pdf/x/../../../auction.db", 403, ""},
      {"/open_pdf/../invoices_old/x.pdf", 403, ""},
      {"/open_pdf/%2e%2e%2fauction.db", 403, ""},
      {"/open_pdf/%2E%2E/%2E%2E/%2E%2E/etc/passwd", 403, ""},
      {"/open_pdf/x%00.pdf", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Clearing the log before each case makes opened() reflect only this request.
    fs::remove(opened_log_);
    testing::Reply reply = server_.get(c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 302) {
      EXPECT_EQ(reply.header("Location"), "/invoices");
      // Exactly one line: the opener ran once with the full path.
      EXPECT_EQ(opened(), std::vector<std::string>{c.opened});
    } else {
      EXPECT_EQ(reply.body, "Access denied");
      EXPECT_EQ(opened(), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(page_flashes(), std::vector<std::string>{});
}

TEST_F(InvoicesTest, OpenerThatCannotStartIsIgnored) {
  ::setenv("GAVEL_OPENER", (scratch_.path() / "no_such_program").c_str(), 1);
  testing::Reply reply = server_.get("/open_pdf/invoice.pdf");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "/invoices");
  EXPECT_EQ(page_flashes(), std::vector<std::string>{});
}

TEST_F(InvoicesTest, PrintAllWritesEveryWinnersInvoiceInPaddleOrderAndShowsIt) {
  // Before any sale there is nothing to print, so the request redirects and leaves a warning.
  Reply none = server_.get("/invoices/print_all");
  EXPECT_EQ(none.status, 302) << "nothing to print yet";
  EXPECT_EQ(page_flashes(),
            std::vector<std::string>{
                "warning: There are no invoices to print yet: no bidder has won a lot."});

  const long long carol = add_bidder(103, "Carol Wu");
  const long long ann = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bob Ray");  // won nothing: not printed
  add_sale(1, carol, "100.00");
  add_sale(2, ann, "250.00");
  add_sale(3, ann, "75.50");
  EXPECT_NE(server_.get("/invoices").body.find("href=\"/invoices/print_all\""), std::string::npos);

  Reply pdf = server_.get("/invoices/print_all");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  std::smatch name;
  const std::string disposition = pdf.header("Content-Disposition");
  // The file name follows invoices_all_ with eight digits, an underscore and six digits.
  ASSERT_TRUE(std::regex_match(
      disposition, name, std::regex(R"re(inline; filename="(invoices_all_\d{8}_\d{6}\.pdf)")re")))
      << disposition;
  const fs::path file = invoices_dir() / name[1].str();
  ASSERT_TRUE(fs::is_regular_file(file));
  std::ifstream in(file, std::ios::binary);
  // The body must equal the bytes on disk, so the response is the written file itself.
  EXPECT_EQ(pdf.body, std::string(std::istreambuf_iterator<char>(in), {}))
      << "the file written is the one shown";

  // One page each, Ann (101) before Carol (103), each page that bidder's invoice.
  const std::string text = testing::run_program({"pdftotext", "-layout", file.string(), "-"});
  std::vector<std::string> pages;
  std::size_t start = 0;
  // pdftotext ends every page with a form feed; text after the last feed is dropped, so each entry
  // is one page.
  for (std::size_t feed; (feed = text.find('\f', start)) != std::string::npos; start = feed + 1) {
    pages.push_back(text.substr(start, feed - start));
  }
  ASSERT_EQ(pages.size(), 2u) << text;
  EXPECT_NE(pages[0].find("Ann Lee"), std::string::npos);
  // Ann's two lots: 250.00 + 75.50 = 325.50.
  EXPECT_NE(pages[0].find("$325.50"), std::string::npos);
  EXPECT_EQ(pages[0].find("Carol"), std::string::npos);
  EXPECT_NE(pages[1].find("Carol Wu"), std::string::npos);
  EXPECT_NE(pages[1].find("$100.00"), std::string::npos);
  EXPECT_EQ(pages[1].find("Ann"), std::string::npos);

  // The invoices of those who still owe, printed at once, are a file of their
  // own: the batch of every guest is not replaced.
  Reply owing = server_.get("/invoices/print_all?owing=1");
  ASSERT_EQ(owing.status, 200);
  EXPECT_TRUE(
      std::regex_match(owing.header("Content-Disposition"),
                       std::regex(R"re(inline; filename="invoices_owing_\d{8}_\d{6}\.pdf")re")))
      << owing.header("Content-Disposition");
  // Reading the batch file again after the owing request shows that the first batch was not
  // overwritten.
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(pdf.body, std::string(std::istreambuf_iterator<char>(again), {}));

  // From another site, the file is neither written nor shown.
  Reply cross = server_.get("/invoices/print_all", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(cross.status, 403);
}

}  // namespace
}  // namespace gavel
