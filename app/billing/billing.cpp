#include "app/billing/billing.h"

#include <utility>

#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

Money tax_on(const Money& subtotal, const Settings& settings, TaxRounding rounding) {
  const Money exact = subtotal * tax_rate_of(settings.tax_rate_percent);
  return rounding == TaxRounding::kExact ? exact : exact.quantize_cents(Rounding::kHalfUp);
}

namespace {

// The invoice's totals of a subtotal added as read.
InvoiceTotals totals_of(Money subtotal, const Settings& settings) {
  InvoiceTotals totals;
  totals.taxed = settings.tax_rate_percent > Money();
  if (totals.taxed) totals.tax = tax_on(subtotal, settings, TaxRounding::kToCents);
  totals.total_due = subtotal + totals.tax;
  totals.subtotal = std::move(subtotal);
  return totals;
}

}  // namespace

InvoiceTotals invoice_totals(const std::vector<InvoiceLine>& lines, const Settings& settings) {
  std::vector<Money> amounts;
  amounts.reserve(lines.size());
  for (const InvoiceLine& line : lines) amounts.push_back(line.amount);
  return totals_of(sum_as_read(amounts), settings);
}

std::vector<InvoiceLine> invoice_lines(UnitOfWork& uow, std::int64_t bidder_id) {
  // The test on the amount is the database's, on the stored number; the amount
  // shown is the stored number read back to two decimals.
  auto query = uow.db().prepare(
      "SELECT l.lot_number, l.description, s.winning_bid_amount FROM sales s "
      "JOIN lots l ON l.id = s.lot_id "
      "WHERE s.bidder_id = ? AND s.winning_bid_amount > 0 ORDER BY l.lot_number");
  query.bind(1, bidder_id);
  std::vector<InvoiceLine> lines;
  while (query.step()) {
    lines.push_back(
        InvoiceLine{query.get_int(0), query.get_text(1), Money::from_stored(query.get_double(2))});
  }
  return lines;
}

std::map<std::int64_t, std::vector<InvoiceLine>> invoice_lines_by_bidder(UnitOfWork& uow) {
  // The same test and order as invoice_lines(), for all bidders at once.
  auto query = uow.db().prepare(
      "SELECT s.bidder_id, l.lot_number, l.description, s.winning_bid_amount FROM sales s "
      "JOIN lots l ON l.id = s.lot_id "
      "WHERE s.bidder_id IS NOT NULL AND s.winning_bid_amount > 0 "
      "ORDER BY s.bidder_id, l.lot_number");
  std::map<std::int64_t, std::vector<InvoiceLine>> lines;
  while (query.step()) {
    lines[query.get_int(0)].push_back(
        InvoiceLine{query.get_int(1), query.get_text(2), Money::from_stored(query.get_double(3))});
  }
  return lines;
}

BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings) {
  BidderAccount account;
  account.bidder = bidder;
  account.items = invoice_lines(uow, bidder.id);
  account.totals = invoice_totals(account.items, settings);
  return account;
}

std::map<std::int64_t, AmountDue> amounts_due(UnitOfWork& uow, const Settings& settings) {
  auto query = uow.db().prepare(
      "SELECT bidder_id, winning_bid_amount FROM sales "
      "WHERE bidder_id IS NOT NULL AND winning_bid_amount > 0");
  std::map<std::int64_t, std::vector<Money>> amounts_by_bidder;
  while (query.step()) {
    amounts_by_bidder[query.get_int(0)].push_back(Money::from_stored(query.get_double(1)));
  }
  std::map<std::int64_t, AmountDue> due;
  for (const auto& [bidder_id, amounts] : amounts_by_bidder) {
    AmountDue& entry = due[bidder_id];
    entry.lots_won = static_cast<std::int64_t>(amounts.size());
    entry.total_due = totals_of(sum_as_read(amounts), settings).total_due;
  }
  return due;
}

std::vector<BidderFigures> bidder_figures(UnitOfWork& uow, const Settings& settings,
                                          TaxRounding rounding) {
  std::vector<BidderTotalRow> rows = bidder_totals(uow);
  std::vector<BidderFigures> figures;
  figures.reserve(rows.size());
  for (BidderTotalRow& row : rows) {
    BidderFigures figure;
    figure.paddle_number = row.paddle_number;
    figure.name = std::move(row.name);
    figure.lots_won = row.lots_won;
    figure.subtotal = row.subtotal.value_or(Money::of("0.00"));
    figure.tax = tax_on(figure.subtotal, settings, rounding);
    figure.total = figure.subtotal + figure.tax;
    figures.push_back(std::move(figure));
  }
  return figures;
}

DashboardFigures dashboard_figures(UnitOfWork& uow) {
  DashboardFigures figures;
  // The same summary as the reports page: one definition of "sold".
  figures.summary = auction_summary(uow);
  auto count = uow.db().prepare("SELECT COUNT(*) FROM bidders");
  if (count.step()) figures.bidder_count = count.get_int(0);
  return figures;
}

}  // namespace gavel
