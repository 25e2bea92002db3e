#include "app/services/lot_catalogue_import.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/billing/billing.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/support/form_numbers.h"

namespace gavel {

namespace {

struct Columns {
  std::size_t number;
  std::size_t description;
  std::optional<std::size_t> donor;
  std::optional<std::size_t> value;
};

Columns columns_of(const CsvTable& table) {
  return {*table.column("lot_number"), *table.column("description"), table.column("donor"),
          table.column("fair_market_value")};
}

const std::string& field(const CsvRecord& record, std::optional<std::size_t> column) {
  static const std::string kEmpty;
  return column && *column < record.fields.size() ? record.fields[*column] : kEmpty;
}

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The row's value: none when not stated; an empty optional-of-optional when it
// cannot be read or lies outside 0 up to the bid bound.
std::optional<std::optional<Money>> value_of(const std::string& text) {
  if (is_blank(text)) return std::optional<Money>();
  std::optional<Money> value = parse_form_decimal(text);
  if (!value || value->is_negative() || !within_amount_bound(*value)) return std::nullopt;
  return std::optional<Money>(value->is_zero() ? Money::of("0") : *value);
}

}  // namespace

ImportPlan plan_lot_catalogue(UnitOfWork& uow, const CsvTable& table) {
  const Columns columns = columns_of(table);
  const std::unordered_set<std::int64_t> catalogued = lot_numbers(uow);

  // How many rows of the file carry each readable lot number.
  std::unordered_map<std::int64_t, std::size_t> in_file;
  for (const CsvRecord& record : table.records) {
    if (auto number = parse_form_integer(field(record, columns.number))) ++in_file[*number];
  }

  ImportPlan plan;
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    const CsvRecord& record = table.records[i];
    const std::string& number_text = field(record, columns.number);
    const std::string& value_text = field(record, columns.value);
    ImportRow row{
        i,
        record.row,
        {number_text, field(record, columns.description), field(record, columns.donor), value_text},
        {}};
    const std::optional<std::int64_t> number = parse_form_integer(number_text);
    if (!number) {
      row.reason = number_text.empty() ? "No lot number." : "Lot number must be a whole number.";
    } else if (catalogued.count(*number)) {
      row.reason = "Lot #" + std::to_string(*number) + " already exists.";
    } else if (in_file[*number] > 1) {
      row.reason = "Lot #" + std::to_string(*number) + " is on " +
                   std::to_string(in_file[*number]) + " rows of the file.";
    } else if (is_blank(field(record, columns.description))) {
      row.reason = "No description.";
    } else if (!value_of(value_text)) {
      row.reason =
          "Fair market value must be an amount from 0 up to, not including, 10,000,000,000.";
    }
    if (number) row.cells[0] = std::to_string(*number);
    (row.reason.empty() ? plan.accepted : plan.refused).push_back(std::move(row));
  }
  return plan;
}

void add_lot_catalogue(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan) {
  const Columns columns = columns_of(table);
  for (const ImportRow& row : plan.accepted) {
    const CsvRecord& record = table.records[row.record];
    Lot lot;
    lot.lot_number = *parse_form_integer(field(record, columns.number));
    lot.description = field(record, columns.description);
    add(uow, lot);
    LotDetails details;
    const std::string& donor = field(record, columns.donor);
    if (!is_blank(donor)) details.donor = donor;
    details.fair_market_value = *value_of(field(record, columns.value));
    save_lot_details(uow, lot.id, details);
  }
}

}  // namespace gavel
