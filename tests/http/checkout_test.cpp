// The checkout desk through HTTP: payments settling an account, voids, every
// refusal, two desks at once, a lot re-recorded after payment, the invoice
// printed from the desk, the payments and balances files, and the desk's
// figures on the reports page and the dashboard.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace gavel {
namespace {

namespace fs = std::filesystem;
using testing::Fields;
using testing::Reply;
using testing::TestServer;

// Gtest builds a fresh CheckoutTest for each test, so every test starts with its own TestServer in
// server_. The helpers below all talk to that one server and its database.
class CheckoutTest : public ::testing::Test {
 protected:
  // Writes the bidder straight into the database instead of going through a form. It returns the
  // row id, which goes into /checkout/<id>/... URLs; the paddle number goes into
  // /checkout?paddle=.
  long long add_bidder(long long paddle, const std::string& name) {
    server_.exec("INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (" +
                 std::to_string(paddle) + ", '" + name + "', NULL, '2024-05-01 18:00:00.000000')");
    // Looks the id up by paddle. AFormFromAPageOfAGuestWhoIsGoneStoresNothing compares this id to
    // see whether SQLite handed a deleted bidder's id to the next one.
    return server_.query_int("SELECT id FROM bidders WHERE paddle_number = " +
                             std::to_string(paddle));
  }

  // Records a lot through the clerking page, as the clerk would.
  void record_lot(long long lot_number, const std::string& amount, const std::string& paddle) {
    // Posting a lot number that was already recorded records it again with the new amount or
    // paddle; ReRecordingALotAfterPaymentChangesTheBalance depends on this.
    const Reply reply =
        server_.post("/clerking", {{"lot_number", std::to_string(lot_number)},
                                   {"description", "Lot " + std::to_string(lot_number)},
                                   {"winning_bid_amount", amount},
                                   {"paddle_number", paddle}});
    // An ASSERT inside a void helper only leaves the helper. The calling test goes on after a
    // failed recording, and its later checks report the failure.
    ASSERT_EQ(reply.status, 302);
    server_.get("/clerking");  // takes the message
  }

  // Payments are posted to the bidder's database id, not the paddle. The raw reply is returned
  // without following the redirect, so callers can check the status and Location themselves.
  Reply pay(long long bidder_id, const Fields& fields) {
    return server_.post("/checkout/" + std::to_string(bidder_id) + "/payments", fields);
  }

  // The desk showing `paddle`, after following a post's redirect or directly.
  std::string desk(long long paddle) {
    // A GET shows and uses up any pending flash messages, so tests call desk() just to clear the
    // message from an earlier post.
    return server_.get("/checkout?paddle=" + std::to_string(paddle)).body;
  }

  // Returns element_text's result for the balance element; AScannedPaddleCardOpensTheGuest shows
  // it reads "(missing)" when the desk shows no account.
  static std::string balance(const std::string& page) {
    return testing::element_text(page, "id=\"balance\"");
  }
  static std::string status(const std::string& page) {
    return testing::element_text(page, "id=\"account-status\"");
  }

  // Counts every payment row. A void deletes its row, so in the first test the count drops from 3
  // to 2 after one void.
  long long payment_count() { return server_.query_int("SELECT count(*) FROM payments"); }

  // EXPECT rather than ASSERT, so the body is still returned and compared even when the status or
  // header check fails. The header check only looks for the report name plus an underscore at the
  // start of the file name.
  std::string csv(const std::string& report) {
    const Reply reply = server_.get("/report/csv/" + report);
    EXPECT_EQ(reply.status, 200) << report;
    EXPECT_NE(reply.header("Content-Disposition").find("attachment; filename=\"" + report + "_"),
              std::string::npos);
    return reply.body;
  }

  TestServer server_;
};

// Ann owes 250 + 1000 = 1250 and Bob owes 400, so 1650 is outstanding before anyone pays.
TEST_F(CheckoutTest, PaymentsSettleTheAccountAndAVoidUndoesOne) {
  const long long ann = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bob Ray");
  record_lot(1, "250", "101");
  record_lot(2, "1000", "101");
  record_lot(3, "400", "102");

  std::string page = desk(101);
  EXPECT_EQ(balance(page), "$1,250.00");
  EXPECT_EQ(status(page), "Owes $1,250.00");
  // The payment form comes prefilled with the full balance as a plain decimal with no symbol or
  // commas.
  EXPECT_NE(page.find("name=\"amount\" value=\"1250.00\""), std::string::npos);
  EXPECT_EQ(testing::element_text(page, "id=\"queue-counts\""),
            "0 of 2 winners paid; $1,650.00 outstanding");

  // Each step pays and then checks the flash, balance and status the redirected desk shows. The
  // steps build on each other: 1250 − 1000 = 250, − 250 = 0, − 20 = −20, which reads as overpaid.
  struct Step {
    Fields fields;
    const char* message;
    const char* balance;
    const char* status;
  };
  const Step steps[] = {
      {{{"amount", "1000"}, {"method", "cash"}, {"clerk_initials", "MO"}},
       "success: Payment of $1,000.00 recorded for paddle 101.",
       "$250.00",
       "Owes $250.00"},
      {{{"amount", "250.00"}, {"method", "check"}, {"reference", "Check 2211"}},
       "success: Payment of $250.00 recorded for paddle 101.",
       "$0.00",
       "Paid in full"},
      {{{"amount", "20"}, {"method", "card"}, {"reference", "4242"}},
       "success: Payment of $20.00 recorded for paddle 101.",
       "Overpaid by $20.00",
       "Overpaid by $20.00 \u2014 refund due"},
  };
  // SCOPED_TRACE tags any failure inside this iteration with the step's expected message.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    const Reply reply = pay(ann, step.fields);
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/checkout?paddle=101");
    page = server_.follow(reply).body;
    // Exactly one flash is expected, written as its category, a colon, then the text.
    EXPECT_EQ(testing::shown_flashes(page), std::vector<std::string>{step.message});
    EXPECT_EQ(balance(page), step.balance);
    EXPECT_EQ(status(page), step.status);
  }
  // The stored amount reads back as 250, although 250.00 was typed. In SQLite, || with a NULL
  // gives NULL, so this concatenation is only used on the check row, which has a reference.
  EXPECT_EQ(server_.query_text("SELECT method || '|' || reference || '|' || amount "
                               "FROM payments WHERE method = 'check'"),
            "check|Check 2211|250");
  EXPECT_EQ(server_.query_text("SELECT clerk_initials FROM payments WHERE method = 'cash'"), "MO");
  // Only the cash payment left out its reference, so a missing field is stored as NULL rather than
  // as an empty string.
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM payments WHERE reference IS NULL"), 1);
  // Ann counts as paid even though she is $20 over. The outstanding $400 is Bob's alone; her
  // overpayment is not taken off it.
  EXPECT_EQ(testing::element_text(page, "id=\"queue-counts\""),
            "1 of 2 winners paid; $400.00 outstanding");

