// Number selections: the lots or paddles a person chooses by typing "3,7-12"
// (single numbers and ranges), read once and asked whether they hold a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace gavel {

// Numbers chosen as single numbers and ranges (both ends included).
struct NumberSelection {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // empty: every number

  // Whether the selection holds `number` (every number when it is empty).
  bool holds(std::int64_t number) const;
  // Whether the selection is every number.
  bool everything() const { return ranges.empty(); }
};

// The selection `text` writes: numbers and ranges ("7-12", both ends
// included, the first no larger than the last) read as form integers,
// separated by commas, with spaces and tabs around each ignored. Blank text
// selects every number. None when the text is not a selection ("7,,9",
// "12-7", "seven").
std::optional<NumberSelection> read_number_selection(std::string_view text);

}  // namespace gavel
