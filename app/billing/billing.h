// Billing: the money rules behind what each bidder owes and the auction's
// figures, worked out in one place for every page and file. Pages and writers
// ask for these figures and only render or write them. Every money rule they
// rely on lives here (or in the accounts and tallies beside it); the records
// are read by the models (app/models), and billing runs no SQL of its own.
//
// Two rules decide the figures, and each consumer states which it follows:
// - adding amounts up (see summation.h): the invoice and the invoices page add
//   the amounts as read back (sum_as_read); the reports page and the CSV
//   reports take the database's sum (sum_in_database). Two sales stored from
//   2.675 are 2.67 + 2.67 = 5.34 on the invoice and 5.35 in the CSV.
// - tax: the invoice, the invoices page and the CSV round the tax to cents,
//   halves up, before adding it (TaxRounding::kToCents); the reports page
//   shows the exact product (TaxRounding::kExact).
//
// What each bidder owes, has given and has paid (their account: the invoice,
// the checkout desk, the invoices list, the balances file) is made by the
// account builders of accounts.h, with the tax rule below; a new kind of
// charge on the accounts is added to their list of charges (kChargeKinds).
// Why an amount cannot be stored, and the one bound every amount lies
// within, are refusals.h's.
//
// A function given a unit of work reads through the models inside it; database
// failures are thrown as DbError, amounts too large to round as MoneyError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/billing/summation.h"
#include "app/billing/tallies.h"
#include "app/models/payments.h"
#include "app/models/records.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

enum class TaxRounding {
  kToCents,  // subtotal x rate, rounded to 0.01 with halves up
  kExact,    // subtotal x rate, not rounded
};

// The tax on `subtotal` at the settings' rate, by `rounding`.
Money tax_on(const Money& subtotal, const Settings& settings, TaxRounding rounding);

// A computed amount (a tax, an average, a sum in the database) as pages show
// it beside the invoices: rounded to cents with halves up. An amount too large
// to round within Money's digits is given back unrounded rather than failing
// the page.
Money shown_to_cents(const Money& computed);

// A bidder's gifts at one level of the paddle raise, one row on the invoice.
// Gifts are never taxed.
struct DonationLine {
  Money level;  // as read back, two decimals
  std::int64_t gifts = 0;
  Money amount = Money::of("0.00");  // level x gifts
};

// The lines' amounts added exactly; 0.00 when there are none.
Money donations_total(const std::vector<DonationLine>& lines);

// ---------------------------------------------------------------------------
// The auction as the reports page and the CSV reports show it.

// One row of the bidder totals with its tax and total.
struct BidderFigures {
  std::int64_t paddle_number = 0;
  std::string name;
  std::int64_t lots_won = 0;
  Money subtotal;  // the database's sum (0.00 when absent)
  Money tax;       // by the rounding asked for
  Money total;     // subtotal + tax
};

// The bidder totals tally (same rows, same order) with tax by `rounding`: the
// reports page asks kExact, the CSV kToCents.
std::vector<BidderFigures> bidder_figures(UnitOfWork& uow, const Settings& settings,
                                          TaxRounding rounding);

// The counts on the dashboard: the reports page's summary and the bidders.
struct DashboardFigures {
  std::int64_t bidder_count = 0;
  AuctionSummary summary;
};

DashboardFigures dashboard_figures(UnitOfWork& uow);

}  // namespace gavel
