// Tests of the billing unit: the two summation rules that tell the invoice
// from the reports, the two tax roundings, that the invoices page owes what
// the invoice says, and the accounts of the checkout desk (balance, status,
// the payment rules) by the invoice's rule.

#include "app/billing/accounts.h"
#include "app/billing/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

class BillingTest : public ::testing::Test {
 protected:
  // Each test gets a new app in its own temporary directory and a unit of work on that app's pool.
  // The members are built in declaration order (dir_, then app_, then uow_), so this list depends
  // on dir_ existing before app_ and app_ before uow_.
  BillingTest() : app_(create_app(dir_.path(), "test-secret-key")), uow_(app_->pool()) {}

  // The bidder is returned after add has seen it, so the caller's copy carries the id that the
  // sales and payments below refer to.
  Bidder add_bidder(std::int64_t paddle, const std::string& name) {
    Bidder bidder;
    bidder.paddle_number = paddle;
    bidder.name = name;
    add(uow_, bidder);
    return bidder;
  }

  // Stores the amount as the clerking page does: the typed decimal as a double.
  void add_sale(std::int64_t lot_number, std::optional<std::int64_t> bidder_id,
                const char* amount) {
    // Each sale gets a lot of its own. The lot is added first so that lot.id is set before the
    // sale points at it, which means lot numbers have to differ within a test.
    Lot lot;
    lot.lot_number = lot_number;
    lot.description = "Lot " + std::to_string(lot_number);
    add(uow_, lot);
    Sale sale;
    sale.lot_id = lot.id;
    sale.bidder_id = bidder_id;
    sale.winning_bid_amount = Money::of(amount);
    add(uow_, sale);
  }

  // The method defaults to cash, the first of the four methods the payment rules accept.
  Payment add_payment(std::int64_t bidder_id, const char* amount, const char* method = "cash") {
    Payment payment;
    payment.bidder_id = bidder_id;
    payment.amount = Money::of(amount);
    payment.method = method;
    add(uow_, payment);
    return payment;
  }

  // Only the tax rate is set; every other setting keeps its default.
  static Settings at_rate(const char* percent) {
    Settings settings;
    settings.tax_rate_percent = Money::of(percent);
    return settings;
  }

  testing::TempDir dir_;
  std::unique_ptr<App> app_;
  UnitOfWork uow_;
};

// The invoice's rule: each amount read back to cents, then added.
TEST_F(BillingTest, InvoiceAddsTheAmountsAsRead) {
  // As a double, 2.675 is stored just below itself (2.67499…), so each amount reads back as 2.67
  // and the two add to 5.34. The reports' rule in the next test gives 5.35 for the same pair.
  EXPECT_EQ(sum_as_read({Money::from_stored(2.675), Money::from_stored(2.675)}).to_string(),
            "5.34");
  EXPECT_EQ(sum_as_read({}).to_string(), "0.00");

  const Bidder bidder = add_bidder(101, "Ελένη Παπαδοπούλου");
  add_sale(2, bidder.id, "2.675");
  add_sale(1, bidder.id, "2.675");
  add_sale(3, bidder.id, "0");  // not above zero: no line
  const BidderAccount account = bidder_account(uow_, bidder, at_rate("0.00"));
  const Charges& lots = account.lots();
  ASSERT_EQ(lots.lines.size(), 2u);
  // Lines come out by lot number: lot 1 is first although it was sold second.
  EXPECT_EQ(lots.lines[0].number, 1);
  EXPECT_EQ(lots.lines[0].amount.to_string(), "2.67");
  EXPECT_EQ(lots.subtotal.to_string(), "5.34");
  // At a zero rate the invoice shows no tax row. At 8.25% even an empty invoice is marked taxed,
  // so the flag follows the rate, not the subtotal.
  EXPECT_FALSE(lots.taxed);
  EXPECT_EQ(account.settlement.total_due.to_string(), "5.34");

  // The invoices page owes what the invoice says.
  const auto due = amounts_due(uow_, at_rate("0.00"));
  ASSERT_EQ(due.count(bidder.id), 1u);
  // Two lots are won, not three: the sale at 0 makes no line here either.
  EXPECT_EQ(due.at(bidder.id).lots_won, 2);
  EXPECT_EQ(due.at(bidder.id).total_due.to_string(), "5.34");
  // With a single bidder, the checkout book's only row must owe what the invoices page says.
  EXPECT_EQ(account_book(uow_, at_rate("0.00")).rows[0].settlement.total_due,
            due.at(bidder.id).total_due);
}

