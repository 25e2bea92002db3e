// The thank-you letters through HTTP: one letter to each guest who won, gave
// or bought, read back with pdftotext; the paddle selection and its
// refusals; and the lots' statement, which must read as the guest's invoice
// states it.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/models/unit_of_work.h"
#include "app/services/letters_pdf.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

using testing::Reply;
using testing::TestServer;

// `text` with every run of white space made one space, so that sentences
// wrapped differently in two documents compare equal.
std::string flowed(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// Today in the computer's local time as the letters write it: "May 1, 2024".
std::string today_in_words() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char month[32];
  std::strftime(month, sizeof month, "%B", &local);
  return std::string(month) + " " + std::to_string(local.tm_mday) + ", " +
         std::to_string(local.tm_year + 1900);
}

class LettersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 101 gave two gifts and won nothing; 104 (a Greek name) won lot 1 above
    // its value and gave a gift; 117 won lot 2 below its value and lot 4,
    // which states no value, and bought raffle tickets; 120 did nothing.
    server_.exec("UPDATE settings SET organization_name = 'Riverside Rotary'");
    server_.exec(
        "INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES "
        "(101, 'Margaret Okafor', '', '2024-05-01 18:00:00.000000'), "
        "(104, 'Αλέξανδρος Παπαδόπουλος', '', '2024-05-01 18:00:00.000000'), "
        "(117, 'Daniel Brennan', '', '2024-05-01 18:00:00.000000'), "
        "(120, 'Sofia Lindqvist', '', '2024-05-01 18:00:00.000000')");
    server_.exec(
        "INSERT INTO lots (lot_number, description) VALUES (1, 'Signed jersey'), "
        "(2, 'Weekend cabin stay'), (4, 'Kite')");
    server_.exec(
        "INSERT INTO lot_details (lot_id, fair_market_value) SELECT id, CASE lot_number WHEN 1 "
        "THEN 500 ELSE 1200 END FROM lots WHERE lot_number IN (1, 2)");
    sell(1, 104, "750");
    sell(2, 117, "900");
    sell(4, 117, "40");
    give(101, "250");
    give(101, "100");
    give(104, "250");
    server_.exec(
        "INSERT INTO fixed_price_items (name, price, taxable) VALUES ('Raffle ticket', 10, 0)");
    server_.exec(
        "INSERT INTO fixed_price_sales (bidder_id, item_id, quantity, unit_price, recorded_at) "
        "SELECT id, 1, 3, 10, '2024-05-01 19:00:00.000000' FROM bidders WHERE paddle_number = 117");
  }

  void sell(int lot, int paddle, const std::string& amount) {
    server_.exec(
        "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at) SELECT l.id, "
        "b.id, " +
        amount + ", '2024-05-01 19:00:00.000000' FROM lots l, bidders b WHERE l.lot_number = " +
        std::to_string(lot) + " AND b.paddle_number = " + std::to_string(paddle));
  }

  void give(int paddle, const std::string& amount) {
    server_.exec("INSERT INTO donations (bidder_id, amount, recorded_at) SELECT id, " + amount +
                 ", '2024-05-01 19:00:00.000000' FROM bidders WHERE paddle_number = " +
                 std::to_string(paddle));
  }

  // GETs `target`, which must answer a PDF shown inline, and keeps it in a file.
  std::string fetch_pdf(const std::string& target, const std::string& name) {
    Reply reply = server_.get(target);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.header("Location");
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf") << target;
    EXPECT_EQ(reply.header("Content-Disposition").rfind("inline", 0), 0u) << target;
    const std::string path = (server_.data_dir() / name).string();
    std::ofstream(path, std::ios::binary) << reply.body;
    return path;
  }

  static std::string page_text(const std::string& pdf, int page) {
    const std::string number = std::to_string(page);
    return testing::run_program({"pdftotext", "-layout", "-f", number, "-l", number, pdf, "-"});
  }

  static std::string text(const std::string& pdf) {
    return flowed(testing::run_program({"pdftotext", pdf, "-"}));
  }

  static int pages(const std::string& pdf) {
    static const std::regex count(R"(Pages:\s+(\d+))");
    const std::string info = testing::run_program({"pdfinfo", pdf});
    std::smatch match;
    return std::regex_search(info, match, count) ? std::stoi(match[1]) : -1;
  }

  std::string bidder_id(int paddle) {
    return server_.query_text("SELECT id FROM bidders WHERE paddle_number = " +
                              std::to_string(paddle));
  }

  void save_letter_details(const std::string& tax_id) {
    Reply saved = server_.post("/settings/letters",
                               {{"postal_address", "12 River Road\r\nSpringfield, IL 62701"},
                                {"contact_line", "Questions? Call 555-0100."},
                                {"signatory", "Jane Doe, Treasurer"},
                                {"tax_id", tax_id}});
    ASSERT_EQ(saved.status, 302);
  }

  TestServer server_;
};

