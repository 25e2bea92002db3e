// What the imports read from a spreadsheet saved as CSV, beyond the CSV
// itself: the headings people give columns ("Paddle", "FMV", "First name" and
// "Last name") and the way spreadsheets write amounts ("$1,200.00"). Forms
// keep their own strict number syntax (form_numbers); this reading is for
// imported files only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/csv_reader.h"
#include "app/support/money.h"

namespace gavel {

// --- Columns ----------------------------------------------------------------

// A column an import reads: its own name and the other headings people give
// it. Headings are compared by their letters and digits alone, without regard
// to case ("Paddle #" and "paddle" are alike; so are "FMV ($)" and "fmv").
struct ImportColumn {
  std::string_view name;               // "paddle_number"
  std::vector<std::string_view> also;  // "Paddle", "Paddle no", ... by preference
  bool required = false;
  // When the file has none of those: two columns whose cells are joined with
  // a space (a "First name" and a "Last name" column make the name). Each
  // list holds the headings of one part, by preference; both must be found.
  std::vector<std::string_view> first_part = {};
  std::vector<std::string_view> second_part = {};
};

// Where a file's header puts one import column.
struct ColumnSource {
  std::optional<std::size_t> column;  // the column itself
  std::optional<std::size_t> first;   // or the two it is joined from
  std::optional<std::size_t> second;
  bool found() const { return column.has_value() || (first && second); }
};

struct HeaderReading {
  std::vector<ColumnSource> sources;      // one per import column, in their order
  std::vector<std::string> missing;       // the required columns not found, by name
  std::vector<std::string> not_imported;  // headings of the other columns, as written
};

// Finds each import column in `header`: the heading that is its own name,
// else the first of `also` the header holds, else its two parts; where a
// heading appears twice, the leftmost. Every other heading that is not blank
// is not imported.
HeaderReading read_header(const std::vector<std::string>& header,
                          std::span<const ImportColumn> columns);

// "paddle_number (or Paddle)", "name (or First name and Last name)": how the
// refusal of a file without the column names it.
std::string described(const ImportColumn& column);

// The file as an import keeps it until it is confirmed: only the cells it
// imports (a joined column already joined), under the import columns' own
// names, then the headings not imported with no cells below them (so that
// read_header of the kept file names them again). Each record keeps the row
// number the spreadsheet gave it, and the separator stays the file's own. A
// record with nothing in the imported columns is left out, as a blank row is.
// Nothing of the columns not imported is kept.
// REQUIRES: `reading` is read_header of table.header; no column is missing.
std::string kept_file(const CsvTable& table, const HeaderReading& reading,
                      std::span<const ImportColumn> columns);

// --- Amounts ----------------------------------------------------------------

struct AmountReading {
  std::optional<Money> amount;  // the amount, exact as written
  // When there is none: what is wrong, as a sentence naming the cell and
  // suggesting a plain number.
  std::string problem;
};

// Reads a cell as an amount (its sign included: the import says which are
// allowed). Besides a form decimal ("1200.00", "45.5"), a cell may carry the
// organisation's `currency_symbol` before or after the number ("$1,200.00",
// "-$5", "20 €") and group thousands with commas when every group is exact
// ("1,200", "1,234,567.89"; not "1,20" or "12,00,000"). In a file separated by
// semicolons (`separator` ';') the comma is the spreadsheet's decimal mark, so
// a comma there is refused rather than guessed at.
// REQUIRES: `cell` is not blank.
AmountReading read_spreadsheet_amount(std::string_view cell, std::string_view currency_symbol,
                                      char separator);

// `text` trimmed of Unicode white space, shortened to 40 characters with an
// ellipsis, in curly quotes: how a message quotes a cell.
std::string quoted_cell(std::string_view text);

}  // namespace gavel