  // The card payment was a mistake.
  const long long card = server_.query_int("SELECT id FROM payments WHERE method = 'card'");
  const std::string void_url = "/checkout/payments/" + std::to_string(card) + "/void";
  // The desk offers the void as a form posting to this URL.
  EXPECT_NE(page.find("action=\"" + void_url + "\""), std::string::npos);
  // Voiding works only by POST.
  EXPECT_EQ(server_.get(void_url).status, 405);
  // An empty post with no paddle_number is accepted.
  const Reply voided = server_.post(void_url, {});
  ASSERT_EQ(voided.status, 302);
  EXPECT_EQ(voided.header("Location"), "/checkout?paddle=101");
  page = server_.follow(voided).body;
  EXPECT_EQ(testing::shown_flashes(page),
            std::vector<std::string>{"success: Payment of $20.00 voided for paddle 101."});
  // Voiding the $20 card payment takes the balance from −20 back to 0.
  EXPECT_EQ(status(page), "Paid in full");
  EXPECT_EQ(payment_count(), 2);
  // The same URL posted twice gives 404 the second time, because the row is gone. Neither 404
  // removes anything else.
  EXPECT_EQ(server_.post(void_url, {}).status, 404);
  EXPECT_EQ(server_.post("/checkout/payments/999/void", {}).status, 404);
  EXPECT_EQ(payment_count(), 2);
}

