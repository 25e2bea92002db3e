/*
 * Appends one CSV field, quoting it only when a separator, quote or line break inside it would
 * otherwise split or end the field.
 */
#include "app/support/csv_field.h"

namespace gavel {

void append_csv_field(std::string& out, std::string_view field, std::string_view separators) {
  const bool quoted = field.find_first_of(separators) != std::string_view::npos ||
                      field.find_first_of("\"\r\n") != std::string_view::npos;
  if (!quoted) {
    out += field;
    return;
  }
  out.push_back('"');
  for (char c : field) {
    // Quotes are doubled, so a"b is written as "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace gavel
