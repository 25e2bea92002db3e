// Billing: what each bidder owes and the auction's money figures, worked out
// in one place for every page and file. Pages and writers ask for these
// figures and only render or write them; every query and money rule they rely
// on lives here (or in the tallies beside it).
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
// Every function works inside the caller's unit of work; database failures are
// thrown as DbError, amounts too large to round as MoneyError.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/billing/summation.h"
#include "app/billing/tallies.h"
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

// ---------------------------------------------------------------------------
// A bidder's account, as the invoice shows it.

// One lot the bidder won: a sale with a stored amount above zero.
struct InvoiceLine {
  std::int64_t lot_number = 0;
  std::string description;
  Money amount;  // as read back, two decimals
};

// What a bidder's lines come to: the lines' amounts added as read, and the tax
// rounded to cents, halves up (none when the rate is not above zero).
struct InvoiceTotals {
  Money subtotal = Money::of("0.00");
  bool taxed = false;  // the rate is above zero: the invoice shows a tax row
  Money tax = Money::of("0.00");
  Money total_due = Money::of("0.00");  // subtotal + tax
};

InvoiceTotals invoice_totals(const std::vector<InvoiceLine>& lines, const Settings& settings);

// Everything a bidder owes, built by bidder_account() alone. Payments,
// donations and the balance belong here too, beside the items they settle.
struct BidderAccount {
  Bidder bidder;
  std::vector<InvoiceLine> items;  // by lot number
  InvoiceTotals totals;
};

BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings);

// The bidder's invoice lines: sales stored above zero (the database's test on
// the stored number), with their lots, by lot number.
std::vector<InvoiceLine> invoice_lines(UnitOfWork& uow, std::int64_t bidder_id);

// invoice_lines() of every bidder who has any, by bidder id, read in one query
// (for printing every invoice at once).
std::map<std::int64_t, std::vector<InvoiceLine>> invoice_lines_by_bidder(UnitOfWork& uow);

// One bidder's line on the invoices page: the same figures as their invoice.
struct AmountDue {
  std::int64_t lots_won = 0;
  Money total_due = Money::of("0.00");
};

// Every bidder with a sale stored above zero, by bidder id; a bidder missing
// from the map owes nothing (AmountDue{}).
std::map<std::int64_t, AmountDue> amounts_due(UnitOfWork& uow, const Settings& settings);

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