// Every case fails exactly one rule. Each must redirect to the desk with a single danger flash and
// leave Ann owing $250.00.
TEST_F(CheckoutTest, RefusedPaymentsStoreNothing) {
  const long long ann = add_bidder(101, "Ann Lee");
  record_lot(1, "250", "101");
  const std::string card = "danger: Enter at most the last four digits of a card.";
  struct Case {
    Fields fields;
    std::string message;
  };
  // A missing amount field is treated like an empty one. "1e10" passes as a number and is refused
  // only by the upper bound. Card references with more than four digits are refused, whether the
  // digits are split by spaces or by dashes.
  const Case cases[] = {
      {{{"amount", ""}, {"method", "cash"}},
       "danger: Payment amount must be a number, such as 25 or 25.50."},
      {{{"method", "cash"}}, "danger: Payment amount must be a number, such as 25 or 25.50."},
      {{{"amount", "12abc"}, {"method", "cash"}},
       "danger: Payment amount must be a number, such as 25 or 25.50."},
      {{{"amount", "0"}, {"method", "cash"}}, "danger: Payment amount must be above zero."},
      {{{"amount", "-10"}, {"method", "cash"}}, "danger: Payment amount must be above zero."},
      {{{"amount", "1e10"}, {"method", "cash"}},
       "danger: Payment amount must be less than 10,000,000,000."},
      // Pages show cents, so a payment is taken in cents: 12.345 would be
      // stored as typed while the page says $12.35.
      {{{"amount", "12.345"}, {"method", "cash"}},
       "danger: Payment amount must be in whole cents (at most two decimals)."},
      {{{"amount", "25.001"}, {"method", "cash"}},
       "danger: Payment amount must be in whole cents (at most two decimals)."},
      {{{"amount", "25"}}, "danger: Choose how the bidder paid: cash, check, card or other."},
      {{{"amount", "25"}, {"method", "bitcoin"}},
       "danger: Choose how the bidder paid: cash, check, card or other."},
      {{{"amount", "25"}, {"method", "card"}, {"reference", "4111 1111 1111 1111"}}, card},
      {{{"amount", "25"}, {"method", "card"}, {"reference", "4111-1111-1111-1"}}, card},
      {{{"amount", "25"}, {"method", "other"}, {"reference", std::string(101, 'r')}},
       "danger: Keep the reference to 100 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Reply reply = pay(ann, c.fields);
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/checkout?paddle=101");
    const std::string page = server_.follow(reply).body;
    EXPECT_EQ(testing::shown_flashes(page), std::vector<std::string>{c.message});
    // The status is rechecked on every case to show the refused post changed nothing on the
    // account.
    EXPECT_EQ(status(page), "Owes $250.00");
  }
  EXPECT_EQ(payment_count(), 0);

  // Nobody to pay for, and a page of nobody.
  EXPECT_EQ(pay(999, {{"amount", "25"}, {"method", "cash"}}).status, 404);
  // The payments URL takes only POST, even for an unknown id.
  EXPECT_EQ(server_.get("/checkout/999/payments").status, 405);
  EXPECT_EQ(payment_count(), 0);
  const std::string unknown = desk(999);
  EXPECT_EQ(testing::shown_flashes(unknown),
            std::vector<std::string>{"warning: No bidder has paddle 999."});
  // An unknown paddle shows the warning and no account section at all.
  EXPECT_EQ(unknown.find("id=\"account\""), std::string::npos);
  // The paddle text from the query is echoed in the warning with its angle brackets HTML-escaped.
  EXPECT_EQ(testing::shown_flashes(server_.get("/checkout?paddle=%3Cb%3E").body),
            std::vector<std::string>{"warning: No bidder has paddle &lt;b&gt;."});
  // The message cookie keeps nothing for later pages.
  EXPECT_EQ(testing::shown_flashes(server_.get("/checkout").body), std::vector<std::string>{});
}

// SQLite gives the newest row's id to the next row once it is deleted, so a
// desk left open on paddle 501 names, by 501's id, whoever was registered
// next. Its forms carry the paddle they showed, and a paddle that no longer
// goes with the id stores nothing.
TEST_F(CheckoutTest, AFormFromAPageOfAGuestWhoIsGoneStoresNothing) {
  // Adds and deletes paddle 501, then registers 777. The ASSERT stops the test unless Bob got
  // 501's old id, because every case below depends on that reuse.
  const long long gone = add_bidder(501, "Ann Lee");
  server_.exec("DELETE FROM bidders WHERE paddle_number = 501");
  const long long bob = add_bidder(777, "Bob Ray");
  ASSERT_EQ(bob, gone);
  record_lot(1, "100", "777");
  ASSERT_EQ(pay(bob, {{"amount", "30"}, {"method", "cash"}}).status, 302);
  const long long paid = server_.query_int("SELECT id FROM payments");
  const std::string payments = "/checkout/" + std::to_string(bob) + "/payments";
  const std::string void_url = "/checkout/payments/" + std::to_string(paid) + "/void";

  // The desk's forms say which guest they showed.
  const std::string page = desk(777);
  // Both the payment form and the void form must carry a hidden paddle_number of 777 as their
  // first input, with only whitespace allowed after the form tag.
  for (const std::string& action : {payments, void_url}) {
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<form method=\"post\" action=\"" + action +
                         "\"[^>]*>\\s*<input type=\"hidden\" name=\"paddle_number\" "
                         "value=\"777\">")))
        << action;
  }

  const std::string stale =
      "danger: This page is out of date: paddle 501 is no longer that guest. Open the guest "
      "again.";
  struct Case {
    std::string target;
    Fields fields;
    std::string location;
    std::string message;
  };
  // The third case posts for id 999, which no bidder has. It still gets the stale-page message and
  // a redirect, not the 404 an unknown id gets without a paddle. The fourth case's paddle is not a
  // number, so it redirects to /checkout with no query and escapes the paddle in the message.
  const Case cases[] = {
      {payments,
       {{"amount", "80"}, {"method", "cash"}, {"paddle_number", "501"}},
       "/checkout?paddle=501",
       stale},
      // Before any other check of the payment.
      {payments,
       {{"amount", "12.345"}, {"method", "bitcoin"}, {"paddle_number", "501"}},
       "/checkout?paddle=501",
       stale},
      // The guest is gone and the id is nobody's.
      {"/checkout/999/payments",
       {{"amount", "80"}, {"method", "cash"}, {"paddle_number", "501"}},
       "/checkout?paddle=501",
       stale},
      {payments,
       {{"amount", "80"}, {"method", "cash"}, {"paddle_number", "<b>777</b>"}},
       "/checkout",
       "danger: This page is out of date: paddle &lt;b&gt;777&lt;/b&gt; is no longer that guest. "
       "Open the guest again."},
      {void_url, {{"paddle_number", "501"}}, "/checkout?paddle=501", stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + testing::form_encode(c.fields));
    const Reply reply = server_.post(c.target, c.fields);
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), c.location);
    const std::vector<std::string> shown = testing::shown_flashes(server_.follow(reply).body);
    // ASSERT before front(), so an empty list stops the test instead of reading past the end. Only
    // the first flash is compared.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.message);
  }
  // Only Bob's 30 from before the cases remains, so none of the stale posts stored a payment.
  EXPECT_EQ(payment_count(), 1);
  EXPECT_EQ(status(desk(777)), "Owes $70.00");

  // Bob's own desk, and a post without the paddle (a script), are taken as today.
  ASSERT_EQ(pay(bob, {{"amount", "60"}, {"method", "cash"}, {"paddle_number", "777"}}).status, 302);
  // Bob's payments now total 30 + 60 + 10 = 100 against the $100 lot.
  ASSERT_EQ(pay(bob, {{"amount", "10"}, {"method", "card"}}).status, 302);
  EXPECT_EQ(status(desk(777)), "Paid in full");
  // Voids the first payment of 30. That leaves 60 + 10 = 70 paid and $30 owed, with two rows.
  ASSERT_EQ(server_.post(void_url, {{"paddle_number", "777"}}).status, 302);
  EXPECT_EQ(status(desk(777)), "Owes $30.00");
  EXPECT_EQ(payment_count(), 2);
}

