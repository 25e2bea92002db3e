/*
 * Builds bidder accounts from charge lines, gifts and payments, and figures over every account,
 * with one set of rules for both. bidder_account() and bidder_accounts() read each kChargeKinds
 * entry's lines and hand them to make_account(), which prices lines, totals each kind through
 * account_totals(), adds the gifts and settles against the payments. amounts_due() and
 * account_book() build no line objects: charges_and_gifts() gathers each bidder's sums in one pass
 * per query, and the Sums overload of total_due_of() runs the same account_totals() and
 * total_due_of() over a reused working Charges vector. settle() classifies the balance, and the
 * text helpers write it.
 */
#include "app/billing/accounts.h"

#include <unordered_map>
#include <utility>

#include "app/billing/summation.h"
#include "app/models/account_lines.h"

namespace gavel {

namespace {

// The number of charge kinds; it sizes every per-kind array and vector in this file, so a new
// kChargeKinds entry reaches all of them.
constexpr std::size_t kKinds = std::size(kChargeKinds);

// The gifts at one level, as the invoice's row shows them.
DonationLine donation_line(const GiftLevel& gifts) {
  DonationLine line;
  line.level = gifts.level;
  line.gifts = gifts.gifts;
  // Level times count, rounded to cents with halves up: a level of 25.00 with 3 gifts gives 75.00.
  line.amount = (line.level * Money::from_int(line.gifts)).quantize_cents(Rounding::kHalfUp);
  return line;
}

// The bidder's payments added as read: each amount to cents, then added.
Money paid_of(const std::vector<Payment>& payments) {
  std::vector<Money> amounts;
  amounts.reserve(payments.size());
  for (const Payment& payment : payments) amounts.push_back(payment.amount);
  return sum_as_read(amounts);
}

// What every kind of charge and the gifts come to.
Money total_due_of(const std::vector<Charges>& charges, const Money& donated) {
  // Callers pass one Charges per kind (make_account() resizes to kKinds, working_charges() builds
  // kKinds), so front() has an entry while kChargeKinds is non-empty.
  Money due = charges.front().total;
  for (std::size_t k = 1; k < charges.size(); ++k) due = due + charges[k].total;
  return due + donated;
}

// Copies each lot line's number, amount and fair market value into the form tax_statement() takes.
std::vector<ValuedLine> valued_lines(const std::vector<ChargeLine>& lots) {
  std::vector<ValuedLine> lines;
  lines.reserve(lots.size());
  for (const ChargeLine& lot : lots) {
    lines.push_back(ValuedLine{lot.number, lot.amount, lot.fair_market_value});
  }
  return lines;
}

constexpr char kOverpaidBy[] = "Overpaid by ";

template <typename WriteAmount>
std::string status_words(const Settlement& settlement, WriteAmount write_amount) {
  switch (settlement.status) {
    case AccountStatus::kNothingToPay:
      return "Nothing to pay";
    case AccountStatus::kOwes:
      return "Owes " + write_amount(settlement.balance);
    case AccountStatus::kPaidInFull:
      return "Paid in full";
    case AccountStatus::kOverpaid:
      // The balance is below zero here, so subtracting it from Money() yields the amount paid too
      // much, written positive: a balance of -5.00 reads "Overpaid by 5.00 — refund due".
      return kOverpaidBy + write_amount(Money() - settlement.balance) + " \u2014 refund due";
  }
  // Reached only for a status outside the four enumerators; it yields an empty string.
  return {};
}

}  // namespace

// The tests run in order: below zero, then any other non-zero (above zero), and only a zero
// balance is split by whether anything was due or paid.
Settlement settle(const Money& total_due, const Money& paid) {
  Settlement settlement;
  settlement.total_due = total_due;
  settlement.paid = paid;
  settlement.balance = total_due - paid;
  if (settlement.balance.is_negative()) {
    settlement.status = AccountStatus::kOverpaid;
  } else if (!settlement.balance.is_zero()) {
    settlement.status = AccountStatus::kOwes;
  } else if (total_due.is_zero() && paid.is_zero()) {
    settlement.status = AccountStatus::kNothingToPay;
  } else {
    settlement.status = AccountStatus::kPaidInFull;
  }
  return settlement;
}

// The lambda copies the string_view and is called only inside status_words(), before this returns.
std::string status_text(const Settlement& settlement, std::string_view symbol) {
  return status_words(settlement,
                      [symbol](const Money& amount) { return amount.amount_text(symbol); });
}

std::string status_text_plain(const Settlement& settlement) {
  return status_words(settlement, [](const Money& amount) { return amount.fixed2(); });
}

std::string balance_text(const Settlement& settlement, std::string_view symbol) {
  // A zero or positive balance is written as it stands, so a settled account shows the zero
  // amount.
  if (!settlement.balance.is_negative()) return settlement.balance.amount_text(symbol);
  // Only a negative balance reaches here; it is negated so the text never carries a minus sign.
  return kOverpaidBy + (Money() - settlement.balance).amount_text(symbol);
}

Money line_amount(const Money& unit_price, std::int64_t quantity) {
  // A single item keeps its unit price unrounded; otherwise 3 at 2.675 is 8.025, rounded half up
  // to 8.03.
  if (quantity == 1) return unit_price;
  return (unit_price * Money::from_int(quantity)).quantize_cents(Rounding::kHalfUp);
}

Money purchases_total(UnitOfWork& uow) {
  AsReadSum total;
  // Only the fixed-price kind is read; each stored amount is added with its quantity.
  for (const StoredCharge& charge : kChargeKinds[kOtherPurchases].amounts(uow)) {
    total.add(charge.stored, charge.quantity);
  }
  return total.total();
}

void account_totals(Charges& charges, const Money& subtotal, const Money& taxable, bool any_taxable,
                    const Settings& settings) {
  // A positive rate is required in every case; a kWhenRateAboveZero kind (the lots) is taxed even
  // with no taxable line, and the tax is then worked on whatever the taxable sum is.
  charges.taxed = settings.tax_rate_percent.is_positive() &&
                  (charges.kind->tax_row == TaxRow::kWhenRateAboveZero || any_taxable);
  charges.subtotal = subtotal;
  // An untaxed kind gets an explicit 0.00 tax, so total equals subtotal.
  charges.tax =
      charges.taxed ? tax_on(taxable, settings, TaxRounding::kToCents) : Money::of("0.00");
  charges.total = charges.subtotal + charges.tax;
}

BidderAccount make_account(const Bidder& bidder, AccountLines lines, const Settings& settings) {
  BidderAccount account;
  account.bidder = bidder;
  // Pads a shorter input with empty kinds, so lines.charges[k] below is in range for every kind.
  lines.charges.resize(kKinds);
  account.charges.resize(kKinds);
  for (std::size_t k = 0; k < kKinds; ++k) {
    Charges& charges = account.charges[k];
    charges.kind = &kChargeKinds[k];
    // `lines` is taken by value, so its vectors can be moved into the account.
    charges.lines = std::move(lines.charges[k]);
    std::vector<Money> amounts;
    std::vector<Money> taxable;
    for (ChargeLine& line : charges.lines) {
      // A line with a unit price has its amount recomputed as price times quantity, replacing the
      // amount it was read with; other lines keep theirs.
      if (line.unit_price) line.amount = line_amount(*line.unit_price, line.quantity);
      amounts.push_back(line.amount);
      // A taxable line is counted in both the subtotal and the taxable sum.
      if (line.taxable) taxable.push_back(line.amount);
    }
    // Whether any line is taxable, not whether the taxable sum is non-zero, decides the tax row
    // for kWhenTaxableLines kinds.
    account_totals(charges, sum_as_read(amounts), sum_as_read(taxable), !taxable.empty(), settings);
  }
  for (const GiftLevel& level : lines.gifts) account.donations.push_back(donation_line(level));
  account.donated = donations_total(account.donations);
  account.payments = std::move(lines.payments);
  // Runs after every kind and the gifts are totalled, since total_due_of() reads each kind's
  // total.
  account.settlement =
      settle(total_due_of(account.charges, account.donated), paid_of(account.payments));
  // Uses the lot lines after their amounts were recomputed, so the statement matches the invoice
  // lines.
  account.statement = tax_statement(valued_lines(account.lots().lines), account.donations);
  return account;
}

BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings) {
  AccountLines lines;
  for (const ChargeKind& kind : kChargeKinds)
    lines.charges.push_back(kind.lines_of(uow, bidder.id));
  lines.gifts = gift_levels(uow, bidder.id);
  lines.payments = payments_of(uow, bidder.id);
  return make_account(bidder, std::move(lines), settings);
}

