#include "app/services/spreadsheet.h"

#include <unicode/uchar.h>

#include "app/support/csv_field.h"
#include "app/support/form_numbers.h"
#include "app/support/utf8.h"

namespace gavel {

namespace {

// A kept field is quoted when it holds either separator, so that the kept
// header is read back with the file's own.
constexpr std::string_view kEitherSeparator = ",;";

// How a message quotes a cell: at most this many characters of it.
constexpr std::size_t kQuotedCharacters = 40;

constexpr std::string_view kPlainNumber = "write it as a plain number such as 1200.00.";

// `text` without the Unicode white space at either end.
std::string_view trimmed(std::string_view text) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for_each_code_point(text, [&](int c, std::size_t start, std::size_t end) {
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    if (!first) first = start;
    last = end;
  });
  return first ? text.substr(*first, last - *first) : std::string_view();
}

// A heading's letters and digits, ASCII letters in lower case; other ASCII
// characters (spaces, underscores, "#", "$", brackets, dots) are left out, and
// letters of other scripts kept as they are.
std::string heading_key(std::string_view heading) {
  std::string key;
  for (char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      key.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  return key;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool holds_currency_sign(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](int c, std::size_t, std::size_t) {
    if (c >= 0 && u_charType(c) == U_CURRENCY_SYMBOL) found = true;
  });
  return found;
}

// Whether `digits` ("1,234,567" without sign or fraction) groups its digits
// by exact thousands: one to three digits, then groups of three.
bool grouped_by_thousands(std::string_view digits) {
  std::size_t group = 0;
  bool first = true;
  for (char c : digits) {
    if (c == ',') {
      if (group == 0 || group > 3 || (!first && group != 3)) return false;
      first = false;
      group = 0;
    } else if (is_ascii_digit(c)) {
      ++group;
    } else {
      return false;
    }
  }
  return !first && group == 3;
}

bool is_blank(std::string_view text) { return trimmed(text).empty(); }

}  // namespace

HeaderReading read_header(const std::vector<std::string>& header,
                          std::span<const ImportColumn> columns) {
  std::vector<std::string> keys;
  keys.reserve(header.size());
  for (const std::string& heading : header) keys.push_back(heading_key(heading));
  std::vector<bool> used(header.size(), false);
  auto find = [&](std::string_view heading) -> std::optional<std::size_t> {
    const std::string key = heading_key(heading);
    if (key.empty()) return std::nullopt;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!used[i] && keys[i] == key) return i;
    }
    return std::nullopt;
  };
  auto first_of = [&](const std::vector<std::string_view>& headings) {
    for (std::string_view heading : headings) {
      if (std::optional<std::size_t> at = find(heading)) return at;
    }
    return std::optional<std::size_t>();
  };

  HeaderReading reading;
  for (const ImportColumn& column : columns) {
    ColumnSource source;
    source.column = find(column.name);
    if (!source.column) source.column = first_of(column.also);
    if (source.column) {
      used[*source.column] = true;
    } else if (!column.first_part.empty()) {
      const std::optional<std::size_t> first = first_of(column.first_part);
      if (first) used[*first] = true;
      const std::optional<std::size_t> second = first_of(column.second_part);
      if (first && second) {
        used[*second] = true;
        source.first = first;
        source.second = second;
      } else if (first) {
        used[*first] = false;
      }
    }
    if (column.required && !source.found()) reading.missing.emplace_back(column.name);
    reading.sources.push_back(source);
  }
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string_view heading = trimmed(header[i]);
    if (!used[i] && !heading.empty()) reading.not_imported.emplace_back(heading);
  }
  return reading;
}

std::string described(const ImportColumn& column) {
  std::string text(column.name);
  std::vector<std::string> others;
  if (!column.also.empty()) others.emplace_back(column.also.front());
  if (!column.first_part.empty() && !column.second_part.empty()) {
    others.push_back(std::string(column.first_part.front()) + " and " +
                     std::string(column.second_part.front()));
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    text += (i == 0 ? " (or " : ", or ") + others[i];
  }
  if (!others.empty()) text += ")";
  return text;
}

