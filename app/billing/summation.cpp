#include "app/billing/summation.h"

#include <cmath>
#include <string>

namespace gavel {

Money sum_as_read(const std::vector<Money>& amounts_as_read) {
  Money sum = Money::of("0.00");
  for (const Money& amount : amounts_as_read) sum = sum + amount;
  return sum;
}

Money sum_in_database(double database_total) { return Money::from_stored(database_total); }

namespace {

// `stored` read back to cents exactly as Money::from_stored reads it (its
// exact binary value rounded to two decimals, halves to even), from the
// double's own bits: stored = mantissa x 2^shift with mantissa < 2^53, so
// mantissa x 100 < 2^60 fits in 64 bits and the rounding is a shift. False
// for numbers too large for that (2^56 cents and more) or not finite.
bool cents_of(double stored, std::int64_t& cents) {
  if (!std::isfinite(stored)) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(stored), &exponent);            // in [0.5, 1), or 0
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));  // exact
  const int shift = exponent - 53;
  const std::uint64_t hundredfold = mantissa * 100;
  std::uint64_t magnitude = 0;
  if (shift >= 0) {
    if (shift > 3) return false;
    magnitude = hundredfold << shift;
  } else if (shift > -64) {
    const int right = -shift;
    magnitude = hundredfold >> right;
    const std::uint64_t remainder = hundredfold & ((std::uint64_t{1} << right) - 1);
    const std::uint64_t half = std::uint64_t{1} << (right - 1);
    if (remainder > half || (remainder == half && (magnitude & 1u) != 0)) ++magnitude;
  }  // else below 2^-4 of a cent: zero
  cents = stored < 0 ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

void AsReadSum::add(double stored, std::int64_t times) {
  ++count_;
  std::int64_t cents = 0;
  if (!cents_of(stored, cents) || __builtin_mul_overflow(cents, times, &cents) ||
      __builtin_add_overflow(cents_, cents, &cents_)) {
    large_ =
        large_.value_or(Money::of("0.00")) + Money::from_stored(stored) * Money::from_int(times);
  }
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
