// Tests of the fair-market-value figures: what a buyer may deduct (never below
// zero for a lot, exact in cents), which lots an invoice's statement covers,
// the catalogue's totals, and the statement as the invoice prints it.

#include "app/billing/fair_market_value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/accounts.h"
#include "app/models/donations.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/services/invoice_pdf.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

// Builds one invoice line for tax_statement: `amount` is what was paid and `value` the lot's
// stated fair market value. A null `value` leaves fair_market_value as the ValuedLine default, and
// the cases below expect such a lot to be listed in unvalued_lots and left out of every sum.
ValuedLine line(std::int64_t lot_number, const char* amount, const char* value) {
  ValuedLine valued;
  valued.lot_number = lot_number;
  valued.amount = Money::of(amount);
  if (value != nullptr) valued.fair_market_value = Money::of(value);
  return valued;
}

// Builds a paddle-raise line of `gifts` gifts at one `level`, with amount = level × gifts. For
// example, gifts_at("1000.00", 2) has amount 2000.00, so the "several gifts" case below reads as 3
// gifts and 2,250.00 in all.
DonationLine gifts_at(const char* level, std::int64_t gifts) {
  DonationLine line;
  line.level = Money::of(level);
  line.gifts = gifts;
  // The count is turned into Money so the product stays in exact decimal arithmetic, like every
  // other amount here.
  line.amount = Money::of(level) * Money::from_int(gifts);
  return line;
}