// A double-click on Void: the second finds the payment gone, and says so with
// the way back to the guest.
TEST_F(CheckoutTest, AVoidOfAPaymentAlreadyVoidedSaysSoAndLeadsBackToTheGuest) {
  // Pays the full $250 and voids it once, so the payments table ends up empty before the cases
  // run.
  const long long ann = add_bidder(101, "Ann Lee");
  record_lot(1, "250", "101");
  ASSERT_EQ(pay(ann, {{"amount", "250"}, {"method", "cash"}}).status, 302);
  const std::string void_url = "/checkout/payments/" +
                               std::to_string(server_.query_int("SELECT id FROM payments")) +
                               "/void";
  ASSERT_EQ(server_.post(void_url, {{"paddle_number", "101"}}).status, 302);
  desk(101);  // takes the message

  struct Case {
    std::string target;
    Fields fields;
    std::string back;
  };
  // With a paddle, the second void's page leads back to that guest's desk. An unknown id posted
  // with no fields leads back to the plain queue.
  const Case cases[] = {
      {void_url, {{"paddle_number", "101"}}, "/checkout?paddle=101"},
      {"/checkout/payments/999/void", {}, "/checkout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = server_.post(c.target, c.fields);
    // A repeated void answers with a 404 page that has a message and a back link, not a redirect.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(testing::element_text(reply.body, "id=\"missing-message\""),
              "That payment was already voided or never existed.");
    EXPECT_NE(reply.body.find("id=\"missing-back\" href=\"" + c.back + "\""), std::string::npos)
        << reply.body;
  }
  EXPECT_EQ(payment_count(), 0);
}

// Six desks each pay $50 at the same moment. Only if all six are stored does 6 × 50 = 300 settle
// the $300 lot.
TEST_F(CheckoutTest, TwoDesksPayingTheSameBidderAtOnceAreBothStored) {
  const long long ann = add_bidder(101, "Ann Lee");
  record_lot(1, "300", "101");
  constexpr int kDesks = 6;
  std::vector<int> statuses(kDesks);
  // The latch counts down to zero only when all six threads have arrived, so every post starts
  // after every client has been built.
  std::latch start(kDesks);
  std::vector<std::thread> desks;
  for (int i = 0; i < kDesks; ++i) {
    // Each thread has its own client and writes only its own slot in statuses, so the threads
    // share no written data.
    desks.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", server_.port());
      // httplib takes this timeout in seconds, giving slow posts under contention room before they
      // count as failed.
      client.set_read_timeout(30);
      const std::string body = testing::form_encode({{"amount", "50"}, {"method", "cash"}});
      start.arrive_and_wait();
      auto result = client.Post("/checkout/" + std::to_string(ann) + "/payments", body,
                                "application/x-www-form-urlencoded");
      // A request that got no response at all is recorded as −1, which the check below reports
      // against that desk.
      statuses[i] = result ? result->status : -1;
    });
  }
  for (auto& desk_thread : desks) desk_thread.join();
  for (int i = 0; i < kDesks; ++i) EXPECT_EQ(statuses[i], 302) << "desk " << i;
  EXPECT_EQ(payment_count(), kDesks);
  EXPECT_EQ(status(desk(101)), "Paid in full");
}

// A balance below zero is what was paid too much, never a negative amount:
// on the desk, in its queue, and nowhere on the other pages; the balances file
// keeps its signed figure.
TEST_F(CheckoutTest, ABalanceBelowZeroReadsAsOverpaid) {
  // Switches the currency symbol to the euro sign, so the pages below are checked with a symbol
  // other than $.
  server_.exec("UPDATE settings SET currency_symbol = '\u20ac'");
  const long long ann = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bob Ray");
  record_lot(1, "250", "101");
  record_lot(2, "400", "102");
  // Ann owes 250 and pays 1450, so her balance is 250 − 1450 = −1200.
  ASSERT_EQ(pay(ann, {{"amount", "1450"}, {"method", "check"}}).status, 302);
  desk(101);  // takes the message

  const std::string page = desk(101);
  EXPECT_EQ(balance(page), "Overpaid by \u20ac1,200.00");
  EXPECT_EQ(status(page), "Overpaid by \u20ac1,200.00 \u2014 refund due");
  // The queue row for Ann shows the overpaid wording in its amount cell as well.
  EXPECT_NE(page.find("<td class=\"table-amount\">Overpaid by \u20ac1,200.00</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"table-amount\">\u20ac400.00</td>"), std::string::npos);
  // No page may show a minus sign next to the symbol, on either side of it.
  for (const char* target : {"/checkout", "/checkout?paddle=101", "/", "/invoices", "/reports"}) {
    const std::string body = server_.get(target).body;
    EXPECT_EQ(body.find("\u20ac-"), std::string::npos) << target;
    EXPECT_EQ(body.find("-\u20ac"), std::string::npos) << target;
  }
  // The balances file keeps −1200.00 as a signed number. Its status text has no currency symbol,
  // and each line ends in CRLF.
  EXPECT_EQ(csv("balances"),
            "Paddle Number,Name,Total Due,Paid,Balance,Status\r\n"
            "101,Ann Lee,250.00,1450.00,-1200.00,Overpaid by 1200.00 \u2014 refund due\r\n"
            "102,Bob Ray,400.00,0.00,400.00,Owes 400.00\r\n");
}

