#include "app/services/csv_import.h"

#include <charconv>

namespace gavel {

std::string ImportPlan::accepted_rows() const {
  std::string text;
  for (std::size_t i = 0; i < accepted.size();) {
    std::size_t j = i;
    while (j + 1 < accepted.size() && accepted[j + 1].row == accepted[j].row + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(accepted[i].row);
    if (j > i) text += '-' + std::to_string(accepted[j].row);
    i = j + 1;
  }
  return text;
}

std::vector<std::size_t> parse_row_list(const std::string& text) {
  std::vector<std::size_t> rows;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  constexpr std::size_t kMaxRows = 1 << 20;  // more than a 1 MiB file can hold
  while (at < end) {
    std::size_t first = 0;
    auto [next, error] = std::from_chars(at, end, first);
    if (error != std::errc()) return {};
    std::size_t last = first;
    if (next < end && *next == '-') {
      auto [after, error2] = std::from_chars(next + 1, end, last);
      if (error2 != std::errc() || last < first) return {};
      next = after;
    }
    if (last - first + rows.size() > kMaxRows) return {};
    for (std::size_t row = first; row <= last; ++row) rows.push_back(row);
    if (next < end && *next != ',') return {};
    at = next < end ? next + 1 : next;
  }
  return rows;
}

}  // namespace gavel