// Each row names what tax_statement must give for a set of lines with no gifts. The amount above
// value is summed lot by lot, and each lot adds max(0, paid − value). In "one below, one above",
// the values add to 100 + 80 = 180, while the amount above is 150 + 0 = 150, not 250 + 60 − 180 =
// 130.
TEST(TaxStatement, AmountAboveValueIsNeverNegativeAndExact) {
  // `value` and `above` are the expected fair_market_value and above_value as Money::to_string
  // prints them. `unvalued` holds the expected lot numbers without a value, in line order.
  struct Case {
    const char* label;
    std::vector<ValuedLine> lines;
    const char* value;  // nullptr: no statement
    const char* above;
    std::vector<std::int64_t> unvalued;
  };
  // In "cents", the values add to 0.10 + 0.20 + 0.02 = 0.32. The amounts above add to 0.20 + 0.10
  // + 999999.99 = 1000000.29, and must come out digit for digit, which a double sum of these
  // figures would not guarantee.
  const std::vector<Case> cases = {
      {"paid above value", {line(1, "250.00", "100.00")}, "100.00", "150.00", {}},
      {"paid exactly the value", {line(1, "100.00", "100.00")}, "100.00", "0.00", {}},
      // A lot bought below its value gives nothing, and takes nothing from the others.
      {"paid below value", {line(1, "60.00", "80.00")}, "80.00", "0.00", {}},
      {"one below, one above",
       {line(1, "250.00", "100.00"), line(2, "60.00", "80.00")},
       "180.00",
       "150.00",
       {}},
      {"a value of zero", {line(1, "75.50", "0.00")}, "0.00", "75.50", {}},
      // Cents add exactly: no binary rounding creeps in.
      {"cents",
       {line(1, "0.30", "0.10"), line(2, "0.30", "0.20"), line(3, "1000000.01", "0.02")},
       "0.32",
       "1000000.29",
       {}},
      {"lots without a value are named and left out",
       {line(1, "250.00", "100.00"), line(4, "40.00", nullptr), line(7, "10.00", nullptr)},
       "100.00",
       "150.00",
       {4, 7}},
      {"no value at all", {line(1, "250.00", nullptr)}, nullptr, nullptr, {}},
      {"no lines", {}, nullptr, nullptr, {}},
  };
  // SCOPED_TRACE attaches the case's label to every failure raised in this pass of the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Called with the lines alone, so each of these cases has no gifts.
    std::optional<TaxStatement> statement = tax_statement(c.lines);
    // A null expected value marks a case with no statement at all: no line states a value, or
    // there are no lines.
    if (c.value == nullptr) {
      EXPECT_FALSE(statement.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the checks below dereference the optional.
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(statement->fair_market_value.to_string(), c.value);
    EXPECT_EQ(statement->above_value.to_string(), c.above);
    EXPECT_EQ(statement->unvalued_lots, c.unvalued);
    // With no gifts, the contribution must equal the amount above value.
    EXPECT_EQ(statement->contribution.to_string(), c.above) << "no gifts: the amount above value";
  }

  // Gifts count wholly, and bring a statement of their own even when no lot
  // states a value, or when there is no lot at all.
  std::optional<TaxStatement> with_gifts =
      tax_statement({line(1, "60.00", "80.00"), line(2, "250.00", "100.00")},
                    {gifts_at("50.00", 1), gifts_at("25.25", 1)});
  // Lot 1 was bought below its value and adds 0, while lot 2 adds 250 − 100 = 150. The gifts add
  // 50.00 + 25.25 = 75.25, so the contribution is 150 + 75.25 = 225.25.
  ASSERT_TRUE(with_gifts.has_value());
  EXPECT_EQ(with_gifts->donations.to_string(), "75.25");
  EXPECT_EQ(with_gifts->gifts, 2);
  EXPECT_EQ(with_gifts->contribution.to_string(), "225.25");
  // A gift alone is enough for a statement, even though lot 1 has no value. The contribution is
  // then only the gift, and the lot is still named as unvalued.
  std::optional<TaxStatement> unvalued_and_gift =
      tax_statement({line(1, "60.00", nullptr)}, {gifts_at("75.25", 1)});
  ASSERT_TRUE(unvalued_and_gift.has_value());
  EXPECT_EQ(unvalued_and_gift->contribution.to_string(), "75.25");
  EXPECT_EQ(unvalued_and_gift->unvalued_lots, std::vector<std::int64_t>{1});
  // Gifts with no lines at all still give a statement.
  EXPECT_TRUE(tax_statement({}, {gifts_at("2500.00", 1)}).has_value());
}

// The statement as the donor reads it: every amount it names adds up, a lot
// bought at or below its value says so, and every gift is acknowledged.
TEST(TaxStatement, ReadsAsTheDonorCanReconcileIt) {
  // `paragraphs` is the exact output of statement_paragraphs, in order, and an empty list means
  // tax_statement must give nothing.
  struct Case {
    const char* label;
    std::vector<ValuedLine> lines;
    std::vector<DonationLine> gifts;
    std::vector<std::string> paragraphs;  // empty: no statement
  };
  // A single valued lot gets one sentence. Several lots that are all above value get one summary:
  // values 500 + 1000 + 0 = 1,500, paid 800 + 1200 + 60 = 2,060, and 300 + 200 + 60 = 560 above.
  // If any lot is at or below its value, each lot gets its own line and then a total. When there
  // are both valued lots and gifts, a closing sentence adds the two parts.
  const std::vector<Case> cases = {
      {"a gift only",
       {},
       {gifts_at("2500.00", 1)},
       {"Your gift of $2,500.00 in the paddle raise: no goods or services were received in "
        "return."}},
      {"several gifts",
       {},
       {gifts_at("1000.00", 2), gifts_at("250.00", 1)},
       {"Your 3 gifts in the paddle raise, $2,250.00 in all: no goods or services were received "
        "in return."}},
      {"lots without a value, and nothing given", {line(3, "400.00", nullptr)}, {}, {}},
      {"lots without a value and a gift",
       {line(3, "400.00", nullptr), line(5, "90.00", nullptr)},
       {gifts_at("100.00", 1)},
       {"Lots 3 and 5 have no stated fair market value and are not included in this statement.",
        "Your gift of $100.00 in the paddle raise: no goods or services were received in "
        "return."}},
      {"one lot above its value",
       {line(12, "800.00", "500.00")},
       {},
       {"Lot 12 has a fair market value of $500.00; you paid $800.00 for it, so the $300.00 "
        "paid above its value may be tax-deductible as a charitable contribution."}},
      {"one lot at its value",
       {line(12, "500.00", "500.00")},
       {},
       {"Lot 12 has a fair market value of $500.00; you paid $500.00 for it, no more than its "
        "value, so no part of it is tax-deductible."}},
      {"one lot below its value",
       {line(12, "400.00", "500.00")},
       {},
       {"Lot 12 has a fair market value of $500.00; you paid $400.00 for it, less than its "
        "value, so no part of it is tax-deductible."}},
      {"lots all above their values add up",
       {line(12, "800.00", "500.00"), line(14, "1200.00", "1000.00"), line(15, "60.00", "0.00")},
       {},
       {"Lots 12, 14 and 15 have a fair market value of $1,500.00 in all; you paid $2,060.00 "
        "for them, so the $560.00 paid above their value may be tax-deductible as a "
        "charitable contribution."}},
      // Paid $4,100.00 for lots worth $4,500.00, and yet $100.00 deductible:
      // only lot by lot does it add up.
      {"lots below, at and above their values",
       {line(1, "3000.00", "3500.00"), line(2, "1000.00", "1000.00"), line(3, "100.00", "0.00")},
       {},
       {"Only what you paid above a lot's fair market value may be tax-deductible as a "
        "charitable contribution, and nothing for a lot bought at or below its value:",
        "Lot 1: fair market value $3,500.00, you paid $3,000.00, less than its value: nothing "
        "is deductible.",
        "Lot 2: fair market value $1,000.00, you paid $1,000.00, no more than its value: "
        "nothing is deductible.",
        "Lot 3: fair market value $0.00, you paid $100.00: the $100.00 paid above its value "
        "may be deductible.",
        "In all, $100.00 of the $4,100.00 you paid for these lots may be tax-deductible."}},
      {"lots all at or below their values",
       {line(1, "3000.00", "3500.00"), line(2, "1000.00", "1000.00")},
       {},
       {"Only what you paid above a lot's fair market value may be tax-deductible as a "
        "charitable contribution, and nothing for a lot bought at or below its value:",
        "Lot 1: fair market value $3,500.00, you paid $3,000.00, less than its value: nothing "
        "is deductible.",
        "Lot 2: fair market value $1,000.00, you paid $1,000.00, no more than its value: "
        "nothing is deductible.",
        "In all, no part of the $4,000.00 you paid for these lots is tax-deductible."}},
      {"mixed: a valued lot, an unvalued lot and a gift",
       {line(4, "650.00", "400.00"), line(9, "75.00", nullptr)},
       {gifts_at("2500.00", 1)},
       {"Lot 4 has a fair market value of $400.00; you paid $650.00 for it, so the $250.00 "
        "paid above its value may be tax-deductible as a charitable contribution.",
        "Lot 9 has no stated fair market value and is not included in this statement.",
        "Your gift of $2,500.00 in the paddle raise: no goods or services were received in "
        "return.",
        "Together, $2,750.00 may be tax-deductible as a charitable contribution: $250.00 paid "
        "above the lots' fair market value and $2,500.00 given in the paddle raise."}},
  };
  // Each case is checked on the paragraphs produced with the "$" symbol.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<TaxStatement> statement = tax_statement(c.lines, c.gifts);
    // No expected paragraphs means the lines and gifts must yield no statement.
    if (c.paragraphs.empty()) {
      EXPECT_FALSE(statement.has_value());
      continue;
    }
    ASSERT_TRUE(statement.has_value());
    // The currency symbol is passed in when the paragraphs are formed, not stored in the
    // statement. This lets the same statement print in another currency.
    EXPECT_EQ(statement_paragraphs(*statement, "$"), c.paragraphs);
  }
  // Another currency's symbol is used throughout.
  const std::optional<TaxStatement> in_euros = tax_statement({}, {gifts_at("1234.50", 1)});
  // The euro sign takes the dollar's place before the amount, and the comma thousands separator
  // stays.
  EXPECT_EQ(statement_paragraphs(*in_euros, "\u20ac"),
            std::vector<std::string>{"Your gift of \u20ac1,234.50 in the paddle raise: no goods or "
                                     "services were received in return."});
}

