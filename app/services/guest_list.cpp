#include "app/services/guest_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/models/bidder_registry.h"
#include "app/models/lookups.h"
#include "app/support/form_numbers.h"

namespace gavel {

namespace {

struct Columns {
  std::size_t paddle;
  std::size_t name;
  std::optional<std::size_t> phone;
};

Columns columns_of(const CsvTable& table) {
  return {*table.column("paddle_number"), *table.column("name"), table.column("phone")};
}

const std::string& field(const CsvRecord& record, std::optional<std::size_t> column) {
  static const std::string kEmpty;
  return column && *column < record.fields.size() ? record.fields[*column] : kEmpty;
}

std::optional<std::int64_t> paddle_of(const std::string& text) {
  auto number = parse_form_integer(text);
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

}  // namespace

ImportPlan plan_guest_list(UnitOfWork& uow, const CsvTable& table) {
  const Columns columns = columns_of(table);
  const std::unordered_set<std::int64_t> registered = registered_paddles(uow);

  // How many rows of the file carry each readable paddle number.
  std::unordered_map<std::int64_t, std::size_t> in_file;
  for (const CsvRecord& record : table.records) {
    if (auto paddle = paddle_of(field(record, columns.paddle))) ++in_file[*paddle];
  }

  ImportPlan plan;
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    const CsvRecord& record = table.records[i];
    const std::string& paddle_text = field(record, columns.paddle);
    const std::string& name = field(record, columns.name);
    ImportRow row{i, record.row, {paddle_text, name, field(record, columns.phone)}, {}};
    std::optional<std::int64_t> paddle = paddle_of(paddle_text);
    if (paddle_text.empty()) {
      row.reason = "No paddle number.";
    } else if (name.empty()) {
      row.reason = "No name.";
    } else if (!paddle) {
      row.reason = "Paddle number must be a positive integer.";
    } else if (registered.count(*paddle)) {
      row.reason = "Paddle number " + std::to_string(*paddle) + " is already taken.";
    } else if (in_file[*paddle] > 1) {
      row.reason = "Paddle number " + std::to_string(*paddle) + " is on " +
                   std::to_string(in_file[*paddle]) + " rows of the file.";
    }
    if (paddle) row.cells[0] = std::to_string(*paddle);
    (row.reason.empty() ? plan.accepted : plan.refused).push_back(std::move(row));
  }
  return plan;
}

void register_guest_list(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan) {
  const Columns columns = columns_of(table);
  for (const ImportRow& row : plan.accepted) {
    const CsvRecord& record = table.records[row.record];
    Bidder bidder;
    bidder.paddle_number = *paddle_of(field(record, columns.paddle));
    bidder.name = field(record, columns.name);
    bidder.phone = field(record, columns.phone);
    add(uow, bidder);
  }
}

}  // namespace gavel
