// The plan of a CSV import: which rows of an uploaded file would be added and
// which are refused, and why. Each kind of import (the guest list, the lot
// catalogue) makes its plan from the file and the records as they are now;
// the import pages show it as a preview and, at confirmation, make it again
// and compare, so that nothing is stored that the organiser did not see.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gavel {

struct ImportRow {
  std::size_t record = 0;          // index into CsvTable::records
  std::size_t row = 0;             // the row as the spreadsheet numbers it
  std::vector<std::string> cells;  // what the preview shows, one per column
  std::string reason;              // why the row is refused; empty when accepted
};

struct ImportPlan {
  std::vector<ImportRow> accepted;
  std::vector<ImportRow> refused;

  // The accepted rows' numbers, compactly ("2-301,305"): what the preview's
  // confirmation carries, to be compared with the plan made at confirmation.
  std::string accepted_rows() const;
};

// The row numbers of an accepted_rows() text; empty for text that is not one.
std::vector<std::size_t> parse_row_list(const std::string& text);

}  // namespace gavel