// Each test gets a fresh application on its own temporary folder. The members are initialised in
// declaration order, and that order matters: dir_ must exist before create_app uses its path, and
// app_ must exist before uow_ takes its pool. Reordering these fields would hand an unbuilt object
// to the next initialiser.
class CatalogueFiguresTest : public ::testing::Test {
 protected:
  // The application is created on the fixture's own folder, so no test sees another's data.
  CatalogueFiguresTest() : app_(create_app(dir_.path(), "test-secret-key")), uow_(app_->pool()) {}

  // Returns the id that add() leaves in the bidder. The tests pass it on as a sale's bidder_id and
  // look the bidder up by it.
  std::int64_t add_bidder(std::int64_t paddle) {
    Bidder bidder;
    bidder.paddle_number = paddle;
    bidder.name = "Ngọc Anh " + std::to_string(paddle);
    add(uow_, bidder);
    return bidder.id;
  }

  // A catalogued lot, with a result when `amount` is given.
  void add_lot(std::int64_t number, const char* value, std::optional<std::int64_t> bidder_id = {},
               const char* amount = nullptr) {
    // The lot must be added first, because both the details and the sale refer to the id that
    // add() assigns.
    Lot lot;
    lot.lot_number = number;
    lot.description = "Lot " + std::to_string(number);
    add(uow_, lot);
    LotDetails details;
    details.donor = "Дмитрий Соколов";
    // A null `value` saves the details with no fair market value, so the lot counts as unvalued.
    if (value != nullptr) details.fair_market_value = Money::of(value);
    save_lot_details(uow_, lot.id, details);
    // With no amount, no sale row is written.
    if (amount == nullptr) return;
    Sale sale;
    sale.lot_id = lot.id;
    sale.bidder_id = bidder_id;
    // A sale stored with amount "0" is a passed lot. Such a sale is not on the bidder's invoice
    // and is not counted as sold.
    sale.winning_bid_amount = Money::of(amount);
    add(uow_, sale);
  }