std::string kept_file(const CsvTable& table, const HeaderReading& reading,
                      std::span<const ImportColumn> columns) {
  std::string out;
  const char separator = table.separator;
  // A row whose fields are all empty: the reader counts it and leaves it out,
  // so that the rows after it keep their numbers. The separator is read from
  // the file's first line, so this one and the header both hold it.
  auto blank_row = [&] {
    out.push_back(separator);
    out.push_back('\n');
  };
  std::size_t row = 1;
  for (; row < table.header_row; ++row) blank_row();

  bool first = true;
  auto next_field = [&] {
    if (!first) out.push_back(separator);
    first = false;
  };
  std::size_t headings = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!reading.sources[i].found()) continue;
    next_field();
    append_csv_field(out, columns[i].name, kEitherSeparator);
    ++headings;
  }
  for (const std::string& heading : reading.not_imported) {
    next_field();
    append_csv_field(out, heading, kEitherSeparator);
    ++headings;
  }
  // The header holds the file's separator at least once, so that the kept
  // file is read with it; an empty heading names no column.
  if (headings == 1) out.push_back(separator);
  out.push_back('\n');
  ++row;

  // One record's cells; a joined cell is made in `joined`.
  std::vector<std::string_view> cells;
  std::vector<std::string> joined(reading.sources.size());
  for (std::size_t index = 0; index < table.size(); ++index) {
    const CsvRecord record = table.record(index);
    for (; row < record.row(); ++row) blank_row();
    cells.clear();
    for (std::size_t i = 0; i < reading.sources.size(); ++i) {
      const ColumnSource& source = reading.sources[i];
      if (!source.found()) continue;
      if (source.column) {
        cells.push_back(record.field(*source.column));
        continue;
      }
      const std::string_view one = record.field(*source.first);
      const std::string_view two = record.field(*source.second);
      std::string& both = joined[i];
      both.clear();
      if (!is_blank(one)) both += one;
      if (!is_blank(one) && !is_blank(two)) both.push_back(' ');
      if (!is_blank(two)) both += two;
      cells.push_back(both);
    }
    // Empty cells at the end are left out (the reader gives a missing cell as
    // empty), so that the kept file is no longer than the uploaded one; a
    // record with nothing to import becomes a blank row.
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    if (cells.empty()) {
      blank_row();
    } else {
      first = true;
      for (std::string_view cell : cells) {
        next_field();
        append_csv_field(out, cell, kEitherSeparator);
      }
      out.push_back('\n');
    }
    ++row;
  }
  return out;
}

AmountReading read_spreadsheet_amount(std::string_view cell, std::string_view currency_symbol,
                                      char separator) {
  const std::string quoted = quoted_cell(cell);
  const std::string_view symbol = trimmed(currency_symbol);
  // A symbol made of what numbers are written with is never taken off.
  const bool usable_symbol =
      !symbol.empty() && symbol.find_first_of("0123456789.,+-_eE") == std::string_view::npos;

  std::string_view text = trimmed(cell);
  std::string sign;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    sign = text.front();
    text = trimmed(text.substr(1));
  }
  if (usable_symbol) {
    if (text.starts_with(symbol)) {
      text = trimmed(text.substr(symbol.size()));
    } else if (text.ends_with(symbol)) {
      text = trimmed(text.substr(0, text.size() - symbol.size()));
    }
  }
  std::string number = sign + std::string(text);

  if (holds_currency_sign(number)) {
    return {std::nullopt, quoted + " is not an amount" +
                              (usable_symbol ? " in " + std::string(symbol) : std::string()) +
                              ": " + std::string(kPlainNumber)};
  }
  if (number.find(',') != std::string::npos) {
    if (separator == ';') {
      return {std::nullopt, quoted +
                                " is not an amount: in a file separated by semicolons a comma may "
                                "mark decimals or thousands; " +
                                std::string(kPlainNumber)};
    }
    const std::size_t digits_start = number.front() == '-' || number.front() == '+' ? 1 : 0;
    const std::size_t point = number.find('.');
    const std::string_view digits = std::string_view(number).substr(
        digits_start, point == std::string::npos ? std::string::npos : point - digits_start);
    const bool fraction_has_comma =
        point != std::string::npos && number.find(',', point) != std::string::npos;
    if (fraction_has_comma || !grouped_by_thousands(digits)) {
      return {std::nullopt, quoted + " is not an amount: " + std::string(kPlainNumber)};
    }
    std::erase(number, ',');
  }
  std::optional<Money> amount = parse_form_decimal(number);
  if (!amount) return {std::nullopt, quoted + " is not an amount: " + std::string(kPlainNumber)};
  return {std::move(amount), {}};
}

std::string quoted_cell(std::string_view text) {
  const std::string_view cell = trimmed(text);
  const std::string_view head = first_characters(cell, kQuotedCharacters);
  return "\u201C" + std::string(head) + (head.size() < cell.size() ? "\u2026" : "") + "\u201D";
}

}  // namespace gavel