TEST_F(LettersTest, EachGuestWhoWonGaveOrBoughtGetsALetterInPaddleOrder) {
  save_letter_details("12-3456789");
  const std::string pdf = fetch_pdf("/donors/letters.pdf", "letters.pdf");
  ASSERT_EQ(pages(pdf), 3);  // 101, 104, 117; 120 did nothing
  const std::string date = today_in_words();
  const char* names[] = {"Margaret Okafor", "Αλέξανδρος Παπαδόπουλος", "Daniel Brennan"};
  for (int page = 1; page <= 3; ++page) {
    const std::string letter = flowed(page_text(pdf, page));
    SCOPED_TRACE(letter);
    EXPECT_EQ(letter.find("Riverside Rotary 12 River Road Springfield, IL 62701"), 0u);
    EXPECT_NE(letter.find(date), std::string::npos);
    EXPECT_NE(letter.find(std::string("Dear ") + names[page - 1] + ","), std::string::npos);
    EXPECT_NE(letter.find("Riverside Rotary's tax registration number is 12-3456789."),
              std::string::npos);
    EXPECT_NE(letter.find("Questions? Call 555-0100."), std::string::npos);
    EXPECT_NE(letter.find("With our thanks, Jane Doe, Treasurer"), std::string::npos);
  }
}

// Each guest's letter, alone, by ?paddles=: what it lists and states.
TEST_F(LettersTest, EachLetterStatesWhatTheGuestGaveAndReceived) {
  struct Case {
    int paddle;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {101,  // gifts only
       {"Margaret Okafor Paddle 101", "Your gifts", "Gift in the paddle raise $250.00",
        "Gift in the paddle raise $100.00", "Given in all $350.00",
        "Your 2 gifts in the paddle raise, $350.00 in all: no goods or services were received "
        "in return."},
       {"lot you won", "lots you won", "other purchases", "fair market value"}},
      {104,  // a Greek name; a lot bought above its value, and a gift
       {"Αλέξανδρος Παπαδόπουλος Paddle 104", "Your gift Gift in the paddle raise $250.00",
        "The lot you won", "1 Signed jersey $750.00 $500.00 $250.00",
        "Lot 1 has a fair market value of $500.00; you paid $750.00 for it, so the $250.00 paid "
        "above its value may be tax-deductible as a charitable contribution.",
        "Your gift of $250.00 in the paddle raise: no goods or services were received in return.",
        "Together, $500.00 may be tax-deductible"},
       {"other purchases"}},
      {117,  // a lot below its value, one without a value, and purchases
       {"Daniel Brennan Paddle 117", "The lots you won",
        "2 Weekend cabin stay $900.00 $1,200.00 $0.00", "4 Kite $40.00 not stated —",
        "Your other purchases Raffle ticket (3 x $10.00) $30.00",
        "Lot 2 has a fair market value of $1,200.00; you paid $900.00 for it, less than its value, "
        "so no part of it is tax-deductible.",
        "Lot 4 has no stated fair market value and is not included in this statement.",
        "For your other purchases you received goods or services valued at $30.00, the price you "
        "paid for them, so no part of that is tax-deductible."},
       {"Your gift", "may be tax-deductible as a charitable contribution"}},
  };
  for (const Case& c : cases) {
    const std::string paddle = std::to_string(c.paddle);
    const std::string pdf = fetch_pdf("/donors/letters.pdf?paddles=" + paddle, paddle + ".pdf");
    EXPECT_EQ(pages(pdf), 1) << paddle;
    const std::string letter = flowed(page_text(pdf, 1));
    for (const std::string& expected : c.present) {
      EXPECT_NE(letter.find(expected), std::string::npos) << paddle << ": " << expected << "\n"
                                                          << letter;
    }
    for (const std::string& unexpected : c.absent) {
      EXPECT_EQ(letter.find(unexpected), std::string::npos) << paddle << ": " << unexpected;
    }
    // Nothing set yet: no tax number, and the organisation signs.
    EXPECT_EQ(letter.find("tax registration number"), std::string::npos) << paddle;
    EXPECT_NE(letter.find("With our thanks, For Riverside Rotary"), std::string::npos) << paddle;
  }
}

// The lots and gifts are stated in the invoice's own words and figures.
TEST_F(LettersTest, TheStatementReadsAsOnTheInvoice) {
  for (int paddle : {104, 117}) {
    const std::string letter =
        text(fetch_pdf("/donors/letters.pdf?paddles=" + std::to_string(paddle), "letter.pdf"));
    const std::string invoice =
        text(fetch_pdf("/checkout/" + bidder_id(paddle) + "/invoice.pdf", "invoice.pdf"));
    // The invoice's statement: from its first sentence about a lot to its end.
    const std::size_t start = invoice.find("Lot ", invoice.find("GRAND TOTAL"));
    ASSERT_NE(start, std::string::npos) << invoice;
    std::string statement = invoice.substr(start);
    statement = statement.substr(0, statement.find_last_not_of(' ') + 1);
    EXPECT_NE(letter.find(statement), std::string::npos) << statement << "\n" << letter;
  }
}