  // A temporary folder for this test's application, created before the members below it.
  testing::TempDir dir_;
  std::unique_ptr<App> app_;
  UnitOfWork uow_;
};

// The invoice's statement covers the invoice's lines: the bidder's sales
// stored above zero, with values read back to cents like every amount.
TEST_F(CatalogueFiguresTest, TheStatementCoversTheInvoicesLines) {
  // Lot 1 adds 10.00 − 2.67 = 7.33 above value. Lot 2 is the buyer's but sold at 0, so its 50.00
  // value must not reach the statement. Lot 3 belongs to another bidder, and lot 4 has no value.
  const std::int64_t buyer = add_bidder(101);
  const std::int64_t other = add_bidder(102);
  add_lot(1, "2.675", buyer, "10.00");  // the value reads back as 2.67
  add_lot(2, "50.00", buyer, "0");      // no line: not on the invoice
  add_lot(3, "500.00", other, "900.00");
  add_lot(4, nullptr, buyer, "20.00");

  // Builds the bidder's account as the invoice builds it, with the stored settings or the
  // defaults, and keeps only its statement.
  auto statement_of = [this](std::int64_t bidder_id) {
    return bidder_account(uow_, *find_bidder(uow_, bidder_id), settings_or_default(uow_)).statement;
  };
  std::optional<TaxStatement> statement = statement_of(buyer);
  ASSERT_TRUE(statement.has_value());
  // Only lot 1's 2.67 counts. Lot 2's 50.00 would appear here if sales at 0 were included.
  EXPECT_EQ(statement->fair_market_value.to_string(), "2.67");
  EXPECT_EQ(statement->above_value.to_string(), "7.33");
  EXPECT_EQ(statement->unvalued_lots, std::vector<std::int64_t>{4});

  // A bidder whose lots state no value gets no statement.
  const std::int64_t plain = add_bidder(103);
  // Bidder 103's one lot has no value and there are no gifts, so there is no statement at all.
  add_lot(5, nullptr, plain, "30.00");
  EXPECT_FALSE(statement_of(plain).has_value());
}

// Lots 1, 2 and 5 were sold, meaning a bidder and an amount above 0. Lots 3 and 4 were passed and
// lot 6 never had a sale. Of the sold lots, only 1 and 2 have values: 100 + 80 = 180 in value and
// 150 + 0 = 150 above it. Lot 6's 999.00 counts toward `lots` but not toward any sum.
TEST_F(CatalogueFiguresTest, TotalsCountSoldLotsAndWhatWasRaisedAboveValue) {
  const std::int64_t buyer = add_bidder(101);
  add_lot(1, "100.00", buyer, "250.00");  // sold, 150 above
  add_lot(2, "80.00", buyer, "60.00");    // sold below value: 0
  add_lot(3, "40.00", {}, "0");           // passed
  add_lot(4, "30.00", buyer, "0");        // passed: a bidder at 0
  add_lot(5, nullptr, buyer, "90.00");    // sold, no value
  add_lot(6, "999.00");                   // not yet offered

  // The figures are read straight from the stored catalogue through the unit of work.
  const CatalogueFigures figures = catalogue_figures(uow_);
  EXPECT_EQ(figures.lots, 6);
  EXPECT_EQ(figures.sold, 3);
  EXPECT_EQ(figures.sold_with_value, 2);
  EXPECT_EQ(figures.sold_value.to_string(), "180.00");
  EXPECT_EQ(figures.above_value.to_string(), "150.00");
  EXPECT_TRUE(figures.has_values);
  // The catalogue's "sold" is the reports' "sold".
  EXPECT_EQ(figures.sold, auction_summary(uow_).sold_lots);
}

