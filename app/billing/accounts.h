// Accounts: what each bidder owes, has given and has paid, made in one place
// for every page and file that shows it. An account is a list of charges,
// grouped by kind (kChargeKinds: today the lots won), each kind with its lines
// and its tax; then the gifts in the paddle raise, untaxed; then the payments
// and the balance.
//
// Two builders make accounts, by the same rules (account_totals() and
// settle()): bidder_account() makes one bidder's whole account (the invoice,
// the checkout desk), bidder_accounts() many at once (the batch of every
// invoice), and account_book() the figures of every account at once, one pass
// over a few queries (the checkout queue, the balances file, the reports page
// and the dashboard), and amounts_due() the same without the payments (the
// invoices list). Nothing else adds up what a bidder owes.
//
// The rules:
// - each kind's lines are added as read (sum_as_read); its tax is the taxable
//   lines' sum at the settings' rate, rounded to cents with halves up;
// - total due = every kind's subtotal and tax, plus the gifts;
// - paid is the bidder's payments, each read back to cents, added exactly;
// - balance = total due - paid.
// So a bidder whose two lots were entered as 2.675 owes 5.34 on the desk, on
// the invoice and in the `balances` file alike, although the `bidder_totals`
// file (the database's sum) shows 5.35 for them.
//
// The builders read through the models inside the caller's unit of work;
// database failures are thrown as DbError, amounts too large to round as
// MoneyError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/billing/billing.h"
#include "app/billing/fair_market_value.h"
#include "app/models/account_lines.h"
#include "app/models/fixed_price.h"
#include "app/models/payments.h"
#include "app/models/records.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// When a kind of charge shows its tax row on the invoice and the desk.
enum class TaxRow {
  kWhenRateAboveZero,  // whenever the rate is above zero, even with no line
  kWhenTaxableLines,   // when the rate is above zero and some line is taxable
};

// A kind of charge: what the bidder owes for, and how its lines are read.
struct ChargeKind {
  std::string_view name;  // as a heading names it: "Lots won"
  TaxRow tax_row = TaxRow::kWhenTaxableLines;
  // The bidder's lines, in the order they are shown.
  std::vector<ChargeLine> (*lines_of)(UnitOfWork&, std::int64_t bidder_id) = nullptr;
  // Every bidder's lines, by bidder id, in one pass.
  std::map<std::int64_t, std::vector<ChargeLine>> (*lines_by_bidder)(UnitOfWork&) = nullptr;
  // Every line's bidder and stored amount, in one pass.
  std::vector<StoredCharge> (*amounts)(UnitOfWork&) = nullptr;
};

// Every kind of charge, in the order accounts show them. A new kind of charge
// is added here, with one line naming the models unit's reads of its lines:
// every account then holds its lines and counts them in its tax, total due and
// balance (the invoice's grand total, the desk, the invoices list, the
// balances file, the desk's figures on the reports page and dashboard). How
// its lines are drawn on the invoice and listed at the desk is the writer's
// and the page's (they show the lots' lines today). The lots won come first:
// the invoice's table of lots and its "Subtotal" and "Tax" rows are theirs.
inline constexpr ChargeKind kChargeKinds[] = {
    {"Lots won", TaxRow::kWhenRateAboveZero, won_lots, won_lots_by_bidder, won_lot_amounts},
    {"Other purchases", TaxRow::kWhenTaxableLines, fixed_price_lines, fixed_price_lines_by_bidder,
     fixed_price_amounts},
};
inline constexpr std::size_t kLotsWon = 0;         // the lots' place in kChargeKinds
inline constexpr std::size_t kOtherPurchases = 1;  // the fixed-price sales' place

// What `quantity` of a thing at `unit_price` come to (a line of an account,
// a fixed-price sale).
Money line_amount(const Money& unit_price, std::int64_t quantity);

// What every fixed-price sale comes to (before tax), each line's amount added
// as read: the reports page's figure and part of what the night raised.
Money purchases_total(UnitOfWork& uow);

// The lines of one kind of charge on an account and what they come to.
struct Charges {
  const ChargeKind* kind = nullptr;
  std::vector<ChargeLine> lines;
  Money subtotal = Money::of("0.00");  // the lines added as read
  bool taxed = false;                  // the tax row is shown (see TaxRow)
  Money tax = Money::of("0.00");       // the taxable lines' sum x rate, to cents, halves up
  Money total = Money::of("0.00");     // subtotal + tax
};

// What one kind of charge comes to from its lines' sums: `subtotal` of every
// line and `taxable` of the taxable ones, both added as read. The one place
// the tax on a charge is worked out.
void account_totals(Charges& charges, const Money& subtotal, const Money& taxable, bool any_taxable,
                    const Settings& settings);

// Settling up: what a bidder owes, has paid and still owes (the builders
// apply these to every account).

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

// A bidder's whole account, as the invoice and the checkout desk show it.
struct BidderAccount {
  Bidder bidder;
  std::vector<Charges> charges;         // one per kChargeKinds entry, in its order
  std::vector<DonationLine> donations;  // after the charges, untaxed; highest level first
  Money donated = Money::of("0.00");    // the donations' total
  std::vector<Payment> payments;        // oldest first
  Settlement settlement;                // total due, paid, balance, status
  // What the guest received for what they paid (the lots' stated values) and
  // gave; none when no lot states a value and there is no gift.
  std::optional<TaxStatement> statement;

  const Charges& lots() const { return charges[kLotsWon]; }
  const Charges& purchases() const { return charges[kOtherPurchases]; }
};

// What one bidder's account is made of, as read.
struct AccountLines {
  std::vector<std::vector<ChargeLine>> charges;  // one per kChargeKinds entry; may be shorter
  std::vector<GiftLevel> gifts;                  // highest level first
  std::vector<Payment> payments;                 // oldest first
};

// The account made of `lines`, by the rules above.
BidderAccount make_account(const Bidder& bidder, AccountLines lines, const Settings& settings);

// The bidder's account, read and made.
BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings);

// The accounts of `bidders`, in that order, read in one pass for them all.
std::vector<BidderAccount> bidder_accounts(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                           const Settings& settings);

// What a bidder owes before any payment, as the invoices list shows it.
struct AmountDue {
  std::int64_t lots_won = 0;  // the lines of the lots won
  std::int64_t gifts = 0;     // gifts in the paddle raise
  Money total_due = Money::of("0.00");
};

// Every bidder with a charge line or a gift, by bidder id (the invoices
// list): account_book() without the payments, by the same reads and rules. A
// bidder missing from the map owes nothing (AmountDue{}).
std::unordered_map<std::int64_t, AmountDue> amounts_due(UnitOfWork& uow, const Settings& settings);

// One account in the lists of every account.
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

// Every account at once, by the same rules as bidder_account().
struct AccountBook {
  // Bidders with something due or paid, by paddle number: the desk's queue
  // and the balances file.
  std::vector<AccountRow> rows;
  CheckoutSummary summary;
};

AccountBook account_book(UnitOfWork& uow, const Settings& settings);

// The desk's figures for the reports page and the dashboard; none while no
// payment is recorded, so those pages show what they showed before the desk
// was used.
std::optional<CheckoutSummary> checkout_summary(UnitOfWork& uow, const Settings& settings);

}  // namespace gavel