// The reports' rule: the database adds the stored numbers, read back once.
TEST_F(BillingTest, ReportsTakeTheDatabasesSum) {
  // 2.675 + 2.675 is 5.3499999… as a double; read once to cents, the third decimal 9 carries,
  // giving 5.35.
  EXPECT_EQ(sum_in_database(2.675 + 2.675).to_string(), "5.35");

  const Bidder bidder = add_bidder(101, "Nguyễn Thị Mai");
  add_sale(1, bidder.id, "2.675");
  add_sale(2, bidder.id, "2.675");
  // At a zero rate the two roundings can differ only in tax, so the subtotal is 5.35 under both.
  for (TaxRounding rounding : {TaxRounding::kToCents, TaxRounding::kExact}) {
    const std::vector<BidderFigures> figures = bidder_figures(uow_, at_rate("0.00"), rounding);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].lots_won, 2);
    EXPECT_EQ(figures[0].subtotal.to_string(), "5.35");
  }
}

TEST_F(BillingTest, TaxIsRoundedHalfUpForInvoicesAndFilesAndExactOnThePage) {
  struct Case {
    const char* subtotal;
    const char* percent;
    const char* to_cents;  // invoice, invoices page, CSV
    const char* exact;     // reports page
  };
  // Worked: 100.10 × 8.25% = 8.25825, which is 8.26 to cents half up and 8.258250 exact. 10.00 ×
  // 0.05% = 0.005 goes up to 0.01, where rounding to even would give 0.00.
  const Case cases[] = {
      {"100.10", "8.25", "8.26", "8.258250"},
      {"10.00", "0.05", "0.01", "0.005000"},  // a half goes up, not to even
      {"250.00", "0.00", "0.00", "0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subtotal) + " at " + c.percent + "%");
    const Settings settings = at_rate(c.percent);
    const Money subtotal = Money::of(c.subtotal);
    EXPECT_EQ(tax_on(subtotal, settings, TaxRounding::kToCents).to_string(), c.to_cents);
    EXPECT_EQ(tax_on(subtotal, settings, TaxRounding::kExact).to_string(), c.exact);
  }

  // A single line (lot 1, "Quilt", 100.10) built without the database: 100.10 + 8.26 tax = 108.36.
  const BidderAccount taxed =
      make_account(Bidder{}, AccountLines{{{{1, "Quilt", Money::of("100.10")}}}}, at_rate("8.25"));
  EXPECT_TRUE(taxed.lots().taxed);
  EXPECT_EQ(taxed.lots().tax.to_string(), "8.26");
  EXPECT_EQ(taxed.settlement.total_due.to_string(), "108.36");
  const BidderAccount empty = make_account(Bidder{}, AccountLines{}, at_rate("8.25"));
  EXPECT_TRUE(empty.lots().taxed);  // the tax row shows 0.00
  EXPECT_EQ(empty.lots().subtotal.to_string(), "0.00");
  EXPECT_EQ(empty.settlement.total_due.to_string(), "0.00");

  const Bidder bidder = add_bidder(101, "Ольга Смирнова");
  add_sale(1, bidder.id, "100.10");
  // The same sale read from the database: exact gives 100.10 + 8.258250 = 108.358250, and to cents
  // gives 108.36.
  const std::vector<BidderFigures> page =
      bidder_figures(uow_, at_rate("8.25"), TaxRounding::kExact);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].total.to_string(), "108.358250");
  const std::vector<BidderFigures> file =
      bidder_figures(uow_, at_rate("8.25"), TaxRounding::kToCents);
  EXPECT_EQ(file[0].total.to_string(), "108.36");
}

// Both bidders count even though one won nothing. The lot with no bidder counts toward the lots
// but is neither sold nor part of the hammer total.
TEST_F(BillingTest, DashboardCountsBiddersAndSoldLots) {
  const Bidder first = add_bidder(101, "Ann Lee");
  add_bidder(102, "Bo Chen");
  add_sale(1, first.id, "250.00");
  add_sale(2, std::nullopt, "90.00");  // no bidder: not sold
  const DashboardFigures figures = dashboard_figures(uow_);
  EXPECT_EQ(figures.bidder_count, 2);
  EXPECT_EQ(figures.summary.total_lots, 2);
  EXPECT_EQ(figures.summary.sold_lots, 1);
  EXPECT_EQ(figures.summary.total_hammer.to_string(), "250.00");
}

