// CSV reader for files people upload: guest lists and catalogues saved from a
// spreadsheet.
//
// The text is UTF-8, with or without a byte-order mark. Fields are separated
// by commas or by semicolons (what spreadsheets write where the comma is the
// decimal mark), whichever the header line holds more of. Quoted fields may
// hold separators, line breaks and doubled quotes. Fields are kept exactly as
// written: no space is trimmed.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gavel {

// The largest file read: 1 MiB.
inline constexpr std::size_t kMaxCsvBytes = 1 << 20;

// A file that cannot be read as CSV; the message says why, in words for the
// person who chose the file.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvRecord {
  // The record's number as a spreadsheet shows it: the header is row 1.
  std::size_t row = 0;
  std::vector<std::string> fields;
};

struct CsvTable {
  std::vector<std::string> header;
  // Every record after the header, in file order; records whose fields are all
  // empty (blank lines, rows of separators only) are left out.
  std::vector<CsvRecord> records;
  char separator = ',';

  // The index of the column named `name`, with case, spaces and underscores
  // ignored on both sides ("Paddle Number" is paddle_number), or none.
  std::optional<std::size_t> column(std::string_view name) const;
};

// `name` lowered, without spaces and underscores: the form in which column
// names are compared.
std::string column_key(std::string_view name);

// Reads a whole file. Throws CsvError when it is larger than kMaxCsvBytes, is
// empty, is not UTF-8 text, or is not well-formed CSV (a quote left open, or a
// quote inside a field that does not start with one).
CsvTable read_csv(std::string_view bytes);

}  // namespace gavel
