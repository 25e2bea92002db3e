#include "app/services/lot_catalogue_import.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/billing/billing.h"
#include "app/models/lookups.h"
#include "app/models/lot_catalogue.h"
#include "app/models/unit_of_work.h"
#include "app/support/form_numbers.h"

namespace gavel {

namespace {

// Why rows are refused: the headings of the preview's groups.
constexpr std::string_view kNoNumber = "No lot number";
constexpr std::string_view kNotANumber = "Lot number not a whole number";
constexpr std::string_view kCatalogued = "Lot number already in the catalogue";
constexpr std::string_view kOnSeveralRows = "Lot number on more than one row";
constexpr std::string_view kNoDescription = "No description";
constexpr std::string_view kBadValue = "Fair market value not an amount";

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

std::string_view field(const CsvRecord& record, std::optional<std::size_t> column) {
  return column ? record.field(*column) : std::string_view();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The row's value: none when not stated; an empty optional-of-optional when it
// cannot be read or lies outside 0 up to the bid bound.
std::optional<std::optional<Money>> value_of(std::string_view text) {
  if (is_blank(text)) return std::optional<Money>();
  std::optional<Money> value = parse_form_decimal(text);
  if (!value || value->is_negative() || !within_amount_bound(*value)) return std::nullopt;
  return std::optional<Money>(value->is_zero() ? Money::of("0") : *value);
}

// A refused row's reason in its own words; empty for an accepted row.
std::string reason_text(std::string_view refusal, std::int64_t number, std::size_t rows) {
  if (refusal == kNoNumber) return "No lot number.";
  if (refusal == kNotANumber) return "Lot number must be a whole number.";
  if (refusal == kCatalogued) return "Lot #" + std::to_string(number) + " already exists.";
  if (refusal == kOnSeveralRows) {
    return "Lot #" + std::to_string(number) + " is on " + std::to_string(rows) +
           " rows of the file.";
  }
  if (refusal == kNoDescription) return "No description.";
  if (refusal == kBadValue) {
    return "Fair market value must be an amount from 0 up to, not including, 10,000,000,000.";
  }
  return {};
}

}  // namespace

ImportPlan plan_lot_catalogue(UnitOfWork& uow, const CsvTable& table, std::string previewed) {
  const Columns columns = columns_of(table);
  const std::unordered_set<std::int64_t> catalogued = lot_numbers(uow);

  // Every readable lot number of the file, sorted: how many rows carry each.
  std::vector<std::int64_t> in_file;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (auto number = parse_form_integer(table.record(i).field(columns.number))) {
      in_file.push_back(*number);
    }
  }
  std::sort(in_file.begin(), in_file.end());

  ImportPlan plan(std::move(previewed));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CsvRecord record = table.record(i);
    const std::string_view number_text = record.field(columns.number);
    const std::string_view value_text = field(record, columns.value);
    const std::optional<std::int64_t> number = parse_form_integer(number_text);
    std::size_t rows_with_number = 0;
    if (number) {
      auto [first, last] = std::equal_range(in_file.begin(), in_file.end(), *number);
      rows_with_number = static_cast<std::size_t>(last - first);
    }
    std::string_view refusal;
    if (!number) {
      refusal = number_text.empty() ? kNoNumber : kNotANumber;
    } else if (catalogued.count(*number)) {
      refusal = kCatalogued;
    } else if (rows_with_number > 1) {
      refusal = kOnSeveralRows;
    } else if (is_blank(record.field(columns.description))) {
      refusal = kNoDescription;
    } else if (!value_of(value_text)) {
      refusal = kBadValue;
    }
    ShownRow* shown =
        refusal.empty() ? plan.accept(i, record.row()) : plan.refuse(i, record.row(), refusal);
    if (shown == nullptr) continue;
    shown->cells = {number ? std::to_string(*number) : std::string(number_text),
                    std::string(record.field(columns.description)),
                    std::string(field(record, columns.donor)), std::string(value_text)};
    shown->reason = reason_text(refusal, number.value_or(0), rows_with_number);
  }
  return plan;
}

void add_lot_catalogue(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan) {
  const Columns columns = columns_of(table);
  for (std::uint32_t index : plan.accepted()) {
    const CsvRecord record = table.record(index);
    Lot lot;
    lot.lot_number = *parse_form_integer(record.field(columns.number));
    lot.description = record.field(columns.description);
    add(uow, lot);
    LotDetails details;
    const std::string_view donor = field(record, columns.donor);
    if (!is_blank(donor)) details.donor = std::string(donor);
    details.fair_market_value = *value_of(field(record, columns.value));
    save_lot_details(uow, lot.id, details);
  }
}

}  // namespace gavel
