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
// A bidder's account at the checkout desk (what they owe, have paid and
// still owe) follows the invoice in both: see "Settling up" below.
//
// Every function works inside the caller's unit of work; database failures are
// thrown as DbError, amounts too large to round as MoneyError.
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

// ---------------------------------------------------------------------------
// Settling up: what a bidder owes, has paid and still owes.
//
// The rule, the same for every page and file that shows these figures (the
// checkout desk and its queue, the invoice's Paid and Balance rows, the
// `balances` and `payments` CSV reports, the reports page, the dashboard):
// - total due is the invoice's total: the lines' amounts added as read, plus
//   the tax rounded to cents, halves up (total_due_of);
// - paid is the bidder's payments, each read back to cents, added exactly
//   (sum_as_read, as the invoice adds its lines);
// - balance = total due - paid.
// So a bidder whose two lots were entered as 2.675 owes 5.34 on the desk, on
// the invoice and in the `balances` file alike, although the `bidder_totals`
// file (the database's sum) shows 5.35 for them.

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

// What a bidder owes for `items`, their invoice's totals: subtotal + tax.
// This is the one place the total-due rule lives; a new kind of charge on the
// account is added here.
Money total_due_of(const InvoiceTotals& items);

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

// The bidder's gifts, one line per level, highest level first.
std::vector<DonationLine> donation_lines(UnitOfWork& uow, std::int64_t bidder_id);

// donation_lines() of every bidder who gave, by bidder id, read in one query.
std::map<std::int64_t, std::vector<DonationLine>> donation_lines_by_bidder(UnitOfWork& uow);

// The lines' amounts added exactly; 0.00 when there are none.
Money donations_total(const std::vector<DonationLine>& lines);

// What a bidder owes for `items` and their gifts: the items' total (subtotal
// + tax) plus `donations`, untaxed.
Money total_due_of(const InvoiceTotals& items, const Money& donations);

// Everything a bidder owes and has paid, built by bidder_account() alone.
// A new kind of charge joins the items here, and total_due_of() adds it.
struct BidderAccount {
  Bidder bidder;
  std::vector<InvoiceLine> items;       // by lot number
  InvoiceTotals totals;                 // the items' subtotal and tax, as the invoice shows them
  std::vector<DonationLine> donations;  // after the tax, untaxed; highest level first
  Money donated = Money::of("0.00");    // the donations' total
  std::vector<Payment> payments;        // oldest first
  Settlement settlement;                // total due, paid, balance, status
};

BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings);

// One line of the checkout queue.
struct AccountRow {
  std::int64_t bidder_id = 0;
  std::int64_t paddle_number = 0;
  std::string name;
  std::int64_t payments = 0;  // how many payments the bidder made
  Settlement settlement;
};

// What was collected by one method.
struct MethodTotal {
  PaymentMethod method;
  std::int64_t payments = 0;
  Money amount = Money::of("0.00");  // the payments added as read
};

// The checkout desk's figures over every account.
struct CheckoutSummary {
  std::int64_t accounts = 0;              // bidders with something due or paid
  std::int64_t owing = 0;                 // of those, balance above zero
  std::int64_t paid_in_full = 0;          // balance zero
  std::int64_t overpaid = 0;              // balance below zero
  Money outstanding = Money::of("0.00");  // the positive balances added
  std::int64_t payments = 0;
  Money collected = Money::of("0.00");  // every payment added as read
  std::vector<MethodTotal> by_method;   // one per kPaymentMethods entry, in its order
};

// Every account, by the same rule as bidder_account().
struct AccountBook {
  std::vector<AccountRow> rows;  // bidders with something due or paid, by paddle number
  CheckoutSummary summary;
};

AccountBook account_book(UnitOfWork& uow, const Settings& settings);

// The desk's figures for the reports page and the dashboard; none while no
// payment is recorded, so those pages show what they showed before the desk
// was used.
std::optional<CheckoutSummary> checkout_summary(UnitOfWork& uow, const Settings& settings);

// The bidder's invoice lines: sales stored above zero (the database's test on
// the stored number), with their lots, by lot number.
std::vector<InvoiceLine> invoice_lines(UnitOfWork& uow, std::int64_t bidder_id);

// invoice_lines() of every bidder who has any, by bidder id, read in one query
// (for printing every invoice at once).
std::map<std::int64_t, std::vector<InvoiceLine>> invoice_lines_by_bidder(UnitOfWork& uow);

// One bidder's line on the invoices page: the same figures as their invoice.
struct AmountDue {
  std::int64_t lots_won = 0;
  std::int64_t gifts = 0;
  Money total_due = Money::of("0.00");
};

// Every bidder with a sale stored above zero or a donation, by bidder id, with
// their gifts in the total due; a bidder missing from the map owes nothing
// (AmountDue{}).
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
