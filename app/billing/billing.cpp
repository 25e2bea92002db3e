#include "app/billing/billing.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/models/account_lines.h"
#include "app/models/lookups.h"
#include "app/support/utf8.h"

namespace gavel {

Money tax_on(const Money& subtotal, const Settings& settings, TaxRounding rounding) {
  const Money exact = subtotal * settings.tax_rate_percent.rate();
  return rounding == TaxRounding::kExact ? exact : exact.quantize_cents(Rounding::kHalfUp);
}

std::string bid_limit_text() {
  std::string digits = std::to_string(kBidLimit);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

Money shown_to_cents(const Money& computed) {
  try {
    return computed.quantize_cents(Rounding::kHalfUp);
  } catch (const MoneyError&) {
    return computed;
  }
}

bool within_amount_bound(const Money& amount) {
  static const Money kUpper = Money::from_int(kBidLimit);
  static const Money kLower = Money::from_int(-kBidLimit);
  auto inside = [](const Money& value) { return value < kUpper && value > kLower; };
  return inside(amount) && inside(Money::from_stored(amount.to_double()));
}

namespace {

// The invoice's totals of a subtotal added as read.
InvoiceTotals totals_of(Money subtotal, const Settings& settings) {
  InvoiceTotals totals;
  totals.taxed = settings.tax_rate_percent.is_positive();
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

namespace {

InvoiceLine invoice_line(WonLot& lot) {
  return InvoiceLine{lot.lot_number, std::move(lot.description), lot.amount};
}

}  // namespace

std::vector<InvoiceLine> invoice_lines(UnitOfWork& uow, std::int64_t bidder_id) {
  std::vector<InvoiceLine> lines;
  for (WonLot& lot : won_lots(uow, bidder_id)) lines.push_back(invoice_line(lot));
  return lines;
}

std::map<std::int64_t, std::vector<InvoiceLine>> invoice_lines_by_bidder(UnitOfWork& uow) {
  std::map<std::int64_t, std::vector<InvoiceLine>> lines;
  for (auto& [bidder_id, lots] : won_lots_by_bidder(uow)) {
    std::vector<InvoiceLine>& own = lines[bidder_id];
    for (WonLot& lot : lots) own.push_back(invoice_line(lot));
  }
  return lines;
}

Money total_due_of(const InvoiceTotals& items) { return items.total_due; }

Money total_due_of(const InvoiceTotals& items, const Money& donations) {
  return items.total_due + donations;
}

namespace {

DonationLine donation_line(const GiftLevel& gifts) {
  DonationLine line;
  line.level = gifts.level;
  line.gifts = gifts.gifts;
  line.amount = (line.level * Money::from_int(line.gifts)).quantize_cents(Rounding::kHalfUp);
  return line;
}

}  // namespace

std::vector<DonationLine> donation_lines(UnitOfWork& uow, std::int64_t bidder_id) {
  std::vector<DonationLine> lines;
  for (const GiftLevel& level : gift_levels(uow, bidder_id)) lines.push_back(donation_line(level));
  return lines;
}

std::map<std::int64_t, std::vector<DonationLine>> donation_lines_by_bidder(UnitOfWork& uow) {
  std::map<std::int64_t, std::vector<DonationLine>> lines;
  for (const auto& [bidder_id, levels] : gift_levels_by_bidder(uow)) {
    std::vector<DonationLine>& own = lines[bidder_id];
    for (const GiftLevel& level : levels) own.push_back(donation_line(level));
  }
  return lines;
}

Money donations_total(const std::vector<DonationLine>& lines) {
  Money total = Money::of("0.00");
  for (const DonationLine& line : lines) total = total + line.amount;
  return total;
}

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

namespace {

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
      return kOverpaidBy + write_amount(Money() - settlement.balance) + " \u2014 refund due";
  }
  return {};
}

// The longest run of digits in `text` when spaces and dashes between them
// are skipped: "4111 1111-1111 1111" is 16, "No. 12, 34" is 2.
int longest_digit_run(std::string_view text) {
  int longest = 0;
  int run = 0;
  for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) {
    if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      longest = std::max(longest, ++run);
    } else if (c < 0 ||
               !(u_isUWhiteSpace(c) || u_charType(c) == U_DASH_PUNCTUATION || c == 0x2212)) {
      run = 0;
    }
  });
  return longest;
}