// Ann pays the $250 first, then lot 1 is recorded twice more: first with a new amount, then with a
// new paddle.
TEST_F(CheckoutTest, ReRecordingALotAfterPaymentChangesTheBalance) {
  const long long ann = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bob Ray");
  record_lot(1, "250", "101");
  ASSERT_EQ(pay(ann, {{"amount", "250"}, {"method", "cash"}}).status, 302);
  EXPECT_EQ(status(desk(101)), "Paid in full");

  // The lot is now 300 against 250 paid, so Ann owes 50.
  record_lot(1, "300", "101");  // the clerk's slip: it was 300
  EXPECT_EQ(status(desk(101)), "Owes $50.00");
  // With the lot moved to Bob, Ann has won nothing and is overpaid by all 250 she paid. Bob owes
  // the full 300 with nothing paid.
  record_lot(1, "300", "102");  // and it was Bob's paddle
  EXPECT_EQ(status(desk(101)), "Overpaid by $250.00 \u2014 refund due");
  EXPECT_EQ(status(desk(102)), "Owes $300.00");
}

// Two lots entered as 2.675 read back as 2.67 each: the desk, the invoice and
// the balances file all owe 5.34 plus tax; only the bidder-totals file (the
// database's sum) says 5.35.
TEST_F(CheckoutTest, DeskInvoiceAndBalancesFileAgreeOnTheSameFigures) {
  // With 8.25% tax, 5.34 × 0.0825 = 0.44055 rounds to 0.44, giving a total of 5.78. After the $5
  // payment, 0.78 is due.
  server_.exec("UPDATE settings SET tax_rate_percent = 8.25");
  const long long mai = add_bidder(101, "Nguyễn Thị Mai");
  record_lot(1, "2.675", "101");
  record_lot(2, "2.675", "101");
  // Pays $5 toward the $5.78 total, leaving the 0.78 the desk and the invoice show.
  ASSERT_EQ(pay(mai, {{"amount", "5"}, {"method", "cash"}}).status, 302);

  const std::string page = desk(101);
  EXPECT_EQ(testing::element_text(page, "id=\"account-subtotal\""), "$5.34");
  EXPECT_EQ(testing::element_text(page, "id=\"account-tax\""), "$0.44");
  EXPECT_EQ(testing::element_text(page, "id=\"account-total\""), "$5.78");
  EXPECT_EQ(balance(page), "$0.78");

  const Reply invoice = server_.get("/checkout/" + std::to_string(mai) + "/invoice.pdf");
  ASSERT_EQ(invoice.status, 200);
  // The PDF body is written into the server's data directory so pdftotext can read it. The "-"
  // argument sends its text to standard output.
  const fs::path pdf = server_.data_dir() / "invoice.pdf";
  std::ofstream(pdf, std::ios::binary) << invoice.body;
  const std::string text = testing::run_program({"pdftotext", "-layout", pdf.string(), "-"});
  // -layout lines labels and figures up with runs of spaces, so each pattern allows one or more
  // spaces between them.
  for (const char* row :
       {"GRAND TOTAL: +\\$5\\.78", "Paid: +\\$5\\.00", "Balance due: +\\$0\\.78"}) {
    EXPECT_TRUE(std::regex_search(text, std::regex(row))) << row << "\n" << text;
  }

  EXPECT_EQ(csv("balances"),
            "Paddle Number,Name,Total Due,Paid,Balance,Status\r\n"
            "101,Nguyễn Thị Mai,5.78,5.00,0.78,Owes 0.78\r\n");
  // The match ends at the comma after the sum, so the check ignores the fields that come after it.
  EXPECT_NE(csv("bidder_totals").find("101,Nguyễn Thị Mai,2,5.35,"), std::string::npos);
}

// Ann has one $250 lot and no payments, which is why the printed invoice should have no Paid rows.
TEST_F(CheckoutTest, PrintInvoiceShowsThePdfInTheBrowserAndKeepsTheFile) {
  const long long ann = add_bidder(101, "Ann Lee");
  record_lot(1, "250", "101");
  const Reply reply = server_.get("/checkout/" + std::to_string(ann) + "/invoice.pdf");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
  // The file name is kept as a string: a match refers into the header it was taken from.
  const std::string file_name = [&] {
    std::smatch match;
    const std::string disposition = reply.header("Content-Disposition");
    // The name must be invoice_paddle_101_ followed by groups of eight and four digits and .pdf.
    // The whole header must match, with the inline disposition.
    static const std::regex inline_name(
        R"re(inline; filename="(invoice_paddle_101_\d{8}_\d{4}\.pdf)")re");
    EXPECT_TRUE(std::regex_match(disposition, match, inline_name)) << disposition;
    // An empty name comes back when the match failed, and the ASSERT below then stops the test.
    return match.size() == 2 ? match[1].str() : std::string();
  }();
  ASSERT_FALSE(file_name.empty());
  // The server keeps a copy under exports/invoices with the same name. That copy must be byte for
  // byte the body it sent.
  const fs::path written = server_.data_dir() / "exports" / "invoices" / file_name;
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), reply.body);
  // Without payments the invoice has no Paid rows.
  const std::string text = testing::run_program({"pdftotext", written.string(), "-"});
  EXPECT_EQ(text.find("Paid"), std::string::npos) << text;

  // An unknown bidder id has no invoice.
  EXPECT_EQ(server_.get("/checkout/999/invoice.pdf").status, 404);
  // Another site cannot make the program write files.
  EXPECT_EQ(server_
                .get("/checkout/" + std::to_string(ann) + "/invoice.pdf",
                     {{"Sec-Fetch-Site", "cross-site"}})
                .status,
            403);
}

