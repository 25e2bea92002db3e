// Fuzzes the CSV reader with uploaded bytes: no crash; a file is either read
// or refused with CsvError; what is read keeps its rows in file order, past
// the header, leaves out records whose fields are all empty, and every field
// is valid UTF-8. The file an import keeps of it (kept_file, with the first
// heading as another name of a column and the next two joined) reads back with the same
// separator, the same imported cells on the same row numbers, and the same
// columns not imported.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <limits>
#include <vector>

#include "app/services/spreadsheet.h"
#include "app/support/csv_reader.h"

namespace {

bool valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string joined(std::string_view one, std::string_view two) {
  auto blank = [](std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  };
  std::string both;
  if (!blank(one)) both += one;
  if (!blank(one) && !blank(two)) both += " ";
  if (!blank(two)) both += two;
  return both;
}

void check_kept_file(const gavel::CsvTable& table) {
  if (table.header.size() < 3) return;
  const std::vector<gavel::ImportColumn> columns = {
      {"first", {table.header[0]}, true},
      {"joined", {}, true, {table.header[1]}, {table.header[2]}},
  };
  const gavel::HeaderReading reading = gavel::read_header(table.header, columns);
  if (!reading.missing.empty()) return;
  const std::string kept = gavel::kept_file(table, reading, columns);
  gavel::CsvTable again;
  try {
    again = gavel::read_csv(kept, std::numeric_limits<std::size_t>::max());
  } catch (const gavel::CsvError&) {
    std::abort();
  }
  if (again.separator != table.separator || again.header_row != table.header_row) std::abort();
  if (gavel::read_header(again.header, columns).not_imported != reading.not_imported) std::abort();
  const gavel::ColumnSource& a = reading.sources[0];
  const gavel::ColumnSource& b = reading.sources[1];
  std::size_t next = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const gavel::CsvRecord record = table.record(i);
    const std::string first(record.field(*a.column));
    const std::string second = b.column ? std::string(record.field(*b.column))
                                        : joined(record.field(*b.first), record.field(*b.second));
    if (first.empty() && second.empty()) continue;
    if (next >= again.size()) std::abort();
    const gavel::CsvRecord kept_record = again.record(next++);
    if (kept_record.row() != record.row() || kept_record.field(0) != first ||
        kept_record.field(1) != second) {
      std::abort();
    }
  }
  if (next != again.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  gavel::CsvTable table;
  try {
    table = gavel::read_csv(bytes);
  } catch (const gavel::CsvError&) {
    return 0;
  }
  if (table.header.empty() || (table.separator != ',' && table.separator != ';')) std::abort();
  std::size_t last_row = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const gavel::CsvRecord record = table.record(i);
    if (record.row() <= last_row || record.row() < 2) std::abort();
    last_row = record.row();
    bool all_empty = true;
    for (std::size_t column = 0; column < record.size(); ++column) {
      if (!valid_utf8(std::string(record.field(column)))) std::abort();
      all_empty = all_empty && record.field(column).empty();
    }
    if (all_empty || !record.field(record.size()).empty()) std::abort();
  }
  (void)table.column("paddle_number");
  check_kept_file(table);
  return 0;
}
