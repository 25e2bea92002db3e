// Form numbers: the two syntaxes in which handlers read numbers from form fields.
//
// Both read the whole field text. Any Unicode white space may surround the
// number, and any character Unicode classes as a decimal digit counts by its
// value (full-width "１２" reads as 12). Invalid UTF-8 is never a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The two numbers a barcode scanner types into forms, as printed on paper: a
// paddle card's code is "P104", a lot's bid sheet's "L12".
enum class CodedNumber { kPaddle, kLot };

// What a paddle or lot field holds.
struct FieldNumber {
  std::optional<std::int64_t> number;  // empty when the field holds no number
  std::string refusal;  // set when it holds the other kind's code: what to say instead
};

// Reads a paddle field (kPaddle) or a lot field (kLot): a form integer, or the
// code of its kind in either case with white space around (" p104 " is 104).
// The other kind's code holds no number and is refused ("L12" in a paddle
// field: "That is lot 12's code: scan the paddle card."). A letter with no
// digits after it ("P") is no number and no code.
FieldNumber parse_coded_number(std::string_view text, CodedNumber kind);

}  // namespace gavel
