// Money: an exact decimal amount (bids, subtotals, taxes, totals).
//
// A value is coefficient × 10^exponent with an arbitrary-precision coefficient,
// so the trailing zeros a value carries are kept (250.00 is not 250). Results of
// arithmetic are rounded to 28 significant digits, halves to even, as in the
// General Decimal Arithmetic rules; quantizing to cents names its own rounding.
// Values are immutable and safe to share between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/support/errors.h"

namespace gavel {

// Raised when an operation cannot give an exact result under the rules
// (a quantize that would need more than 28 digits, division by zero, a result
// whose exponent leaves ±999,999,999).
class MoneyError : public SafeError {
 public:
  using SafeError::SafeError;
};

// How quantize_cents treats a discarded half: to the even digit, or away from
// zero.
enum class Rounding { kHalfEven, kHalfUp };

class Money {
 public:
  // Zero with no fractional digits ("0").
  Money();
  Money(const Money&);
  Money(Money&&) noexcept;
  Money& operator=(const Money&);
  Money& operator=(Money&&) noexcept;
  ~Money();

  // Reads a plain decimal literal exactly: optional sign, ASCII digits with an
  // optional point and fraction (at least one digit), optional exponent.
  // No white space, underscores, infinities or NaNs. Empty on anything else,
  // and when the value's exponent lies beyond ±999,999,999 (no amount does).
  static std::optional<Money> parse(std::string_view text);
  // Like parse() but throws MoneyError on bad text; for literals in code.
  static Money of(std::string_view text);
  static Money from_int(std::int64_t value);
  // The stored form read back: the double formatted with exactly two fractional
  // digits, correctly rounded from its exact binary value (2.675 -> 2.67).
  static Money from_stored(double stored);

  // The double nearest to this value (what a NUMERIC column is given): an
  // infinity when the magnitude is too large for a double, zero when too small.
  double to_double() const;

  Money operator+(const Money& other) const;
  Money operator-(const Money& other) const;
  Money operator*(const Money& other) const;
  // Division with the ideal-exponent rule: exact quotients keep the dividend's
  // scale less the divisor's (250.00 / 2 = 125.00); inexact ones get 28
  // significant digits. Throws MoneyError when `other` is zero.
  Money operator/(const Money& other) const;

  // Rounds to exactly two fractional digits. Throws MoneyError when the result
  // would need more than 28 significant digits.
  Money quantize_cents(Rounding rounding) const;

  // Numeric comparison: 250 == 250.00.
  int compare(const Money& other) const;
  bool operator==(const Money& other) const { return compare(other) == 0; }
  std::strong_ordering operator<=>(const Money& other) const { return compare(other) <=> 0; }
  bool is_zero() const;
  // Below zero; a negative zero (-0.00) is not.
  bool is_negative() const;

  // The canonical text (to-scientific-string): "250.00", "1E+3", "0.0825".
  std::string to_string() const;
  // Two fractional digits, no separators: "1234.50". Rounds half-even first if
  // the value has more digits (use quantize_cents for another rounding); no
  // digit limit applies. The sign stays, even on a zero ("-0.00").
  std::string fixed2() const;
  // Symbol, then two fractional digits with a comma between each group of three
  // integer digits: "$1,234.50", "-$5.00" is written "$-5.00".
  std::string amount_text(std::string_view symbol) const;

 private:
  friend struct MoneyAccess;
  // A coefficient that needs more than 64 bits.
  struct Wide;

  // The value is (-1)^negative_ x coefficient x 10^exponent_. The coefficient
  // is small_ whenever it fits in 64 bits (every amount of an auction does),
  // so that most arithmetic needs no allocation; wider ones are in wide_. A
  // moved-from Money reads as zero.
  bool negative_ = false;
  std::int64_t exponent_ = 0;
  std::uint64_t small_ = 0;
  std::unique_ptr<Wide> wide_;
};

// The tax rate of a stored percentage: percent / 100.0 (8.25 -> 0.0825,
// 10.00 -> 0.1, 0.00 -> 0.0).
Money tax_rate_of(const Money& percent);

// A percentage as typed and stored (8.25 means 8.25 %): an exact decimal, but
// not an amount of money; it meets amounts only through rate().
class Percent {
 public:
  Percent() = default;
  // Implicit: a percentage is typed and stored as a decimal number.
  Percent(Money value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Money& value() const { return value_; }
  // The rate it stands for: value / 100 (8.25 -> 0.0825).
  Money rate() const { return tax_rate_of(value_); }
  bool is_positive() const { return value_ > Money(); }
  double to_double() const { return value_.to_double(); }
  std::string to_string() const { return value_.to_string(); }
  std::string fixed2() const { return value_.fixed2(); }

 private:
  Money value_;
};

inline Money tax_rate_of(const Percent& percent) { return percent.rate(); }

}  // namespace gavel
