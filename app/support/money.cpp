// Money: sign, coefficient and exponent, with the General Decimal Arithmetic
// rules for rounding (28 significant digits, halves to even) and for the
// exponent each operation gives its result.

#include "app/support/money.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

namespace gavel {

namespace {

// Significant digits kept by arithmetic.
constexpr std::int64_t kPrecision = 28;
// Exponents beyond this magnitude are refused by parse() and by arithmetic.
constexpr std::int64_t kExponentLimit = 999'999'999;

// The value is (-1)^negative × coefficient × 10^exponent. The coefficient is
// never negative; a zero keeps its sign (-0.00) and its exponent.
struct Decimal {
  bool negative = false;
  mpz_class coefficient;
  std::int64_t exponent = 0;
};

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

// Reads ASCII digits into `value`.
void set_digits(mpz_class& value, std::string_view digits) {
  if (digits.size() <= 18) {
    std::uint64_t small = 0;
    for (char c : digits) small = small * 10 + static_cast<std::uint64_t>(c - '0');
    set_uint64(value, small);
    return;
  }
  std::string copy(digits);
  value.set_str(copy, 10);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The canonical to-scientific-string of a value.
std::string scientific_text(const Decimal& rep) {
  std::string digits = rep.coefficient.get_str(10);
  const auto length = static_cast<std::int64_t>(digits.size());
  const std::int64_t adjusted = rep.exponent + length - 1;
  std::string text;
  if (rep.negative) text.push_back('-');
  if (rep.exponent <= 0 && adjusted >= -6) {
    if (rep.exponent == 0) {
      text += digits;
    } else if (length > -rep.exponent) {
      const auto point = static_cast<std::size_t>(length + rep.exponent);
      text.append(digits, 0, point);
      text.push_back('.');
      text.append(digits, point);
    } else {
      text += "0.";
      text.append(static_cast<std::size_t>(-rep.exponent - length), '0');
      text += digits;
    }
    return text;
  }
  text.push_back(digits[0]);
  if (length > 1) {
    text.push_back('.');
    text.append(digits, 1);
  }
  text.push_back('E');
  text.push_back(adjusted >= 0 ? '+' : '-');
  text += std::to_string(adjusted >= 0 ? adjusted : -adjusted);
  return text;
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

// "1234.50" (sign first) from a coefficient at exponent -2, with a comma
// between each group of three integer digits when `grouped`.
std::string two_decimal_text(bool negative, const mpz_class& cents, bool grouped) {
  std::string digits = cents.get_str(10);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const std::size_t integer_length = digits.size() - 2;
  std::string text;
  text.reserve(digits.size() + digits.size() / 3 + 2);
  if (negative) text.push_back('-');
  for (std::size_t i = 0; i < integer_length; ++i) {
    if (grouped && i > 0 && (integer_length - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  text.push_back('.');
  text.append(digits, integer_length, 2);
  return text;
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

}  // namespace

struct Money::Rep {
  Rep() = default;
  explicit Rep(Decimal decimal) : value(std::move(decimal)) {}
  Decimal value;
};

Money::Money() : rep_(std::make_unique<Rep>()) {}
Money::Money(const Money& other) : rep_(std::make_unique<Rep>(other.rep().value)) {}
Money::Money(Money&&) noexcept = default;
Money& Money::operator=(const Money& other) {
  if (this != &other) rep_ = std::make_unique<Rep>(other.rep().value);
  return *this;
}
Money& Money::operator=(Money&&) noexcept = default;
Money::~Money() = default;
Money::Money(std::unique_ptr<Rep> value) : rep_(std::move(value)) {}

const Money::Rep& Money::rep() const {
  static const Rep zero;
  return rep_ ? *rep_ : zero;
}

std::optional<Money> Money::parse(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t integer_start = i;
  while (i < n && is_ascii_digit(text[i])) ++i;
  const std::string_view integer_digits = text.substr(integer_start, i - integer_start);
  std::string_view fraction_digits;
  if (i < n && text[i] == '.') {
    ++i;
    const std::size_t fraction_start = i;
    while (i < n && is_ascii_digit(text[i])) ++i;
    fraction_digits = text.substr(fraction_start, i - fraction_start);
  }
  if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;

  // The written exponent saturates far beyond the limit, so that long runs of
  // digits cannot overflow it.
  constexpr std::int64_t kSaturation = 100'000'000'000'000'000;
  std::int64_t written_exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    const std::size_t exponent_start = i;
    while (i < n && is_ascii_digit(text[i])) {
      if (written_exponent < kSaturation) {
        written_exponent = std::min(kSaturation, written_exponent * 10 + (text[i] - '0'));
      }
      ++i;
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) written_exponent = -written_exponent;
  }
  if (i != n) return std::nullopt;

  const auto fraction_length = static_cast<std::int64_t>(
      std::min<std::size_t>(fraction_digits.size(), static_cast<std::size_t>(kSaturation)));
  const std::int64_t exponent = written_exponent - fraction_length;
  if (exponent < -kExponentLimit || exponent > kExponentLimit) return std::nullopt;

  Decimal out;
  out.negative = negative;
  out.exponent = exponent;
  if (fraction_digits.empty()) {
    set_digits(out.coefficient, integer_digits);
  } else {
    std::string digits;
    digits.reserve(integer_digits.size() + fraction_digits.size());
    digits.append(integer_digits);
    digits.append(fraction_digits);
    set_digits(out.coefficient, digits);
  }
  return Money(std::make_unique<Rep>(std::move(out)));
}

Money Money::of(std::string_view text) {
  std::optional<Money> value = parse(text);
  if (!value) throw MoneyError("not a decimal number: " + std::string(text));
  return std::move(*value);
}

Money Money::from_int(std::int64_t value) {
  Decimal out;
  out.negative = value < 0;
  // The magnitude as unsigned, so that the most negative value is no trouble.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  set_uint64(out.coefficient, magnitude);
  return Money(std::make_unique<Rep>(std::move(out)));
}

Money Money::from_stored(double stored) {
  if (!std::isfinite(stored)) throw MoneyError("stored amount is not a finite number");
  // The largest double has 309 integer digits; add sign, point and cents.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, stored, std::chars_format::fixed, 2);
  if (error != std::errc()) throw MoneyError("stored amount cannot be formatted");
  return of(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

double Money::to_double() const {
  const Decimal& self = rep().value;
  if (beyond_double_range(self)) {
    return self.negative ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
  }
  const std::string text = scientific_text(self);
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
    return self.negative ? -0.0 : 0.0;
  }
  return value;
}

Money Money::operator+(const Money& other) const {
  return Money(std::make_unique<Rep>(add(rep().value, other.rep().value, false)));
}

Money Money::operator-(const Money& other) const {
  return Money(std::make_unique<Rep>(add(rep().value, other.rep().value, true)));
}

Money Money::operator*(const Money& other) const {
  const Decimal& x = rep().value;
  const Decimal& y = other.rep().value;
  Decimal out;
  out.negative = x.negative != y.negative;
  out.coefficient = x.coefficient * y.coefficient;
  out.exponent = x.exponent + y.exponent;
  round_to_precision(out);
  check_exponent(out);
  return Money(std::make_unique<Rep>(std::move(out)));
}

Money Money::operator/(const Money& other) const {
  const Decimal& x = rep().value;
  const Decimal& y = other.rep().value;
  if (y.coefficient == 0) throw MoneyError("division by zero");
  Decimal out;
  out.negative = x.negative != y.negative;
  const std::int64_t ideal_exponent = x.exponent - y.exponent;
  if (x.coefficient == 0) {
    out.exponent = ideal_exponent;
    check_exponent(out);
    return Money(std::make_unique<Rep>(std::move(out)));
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
  return Money(std::make_unique<Rep>(std::move(out)));
}

Money Money::quantize_cents(Rounding rounding) const {
  const Decimal& self = rep().value;
  if (self.coefficient != 0 && self.exponent > -2 &&
      digit_count(self.coefficient) + self.exponent + 2 > kPrecision) {
    throw MoneyError("amount too large to round to cents: " + scientific_text(self));
  }
  Decimal result;
  result.negative = self.negative;
  result.exponent = -2;
  result.coefficient = cents_coefficient(self, rounding);
  if (longer_than(result.coefficient, kPrecision)) {
    throw MoneyError("amount too large to round to cents: " + scientific_text(self));
  }
  return Money(std::make_unique<Rep>(std::move(result)));
}

int Money::compare(const Money& other) const {
  const Decimal& x = rep().value;
  const Decimal& y = other.rep().value;
  const bool x_zero = x.coefficient == 0;
  const bool y_zero = y.coefficient == 0;
  if (x_zero && y_zero) return 0;
  if (x_zero) return y.negative ? 1 : -1;
  if (y_zero) return x.negative ? -1 : 1;
  if (x.negative != y.negative) return x.negative ? -1 : 1;

  int magnitude_order = 0;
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
  return x.negative ? -magnitude_order : magnitude_order;
}

bool Money::is_zero() const { return rep().value.coefficient == 0; }

bool Money::is_negative() const {
  const Decimal& self = rep().value;
  return self.negative && self.coefficient != 0;
}

std::string Money::to_string() const { return scientific_text(rep().value); }

std::string Money::fixed2() const {
  const Decimal& self = rep().value;
  return two_decimal_text(self.negative, cents_coefficient(self, Rounding::kHalfEven), false);
}

std::string Money::amount_text(std::string_view symbol) const {
  const Decimal& self = rep().value;
  std::string text(symbol);
  text += two_decimal_text(self.negative, cents_coefficient(self, Rounding::kHalfEven), true);
  return text;
}

Money tax_rate_of(const Money& percent) {
  static const Money kHundred = Money::of("100.0");
  return percent / kHundred;
}

}  // namespace gavel