TEST_F(CheckoutTest, PrintInvoiceThatFailsGoesBackToTheDeskWithTheError) {
  const long long ann = add_bidder(101, "Ann Lee");
  // Replaces the invoices folder with a plain file of the same name, so writing the invoice there
  // fails.
  const fs::path invoices = server_.data_dir() / "exports" / "invoices";
  fs::remove_all(invoices);
  std::ofstream(invoices) << "not a folder";
  const Reply reply = server_.get("/checkout/" + std::to_string(ann) + "/invoice.pdf");
  // A failed print redirects back to the guest's desk instead of returning an error page.
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "/checkout?paddle=101");
  const std::vector<std::string> shown = testing::shown_flashes(server_.follow(reply).body);
  ASSERT_EQ(shown.size(), 1u);
  // rfind with position 0 tests that the flash starts with this text; the error detail after it
  // varies.
  EXPECT_EQ(shown[0].rfind("danger: Error generating PDF: ", 0), 0u) << shown[0];
}

// Ann has won nothing but holds a $20 deposit. The payment alone is enough to block her deletion.
TEST_F(CheckoutTest, BidderWithAPaymentIsNotDeleted) {
  const long long ann = add_bidder(101, "Ann Lee");
  ASSERT_EQ(pay(ann, {{"amount", "20"}, {"method", "other"}, {"reference", "deposit"}}).status,
            302);
  // Uses up the payment's flash, so the delete's message is the only one shown after its redirect.
  desk(101);
  const Reply reply = server_.post("/bidders/delete/" + std::to_string(ann), {});
  ASSERT_EQ(reply.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(reply).body),
            std::vector<std::string>{
                "danger: Cannot delete bidder Ann Lee as they have associated payments."});
  EXPECT_EQ(server_.query_int("SELECT count(*) FROM bidders"), 1);
}

TEST_F(CheckoutTest, PaymentsAndBalancesFiles) {
  // Ann's name contains double quotes, which the CSV files must wrap in quotes and double. Olga's
  // Cyrillic name checks UTF-8 passes through unchanged.
  const long long ann = add_bidder(101, "Ann \"The Hammer\" Lee");
  const long long olga = add_bidder(102, "Ольга Смирнова");
  // Paddle 103 wins nothing and pays nothing, so it appears in neither file.
  add_bidder(103, "Nobody Yet");
  record_lot(1, "1234.5", "101");
  record_lot(2, "80", "102");
  ASSERT_EQ(pay(ann, {{"amount", "1000"},
                      {"method", "check"},
                      {"reference", "No. 7, blue"},
                      {"clerk_initials", "MO"}})
                .status,
            302);
  ASSERT_EQ(pay(olga, {{"amount", "80"}, {"method", "card"}, {"reference", "4242"}}).status, 302);
  // Makes each recorded_at's minute equal its payment id: 21:01 for the first payment and 21:02
  // for the second.
  server_.exec("UPDATE payments SET recorded_at = '2024-05-01 21:0' || id || ':00.000000'");

  const std::string payments = csv("payments");
  // The pattern fixes the minutes and seconds but leaves the last digit of the day and the hour
  // free. Methods are written capitalised, a reference with a comma is quoted, and a missing clerk
  // leaves the last field empty.
  const std::regex row(
      R"(Paddle Number,Name,Amount,Method,Reference,Recorded At,Clerk\r\n)"
      R"(101,"Ann ""The Hammer"" Lee",1000\.00,Check,"No\. 7, blue",2024-05-0\d \d\d:01:00,MO\r\n)"
      R"(102,Ольга Смирнова,80\.00,Card,4242,2024-05-0\d \d\d:02:00,\r\n)");
  EXPECT_TRUE(std::regex_match(payments, row)) << payments;
  // 1234.5 is written as 1234.50, and 1234.50 − 1000 leaves 234.50 owed.
  EXPECT_EQ(csv("balances"),
            "Paddle Number,Name,Total Due,Paid,Balance,Status\r\n"
            "101,\"Ann \"\"The Hammer\"\" Lee\",1234.50,1000.00,234.50,Owes 234.50\r\n"
            "102,Ольга Смирнова,80.00,80.00,0.00,Paid in full\r\n");
  // There is no refunds file to download: that name answers with a redirect.
  EXPECT_EQ(server_.get("/report/csv/refunds").status, 302);
}

