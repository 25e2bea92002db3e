#include "app/billing/billing.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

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
