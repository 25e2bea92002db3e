/*
 * Shared billing helpers: tax on a subtotal, display rounding, gift totals, and per-bidder and
 * dashboard figures from stored totals.
 */
#include "app/billing/billing.h"

#include <algorithm>
#include <utility>

#include "app/models/lookups.h"

namespace gavel {

Money tax_on(const Money& subtotal, const Settings& settings, TaxRounding rounding) {
  // The rate is applied exactly; kExact returns that product, any other rounding rounds it to
  // cents with halves up.
  const Money exact = subtotal * settings.tax_rate_percent.rate();
  return rounding == TaxRounding::kExact ? exact : exact.quantize_cents(Rounding::kHalfUp);
}

// Falls back to the unrounded value when rounding throws MoneyError, so display never fails on a
// large amount.
Money shown_to_cents(const Money& computed) {
  try {
    return computed.quantize_cents(Rounding::kHalfUp);
  } catch (const MoneyError&) {
    return computed;
  }
}

Money donations_total(const std::vector<DonationLine>& lines) {
  Money total = Money::of("0.00");
  for (const DonationLine& line : lines) total = total + line.amount;
  return total;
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
    // A bidder with no subtotal reads as 0.00, which gives a 0.00 tax.
    figure.subtotal = row.subtotal.value_or(Money::of("0.00"));
    // Tax here is on the whole stored subtotal, without the per-line taxable split used for
    // accounts.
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
  figures.bidder_count = bidder_count(uow);
  return figures;
}

}  // namespace gavel