// The queue adds without a Money per amount; its sums must be the invoice's
// to the cent, whatever was stored.
TEST_F(BillingTest, SumsOfStoredNumbersMatchTheInvoicesRule) {
  // Each list is added two ways, raw doubles into AsReadSum and each amount read to cents then
  // summed with sum_as_read, and the results must print the same.
  const std::vector<std::vector<double>> cases = {
      {},
      {2.675, 2.675},
      {0.125, 0.375, 12.345, 0.004, 250},
      {-0.001, 0.005, -12.345},
      {9999999999.99, 9999999999.99, 1234567.891},
      {1e17, 2.675},             // beyond integer cents: added as Money
      {9.2e16, 9.2e16, 9.2e16},  // the integer sum would overflow
  };
  for (const std::vector<double>& stored : cases) {
    std::vector<Money> as_read;
    AsReadSum sum;
    for (double amount : stored) {
      as_read.push_back(Money::from_stored(amount));
      sum.add(amount);
    }
    const Money expected = sum_as_read(as_read);
    EXPECT_EQ(sum.total().to_string(), expected.to_string()) << ::testing::PrintToString(stored);
    // The count is the number of amounts added, zero for the empty list.
    EXPECT_EQ(sum.count(), static_cast<std::int64_t>(stored.size()));
  }
  // Each amount on its own, over typed amounts of up to three decimals and
  // over arbitrary doubles of every magnitude an amount can have.
  std::mt19937_64 random(20261217);
  // Even draws are typed amounts of up to three decimals within ±1,000,000,000. Odd draws are
  // powers of ten from 1e-12 to 1e12, positive when i % 4 is 1 and negative when it is 3. The
  // fixed seed makes every run draw the same numbers.
  std::uniform_int_distribution<std::int64_t> thousandths(-1'000'000'000'000, 1'000'000'000'000);
  std::uniform_real_distribution<double> magnitude(-12, 12);
  for (int i = 0; i < 200'000; ++i) {
    const double stored =
        i % 2 == 0 ? static_cast<double>(thousandths(random)) / 1000
                   : std::copysign(std::pow(10.0, magnitude(random)), i % 4 == 1 ? 1.0 : -1.0);
    AsReadSum sum;
    sum.add(stored);
    // ASSERT stops at the first mismatch rather than reporting thousands. hexfloat prints the
    // stored double bit for bit, so the failing value can be repeated.
    ASSERT_EQ(sum.total().to_string(), sum_as_read({Money::from_stored(stored)}).to_string())
        << std::hexfloat << stored;
  }
}

