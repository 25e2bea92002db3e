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
// account builders of accounts.h, from the rules below; a new kind of charge
// on the accounts is added to their list of charges (kChargeKinds).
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

// Amounts are stored as NUMERIC(12, 2): ten integer digits at most. Whether
// `amount` lies strictly between -kBidLimit and kBidLimit (below), both as
// typed and as it reads back once stored (9999999999.999 is stored as
// 10000000000.00). Larger amounts would later break invoices and reports.
bool within_amount_bound(const Money& amount);

// ---------------------------------------------------------------------------
// The largest winning bid. Amounts are stored as NUMERIC(12, 2): ten integer
// digits at most; larger ones would break invoices and the reports later.

inline constexpr std::int64_t kBidLimit = 10'000'000'000;
// kBidLimit as people read it: "10,000,000,000".
std::string bid_limit_text();

// ---------------------------------------------------------------------------
// Settling up: what a bidder owes, has paid and still owes (the account
// builders of accounts.h apply these to every account).

enum class AccountStatus {
  kNothingToPay,  // nothing due and nothing paid
  kOwes,          // balance above zero
  kPaidInFull,    // balance zero, something due or paid
  kOverpaid,      // balance below zero: a refund is due
};

struct Settlement {
  Money total_due = Money::of("0.00");
  Money paid = Money::of("0.00");
  Money balance = Money::of("0.00");  // total_due - paid
  AccountStatus status = AccountStatus::kNothingToPay;
};

// The balance and status of `paid` against `total_due`.
Settlement settle(const Money& total_due, const Money& paid);

// The status in words, amounts written as pages show them with `symbol`:
// "Nothing to pay", "Owes $12.50", "Paid in full",
// "Overpaid by $5.00 — refund due".
std::string status_text(const Settlement& settlement, std::string_view symbol);
// The same words with plain amounts ("Owes 1234.50"), for files.
std::string status_text_plain(const Settlement& settlement);

// The balance as pages show it, with `symbol`: "$12.50", "$0.00", and a
// balance below zero as what was paid too much, "Overpaid by $5.00" (never
// "$-5.00").
std::string balance_text(const Settlement& settlement, std::string_view symbol);

// Why a payment of `amount` by `method` with `reference` cannot be recorded,
// as the message shown to the clerk; none when it can. The amount must lie
// above zero and below 10,000,000,000 both as typed and as it reads back once
// stored, in whole cents; the method must be one of kPaymentMethods; the reference must hold
// at most 100 characters and never a card number (13 or more digits in a row,
// spaces and dashes between them ignored).
std::optional<std::string> payment_refusal(const Money& amount, std::string_view method,
                                           std::string_view reference);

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