// Ann pays 200 + 50 in two methods and Bob pays nothing. Collected is 250, outstanding is Bob's
// 400, and one bidder is in each of paid-in-full and owing.
TEST_F(CheckoutTest, ReportsAndDashboardShowTheDeskOnceSomeonePaid) {
  const long long ann = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bob Ray");
  record_lot(1, "250", "101");
  record_lot(2, "400", "102");
  // Before the first payment the pages are as they always were.
  EXPECT_EQ(server_.get("/reports").body.find("checkout-figures"), std::string::npos);
  EXPECT_EQ(server_.get("/").body.find("checkout-figures"), std::string::npos);

  ASSERT_EQ(pay(ann, {{"amount", "200"}, {"method", "cash"}}).status, 302);
  ASSERT_EQ(pay(ann, {{"amount", "50"}, {"method", "card"}}).status, 302);
  const std::string reports = server_.get("/reports").body;
  EXPECT_EQ(testing::element_text(reports, "data-figure=\"collected\""), "$250.00");
  EXPECT_EQ(testing::element_text(reports, "data-figure=\"outstanding\""), "$400.00");
  EXPECT_EQ(testing::element_text(reports, "data-figure=\"paid_in_full\""), "1");
  EXPECT_EQ(testing::element_text(reports, "data-figure=\"owing\""), "1");
  // The card row must show one payment totalling $50.00.
  EXPECT_TRUE(std::regex_search(
      reports, std::regex(R"(data-method="card">\s*<td>Card</td>\s*<td class="text-end">1</td>\s*)"
                          R"(<td class="table-amount">\$50\.00</td>)")));
  const std::string dashboard = server_.get("/").body;
  EXPECT_EQ(testing::element_text(dashboard, "id=\"collected\""), "$250.00");
  EXPECT_EQ(testing::element_text(dashboard, "id=\"outstanding\""), "$400.00");
}