std::vector<BidderAccount> bidder_accounts(UnitOfWork& uow, const std::vector<Bidder>& bidders,
                                           const Settings& settings) {
  // Each kind's lines for all bidders are read once, then handed out per bidder.
  std::vector<std::map<std::int64_t, std::vector<ChargeLine>>> charges;
  for (const ChargeKind& kind : kChargeKinds) charges.push_back(kind.lines_by_bidder(uow));
  std::map<std::int64_t, std::vector<GiftLevel>> gifts = gift_levels_by_bidder(uow);
  std::map<std::int64_t, std::vector<Payment>> payments = payments_by_bidder(uow);
  std::vector<BidderAccount> accounts;
  accounts.reserve(bidders.size());
  for (const Bidder& bidder : bidders) {
    AccountLines lines;
    for (auto& by_bidder : charges) {
      auto found = by_bidder.find(bidder.id);
      // A bidder with no lines of a kind gets an empty vector, keeping every later kind at its own
      // index.
      lines.charges.push_back(found == by_bidder.end() ? std::vector<ChargeLine>{}
                                                       : std::move(found->second));
    }
    if (auto found = gifts.find(bidder.id); found != gifts.end()) {
      lines.gifts = std::move(found->second);
    }
    if (auto found = payments.find(bidder.id); found != payments.end()) {
      lines.payments = std::move(found->second);
    }
    accounts.push_back(make_account(bidder, std::move(lines), settings));
  }
  return accounts;
}

