// Tests of the billing unit: the two summation rules that tell the invoice
// from the reports, the two tax roundings, and that the invoices page owes
// what the invoice says.

#include "app/billing/billing.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/setup/app.h"
#include "tests/support/test_support.h"

namespace gavel {
namespace {

class BillingTest : public ::testing::Test {
 protected:
  BillingTest() : app_(create_app(dir_.path(), "test-secret-key")), uow_(app_->pool()) {}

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
  EXPECT_EQ(sum_as_read({Money::from_stored(2.675), Money::from_stored(2.675)}).to_string(),
            "5.34");
  EXPECT_EQ(sum_as_read({}).to_string(), "0.00");

  const Bidder bidder = add_bidder(101, "Ελένη Παπαδοπούλου");
  add_sale(2, bidder.id, "2.675");
  add_sale(1, bidder.id, "2.675");
  add_sale(3, bidder.id, "0");  // not above zero: no line
  const BidderAccount account = bidder_account(uow_, bidder, at_rate("0.00"));
  ASSERT_EQ(account.items.size(), 2u);
  EXPECT_EQ(account.items[0].lot_number, 1);
  EXPECT_EQ(account.items[0].amount.to_string(), "2.67");
  EXPECT_EQ(account.totals.subtotal.to_string(), "5.34");
  EXPECT_FALSE(account.totals.taxed);
  EXPECT_EQ(account.totals.total_due.to_string(), "5.34");

  // The invoices page owes what the invoice says.
  const auto due = amounts_due(uow_, at_rate("0.00"));
  ASSERT_EQ(due.count(bidder.id), 1u);
  EXPECT_EQ(due.at(bidder.id).lots_won, 2);
  EXPECT_EQ(due.at(bidder.id).total_due.to_string(), "5.34");
}

// The reports' rule: the database adds the stored numbers, read back once.
TEST_F(BillingTest, ReportsTakeTheDatabasesSum) {
  EXPECT_EQ(sum_in_database(2.675 + 2.675).to_string(), "5.35");

  const Bidder bidder = add_bidder(101, "Nguyễn Thị Mai");
  add_sale(1, bidder.id, "2.675");
  add_sale(2, bidder.id, "2.675");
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

  const InvoiceTotals taxed =
      invoice_totals({{1, "Quilt", Money::of("100.10")}}, at_rate("8.25"));
  EXPECT_TRUE(taxed.taxed);
  EXPECT_EQ(taxed.tax.to_string(), "8.26");
  EXPECT_EQ(taxed.total_due.to_string(), "108.36");
  const InvoiceTotals empty = invoice_totals({}, at_rate("8.25"));
  EXPECT_EQ(empty.subtotal.to_string(), "0.00");
  EXPECT_EQ(empty.total_due.to_string(), "0.00");

  const Bidder bidder = add_bidder(101, "Ольга Смирнова");
  add_sale(1, bidder.id, "100.10");
  const std::vector<BidderFigures> page =
      bidder_figures(uow_, at_rate("8.25"), TaxRounding::kExact);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].total.to_string(), "108.358250");
  const std::vector<BidderFigures> file =
      bidder_figures(uow_, at_rate("8.25"), TaxRounding::kToCents);
  EXPECT_EQ(file[0].total.to_string(), "108.36");
}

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

}  // namespace
}  // namespace gavel
