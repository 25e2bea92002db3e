// Form numbers: the field text is decoded to code points, trimmed of Unicode
// white space, and read digit by digit; decimals are rewritten as a plain ASCII
// literal and handed to Money::parse.

#include "app/support/form_numbers.h"

#include <unicode/uchar.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "app/support/utf8.h"

namespace gavel {

namespace {

// The code points of `text`; empty when it is not valid UTF-8.
std::optional<std::vector<UChar32>> decode(std::string_view text) {
  std::vector<UChar32> code_points;
  code_points.reserve(text.size());
  bool valid = true;
  for_each_code_point(text, [&](int c, std::size_t, std::size_t) {
    if (c < 0) valid = false;
    code_points.push_back(c);
  });
  if (!valid) return std::nullopt;
  return code_points;
}

// The half-open range [begin, end) left after trimming white space at both ends.
struct Span {
  std::size_t begin;
  std::size_t end;
};

Span trim(const std::vector<UChar32>& code_points) {
  Span span{0, code_points.size()};
  while (span.begin < span.end && u_isUWhiteSpace(code_points[span.begin])) ++span.begin;
  while (span.end > span.begin && u_isUWhiteSpace(code_points[span.end - 1])) --span.end;
  return span;
}

// The value of a Unicode decimal digit, or -1 for anything else.
int digit_value(UChar32 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(c);
}

}  // namespace

std::optional<std::int64_t> parse_form_integer(std::string_view text) {
  std::optional<std::vector<UChar32>> code_points = decode(text);
  if (!code_points) return std::nullopt;
  const std::vector<UChar32>& c = *code_points;
  auto [i, end] = trim(c);

  bool negative = false;
  if (i < end && (c[i] == '+' || c[i] == '-')) {
    negative = c[i] == '-';
    ++i;
  }
  // The magnitude may reach 2^63 for the most negative value.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t magnitude = 0;
  bool after_digit = false;
  bool any_digit = false;
  for (; i < end; ++i) {
    if (c[i] == '_') {
      // A single underscore between two digits.
      if (!after_digit || i + 1 >= end || digit_value(c[i + 1]) < 0) return std::nullopt;
      after_digit = false;
      continue;
    }
    const int digit = digit_value(c[i]);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
    after_digit = true;
    any_digit = true;
  }
  if (!any_digit) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negate in unsigned arithmetic: -(2^63) has no positive counterpart.
  return static_cast<std::int64_t>(0 - magnitude);
}

std::optional<Money> parse_form_decimal(std::string_view text) {
  std::optional<std::vector<UChar32>> code_points = decode(text);
  if (!code_points) return std::nullopt;
  // Underscores are ignored wherever they stand, so they go before anything
  // else is looked at.
  std::vector<UChar32> c;
  c.reserve(code_points->size());
  for (UChar32 code_point : *code_points) {
    if (code_point != '_') c.push_back(code_point);
  }
  auto [i, end] = trim(c);

  // Rewrite as an ASCII literal; Money::parse then checks the grammar (sign,
  // digits, point, exponent) on text that holds nothing else.
  std::string literal;
  literal.reserve(end - i);
  for (; i < end; ++i) {
    const UChar32 code_point = c[i];
    const int digit = digit_value(code_point);
    if (digit >= 0) {
      literal.push_back(static_cast<char>('0' + digit));
    } else if (code_point == '+' || code_point == '-' || code_point == '.' || code_point == 'e' ||
               code_point == 'E') {
      literal.push_back(static_cast<char>(code_point));
    } else {
      return std::nullopt;
    }
  }
  std::optional<Money> value = Money::parse(literal);
  if (!value) return std::nullopt;
  // A value that a double cannot hold could not be stored.
  if (std::isinf(value->to_double())) return std::nullopt;
  return value;
}

FieldNumber parse_coded_number(std::string_view text, CodedNumber kind) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const char letter = static_cast<char>(text[start] & ~0x20);  // upper case
  const std::string_view digits = text.substr(start + 1);
  const bool coded =
      (letter == 'P' || letter == 'L') && !digits.empty() && digits[0] >= '0' && digits[0] <= '9';
  if (!coded) return {parse_form_integer(text), {}};
  std::optional<std::int64_t> number = parse_form_integer(digits);
  if (!number) return {};
  const CodedNumber coded_kind = letter == 'P' ? CodedNumber::kPaddle : CodedNumber::kLot;
  if (coded_kind == kind) return {number, {}};
  if (coded_kind == CodedNumber::kLot) {
    return {std::nullopt,
            "That is lot " + std::to_string(*number) + "'s code: scan the paddle card."};
  }
  return {std::nullopt,
          "That is paddle " + std::to_string(*number) + "'s code: scan the bid sheet."};
}

}  // namespace gavel
