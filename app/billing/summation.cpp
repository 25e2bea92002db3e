#include "app/billing/summation.h"

#include <charconv>
#include <cmath>
#include <string>

namespace gavel {

Money sum_as_read(const std::vector<Money>& amounts_as_read) {
  Money sum = Money::of("0.00");
  for (const Money& amount : amounts_as_read) sum = sum + amount;
  return sum;
}

Money sum_in_database(double database_total) { return Money::from_stored(database_total); }

void AsReadSum::add(double stored) {
  ++count_;
  // The same text Money::from_stored reads: the double with two decimals,
  // correctly rounded from its exact value.
  char buffer[32];
  auto [end, error] =
      std::isfinite(stored)
          ? std::to_chars(buffer, buffer + sizeof buffer, stored, std::chars_format::fixed, 2)
          : std::to_chars_result{buffer, std::errc::value_too_large};
  std::int64_t cents = 0;
  bool fits = error == std::errc() && end - buffer <= 19;  // at most 16 digits
  if (fits) {
    const char* digit = buffer;
    const bool negative = *digit == '-';
    if (negative) ++digit;
    for (; digit != end; ++digit) {
      if (*digit != '.') cents = cents * 10 + (*digit - '0');
    }
    if (negative) cents = -cents;
    fits = !__builtin_add_overflow(cents_, cents, &cents_);
  }
  if (!fits) large_ = large_.value_or(Money::of("0.00")) + Money::from_stored(stored);
}

Money AsReadSum::total() const {
  const std::uint64_t magnitude =
      cents_ < 0 ? 0 - static_cast<std::uint64_t>(cents_) : static_cast<std::uint64_t>(cents_);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  digits.insert(digits.size() - 2, ".");
  Money sum = Money::of((cents_ < 0 ? "-" : "") + digits);
  return large_ ? sum + *large_ : sum;
}

}  // namespace gavel
