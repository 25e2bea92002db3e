// Tests of the fair-market-value figures: what a buyer may deduct (never below
// zero for a lot, exact in cents), which lots an invoice's statement covers,
// the catalogue's totals, and the statement as the invoice prints it.

#include "app/billing/fair_market_value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/billing/billing.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/services/invoice_pdf.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

ValuedLine line(std::int64_t lot_number, const char* amount, const char* value) {
  ValuedLine valued;
  valued.lot_number = lot_number;
  valued.amount = Money::of(amount);
  if (value != nullptr) valued.fair_market_value = Money::of(value);
  return valued;
}

TEST(GoodsStatement, AmountAboveValueIsNeverNegativeAndExact) {
  struct Case {
    const char* label;
    std::vector<ValuedLine> lines;
    const char* value;  // nullptr: no statement
    const char* above;
    std::vector<std::int64_t> unvalued;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<GoodsStatement> statement = goods_statement(c.lines);
    if (c.value == nullptr) {
      EXPECT_FALSE(statement.has_value());
      continue;
    }
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(statement->fair_market_value.to_string(), c.value);
    EXPECT_EQ(statement->above_value.to_string(), c.above);
    EXPECT_EQ(statement->unvalued_lots, c.unvalued);
    EXPECT_EQ(statement->contribution.to_string(), c.above) << "no gifts: the amount above value";
  }

  // Gifts count wholly; they alone bring no statement.
  std::optional<GoodsStatement> with_gifts =
      goods_statement({line(1, "60.00", "80.00"), line(2, "250.00", "100.00")}, Money::of("75.25"));
  ASSERT_TRUE(with_gifts.has_value());
  EXPECT_EQ(with_gifts->donations.to_string(), "75.25");
  EXPECT_EQ(with_gifts->contribution.to_string(), "225.25");
  EXPECT_FALSE(goods_statement({line(1, "60.00", nullptr)}, Money::of("75.25")).has_value());
}

class CatalogueFiguresTest : public ::testing::Test {
 protected:
  CatalogueFiguresTest() : app_(create_app(dir_.path(), "test-secret-key")), uow_(app_->pool()) {}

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
    Lot lot;
    lot.lot_number = number;
    lot.description = "Lot " + std::to_string(number);
    add(uow_, lot);
    LotDetails details;
    details.donor = "Дмитрий Соколов";
    if (value != nullptr) details.fair_market_value = Money::of(value);
    save_lot_details(uow_, lot.id, details);
    if (amount == nullptr) return;
    Sale sale;
    sale.lot_id = lot.id;
    sale.bidder_id = bidder_id;
    sale.winning_bid_amount = Money::of(amount);
    add(uow_, sale);
  }

  testing::TempDir dir_;
  std::unique_ptr<App> app_;
  UnitOfWork uow_;
};

// The invoice's statement covers the invoice's lines: the bidder's sales
// stored above zero, with values read back to cents like every amount.
TEST_F(CatalogueFiguresTest, TheStatementCoversTheInvoicesLines) {
  const std::int64_t buyer = add_bidder(101);
  const std::int64_t other = add_bidder(102);
  add_lot(1, "2.675", buyer, "10.00");  // the value reads back as 2.67
  add_lot(2, "50.00", buyer, "0");      // no line: not on the invoice
  add_lot(3, "500.00", other, "900.00");
  add_lot(4, nullptr, buyer, "20.00");

  std::optional<GoodsStatement> statement = goods_statement(uow_, buyer);
  ASSERT_TRUE(statement.has_value());
  EXPECT_EQ(statement->fair_market_value.to_string(), "2.67");
  EXPECT_EQ(statement->above_value.to_string(), "7.33");
  EXPECT_EQ(statement->unvalued_lots, std::vector<std::int64_t>{4});

  // A bidder whose lots state no value gets no statement.
  const std::int64_t plain = add_bidder(103);
  add_lot(5, nullptr, plain, "30.00");
  EXPECT_FALSE(goods_statement(uow_, plain).has_value());
}

TEST_F(CatalogueFiguresTest, TotalsCountSoldLotsAndWhatWasRaisedAboveValue) {
  const std::int64_t buyer = add_bidder(101);
  add_lot(1, "100.00", buyer, "250.00");  // sold, 150 above
  add_lot(2, "80.00", buyer, "60.00");    // sold below value: 0
  add_lot(3, "40.00", {}, "0");           // passed
  add_lot(4, "30.00", buyer, "0");        // passed: a bidder at 0
  add_lot(5, nullptr, buyer, "90.00");    // sold, no value
  add_lot(6, "999.00");                   // not yet offered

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

TEST_F(CatalogueFiguresTest, TheInvoicePrintsTheStatementOnlyWhenALotStatesItsValue) {
  const std::int64_t buyer = add_bidder(101);
  add_lot(1, "100.00", buyer, "250.00");
  add_lot(2, "80.00", buyer, "60.00");
  add_lot(9, nullptr, buyer, "15.00");
  const std::int64_t plain = add_bidder(102);
  add_lot(3, nullptr, plain, "30.00");
  uow_.commit();
  std::filesystem::create_directories(dir_.path() / "exports" / "invoices");

  auto pdf_text = [&](const std::string& name) {
    std::string text = testing::run_program(
        {"pdftotext", (dir_.path() / "exports" / "invoices" / name).string(), "-"});
    // Lines wrap at the column's edge: read the text as one line.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    return text;
  };
  auto invoice_text = [&](std::int64_t bidder_id) {
    const Bidder bidder = find_bidder(uow_, bidder_id).value();
    return pdf_text(generate_invoice_pdf(uow_, bidder, settings_or_default(uow_), dir_.path()));
  };
  const std::string statement =
      "Goods and services received: fair market value $180.00. Amount paid above that value, "
      "$150.00, may be tax-deductible as a charitable contribution. Lot 9 has no stated fair "
      "market value and is not included in these figures.";
  const std::string with_values = invoice_text(buyer);
  EXPECT_NE(with_values.find(statement), std::string::npos) << with_values;
  EXPECT_EQ(invoice_text(plain).find("fair market value"), std::string::npos);

  // Printed all at once, each invoice carries its own statement, or none.
  const std::string batch = pdf_text(generate_invoices_pdf(
      uow_, {find_bidder(uow_, plain).value(), find_bidder(uow_, buyer).value()},
      settings_or_default(uow_), dir_.path()));
  const std::size_t at = batch.find(statement);
  ASSERT_NE(at, std::string::npos) << batch;
  EXPECT_EQ(batch.find("fair market value"), batch.find("fair market value", at - 1))
      << "only the buyer's invoice has a statement";
}

}  // namespace
}  // namespace gavel