std::size_t characters_in(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](int, std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace

std::string status_text(const Settlement& settlement, std::string_view symbol) {
  return status_words(settlement,
                      [symbol](const Money& amount) { return amount.amount_text(symbol); });
}

std::string status_text_plain(const Settlement& settlement) {
  return status_words(settlement, [](const Money& amount) { return amount.fixed2(); });
}

std::string balance_text(const Settlement& settlement, std::string_view symbol) {
  if (!settlement.balance.is_negative()) return settlement.balance.amount_text(symbol);
  return kOverpaidBy + (Money() - settlement.balance).amount_text(symbol);
}

std::optional<std::string> payment_refusal(const Money& amount, std::string_view method,
                                           std::string_view reference) {
  // Payments are stored as NUMERIC(12, 2), like winning bids: ten integer
  // digits at most, and an amount that reads back as 0.00 pays nothing.
  static const Money kUpper = Money::of("10000000000");
  const Money stored = Money::from_stored(amount.to_double());
  if (!(amount > Money()) || !(stored > Money())) {
    return "Payment amount must be above zero.";
  }
  if (!(amount < kUpper) || !(stored < kUpper)) {
    return "Payment amount must be less than 10,000,000,000.";
  }
  // 12.345 would be stored as typed while every page shows 12.35.
  if (amount.quantize_cents(Rounding::kHalfEven) != amount) {
    return "Payment amount must be in whole cents (at most two decimals).";
  }
  if (!payment_method(method)) {
    return "Choose how the bidder paid: cash, check, card or other.";
  }
  // A card number is never stored, whatever field it is typed into.
  if (longest_digit_run(reference) >= 13) {
    return "Enter at most the last four digits of a card.";
  }
  if (characters_in(reference) > 100) {
    return "Keep the reference to 100 characters.";
  }
  return std::nullopt;
}

namespace {

// The bidder's payments added as read: each amount to cents, then added.
Money paid_of(const std::vector<Payment>& payments) {
  std::vector<Money> amounts;
  amounts.reserve(payments.size());
  for (const Payment& payment : payments) amounts.push_back(payment.amount);
  return sum_as_read(amounts);
}

}  // namespace

BidderAccount bidder_account(UnitOfWork& uow, const Bidder& bidder, const Settings& settings) {
  BidderAccount account;
  account.bidder = bidder;
  account.items = invoice_lines(uow, bidder.id);
  account.totals = invoice_totals(account.items, settings);
  account.donations = donation_lines(uow, bidder.id);
  account.donated = donations_total(account.donations);
  account.payments = payments_of(uow, bidder.id);
  account.settlement =
      settle(total_due_of(account.totals, account.donated), paid_of(account.payments));
  return account;
}

AccountBook account_book(UnitOfWork& uow, const Settings& settings) {
  // Each bidder's sale amounts and payments, read once each and added as
  // read (AsReadSum gives sum_as_read's result without a Money per amount),
  // then settled by the same rules as bidder_account().
  struct Sums {
    AsReadSum sales;
    AsReadSum payments;
  };
  std::unordered_map<std::int64_t, Sums> by_bidder;
  for (const StoredAmount& sale : won_lot_amounts(uow))
    by_bidder[sale.bidder_id].sales.add(sale.stored);
  // Gifts are untaxed and join the total due after the tax.
  std::map<std::int64_t, std::vector<DonationLine>> gifts = donation_lines_by_bidder(uow);
  for (const auto& [bidder_id, lines] : gifts) by_bidder[bidder_id];
  AccountBook book;
  CheckoutSummary& summary = book.summary;
  std::vector<AsReadSum> by_method(kPaymentMethods.size());
  AsReadSum collected;
  for (const StoredPayment& payment : payment_amounts(uow)) {
    std::size_t method = kPaymentMethods.size() - 1;  // a word we do not know: "other"
    for (std::size_t m = 0; m < kPaymentMethods.size(); ++m) {
      if (kPaymentMethods[m].stored == payment.method) method = m;
    }
    by_method[method].add(payment.stored);
    collected.add(payment.stored);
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
  for (BidderName& bidder : bidder_names(uow)) {
    auto found = by_bidder.find(bidder.id);
    if (found == by_bidder.end()) continue;
    const Sums& sums = found->second;
    AccountRow row;
    row.bidder_id = found->first;
    const auto given = gifts.find(found->first);
    const Money donated = given == gifts.end() ? Money::of("0.00") : donations_total(given->second);
    row.settlement = settle(total_due_of(totals_of(sums.sales.total(), settings), donated),
                            sums.payments.total());
    switch (row.settlement.status) {
      case AccountStatus::kNothingToPay:  // a sale that reads back as 0.00
        continue;
      case AccountStatus::kOwes:
        ++summary.owing;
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
    row.name = std::move(bidder.name);
    row.payments = sums.payments.count();
    book.rows.push_back(std::move(row));
  }
  summary.accounts = static_cast<std::int64_t>(book.rows.size());
  summary.outstanding = sum_as_read(outstanding);
  return book;
}

std::map<std::int64_t, AmountDue> amounts_due(UnitOfWork& uow, const Settings& settings) {
  std::map<std::int64_t, std::vector<Money>> amounts_by_bidder;
  for (const StoredAmount& sale : won_lot_amounts(uow)) {
    amounts_by_bidder[sale.bidder_id].push_back(Money::from_stored(sale.stored));
  }
  std::map<std::int64_t, AmountDue> due;
  for (const auto& [bidder_id, amounts] : amounts_by_bidder) {
    AmountDue& entry = due[bidder_id];
    entry.lots_won = static_cast<std::int64_t>(amounts.size());
    entry.total_due = totals_of(sum_as_read(amounts), settings).total_due;
  }
  // Gifts are untaxed: they join the total after the items' tax.
  for (const auto& [bidder_id, lines] : donation_lines_by_bidder(uow)) {
    AmountDue& entry = due[bidder_id];
    for (const DonationLine& line : lines) entry.gifts += line.gifts;
    entry.total_due = entry.total_due + donations_total(lines);
  }
  return due;
}

std::optional<CheckoutSummary> checkout_summary(UnitOfWork& uow, const Settings& settings) {
  if (!any_payments(uow)) return std::nullopt;
  return account_book(uow, settings).summary;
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
  figures.bidder_count = bidder_count(uow);
  return figures;
}

}  // namespace gavel
