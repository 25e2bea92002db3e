// Money's representation: what its arithmetic (money.cpp) and its text
// (money_text.cpp) share, and no other file includes.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/support/money.h"

namespace gavel {

namespace money_detail {

// Significant digits kept by arithmetic.
inline constexpr std::int64_t kPrecision = 28;
// Exponents beyond this magnitude are refused by parse() and by arithmetic.
inline constexpr std::int64_t kExponentLimit = 999'999'999;

// The value is (-1)^negative × coefficient × 10^exponent. The coefficient is
// never negative; a zero keeps its sign (-0.00) and its exponent. What the
// general algorithm works on.
struct Decimal {
  bool negative = false;
  mpz_class coefficient;
  std::int64_t exponent = 0;
};

// The value (-1)^negative × coefficient × 10^exponent, with a 64-bit
// coefficient: what the fast paths work on.
struct Small {
  bool negative = false;
  std::uint64_t coefficient = 0;
  std::int64_t exponent = 0;
};

}  // namespace money_detail

struct Money::Wide {
  mpz_class coefficient;
};

// Moves values between Money and the algorithms' Decimal and Small.
struct MoneyAccess {
  using Decimal = money_detail::Decimal;
  using Small = money_detail::Small;

  static Money of(const Small& value) {
    Money money;
    money.negative_ = value.negative;
    money.small_ = value.coefficient;
    money.exponent_ = value.exponent;
    return money;
  }
  // Small when the coefficient fits in 64 bits.
  static Money of(Decimal&& value);

  static bool is_small(const Money& money) { return !money.wide_; }
  static Small small(const Money& money) {
    return Small{money.negative_, money.small_, money.exponent_};
  }
  static Decimal decimal(const Money& money);

  static Money sum(const Money& x, const Money& y, bool negate_y);

  // The coefficient's digits at exponent -2, rounded by `rounding`.
  static std::string cents_digits(const Money& money, Rounding rounding);
};

}  // namespace gavel
