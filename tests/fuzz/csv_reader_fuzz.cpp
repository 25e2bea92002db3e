// Fuzzes the CSV reader with uploaded bytes: no crash; a file is either read
// or refused with CsvError; what is read keeps its rows in file order, past
// the header, leaves out records whose fields are all empty, and every field
// is valid UTF-8.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
  return 0;
}
