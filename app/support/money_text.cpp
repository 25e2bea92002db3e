// Money as text: reading decimal literals and the stored form, and writing the
// canonical, two-decimal and grouped forms pages and files show.

#include "app/support/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/support/money_representation.h"

namespace gavel {

namespace {

using money_detail::Decimal;
using money_detail::kExponentLimit;
using money_detail::Small;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The canonical to-scientific-string of the value with these coefficient
// digits.
std::string scientific_text(bool negative, const std::string& digits, std::int64_t exponent) {
  const auto length = static_cast<std::int64_t>(digits.size());
  // The exponent of the leading digit: digits "25000" at exponent -2 give 2 (the value 250.00);
  // "825" at -4 gives -2 (0.0825).
  const std::int64_t adjusted = exponent + length - 1;
  std::string text;
  if (negative) text.push_back('-');
  // Plain notation is used only when no positive exponent is written and the leading digit lies no
  // deeper than the sixth decimal place; anything else takes the E form below.
  if (exponent <= 0 && adjusted >= -6) {
    if (exponent == 0) {
      text += digits;
    } else if (length > -exponent) {
      // Digits "25000" at exponent -2 put the point after 3 digits, giving "250.00".
      const auto point = static_cast<std::size_t>(length + exponent);
      text.append(digits, 0, point);
      text.push_back('.');
      text.append(digits, point);
    } else {
      text += "0.";
      // Digits "825" at exponent -4 need 4 - 3 = 1 zero after "0.", giving "0.0825".
      text.append(static_cast<std::size_t>(-exponent - length), '0');
      text += digits;
    }
    return text;
  }
  // One digit before the point, then the adjusted exponent with its sign: "1" at exponent 3 gives
  // "1E+3".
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

std::string scientific_text(const Decimal& rep) {
  return scientific_text(rep.negative, rep.coefficient.get_str(10), rep.exponent);
}

// "1234.50" (sign first) from the digits of a coefficient at exponent -2,
// with a comma between each group of three integer digits when `grouped`.
std::string two_decimal_text(bool negative, std::string digits, bool grouped) {
  // Padding to three digits guarantees one integer digit: "5" becomes "005", written "0.05".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const std::size_t integer_length = digits.size() - 2;
  std::string text;
  text.reserve(digits.size() + digits.size() / 3 + 2);
  if (negative) text.push_back('-');
  for (std::size_t i = 0; i < integer_length; ++i) {
    // A comma goes before a digit whenever the count of integer digits still to come is a multiple
    // of three: "123450" has 4 integer digits, so "1,234.50".
    if (grouped && i > 0 && (integer_length - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  text.push_back('.');
  text.append(digits, integer_length, 2);
  return text;
}

}  // namespace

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
  // At least one digit is required on either side of the point, so "5." and ".5" are read but ".",
  // "-" and "" are not.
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
    // An exponent marker without digits ("1E", "1E+") rejects the text.
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) written_exponent = -written_exponent;
  }
  if (i != n) return std::nullopt;

  const auto fraction_length = static_cast<std::int64_t>(
      std::min<std::size_t>(fraction_digits.size(), static_cast<std::size_t>(kSaturation)));
  // The written exponent less the fraction's length: "2.5E+3" gives 3 - 1 = 2, the value 25 ×
  // 10^2. Capping both terms keeps this subtraction from overflowing.
  const std::int64_t exponent = written_exponent - fraction_length;
  // The limit applies to the combined exponent, so a written exponent past the limit can still be
  // accepted when enough fraction digits bring it back within range.
  if (exponent < -kExponentLimit || exponent > kExponentLimit) return std::nullopt;

  // Nineteen digits always fit in 64 bits.
  if (integer_digits.size() + fraction_digits.size() <= 19) {
    std::uint64_t coefficient = 0;
    // Leading zeros count toward the nineteen, so a long zero-padded literal takes the wide path
    // even when its value is small.
    for (char c : integer_digits) coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
    for (char c : fraction_digits) coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
    return MoneyAccess::of(Small{negative, coefficient, exponent});
  }
  Decimal out;
  out.negative = negative;
  out.exponent = exponent;
  std::string digits;
  digits.reserve(integer_digits.size() + fraction_digits.size());
  digits.append(integer_digits);
  digits.append(fraction_digits);
  // Only ASCII digits reach set_str; the loops above have already validated them.
  out.coefficient.set_str(digits, 10);
  return MoneyAccess::of(std::move(out));
}

Money Money::of(std::string_view text) {
  std::optional<Money> value = parse(text);
  if (!value) throw MoneyError("not a decimal number: " + std::string(text));
  return std::move(*value);
}

Money Money::from_stored(double stored) {
  if (!std::isfinite(stored)) throw MoneyError("stored amount is not a finite number");
  // The largest double has 309 integer digits; add sign, point and cents.
  char buffer[400];
  // Fixed format with precision 2 rounds correctly from the double's exact binary value. The text
  // is then read by of(), giving exponent -2: 2.675 becomes coefficient 267.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, stored, std::chars_format::fixed, 2);
  if (error != std::errc()) throw MoneyError("stored amount cannot be formatted");
  return of(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

std::string Money::to_string() const {
  if (MoneyAccess::is_small(*this)) {
    // A 64-bit coefficient gets its digits from std::to_string, with no arbitrary-precision
    // conversion.
    return scientific_text(negative_, std::to_string(small_), exponent_);
  }
  return scientific_text(MoneyAccess::decimal(*this));
}

std::string Money::fixed2() const {
  // The sign comes from negative_, not from the rounded digits, so a negative amount that rounds
  // to zero still prints "-0.00".
  return two_decimal_text(negative_, MoneyAccess::cents_digits(*this, Rounding::kHalfEven), false);
}

std::string Money::amount_text(std::string_view symbol) const {
  std::string text(symbol);
  // The symbol precedes the sign: "$-5.00".
  text += two_decimal_text(negative_, MoneyAccess::cents_digits(*this, Rounding::kHalfEven), true);
  return text;
}

}  // namespace gavel