TEST_F(LettersTest, ALongLetterRunsOnNumberedPages) {
  for (int lot = 10; lot < 60; ++lot) {
    server_.exec("INSERT INTO lots (lot_number, description) VALUES (" + std::to_string(lot) +
                 ", 'Lot of the long list')");
    sell(lot, 120, "20");
  }
  const std::string pdf = fetch_pdf("/donors/letters.pdf?paddles=120", "long.pdf");
  const int count = pages(pdf);
  ASSERT_GE(count, 2);
  for (int page = 1; page <= count; ++page) {
    EXPECT_NE(page_text(pdf, page).find("Letter to paddle 120 \u2014 page " + std::to_string(page) +
                                        " of " + std::to_string(count)),
              std::string::npos)
        << page;
  }
  EXPECT_NE(page_text(pdf, count).find("With our thanks,"), std::string::npos);
}

TEST_F(LettersTest, ASelectionOfNoLetterIsRefusedClearly) {
  struct Case {
    const char* query;
    const char* message;
  };
  const Case cases[] = {
      {"?paddles=abc",
       "danger: Choose the paddles to write to as numbers and ranges, such as 104,110-120."},
      {"?paddles=117-104",
       "danger: Choose the paddles to write to as numbers and ranges, such as 104,110-120."},
      {"?paddles=120",  // registered, but nothing to thank for
       "danger: No guest who won a lot, gave a gift or bought anything holds a paddle numbered "
       "120."},
      {"?paddles=999",
       "danger: No guest who won a lot, gave a gift or bought anything holds a paddle numbered "
       "999."},
  };
  for (const Case& c : cases) {
    Reply answer = server_.get(std::string("/donors/letters.pdf") + c.query);
    ASSERT_EQ(answer.status, 302) << c.query;
    EXPECT_EQ(answer.header("Location"), "/reports") << c.query;
    EXPECT_EQ(testing::shown_flashes(server_.follow(answer).body),
              std::vector<std::string>{c.message})
        << c.query;
  }
  // A range picks those it holds.
  EXPECT_EQ(pages(fetch_pdf("/donors/letters.pdf?paddles=102-120", "range.pdf")), 2);
}

TEST(Letters, AnAuctionWithNobodyToThankHasNoLettersAndNoLink) {
  TestServer server;
  EXPECT_EQ(server.get("/reports").body.find("/donors/letters.pdf"), std::string::npos);
  Reply answer = server.get("/donors/letters.pdf");
  ASSERT_EQ(answer.status, 302);
  EXPECT_EQ(testing::shown_flashes(server.follow(answer).body),
            std::vector<std::string>{"danger: No guest has won a lot, given a gift or bought "
                                     "anything yet: there are no thank-you letters to write."});
}

// The one call that other documents make: the letters dated as asked, or a
// page saying there are none.
TEST_F(LettersTest, TheLettersAreDatedTheDayTheyAreWrittenAndMayBeNone) {
  // Noon UTC on May 1, 2024: May 1 in every time zone within eleven hours.
  const auto written = std::chrono::system_clock::from_time_t(1714564800);
  const std::string path = (server_.data_dir() / "dated.pdf").string();
  {
    UnitOfWork uow(server_.app().pool());
    std::ofstream(path, std::ios::binary) << letters_pdf(uow, written, {{{104, 104}}});
  }
  ASSERT_EQ(pages(path), 1);
  EXPECT_NE(text(path).find("May 1, 2024 Αλέξανδρος Παπαδόπουλος"), std::string::npos)
      << text(path);

  TestServer empty;
  {
    UnitOfWork uow(empty.app().pool());
    std::ofstream(path, std::ios::binary) << letters_pdf(uow, written);
  }
  ASSERT_EQ(pages(path), 1);
  EXPECT_EQ(text(path),
            "My Organization May 1, 2024 There is no thank-you letter to write: no guest has won a "
            "lot, given a gift or bought anything. ");
}

TEST_F(LettersTest, TheReportsPageLinksToTheLetters) {
  EXPECT_NE(server_.get("/reports").body.find("id=\"letters-link\""), std::string::npos);
  // Until the letters' details are saved, the letters say what they lack.
  server_.get("/donors/letters.pdf");
  EXPECT_EQ(testing::shown_flashes(server_.get("/reports").body),
            std::vector<std::string>{
                "warning: The letters have no postal address or signatory yet: fill them in "
                "on the Settings page, under Thank-you letters."});
  save_letter_details("");
  server_.get("/settings");  // shows the saved message
  server_.get("/donors/letters.pdf");
  EXPECT_TRUE(testing::shown_flashes(server_.get("/reports").body).empty());
}

}  // namespace
}  // namespace gavel
