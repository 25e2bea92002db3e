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
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/errors.h"

namespace gavel {

// The largest file read: 1 MiB.
inline constexpr std::size_t kMaxCsvBytes = 1 << 20;
// What a file larger than that is told.
inline constexpr std::string_view kCsvTooLarge =
    "The file is larger than 1 MiB. Split it into smaller files and import each.";

// A file that cannot be read as CSV; the message says why, in words for the
// person who chose the file.
class CsvError : public SafeError {
 public:
  using SafeError::SafeError;
};

class CsvTable;

// One record of a table, valid while its table is: its fields are views into
// the table's text.
class CsvRecord {
 public:
  CsvRecord(const CsvTable& table, std::size_t index) : table_(&table), index_(index) {}

  // The record's number as a spreadsheet shows it: the header is row 1.
  std::size_t row() const;
  // How many fields the record has.
  std::size_t size() const;
  // The field in `column`; empty when the record has fewer fields.
  std::string_view field(std::size_t column) const;

 private:
  const CsvTable* table_;
  std::size_t index_;
};

// A file's header and records. The records are kept compactly (every field's
// text in one string, a few bytes of offsets a field), so that a file of a
// million tiny rows takes megabytes, not a gigabyte.
class CsvTable {
 public:
  std::vector<std::string> header;
  std::size_t header_row = 0;  // the header's row number (blank rows may come before it)
  char separator = ',';

  // How many records follow the header. Records whose fields are all empty
  // (blank lines, rows of separators only) are left out.
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The record at `index`, in file order. REQUIRES: index < size().
  CsvRecord record(std::size_t index) const { return {*this, index}; }

  // The index of the column named `name`, with case, spaces and underscores
  // ignored on both sides ("Paddle Number" is paddle_number), or none.
  std::optional<std::size_t> column(std::string_view name) const;

 private:
  friend class CsvRecord;
  friend class CsvTableBuilder;

  std::string text_;                        // every record's fields, one after another
  std::vector<std::uint32_t> field_ends_;   // where each field ends in text_
  std::vector<std::uint32_t> first_field_;  // each record's first field; one more at the end
  std::vector<std::uint32_t> rows_;         // each record's row number
};

// `name` lowered, without spaces and underscores: the form in which column
// names are compared.
std::string column_key(std::string_view name);

// Reads a whole file. Throws CsvError when it is larger than `max_bytes`, is
// empty, is not UTF-8 text, or is not well-formed CSV (a quote left open, or a
// quote inside a field that does not start with one).
CsvTable read_csv(std::string_view bytes, std::size_t max_bytes = kMaxCsvBytes);

}  // namespace gavel
