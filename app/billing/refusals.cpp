/*
 * Checks amounts and payment details before they are stored, returning the first refusal as a
 * sentence, or none when the value is accepted. The amount checks run in the same order: sign,
 * then the shared bound, then whole cents. Payments also check the method and the reference.
 */
#include "app/billing/refusals.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>

#include "app/models/payments.h"
#include "app/support/utf8.h"

namespace gavel {

namespace {

// The longest run of digits in `text` when spaces and dashes between them
// are skipped: "4111 1111-1111 1111" is 16, "No. 12, 34" is 2.
int longest_digit_run(std::string_view text) {
  int longest = 0;
  int run = 0;
  for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) {
    // Any Unicode decimal digit extends the run. Whitespace, dash punctuation and one further code
    // point leave it unchanged. Anything else, including a negative value, ends it, so "12a34"
    // gives 2.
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
  // Counts code points rather than bytes, so the 100-character limit on references is in
  // characters.
  for_each_code_point(text, [&](int, std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace

std::string amount_limit_text() {
  std::string digits = std::to_string(kAmountLimit);
  // Commas go in from the right every three digits: seven digits get one at position 4, then at 1,
  // as in "1,000,000".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

bool within_amount_bound(const Money& amount) {
  static const Money kUpper = Money::from_int(kAmountLimit);
  static const Money kLower = Money::from_int(-kAmountLimit);
  auto inside = [](const Money& value) { return value < kUpper && value > kLower; };
  // Both the amount and its value after a round trip through double must lie strictly inside the
  // bound.
  return inside(amount) && inside(Money::from_stored(amount.to_double()));
}

std::string too_large_refusal(std::string_view what) {
  return std::string(what) + " must be less than " + amount_limit_text() + ".";
}

bool in_whole_cents(const Money& amount) {
  // An amount with any digit past the cents changes when quantized, as 12.345 becomes 12.34, and
  // is refused.
  return amount.quantize_cents(Rounding::kHalfEven) == amount;
}

std::string whole_cents_refusal(std::string_view what) {
  return std::string(what) + " must be in whole cents (at most two decimals).";
}

std::optional<std::string> payment_refusal(const Money& amount, std::string_view method,
                                           std::string_view reference) {
  constexpr std::string_view kWhat = "Payment amount";
  // An amount that reads back as 0.00 pays nothing.
  const Money stored = Money::from_stored(amount.to_double());
  // Both the exact amount and the amount read back from a double must be above zero.
  if (!(amount > Money()) || !(stored > Money())) {
    return "Payment amount must be above zero.";
  }
  if (!within_amount_bound(amount)) return too_large_refusal(kWhat);
  if (!in_whole_cents(amount)) return whole_cents_refusal(kWhat);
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

std::optional<std::string> level_refusal(const Money& level) {
  constexpr std::string_view kWhat = "The level";
  if (level <= Money()) return "The level must be above zero.";
  if (!within_amount_bound(level)) return too_large_refusal(kWhat);
  if (!in_whole_cents(level)) return whole_cents_refusal(kWhat);
  return std::nullopt;
}

std::optional<std::string> price_refusal(const Money& price) {
  constexpr std::string_view kWhat = "The price";
  if (price <= Money()) return "The price must be above zero.";
  if (!within_amount_bound(price)) return too_large_refusal(kWhat);
  if (!in_whole_cents(price)) return whole_cents_refusal(kWhat);
  return std::nullopt;
}

std::optional<std::string> ladder_amount_refusal(const Money& amount, std::string_view field) {
  // A zero that reports itself negative passes; only values below zero are refused.
  if (amount.is_negative() && !amount.is_zero()) return std::string(field) + " must be 0 or more.";
  if (!within_amount_bound(amount)) return too_large_refusal(field);
  if (!in_whole_cents(amount)) return whole_cents_refusal(field);
  return std::nullopt;
}

}  // namespace gavel
