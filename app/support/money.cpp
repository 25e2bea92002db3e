// Money's arithmetic: sign, coefficient and exponent, with the General
// Decimal Arithmetic rules for rounding (28 significant digits, halves to
// even) and for the exponent each operation gives its result. Reading and
// writing amounts as text is in money_text.cpp.

#include "app/support/money.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "app/support/money_representation.h"

namespace gavel {

namespace {

using money_detail::Decimal;
using money_detail::kExponentLimit;
using money_detail::kPrecision;
using money_detail::Small;

constexpr int kCachedPowers = 96;

// 10^n, from a table for the exponents arithmetic meets most often.
const mpz_class& power_of_ten(std::int64_t n, mpz_class& scratch) {
  static const std::array<mpz_class, kCachedPowers> table = [] {
    std::array<mpz_class, kCachedPowers> powers;
    powers[0] = 1;
    for (int i = 1; i < kCachedPowers; ++i) powers[i] = powers[i - 1] * 10;
    return powers;
  }();
  if (n < kCachedPowers) return table[static_cast<std::size_t>(n)];
  mpz_ui_pow_ui(scratch.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return scratch;
}

// Multiplies `value` by 10^n in place (n >= 0).
void scale_up(mpz_class& value, std::int64_t n) {
  if (n == 0 || value == 0) return;
  mpz_class scratch;
  value *= power_of_ten(n, scratch);
}

// The number of decimal digits of a non-negative value; zero has one.
std::int64_t digit_count(const mpz_class& value) {
  if (value == 0) return 1;
  auto digits = static_cast<std::int64_t>(mpz_sizeinbase(value.get_mpz_t(), 10));
  // mpz_sizeinbase may answer one too many.
  if (digits > 1) {
    mpz_class scratch;
    if (value < power_of_ten(digits - 1, scratch)) --digits;
  }
  return digits;
}

// True when the value has more than `limit` digits, answered cheaply when the
// coefficient is clearly short.
bool longer_than(const mpz_class& value, std::int64_t limit) {
  if (static_cast<std::int64_t>(mpz_sizeinbase(value.get_mpz_t(), 10)) <= limit) {
    return false;
  }
  return digit_count(value) > limit;
}

// The exponent of the most significant digit (the "adjusted exponent").
std::int64_t adjusted_exponent(const Decimal& rep) {
  return rep.exponent + digit_count(rep.coefficient) - 1;
}

// Divides the coefficient by 10^drop (drop > 0), rounding by the discarded
// digits: halves go away from zero for kHalfUp, to the even digit for kHalfEven.
void drop_digits(mpz_class& coefficient, std::int64_t drop, Rounding rounding) {
  mpz_class scratch;
  const mpz_class& divisor = power_of_ten(drop, scratch);
  mpz_class quotient;
  mpz_class remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), coefficient.get_mpz_t(),
              divisor.get_mpz_t());
  if (remainder != 0) {
    remainder *= 2;
    int side = cmp(remainder, divisor);
    bool up = side > 0 ||
              (side == 0 && (rounding == Rounding::kHalfUp || mpz_odd_p(quotient.get_mpz_t())));
    if (up) ++quotient;
  }
  coefficient = std::move(quotient);
}

// Rounds to kPrecision significant digits, halves to even.
void round_to_precision(Decimal& rep) {
  if (!longer_than(rep.coefficient, kPrecision)) return;
  std::int64_t drop = digit_count(rep.coefficient) - kPrecision;
  drop_digits(rep.coefficient, drop, Rounding::kHalfEven);
  rep.exponent += drop;
  // 99…9 rounded up gains a digit: take it back off (it is a zero).
  if (longer_than(rep.coefficient, kPrecision)) {
    rep.coefficient /= 10;
    rep.exponent += 1;
  }
}

// Checks the exponent of a finished result. A zero is clamped into range (its
// value is unchanged); any other value out of range is an error.
void check_exponent(Decimal& rep) {
  if (rep.exponent >= -kExponentLimit && rep.exponent <= kExponentLimit) return;
  if (rep.coefficient == 0) {
    rep.exponent = std::clamp(rep.exponent, -kExponentLimit, kExponentLimit);
    return;
  }
  throw MoneyError("decimal exponent out of range");
}

// x + y, with y's sign flipped when `negate_y`.
Decimal add(const Decimal& x, const Decimal& y_in, bool negate_y) {
  Decimal y = y_in;
  y.negative = y.negative != negate_y;
  const bool x_zero = x.coefficient == 0;
  const bool y_zero = y.coefficient == 0;
  Decimal result;

  if (x_zero && y_zero) {
    result.exponent = std::min(x.exponent, y.exponent);
    result.negative = x.negative && y.negative;
    return result;
  }
  if (x_zero || y_zero) {
    const Decimal& value = x_zero ? y : x;
    const Decimal& zero = x_zero ? x : y;
    result = value;
    if (zero.exponent < value.exponent) {
      // The exact sum is the value padded with zeros down to the zero's
      // exponent; no more than the precision allows survive rounding.
      std::int64_t target = std::max(zero.exponent, adjusted_exponent(value) - (kPrecision - 1));
      if (target < value.exponent) {
        scale_up(result.coefficient, value.exponent - target);
        result.exponent = target;
      }
    }
    round_to_precision(result);
    check_exponent(result);
    return result;
  }

  const bool x_high = x.exponent >= y.exponent;
  const Decimal& high = x_high ? x : y;
  Decimal low = x_high ? y : x;
  // An operand lying wholly below the rounding digit of the other acts only as
  // a sticky digit: shrink it to a single unit so that a vast exponent gap
  // never builds a vast coefficient.
  std::int64_t floor = std::min(high.exponent, adjusted_exponent(high) - 30);
  if (adjusted_exponent(low) < floor) {
    low.coefficient = 1;
    low.exponent = floor - 1;
  }

  mpz_class aligned = high.coefficient;
  scale_up(aligned, high.exponent - low.exponent);
  result.exponent = low.exponent;
  if (high.negative == low.negative) {
    result.coefficient = aligned + low.coefficient;
    result.negative = high.negative;
  } else {
    int side = cmp(aligned, low.coefficient);
    if (side > 0) {
      result.coefficient = aligned - low.coefficient;
      result.negative = high.negative;
    } else if (side < 0) {
      result.coefficient = low.coefficient - aligned;
      result.negative = low.negative;
    } else {
      result.negative = false;  // An exact cancellation gives +0.
    }
  }
  round_to_precision(result);
  check_exponent(result);
  return result;
}

// Sets `value` to a 64-bit number; GMP takes unsigned long, which has only 32
// bits on Windows.
void set_uint64(mpz_class& value, std::uint64_t number) {
  if (number <= std::numeric_limits<unsigned long>::max()) {
    value = static_cast<unsigned long>(number);
    return;
  }
  value = static_cast<unsigned long>(number >> 32);
  value <<= 32;
  value += static_cast<unsigned long>(number & 0xffffffffu);
}

// The coefficient rounded to exponent -2 (without the precision limit).
mpz_class cents_coefficient(const Decimal& rep, Rounding rounding) {
  mpz_class coefficient = rep.coefficient;
  if (rep.exponent >= -2) {
    scale_up(coefficient, rep.exponent + 2);
  } else if (adjusted_exponent(rep) < -3) {
    coefficient = 0;  // Below half a cent: every mode gives zero.
  } else {
    drop_digits(coefficient, -2 - rep.exponent, rounding);
  }
  return coefficient;
}

// 2^1024 - 2^970: the smallest magnitude a double rounds to infinity (the
// halfway point above the largest double rounds to the even, infinite, side).
const mpz_class& double_overflow_threshold() {
  static const mpz_class threshold = [] {
    mpz_class high;
    mpz_class low;
    mpz_ui_pow_ui(high.get_mpz_t(), 2, 1024);
    mpz_ui_pow_ui(low.get_mpz_t(), 2, 970);
    return mpz_class(high - low);
  }();
  return threshold;
}

// True when the magnitude rounds to infinity as a double.
bool beyond_double_range(const Decimal& rep) {
  if (rep.coefficient == 0) return false;
  const std::int64_t adjusted = adjusted_exponent(rep);
  if (adjusted < 308) return false;
  if (adjusted > 308) return true;
  // Same order of magnitude as the threshold: compare exactly. Both sides are
  // brought to a common exponent (the coefficient's digits bound the work).
  mpz_class magnitude = rep.coefficient;
  mpz_class threshold = double_overflow_threshold();
  if (rep.exponent >= 0) {
    scale_up(magnitude, rep.exponent);
  } else {
    scale_up(threshold, -rep.exponent);
  }
  return magnitude >= threshold;
}

// ---------------------------------------------------------------------------
// The 64-bit paths. Each gives exactly the result of the general algorithm
// above, or declines (false) and leaves the work to it. None of them rounds to
// the precision: a 64-bit coefficient has at most 20 digits.

constexpr int kPowers64 = 20;  // 10^0 … 10^19
constexpr std::array<std::uint64_t, kPowers64> kPowersOfTen64 = [] {
  std::array<std::uint64_t, kPowers64> powers{};
  powers[0] = 1;
  for (int i = 1; i < kPowers64; ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// coefficient × 10^n in `out`, when it fits in 64 bits (n >= 0).
bool scale_up64(std::uint64_t coefficient, std::int64_t n, std::uint64_t& out) {
  if (coefficient == 0 || n == 0) {
    out = coefficient;
    return true;
  }
  if (n >= kPowers64) return false;
  return !__builtin_mul_overflow(coefficient, kPowersOfTen64[static_cast<std::size_t>(n)], &out);
}

std::int64_t digit_count64(std::uint64_t value) {
  std::int64_t digits = 1;
  while (digits < kPowers64 && value >= kPowersOfTen64[static_cast<std::size_t>(digits)]) ++digits;
  return digits;
}

// x + y (y's sign flipped when `negate_y`), as add() gives it.
bool add64(const Small& x, Small y, bool negate_y, Small& result) {
  y.negative = y.negative != negate_y;
  const bool x_zero = x.coefficient == 0;
  const bool y_zero = y.coefficient == 0;
  if (x_zero && y_zero) {
    result = Small{x.negative && y.negative, 0, std::min(x.exponent, y.exponent)};
    return true;
  }
  if (x_zero || y_zero) {
    const Small& value = x_zero ? y : x;
    const Small& zero = x_zero ? x : y;
    result = value;
    if (zero.exponent < value.exponent) {
      const std::int64_t adjusted = value.exponent + digit_count64(value.coefficient) - 1;
      const std::int64_t target = std::max(zero.exponent, adjusted - (kPrecision - 1));
      if (target < value.exponent) {
        if (!scale_up64(value.coefficient, value.exponent - target, result.coefficient)) {
          return false;
        }
        result.exponent = target;
      }
    }
    return true;
  }
  const Small& high = x.exponent >= y.exponent ? x : y;
  const Small& low = x.exponent >= y.exponent ? y : x;
  std::uint64_t aligned = 0;
  if (!scale_up64(high.coefficient, high.exponent - low.exponent, aligned)) return false;
  result.exponent = low.exponent;
  if (high.negative == low.negative) {
    result.negative = high.negative;
    return !__builtin_add_overflow(aligned, low.coefficient, &result.coefficient);
  }
  if (aligned > low.coefficient) {
    result = Small{high.negative, aligned - low.coefficient, low.exponent};
  } else if (aligned < low.coefficient) {
    result = Small{low.negative, low.coefficient - aligned, low.exponent};
  } else {
    result = Small{false, 0, low.exponent};  // An exact cancellation gives +0.
  }
  return true;
}

// The coefficient rounded to exponent -2, as cents_coefficient() gives it.
bool cents64(const Small& value, Rounding rounding, std::uint64_t& cents) {
  if (value.exponent >= -2) return scale_up64(value.coefficient, value.exponent + 2, cents);
  const std::int64_t drop = -2 - value.exponent;
  // A 64-bit coefficient lies below half of 10^20: dropping 20 digits or more
  // leaves zero in every mode.
  if (drop >= kPowers64) {
    cents = 0;
    return true;
  }
  const std::uint64_t divisor = kPowersOfTen64[static_cast<std::size_t>(drop)];
  const std::uint64_t quotient = value.coefficient / divisor;
  const std::uint64_t remainder = value.coefficient % divisor;
  cents = quotient;
  if (remainder != 0) {
    const std::uint64_t rest = divisor - remainder;  // remainder × 2 compared without overflow
    const bool up = remainder > rest ||
                    (remainder == rest && (rounding == Rounding::kHalfUp || (quotient & 1u) != 0));
    if (up) ++cents;
  }
  return true;
}

// Sets `out` to a non-negative value when it fits in 64 bits.
bool fits64(const mpz_class& value, std::uint64_t& out) {
  if (mpz_sizeinbase(value.get_mpz_t(), 2) > 64) return false;
  std::uint64_t word = 0;
  std::size_t count = 0;
  mpz_export(&word, &count, -1, sizeof word, 0, 0, value.get_mpz_t());
  out = count == 0 ? 0 : word;
  return true;
}

}  // namespace

Money MoneyAccess::of(Decimal&& value) {
  std::uint64_t small = 0;
  if (fits64(value.coefficient, small)) return of(Small{value.negative, small, value.exponent});
  Money money;
  money.negative_ = value.negative;
  money.exponent_ = value.exponent;
  money.wide_ = std::make_unique<Money::Wide>(Money::Wide{std::move(value.coefficient)});
  return money;
}

MoneyAccess::Decimal MoneyAccess::decimal(const Money& money) {
  Decimal value;
  value.negative = money.negative_;
  value.exponent = money.exponent_;
  if (money.wide_) {
    value.coefficient = money.wide_->coefficient;
  } else {
    set_uint64(value.coefficient, money.small_);
  }
  return value;
}

Money MoneyAccess::sum(const Money& x, const Money& y, bool negate_y) {
  Small result;
  if (is_small(x) && is_small(y) && add64(small(x), small(y), negate_y, result)) {
    return of(result);
  }
  return of(add(decimal(x), decimal(y), negate_y));
}

std::string MoneyAccess::cents_digits(const Money& money, Rounding rounding) {
  std::uint64_t cents = 0;
  if (is_small(money) && cents64(small(money), rounding, cents)) return std::to_string(cents);
  return cents_coefficient(decimal(money), rounding).get_str(10);
}

Money::Money() = default;
Money::Money(const Money& other)
    : negative_(other.negative_),
      exponent_(other.exponent_),
      small_(other.small_),
      wide_(other.wide_ ? std::make_unique<Wide>(*other.wide_) : nullptr) {}
Money::Money(Money&& other) noexcept
    : negative_(other.negative_),
      exponent_(other.exponent_),
      small_(other.small_),
      wide_(std::move(other.wide_)) {
  other.negative_ = false;
  other.exponent_ = 0;
  other.small_ = 0;
}
Money& Money::operator=(const Money& other) {
  if (this != &other) *this = Money(other);
  return *this;
}
Money& Money::operator=(Money&& other) noexcept {
  if (this != &other) {
    negative_ = other.negative_;
    exponent_ = other.exponent_;
    small_ = other.small_;
    wide_ = std::move(other.wide_);
    other.negative_ = false;
    other.exponent_ = 0;
    other.small_ = 0;
  }
  return *this;
}
Money::~Money() = default;

Money Money::from_int(std::int64_t value) {
  // The magnitude as unsigned, so that the most negative value is no trouble.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return MoneyAccess::of(Small{value < 0, magnitude, 0});
}

double Money::to_double() const {
  // A 64-bit coefficient below 10^20 cannot reach a double's limit unless its
  // exponent does.
  if (!MoneyAccess::is_small(*this) || exponent_ > 280) {
    if (beyond_double_range(MoneyAccess::decimal(*this))) {
      return negative_ ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
    }
  }
  const std::string text = to_string();
  // strtod under the "C" locale (the program never changes it) rather than
  // std::from_chars, which not every standard library has for doubles.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) {
    throw MoneyError("decimal cannot be converted: " + text);
  }
  if (errno == ERANGE && value == 0.0) {
    // Too large was handled above, so this is a value below the smallest
    // double: it rounds to zero.
    return negative_ ? -0.0 : 0.0;
  }
  return value;
}

Money Money::operator+(const Money& other) const { return MoneyAccess::sum(*this, other, false); }

Money Money::operator-(const Money& other) const { return MoneyAccess::sum(*this, other, true); }

Money Money::operator*(const Money& other) const {
  if (MoneyAccess::is_small(*this) && MoneyAccess::is_small(other)) {
    Small out{negative_ != other.negative_, 0, exponent_ + other.exponent_};
    if (!__builtin_mul_overflow(small_, other.small_, &out.coefficient) &&
        out.exponent >= -kExponentLimit && out.exponent <= kExponentLimit) {
      return MoneyAccess::of(out);
    }
  }
  const Decimal x = MoneyAccess::decimal(*this);
  const Decimal y = MoneyAccess::decimal(other);
  Decimal out;
  out.negative = x.negative != y.negative;
  out.coefficient = x.coefficient * y.coefficient;
  out.exponent = x.exponent + y.exponent;
  round_to_precision(out);
  check_exponent(out);
  return MoneyAccess::of(std::move(out));
}

Money Money::operator/(const Money& other) const {
  const Decimal x = MoneyAccess::decimal(*this);
  const Decimal y = MoneyAccess::decimal(other);
  if (y.coefficient == 0) throw MoneyError("division by zero");
  Decimal out;
  out.negative = x.negative != y.negative;
  const std::int64_t ideal_exponent = x.exponent - y.exponent;
  if (x.coefficient == 0) {
    out.exponent = ideal_exponent;
    check_exponent(out);
    return MoneyAccess::of(std::move(out));
  }

  // Scale so that the integer quotient has kPrecision + 1 or + 2 digits.
  const std::int64_t shift =
      digit_count(y.coefficient) - digit_count(x.coefficient) + kPrecision + 1;
  mpz_class dividend = x.coefficient;
  mpz_class divisor = y.coefficient;
  if (shift >= 0) {
    scale_up(dividend, shift);
  } else {
    scale_up(divisor, -shift);
  }
  mpz_class remainder;
  mpz_tdiv_qr(out.coefficient.get_mpz_t(), remainder.get_mpz_t(), dividend.get_mpz_t(),
              divisor.get_mpz_t());
  out.exponent = ideal_exponent - shift;
  if (remainder != 0) {
    // Inexact: make the last digit sticky so that rounding sees the remainder
    // (a last digit of 0 or 5 would otherwise look like an exact half).
    if (mpz_divisible_ui_p(out.coefficient.get_mpz_t(), 5)) ++out.coefficient;
  } else {
    // Exact: come as close to the ideal exponent as trailing zeros allow.
    if (out.exponent < ideal_exponent) {
      mpz_class ten = 10;
      const auto zeros = static_cast<std::int64_t>(
          mpz_remove(out.coefficient.get_mpz_t(), out.coefficient.get_mpz_t(), ten.get_mpz_t()));
      const std::int64_t kept = std::max<std::int64_t>(0, zeros - (ideal_exponent - out.exponent));
      scale_up(out.coefficient, kept);
      out.exponent += zeros - kept;
    }
  }
  round_to_precision(out);
  check_exponent(out);
  return MoneyAccess::of(std::move(out));
}

Money Money::quantize_cents(Rounding rounding) const {
  std::uint64_t cents = 0;
  if (MoneyAccess::is_small(*this) && cents64(MoneyAccess::small(*this), rounding, cents)) {
    return MoneyAccess::of(Small{negative_, cents, -2});
  }
  const Decimal self = MoneyAccess::decimal(*this);
  if (self.coefficient != 0 && self.exponent > -2 &&
      digit_count(self.coefficient) + self.exponent + 2 > kPrecision) {
    throw MoneyError("amount too large to round to cents: " + to_string());
  }
  Decimal result;
  result.negative = self.negative;
  result.exponent = -2;
  result.coefficient = cents_coefficient(self, rounding);
  if (longer_than(result.coefficient, kPrecision)) {
    throw MoneyError("amount too large to round to cents: " + to_string());
  }
  return MoneyAccess::of(std::move(result));
}

int Money::compare(const Money& other) const {
  const bool x_zero = is_zero();
  const bool y_zero = other.is_zero();
  if (x_zero && y_zero) return 0;
  if (x_zero) return other.negative_ ? 1 : -1;
  if (y_zero) return negative_ ? -1 : 1;
  if (negative_ != other.negative_) return negative_ ? -1 : 1;

  int magnitude_order = 0;
  if (MoneyAccess::is_small(*this) && MoneyAccess::is_small(other)) {
    // The coefficient with the higher exponent, scaled to the other's: when
    // that leaves 64 bits it is the larger, both coefficients being above 0.
    const bool x_high = exponent_ >= other.exponent_;
    const std::uint64_t high = x_high ? small_ : other.small_;
    const std::uint64_t low = x_high ? other.small_ : small_;
    std::uint64_t aligned = 0;
    const int high_order =
        !scale_up64(high, x_high ? exponent_ - other.exponent_ : other.exponent_ - exponent_,
                    aligned) ||
                aligned > low
            ? 1
            : (aligned < low ? -1 : 0);
    magnitude_order = x_high ? high_order : -high_order;
  } else {
    const Decimal x = MoneyAccess::decimal(*this);
    const Decimal y = MoneyAccess::decimal(other);
    if (x.exponent == y.exponent) {
      magnitude_order = cmp(x.coefficient, y.coefficient);
    } else {
      const std::int64_t x_adjusted = adjusted_exponent(x);
      const std::int64_t y_adjusted = adjusted_exponent(y);
      if (x_adjusted != y_adjusted) {
        magnitude_order = x_adjusted < y_adjusted ? -1 : 1;
      } else if (x.exponent > y.exponent) {
        // Equal leading positions bound the gap by the coefficients' lengths.
        mpz_class scaled = x.coefficient;
        scale_up(scaled, x.exponent - y.exponent);
        magnitude_order = cmp(scaled, y.coefficient);
      } else {
        mpz_class scaled = y.coefficient;
        scale_up(scaled, y.exponent - x.exponent);
        magnitude_order = cmp(x.coefficient, scaled);
      }
    }
    magnitude_order = magnitude_order < 0 ? -1 : (magnitude_order > 0 ? 1 : 0);
  }
  return negative_ ? -magnitude_order : magnitude_order;
}

bool Money::is_zero() const { return !wide_ && small_ == 0; }

bool Money::is_negative() const { return negative_ && !is_zero(); }

Money tax_rate_of(const Money& percent) {
  static const Money kHundred = Money::of("100.0");
  return percent / kHundred;
}

}  // namespace gavel
