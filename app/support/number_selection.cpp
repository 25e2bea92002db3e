/*
 * Reads text such as "3,7-12" into a NumberSelection and answers whether it holds a number. The
 * text is split at commas and each trimmed item is read as a form integer, or otherwise as a range
 * divided at a dash. holds then checks the stored ranges one by one.
 */
#include "app/support/number_selection.h"

#include "app/support/form_numbers.h"

namespace gavel {

namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool NumberSelection::holds(std::int64_t number) const {
  // An empty selection holds every number.
  if (ranges.empty()) return true;
  for (const auto& [first, last] : ranges) {
    if (first <= number && number <= last) return true;
  }
  return false;
}

std::optional<NumberSelection> read_number_selection(std::string_view text) {
  NumberSelection selection;
  if (trimmed(text).empty()) return selection;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trimmed(text.substr(0, comma));
    // An empty item rejects the whole text, so ",,", a leading comma and a trailing comma all
    // fail.
    if (item.empty()) return std::nullopt;
    if (std::optional<std::int64_t> single = parse_form_integer(item)) {
      selection.ranges.emplace_back(*single, *single);
    } else {
      // A range's dash follows its first number, which may have a sign.
      const std::size_t dash = item.find('-', 1);
      // Searching from index 1 skips a leading sign: "-3--1" splits at index 2 into "-3" and "-1".
      if (dash == std::string_view::npos) return std::nullopt;
      const std::optional<std::int64_t> first = parse_form_integer(item.substr(0, dash));
      const std::optional<std::int64_t> last = parse_form_integer(item.substr(dash + 1));
      // A reversed range ("12-7") rejects the text; overlapping or repeated items are kept as
      // written.
      if (!first || !last || *first > *last) return std::nullopt;
      selection.ranges.emplace_back(*first, *last);
    }
    if (comma == std::string_view::npos) return selection;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace gavel
