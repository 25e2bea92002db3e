// Form numbers: the two syntaxes in which handlers read numbers from form fields.
//
// Both read the whole field text. Any Unicode white space may surround the
// number, and any character Unicode classes as a decimal digit counts by its
// value (full-width "１２" reads as 12). Invalid UTF-8 is never a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/support/money.h"

namespace gavel {

// A form integer: optional sign, decimal digits with single underscores allowed
// between two digits ("1_000"). "007" reads as 7. Empty when the text is not an
// integer or the value lies outside the signed 64-bit range.
std::optional<std::int64_t> parse_form_integer(std::string_view text);

// A form decimal: optional sign, digits with an optional point and fraction (at
// least one digit), optional exponent; every underscore is ignored. The value is
// exact as written ("12.345" stays 12.345). Empty for anything else, for words
// of infinity or not-a-number, and for magnitudes beyond the double range
// (1e400); tiny values such as 1e-400 are accepted.
std::optional<Money> parse_form_decimal(std::string_view text);

}  // namespace gavel
