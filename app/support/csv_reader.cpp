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

struct ParserDeleter {
  void operator()(csv_parser* parser) const noexcept {
    csv_free(parser);
    delete parser;
  }
};

// Spaces are part of a field: names are stored as written.
int no_space(unsigned char) { return 0; }

}  // namespace

// Gathers libcsv's callbacks into a table: the first record whose fields are
// not all empty is the header, and records whose fields are all empty are
// left out.
class CsvTableBuilder {
 public:
  // Room for the most a file of `bytes` can hold, so that the table's parts
  // are allocated once: at most one record a line break, one field a
  // separator or line break.
  CsvTableBuilder(std::string_view bytes, char separator) {
    table_.separator = separator;
    std::size_t breaks = 1;
    std::size_t separators = 0;
    for (char c : bytes) {
      breaks += c == '\n' || c == '\r';
      separators += c == separator;
    }
    table_.text_.reserve(bytes.size());
    table_.field_ends_.reserve(breaks + separators);
    table_.first_field_.reserve(breaks + 1);
    table_.rows_.reserve(breaks);
    table_.first_field_.push_back(0);
  }

  static void on_field(void* bytes, std::size_t length, void* self) {
    auto* builder = static_cast<CsvTableBuilder*>(self);
    if (bytes != nullptr) builder->table_.text_.append(static_cast<const char*>(bytes), length);
    builder->table_.field_ends_.push_back(static_cast<std::uint32_t>(builder->table_.text_.size()));
  }

  static void on_row_end(int, void* self) { static_cast<CsvTableBuilder*>(self)->end_row(); }

  // The rows ended so far, blank ones included.
  std::size_t rows_read() const { return rows_read_; }

  CsvTable take() { return std::move(table_); }

 private:
  void end_row() {
    ++rows_read_;
    CsvTable& t = table_;
    const std::uint32_t first = t.first_field_.back();
    const std::uint32_t text_start = first == 0 ? 0 : t.field_ends_[first - 1];
    if (t.text_.size() == text_start) {
      // Every field empty: the row is left out.
    } else if (t.header.empty()) {
      t.header_row = rows_read_;
      std::size_t start = text_start;
      for (std::size_t i = first; i < t.field_ends_.size(); ++i) {
        t.header.emplace_back(t.text_, start, t.field_ends_[i] - start);
        start = t.field_ends_[i];
      }
    } else {
      t.first_field_.push_back(static_cast<std::uint32_t>(t.field_ends_.size()));
      t.rows_.push_back(static_cast<std::uint32_t>(rows_read_));
      return;
    }
    t.field_ends_.resize(first);
    t.text_.resize(text_start);
  }

  CsvTable table_;
  std::size_t rows_read_ = 0;
};

std::size_t CsvRecord::row() const { return table_->rows_[index_]; }

std::size_t CsvRecord::size() const {
  return table_->first_field_[index_ + 1] - table_->first_field_[index_];
}

std::string_view CsvRecord::field(std::size_t column) const {
  if (column >= size()) return {};
  const std::size_t at = table_->first_field_[index_] + column;
  const std::size_t start = at == 0 ? 0 : table_->field_ends_[at - 1];
  return std::string_view(table_->text_).substr(start, table_->field_ends_[at] - start);
}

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

CsvTable read_csv(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() > max_bytes) {
    throw CsvError(std::string(kCsvTooLarge));
  }
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  if (!is_utf8_text(bytes)) {
    throw CsvError(
        "The file is not a CSV text file in UTF-8. In the spreadsheet, save it as "
        "\u201CCSV UTF-8\u201D (comma or semicolon separated) and choose that file.");
  }

  const char separator = detect_separator(bytes);
  CsvTableBuilder builder(bytes, separator);
  std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
  if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
  csv_set_delim(parser.get(), static_cast<unsigned char>(separator));
  csv_set_space_func(parser.get(), no_space);

  std::size_t parsed = csv_parse(parser.get(), bytes.data(), bytes.size(),
                                 CsvTableBuilder::on_field, CsvTableBuilder::on_row_end, &builder);
  int finished = parsed == bytes.size() ? csv_fini(parser.get(), CsvTableBuilder::on_field,
                                                   CsvTableBuilder::on_row_end, &builder)
                                        : -1;
  if (finished != 0) {
    if (csv_error(parser.get()) == CSV_ENOMEM || csv_error(parser.get()) == CSV_ETOOBIG)
      throw std::bad_alloc();
    throw CsvError("The file is not well-formed CSV: a quotation mark near row " +
                   std::to_string(builder.rows_read() + 1) +
                   " is not closed, or stands inside a field that does not start with one.");
  }

  CsvTable table = builder.take();
  if (table.header.empty())
    throw CsvError("The file is empty: it has no header row naming the columns.");
  return table;
}

}  // namespace gavel