TEST_F(CatalogueFiguresTest, TheInvoicePrintsTheStatementOfLotsWithValuesAndOfGifts) {
  const std::int64_t buyer = add_bidder(101);
  add_lot(1, "100.00", buyer, "250.00");
  add_lot(2, "80.00", buyer, "60.00");
  add_lot(9, nullptr, buyer, "15.00");
  const std::int64_t plain = add_bidder(102);
  add_lot(3, nullptr, plain, "30.00");
  const std::int64_t donor = add_bidder(103);  // gave, and won nothing
  Donation gift;
  gift.bidder_id = donor;
  gift.amount = Money::of("2500");
  add(uow_, gift);
  // The bidders, lots, sales and gift are committed before any invoice is generated from them.
  uow_.commit();
  // Generated invoices are read back from exports/invoices under the test folder.
  std::filesystem::create_directories(dir_.path() / "exports" / "invoices");

  // Runs pdftotext with "-" as its output, so the text arrives on standard output. Every newline
  // becomes a space, which lets a paragraph wrapped over several printed lines match the one-line
  // strings below.
  auto pdf_text = [&](const std::string& name) {
    std::string text = testing::run_program(
        {"pdftotext", (dir_.path() / "exports" / "invoices" / name).string(), "-"});
    // Lines wrap at the column's edge: read the text as one line.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    return text;
  };
  // Looks up the stored bidder, writes their invoice with the current settings, and reads back the
  // file named by the returned string.
  auto invoice_text = [&](std::int64_t bidder_id) {
    const Bidder bidder = find_bidder(uow_, bidder_id).value();
    return pdf_text(generate_invoice_pdf(uow_, bidder, settings_or_default(uow_), dir_.path()));
  };
  // The buyer paid 250.00 + 60.00 = 310.00, of which 150.00 is above value. Lot 2 was bought at
  // 60.00 against an 80.00 value and adds nothing. Lot 9 has no value and is named after the
  // per-lot lines.
  const std::string statement =
      "Only what you paid above a lot's fair market value may be tax-deductible as a "
      "charitable contribution, and nothing for a lot bought at or below its value: "
      "Lot 1: fair market value $100.00, you paid $250.00: the $150.00 paid above its value may "
      "be deductible. Lot 2: fair market value $80.00, you paid $60.00, less than its value: "
      "nothing is deductible. In all, $150.00 of the $310.00 you paid for these lots may be "
      "tax-deductible. Lot 9 has no stated fair market value and is not included in this "
      "statement.";
  const std::string acknowledged =
      "Your gift of $2,500.00 in the paddle raise: no goods or services were received in return.";
  // The buyer made no gift, so their invoice must not mention the paddle raise.
  const std::string with_values = invoice_text(buyer);
  EXPECT_NE(with_values.find(statement), std::string::npos) << with_values;
  EXPECT_EQ(with_values.find("paddle raise"), std::string::npos) << with_values;
  // The donor won nothing, so their invoice acknowledges the gift but speaks of no values.
  const std::string given = invoice_text(donor);
  EXPECT_NE(given.find(acknowledged), std::string::npos) << given;
  EXPECT_EQ(given.find("fair market value"), std::string::npos) << given;
  // Lot 3 has no value and this bidder made no gift, so there is no statement. Even the "no stated
  // fair market value" sentence is absent.
  EXPECT_EQ(invoice_text(plain).find("fair market value"), std::string::npos);

  // Printed all at once, each invoice carries its own statement, or none.
  const std::string batch = pdf_text(
      generate_invoices_pdf(uow_,
                            {find_bidder(uow_, plain).value(), find_bidder(uow_, buyer).value(),
                             find_bidder(uow_, donor).value()},
                            settings_or_default(uow_), dir_.path(), InvoiceBatch::kEveryGuest,
                            std::chrono::system_clock::now()));
  // The buyer's statement must appear in the batch exactly as it does on the single invoice.
  const std::size_t at = batch.find(statement);
  ASSERT_NE(at, std::string::npos) << batch;
  // Searching from just before the statement finds the statement's own phrase. If that is also the
  // first match in the whole text, then the plain bidder's invoice, printed first, says nothing
  // about values.
  EXPECT_EQ(batch.find("fair market value"), batch.find("fair market value", at - 1))
      << "only the buyer's invoice speaks of values";
  // The donor's invoice comes after the buyer's in the batch, so the acknowledgment must be found
  // past the statement.
  EXPECT_NE(batch.find(acknowledged, at), std::string::npos) << batch;
}

}  // namespace
}  // namespace gavel
