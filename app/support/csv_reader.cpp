#include "app/support/csv_reader.h"

#include <csv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace gavel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_utf8_text(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(data, at, length, c);
    // A NUL byte never appears in text; it marks a binary file.
    if (c <= 0) return false;
  }
  return true;
}

// The separator of the header line: the one of ',' and ';' it holds more of
// outside quotes (a comma on a tie).
char detect_separator(std::string_view text) {
  std::size_t commas = 0;
  std::size_t semicolons = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    commas += c == ',';
    semicolons += c == ';';
  }
  return semicolons > commas ? ';' : ',';
}

// Gathers libcsv's callbacks into records.
struct Collector {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> current;

  static void on_field(void* bytes, std::size_t length, void* self) {
    auto* collector = static_cast<Collector*>(self);
    collector->current.emplace_back(bytes ? static_cast<const char*>(bytes) : "",
                                    bytes ? length : 0);
  }
  static void on_row_end(int, void* self) {
    auto* collector = static_cast<Collector*>(self);
    collector->rows.push_back(std::move(collector->current));
    collector->current.clear();
  }
};

struct ParserDeleter {
  void operator()(csv_parser* parser) const noexcept {
    csv_free(parser);
    delete parser;
  }
};

// Spaces are part of a field: names are stored as written.
int no_space(unsigned char) { return 0; }

bool all_empty(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

}  // namespace

std::string column_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '_') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

std::optional<std::size_t> CsvTable::column(std::string_view name) const {
  const std::string wanted = column_key(name);
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (column_key(header[i]) == wanted) return i;
  }
  return std::nullopt;
}

CsvTable read_csv(std::string_view bytes) {
  if (bytes.size() > kMaxCsvBytes) {
    throw CsvError("The file is larger than 1 MiB. Split it into smaller files and import each.");
  }
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  if (!is_utf8_text(bytes)) {
    throw CsvError(
        "The file is not a CSV text file in UTF-8. In the spreadsheet, save it as "
        "\u201CCSV UTF-8\u201D (comma or semicolon separated) and choose that file.");
  }

  CsvTable table;
  table.separator = detect_separator(bytes);
  std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
  if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
  csv_set_delim(parser.get(), static_cast<unsigned char>(table.separator));
  csv_set_space_func(parser.get(), no_space);

  Collector collector;
  std::size_t parsed = csv_parse(parser.get(), bytes.data(), bytes.size(), Collector::on_field,
                                 Collector::on_row_end, &collector);
  int finished = parsed == bytes.size() ? csv_fini(parser.get(), Collector::on_field,
                                                   Collector::on_row_end, &collector)
                                        : -1;
  if (finished != 0) {
    if (csv_error(parser.get()) == CSV_ENOMEM || csv_error(parser.get()) == CSV_ETOOBIG)
      throw std::bad_alloc();
    throw CsvError("The file is not well-formed CSV: a quotation mark near row " +
                   std::to_string(collector.rows.size() + 1) +
                   " is not closed, or stands inside a field that does not start with one.");
  }

  std::size_t row = 0;
  for (auto& fields : collector.rows) {
    ++row;
    if (all_empty(fields)) continue;
    if (table.header.empty()) {
      table.header = std::move(fields);
      continue;
    }
    table.records.push_back({row, std::move(fields)});
  }
  if (table.header.empty())
    throw CsvError("The file is empty: it has no header row naming the columns.");
  return table;
}

}  // namespace gavel