namespace {

// One bidder's charge amounts, gifts and payments as read for every account
// at once: each amount added as read (AsReadSum gives sum_as_read's result
// without a Money per amount).
struct Sums {
  AsReadSum charges[kKinds];
  AsReadSum taxable[kKinds];
  std::int64_t gifts = 0;
  Money donated = Money::of("0.00");
  AsReadSum payments;
};

// Every bidder's charges and gifts, one pass over each kind and the gifts.
std::unordered_map<std::int64_t, Sums> charges_and_gifts(UnitOfWork& uow) {
  std::unordered_map<std::int64_t, Sums> by_bidder;
  for (std::size_t k = 0; k < kKinds; ++k) {
    for (const StoredCharge& charge : kChargeKinds[k].amounts(uow)) {
      // operator[] creates an entry the first time a bidder id appears, so every bidder with any
      // charge gets one.
      Sums& sums = by_bidder[charge.bidder_id];
      sums.charges[k].add(charge.stored, charge.quantity);
      if (charge.taxable) sums.taxable[k].add(charge.stored, charge.quantity);
    }
  }
  // Gifts are untaxed and join the total due after the charges.
  for (const auto& [bidder_id, levels] : gift_levels_by_bidder(uow)) {
    // Also creates entries for bidders who only gave.
    Sums& sums = by_bidder[bidder_id];
    std::vector<DonationLine> lines;
    for (const GiftLevel& level : levels) {
      lines.push_back(donation_line(level));
      sums.gifts += level.gifts;
    }
    // The same donation_line() and donations_total() as make_account(), so the gift total matches
    // the invoice's.
    sums.donated = donations_total(lines);
  }
  return by_bidder;
}

// What `sums` come to by make_account()'s rules; `charges` is working space,
// one per kind.
Money total_due_of(const Sums& sums, std::vector<Charges>& charges, const Settings& settings) {
  // Every field account_totals() writes is overwritten on each call, so one working vector serves
  // every bidder; kind is preset by working_charges().
  for (std::size_t k = 0; k < kKinds; ++k) {
    account_totals(charges[k], sums.charges[k].total(), sums.taxable[k].total(),
                   sums.taxable[k].count() > 0, settings);
  }
  return total_due_of(charges, sums.donated);
}

std::vector<Charges> working_charges() {
  std::vector<Charges> charges(kKinds);
  // account_totals() reads kind->tax_row, so each working entry must point at its kind.
  for (std::size_t k = 0; k < kKinds; ++k) charges[k].kind = &kChargeKinds[k];
  return charges;
}

}  // namespace