// The balance is the total due less what was paid. The cases show the status chosen from it:
// nothing due and nothing paid, owes when above zero, paid in full at zero with something due, and
// overpaid below zero even when nothing was due.
TEST_F(BillingTest, StatusFollowsTheBalance) {
  struct Case {
    const char* total_due;
    const char* paid;
    const char* balance;
    AccountStatus status;
    const char* page;          // as pages show it
    const char* plain;         // as files write it
    const char* balance_page;  // the balance as pages show it
  };
  // The page forms carry the currency symbol and thousands separators; the plain forms for files
  // carry neither. A negative balance is never shown with a minus sign, but as the amount
  // overpaid.
  const Case cases[] = {
      {"0.00", "0.00", "0.00", AccountStatus::kNothingToPay, "Nothing to pay", "Nothing to pay",
       "$0.00"},
      {"1250.00", "0.00", "1250.00", AccountStatus::kOwes, "Owes $1,250.00", "Owes 1250.00",
       "$1,250.00"},
      {"1250.00", "1000.00", "250.00", AccountStatus::kOwes, "Owes $250.00", "Owes 250.00",
       "$250.00"},
      {"1250.00", "1250.00", "0.00", AccountStatus::kPaidInFull, "Paid in full", "Paid in full",
       "$0.00"},
      {"1250.00", "1300.50", "-50.50", AccountStatus::kOverpaid,
       "Overpaid by $50.50 \u2014 refund due", "Overpaid by 50.50 \u2014 refund due",
       "Overpaid by $50.50"},
      // The lot went to someone else after the bidder paid for it.
      {"0.00", "20.00", "-20.00", AccountStatus::kOverpaid, "Overpaid by $20.00 \u2014 refund due",
       "Overpaid by 20.00 \u2014 refund due", "Overpaid by $20.00"},
      {"0.00", "1234567.80", "-1234567.80", AccountStatus::kOverpaid,
       "Overpaid by $1,234,567.80 \u2014 refund due", "Overpaid by 1234567.80 \u2014 refund due",
       "Overpaid by $1,234,567.80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.total_due) + " due, " + c.paid + " paid");
    const Settlement settled = settle(Money::of(c.total_due), Money::of(c.paid));
    EXPECT_EQ(settled.balance.to_string(), c.balance);
    EXPECT_EQ(settled.status, c.status);
    EXPECT_EQ(status_text(settled, "$"), c.page);
    EXPECT_EQ(status_text_plain(settled), c.plain);
    EXPECT_EQ(balance_text(settled, "$"), c.balance_page);
  }
}

TEST_F(BillingTest, PaymentRulesRefuseWhatCannotBeStored) {
  struct Case {
    const char* amount;
    const char* method;
    std::string reference;
    const char* refusal;  // nullptr: accepted
  };
  // The cases show the card rule: digit runs split by spaces or hyphens count as one number,
  // twelve digits pass and thirteen are refused, and full-width digits count as digits.
  const std::string card = "Enter at most the last four digits of a card.";
  std::string greek_100;
  // Ω is two bytes in UTF-8, so this reference is 200 bytes but 100 characters.
  for (int i = 0; i < 100; ++i) greek_100 += "Ω";
  // When an amount breaks two rules, the cases fix which message wins: 0.004 gets the above-zero
  // message, not the whole-cents one, and 9999999999.999 gets the limit message. Methods are
  // matched exactly, so Cash is refused.
  const Case cases[] = {
      {"25", "cash", "", nullptr},
      {"0.01", "check", "Check 100234", nullptr},
      {"9999999999.99", "other", "", nullptr},
      {"0", "cash", "", "Payment amount must be above zero."},
      {"-5", "cash", "", "Payment amount must be above zero."},
      {"0.004", "cash", "", "Payment amount must be above zero."},  // reads back as 0.00
      {"12.345", "cash", "", "Payment amount must be in whole cents (at most two decimals)."},
      {"12.340", "cash", "", nullptr},  // a trailing zero is still whole cents
      {"10000000000", "cash", "", "Payment amount must be less than 10,000,000,000."},
      {"9999999999.999", "cash", "", "Payment amount must be less than 10,000,000,000."},
      {"25", "", "", "Choose how the bidder paid: cash, check, card or other."},
      {"25", "Cash", "", "Choose how the bidder paid: cash, check, card or other."},
      {"25", "card", "4242", nullptr},
      {"25", "card", "Visa ending 4242, auth 123456", nullptr},
      {"25", "card", "411111111111", nullptr},  // twelve digits: no card number
      {"25", "card", "4111111111111", card.c_str()},
      {"25", "card", "4111 1111 1111 1111", card.c_str()},
      {"25", "card", "card 4111-1111-1111-1111 exp 12/27", card.c_str()},
      // Full-width digits are digits too.
      {"25", "card", "\uff14\uff11\uff11\uff11 1111 1111 1111", card.c_str()},
      {"25", "other", std::string(100, 'x'), nullptr},
      {"25", "other", std::string(101, 'x'), "Keep the reference to 100 characters."},
      {"25", "other", greek_100, nullptr},  // characters, not bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " / " + c.method + " / " + c.reference);
    const std::optional<std::string> refusal =
        payment_refusal(Money::of(c.amount), c.method, c.reference);
    if (c.refusal == nullptr) {
      // gtest builds the streamed message only on failure, which here means a refusal is present,
      // so the unexpected refusal text is printed.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      // value_or makes an unexpected acceptance show up as "(accepted)" beside the expected
      // message.
      EXPECT_EQ(refusal.value_or("(accepted)"), c.refusal);
    }
  }
}

// One rule for the desk, the queue and the balances file: the invoice's total
// less the payments, each read back to cents.
TEST_F(BillingTest, AccountsFollowTheInvoiceAndAddPaymentsAsRead) {
  // Mai: lots 2.67 + 2.67 = 5.34, tax 8.25% of 5.34 = 0.44055, shown as 0.44, total 5.78. She paid
  // 2.67 + 2.67 = 5.34 and still owes 0.44.
  const Bidder mai = add_bidder(102, "Nguyễn Thị Mai");
  add_sale(1, mai.id, "2.675");
  add_sale(2, mai.id, "2.675");
  add_payment(mai.id, "2.675");  // reads back as 2.67
  add_payment(mai.id, "2.675", "card");
  // Olga: 100.10 + 8.26 = 108.36 due, 50.00 paid, 58.36 owed.
  const Bidder olga = add_bidder(101, "Ольга Смирнова");
  add_sale(3, olga.id, "100.10");
  add_payment(olga.id, "50", "check");
  const Bidder eleni = add_bidder(103, "Ελένη Παπαδοπούλου");
  add_sale(4, eleni.id, "0.004");  // reads as 0.00: nothing to pay, not in the queue
  const Bidder dan = add_bidder(104, "Dan Oh");
  add_payment(dan.id, "20", "other");  // paid, then the lot went elsewhere
  add_bidder(105, "Zoë Adams");        // nothing at all

  // At this rate Eleni (0.00 due) and Zoë (nothing) have nothing to pay and get no row. Dan, with
  // 20.00 paid against 0.00 due, does.
  const Settings settings = at_rate("8.25");
  const BidderAccount account = bidder_account(uow_, mai, settings);
  EXPECT_EQ(account.payments.size(), 2u);
  EXPECT_EQ(account.lots().subtotal.to_string(), "5.34");
  EXPECT_EQ(account.settlement.total_due.to_string(), "5.78");  // 5.34 + 0.44055 rounded up
  EXPECT_EQ(account.settlement.paid.to_string(), "5.34");
  EXPECT_EQ(account.settlement.balance.to_string(), "0.44");
  EXPECT_EQ(account.settlement.status, AccountStatus::kOwes);

  const AccountBook book = account_book(uow_, settings);
  struct Row {
    std::int64_t paddle;
    const char* total_due;
    const char* paid;
    const char* balance;
  };
  // Rows run by paddle number, not by the order the bidders were added.
  const Row expected[] = {
      {101, "108.36", "50.00", "58.36"},
      {102, "5.78", "5.34", "0.44"},
      {104, "0.00", "20.00", "-20.00"},
  };
  ASSERT_EQ(book.rows.size(), std::size(expected));
  for (std::size_t i = 0; i < book.rows.size(); ++i) {
    SCOPED_TRACE(expected[i].paddle);
    const AccountRow& row = book.rows[i];
    EXPECT_EQ(row.paddle_number, expected[i].paddle);
    EXPECT_EQ(row.settlement.total_due.to_string(), expected[i].total_due);
    EXPECT_EQ(row.settlement.paid.to_string(), expected[i].paid);
    EXPECT_EQ(row.settlement.balance.to_string(), expected[i].balance);
  }
  // The queue's line for a bidder is their account's.
  EXPECT_EQ(book.rows[1].settlement.balance, account.settlement.balance);

  const CheckoutSummary& summary = book.summary;
  EXPECT_EQ(summary.accounts, 3);
  EXPECT_EQ(summary.owing, 2);
  EXPECT_EQ(summary.paid_in_full, 0);
  EXPECT_EQ(summary.overpaid, 1);
  // Outstanding adds only what is owed: 58.36 + 0.44 = 58.80. Dan's -20.00 is not taken off.
  EXPECT_EQ(summary.outstanding.to_string(), "58.80");
  EXPECT_EQ(summary.payments, 4);
  // Collected adds every payment as read: 2.67 + 2.67 + 50.00 + 20.00 = 75.34.
  EXPECT_EQ(summary.collected.to_string(), "75.34");
  ASSERT_EQ(summary.by_method.size(), 4u);
  std::vector<std::string> by_method;
  for (const MethodTotal& total : summary.by_method) {
    by_method.push_back(std::string(total.method.stored) + " " + std::to_string(total.payments) +
                        " " + total.amount.to_string());
  }
  // Methods come out as cash, check, card, other, not in the order the payments were made (cash,
  // card, check, other).
  EXPECT_EQ(by_method, (std::vector<std::string>{"cash 1 2.67", "check 1 50.00", "card 1 2.67",
                                                 "other 1 20.00"}));
}

// The builders agree: one bidder's account, the batch of every invoice, the
// desk's book (its sums made without a Money per amount) and the invoices list
// give every bidder the same figures.
TEST_F(BillingTest, EveryBuilderGivesEachBidderTheSameAccount) {
  std::vector<Bidder> bidders;
  const char* const amounts[] = {"2.675", "100.10", "0.004", "9999999999.99", "12.345", "0.01"};
  // Bidder i wins i + 1 lots priced amounts[0..i], with lot numbers 10·i + lot kept distinct. Odd
  // bidders pay amounts[i] (bidder 3 by card), and bidders 2 and 5 also give a donation of
  // amounts[i].
  for (int i = 0; i < 6; ++i) {
    bidders.push_back(add_bidder(101 + i, "Bidder " + std::to_string(i)));
    for (int lot = 0; lot <= i; ++lot) add_sale(10 * i + lot, bidders.back().id, amounts[lot]);
    if (i % 2 == 1) add_payment(bidders.back().id, amounts[i], i == 3 ? "card" : "cash");
    if (i % 3 == 2) {
      Donation gift;
      gift.bidder_id = bidders.back().id;
      gift.amount = Money::of(amounts[i]);
      add(uow_, gift);
    }
  }
  add_payment(add_bidder(200, "Paid, won nothing").id, "20");
  // The bidder who paid but won nothing is read back by paddle so the list holds the stored
  // record.
  bidders.push_back(*find_bidder_by_paddle(uow_, 200));

  for (const char* rate : {"0.00", "8.25"}) {
    SCOPED_TRACE(rate);
    const Settings settings = at_rate(rate);
    // The batch is compared index by index with the bidders, so it must come back in their order.
    const std::vector<BidderAccount> batch = bidder_accounts(uow_, bidders, settings);
    const AccountBook book = account_book(uow_, settings);
    const auto due = amounts_due(uow_, settings);
    ASSERT_EQ(batch.size(), bidders.size());
    for (std::size_t i = 0; i < bidders.size(); ++i) {
      SCOPED_TRACE(bidders[i].paddle_number);
      const BidderAccount alone = bidder_account(uow_, bidders[i], settings);
      const Settlement& settled = alone.settlement;
      EXPECT_EQ(batch[i].settlement.total_due.to_string(), settled.total_due.to_string());
      EXPECT_EQ(batch[i].settlement.paid.to_string(), settled.paid.to_string());
      EXPECT_EQ(batch[i].lots().lines.size(), alone.lots().lines.size());
      EXPECT_EQ(batch[i].statement.has_value(), alone.statement.has_value());
      const auto row = std::find_if(book.rows.begin(), book.rows.end(), [&](const AccountRow& r) {
        return r.bidder_id == bidders[i].id;
      });
      // The book leaves out accounts with nothing to pay. The invoices list leaves out bidders
      // with neither lot lines nor donations, so donations alone put a bidder on it.
      if (settled.status == AccountStatus::kNothingToPay) {
        EXPECT_EQ(row, book.rows.end());
      } else {
        ASSERT_NE(row, book.rows.end());
        EXPECT_EQ(row->settlement.total_due.to_string(), settled.total_due.to_string());
        EXPECT_EQ(row->settlement.balance.to_string(), settled.balance.to_string());
        EXPECT_EQ(row->payments, static_cast<std::int64_t>(alone.payments.size()));
      }
      const auto owed = due.find(bidders[i].id);
      if (alone.lots().lines.empty() && alone.donations.empty()) {
        EXPECT_EQ(owed, due.end());
      } else {
        ASSERT_NE(owed, due.end());
        EXPECT_EQ(owed->second.total_due.to_string(), settled.total_due.to_string());
        EXPECT_EQ(owed->second.lots_won, static_cast<std::int64_t>(alone.lots().lines.size()));
      }
    }
  }
}

// The checkout summary stays empty while nothing has been paid, even with 250.00 owed. After the
// first payment settles it, one account is paid in full and nothing is outstanding.
TEST_F(BillingTest, CheckoutFiguresWaitForTheFirstPayment) {
  const Bidder bidder = add_bidder(101, "Ann Lee");
  add_sale(1, bidder.id, "250.00");
  EXPECT_FALSE(checkout_summary(uow_, at_rate("0.00")).has_value());
  add_payment(bidder.id, "250");
  const std::optional<CheckoutSummary> summary = checkout_summary(uow_, at_rate("0.00"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->paid_in_full, 1);
  EXPECT_EQ(summary->outstanding.to_string(), "0.00");
}

}  // namespace
}  // namespace gavel