TEST_F(CheckoutTest, QueueListsWhoHasSomethingDueOrPaidAndFiltersTheOwing) {
  // Ann's name and her payment's reference contain HTML tags, to check the queue and the desk
  // escape both.
  const long long ann = add_bidder(101, "Ann <b>Lee</b>");
  add_bidder(102, "Bob Ray");
  // Cy has no lot and no payment, so he must be left off the queue.
  add_bidder(103, "Cy Diaz");  // nothing won, nothing paid
  record_lot(1, "250", "101");
  record_lot(2, "400", "102");
  ASSERT_EQ(pay(ann, {{"amount", "250"}, {"method", "cash"}, {"reference", "<i>r</i>"}}).status,
            302);

  // Collects the paddle of each queue row in page order, so the checks also cover the order of
  // rows.
  auto paddles = [](const std::string& page) {
    static const std::regex row(R"re(<tr data-paddle="(\d+)")re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it) {
      found.push_back((*it)[1].str());
    }
    return found;
  };
  const std::string everyone = server_.get("/checkout").body;
  EXPECT_EQ(paddles(everyone), (std::vector<std::string>{"101", "102"}));
  // The owing filter drops Ann, who has paid in full, and keeps only Bob.
  EXPECT_EQ(paddles(server_.get("/checkout?owing=1").body), std::vector<std::string>{"102"});
  EXPECT_NE(everyone.find("Ann &lt;b&gt;Lee&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(everyone.find("<b>Lee"), std::string::npos);
  const std::string account = desk(101);
  EXPECT_NE(account.find("&lt;i&gt;r&lt;/i&gt;"), std::string::npos);
  EXPECT_EQ(account.find("<i>r</i>"), std::string::npos);
}

// Ann pays in full, Bob pays 100 of 400, and Cy pays nothing on 75. Printing for those who owe
// should then cover Bob and Cy.
TEST_F(CheckoutTest, InvoicesOfThoseWhoStillOweArePrintedTogether) {
  const long long ann = add_bidder(101, "Ann Lee");
  const long long bob = add_bidder(102, "Bob Ray");
  add_bidder(103, "Cy Diaz");
  record_lot(1, "250", "101");
  record_lot(2, "400", "102");
  record_lot(3, "75", "103");
  // Before any payment there is only "Print all invoices".
  EXPECT_EQ(server_.get("/invoices").body.find("id=\"print-owing\""), std::string::npos);

  ASSERT_EQ(pay(ann, {{"amount", "250"}, {"method", "cash"}}).status, 302);
  ASSERT_EQ(pay(bob, {{"amount", "100"}, {"method", "card"}}).status, 302);
  EXPECT_NE(server_.get("/invoices").body.find("href=\"/invoices/print_all?owing=1\""),
            std::string::npos);

  // Fetches a PDF, checks its status and type, and returns pdftotext's text. Each call overwrites
  // printed.pdf.
  auto pdf_text = [&](const std::string& target) {
    const Reply reply = server_.get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    const fs::path pdf = server_.data_dir() / "printed.pdf";
    std::ofstream(pdf, std::ios::binary) << reply.body;
    return testing::run_program({"pdftotext", "-layout", pdf.string(), "-"});
  };
  const std::string owing = pdf_text("/invoices/print_all?owing=1");
  EXPECT_EQ(owing.find("Paddle #: 101"), std::string::npos) << owing;
  EXPECT_NE(owing.find("Paddle #: 102"), std::string::npos) << owing;
  EXPECT_NE(owing.find("Paddle #: 103"), std::string::npos) << owing;
  // Bob's invoice shows his $100 paid and 400 − 100 = 300 due.
  EXPECT_TRUE(std::regex_search(owing, std::regex(R"(Paid: +\$100\.00\s+Balance due: +\$300\.00)")))
      << owing;
  // Everyone's invoices carry the same Paid rows as each bidder's own.
  const std::string all = pdf_text("/invoices/print_all");
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(Paid: +\$250\.00\s+Paid in full)"))) << all;

  // Bob pays his last 300 and Cy his 75. Now nobody owes, so printing for those who owe redirects
  // with a warning instead of sending a PDF.
  ASSERT_EQ(pay(bob, {{"amount", "300"}, {"method", "card"}}).status, 302);
  const long long cy = server_.query_int("SELECT id FROM bidders WHERE paddle_number = 103");
  ASSERT_EQ(pay(cy, {{"amount", "75"}, {"method", "cash"}}).status, 302);
  server_.get("/checkout");  // takes the messages
  const Reply none = server_.get("/invoices/print_all?owing=1");
  ASSERT_EQ(none.status, 302);
  EXPECT_EQ(testing::shown_flashes(server_.follow(none).body),
            std::vector<std::string>{
                "warning: There are no invoices to print: nobody still owes anything."});
}

// The ready-to-pay board lists the paddles that owe, in paddle order: a guest
// joins it on winning, stays while partly paid, and leaves when paid in full;
// the page and its JSON agree.
TEST_F(CheckoutTest, TheReadyToPayBoardShowsWhoOwesUntilPaidInFull) {
  // Paddles 117 and 104 are registered in that order but must be listed as 104, 117. Paddle 230
  // never wins, so it never appears.
  const long long ann = add_bidder(117, "Ann Lee");
  const long long bob = add_bidder(104, "Bob Ray");
  add_bidder(230, "Cy Dee");
  // Reads the paddles from the board's list items and checks /api/ready_to_pay returns exactly
  // {"paddles": [...]} with the same list, so every call keeps the page and the API in step.
  const auto board = [&] {
    const Reply page = server_.get("/display/checkout");
    EXPECT_EQ(page.status, 200);
    std::vector<long long> shown;
    static const std::regex item("<li>([0-9]+)</li>");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), item), end; it != end; ++it) {
      shown.push_back(std::stoll((*it)[1]));
    }
    const nlohmann::json api = nlohmann::json::parse(server_.get("/api/ready_to_pay").body);
    EXPECT_EQ(api, (nlohmann::json{{"paddles", shown}}));
    return shown;
  };
  EXPECT_EQ(board(), std::vector<long long>{});
  // An empty board shows a message instead of an empty list.
  EXPECT_NE(server_.get("/display/checkout").body.find("No balance is due."), std::string::npos);

  record_lot(1, "250", "117");
  EXPECT_EQ(board(), std::vector<long long>{117});
  record_lot(2, "80.50", "104");
  EXPECT_EQ(board(), (std::vector<long long>{104, 117}));

  // 200 of Ann's 250 leaves 50, so she stays on the board.
  ASSERT_EQ(pay(ann, {{"amount", "200"}, {"method", "cash"}}).status, 302);
  EXPECT_EQ(board(), (std::vector<long long>{104, 117}));  // $50.00 still due
  ASSERT_EQ(pay(ann, {{"amount", "50"}, {"method", "card"}}).status, 302);
  EXPECT_EQ(board(), std::vector<long long>{104});
  // Bob pays 100 on an 80.50 lot, so he is overpaid and leaves the board.
  ASSERT_EQ(pay(bob, {{"amount", "100"}, {"method", "cash"}}).status, 302);
  EXPECT_EQ(board(), std::vector<long long>{});  // overpaid owes nothing

  // A voided payment puts the guest back; nothing on the page but the board.
  const long long card = server_.query_int("SELECT id FROM payments WHERE method = 'card'");
  ASSERT_EQ(server_.post("/checkout/payments/" + std::to_string(card) + "/void", {}).status, 302);
  EXPECT_EQ(board(), std::vector<long long>{117});
  const std::string page = server_.get("/display/checkout").body;
  EXPECT_EQ(page.find("<nav"), std::string::npos);
  EXPECT_EQ(page.find("http://"), std::string::npos);
}

// A scanned paddle card opens its guest at the desk; a bid sheet's code is
// refused, naming what to scan.
TEST_F(CheckoutTest, AScannedPaddleCardOpensTheGuest) {
  add_bidder(104, "Ann Lee");
  record_lot(12, "250", "104");
  // A P prefix in either case, surrounding spaces, and a bare number all find paddle 104. The
  // spaces are URL-encoded before sending.
  for (const char* scanned : {"P104", "p104", " P104 ", "104"}) {
    SCOPED_TRACE(scanned);
    const std::string page =
        server_.get(std::string("/checkout?paddle=") + httplib::detail::encode_query_param(scanned))
            .body;
    EXPECT_EQ(balance(page), "$250.00");
    EXPECT_EQ(testing::shown_flashes(page), std::vector<std::string>{});
  }
  const struct {
    const char* scanned;
    const char* message;
  } refusals[] = {{"L12", "warning: That is lot 12&apos;s code: scan the paddle card."},
                  {"P", "warning: No bidder has paddle P."},
                  {"P999", "warning: No bidder has paddle 999."}};
  for (const auto& c : refusals) {
    const std::string page = server_.get(std::string("/checkout?paddle=") + c.scanned).body;
    EXPECT_EQ(testing::shown_flashes(page), std::vector<std::string>{c.message});
    // A refused scan opens no account, so the page has no balance element.
    EXPECT_EQ(balance(page), "(missing)");
  }
}

}  // namespace
}  // namespace gavel