std::unordered_map<std::int64_t, AmountDue> amounts_due(UnitOfWork& uow, const Settings& settings) {
  std::unordered_map<std::int64_t, AmountDue> due;
  std::vector<Charges> charges = working_charges();
  for (const auto& [bidder_id, sums] : charges_and_gifts(uow)) {
    // Bidders appear here only if they have a charge or a gift, since charges_and_gifts() creates
    // no entries for payments.
    due.emplace(bidder_id, AmountDue{sums.charges[kLotsWon].count(), sums.gifts,
                                     total_due_of(sums, charges, settings)});
  }
  return due;
}

AccountBook account_book(UnitOfWork& uow, const Settings& settings) {
  std::unordered_map<std::int64_t, Sums> by_bidder = charges_and_gifts(uow);
  AccountBook book;
  CheckoutSummary& summary = book.summary;
  std::vector<AsReadSum> by_method(kPaymentMethods.size());
  AsReadSum collected;
  for (const StoredPayment& payment : payment_amounts(uow)) {
    // If several entries match, the last one wins; an unmatched word keeps the last entry.
    std::size_t method = kPaymentMethods.size() - 1;  // a word we do not know: "other"
    for (std::size_t m = 0; m < kPaymentMethods.size(); ++m) {
      if (kPaymentMethods[m].stored == payment.method) method = m;
    }
    by_method[method].add(payment.stored);
    collected.add(payment.stored);
    // Creates an entry for a bidder who only paid, so an overpayment with no charges still gets a
    // row.
    by_bidder[payment.bidder_id].payments.add(payment.stored);
  }
  summary.payments = collected.count();
  summary.collected = collected.total();
  for (std::size_t m = 0; m < kPaymentMethods.size(); ++m) {
    summary.by_method.push_back(
        MethodTotal{kPaymentMethods[m], by_method[m].count(), by_method[m].total()});
  }

  std::vector<Money> outstanding;
  book.rows.reserve(by_bidder.size());
  std::vector<Charges> charges = working_charges();
  // Rows follow bidder_names() order; a bidder with no sums is skipped, and a summed bidder
  // missing from bidder_names() gets no row.
  for (BidderName& bidder : bidder_names(uow)) {
    auto found = by_bidder.find(bidder.id);
    if (found == by_bidder.end()) continue;
    const Sums& sums = found->second;
    AccountRow row;
    row.bidder_id = found->first;
    row.settlement = settle(total_due_of(sums, charges, settings), sums.payments.total());
    switch (row.settlement.status) {
      case AccountStatus::kNothingToPay:  // a sale that reads back as 0.00
        // Skipped before any count, so such bidders appear neither in rows nor in
        // summary.accounts.
        continue;
      case AccountStatus::kOwes:
        ++summary.owing;
        // Only positive balances join outstanding, added once at the end.
        outstanding.push_back(row.settlement.balance);
        break;
      case AccountStatus::kPaidInFull:
        ++summary.paid_in_full;
        break;
      case AccountStatus::kOverpaid:
        ++summary.overpaid;
        break;
    }
    row.paddle_number = bidder.paddle_number;
    // The name is moved out of the read list, which is not used again.
    row.name = std::move(bidder.name);
    row.payments = sums.payments.count();
    book.rows.push_back(std::move(row));
  }
  // Counts only rows kept, so bidders with nothing to pay are excluded.
  summary.accounts = static_cast<std::int64_t>(book.rows.size());
  summary.outstanding = sum_as_read(outstanding);
  return book;
}

std::optional<CheckoutSummary> checkout_summary(UnitOfWork& uow, const Settings& settings) {
  // Without any payment the whole book is never built.
  if (!any_payments(uow)) return std::nullopt;
  return account_book(uow, settings).summary;
}

}  // namespace gavel
