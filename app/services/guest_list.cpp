/*
 * Plans and stores a guest-list import. plan_guest_list reads the registered paddles once and
 * collects every readable paddle number of the file into a sorted vector. It then gives each row,
 * in file order, the reason of the first check it fails and hands the row to an ImportPlan,
 * filling in cells and a reason only for rows the plan keeps whole. register_guest_list reads the
 * accepted records of the same table back through the plan's indexes and adds a Bidder for each
 * one.
 */
#include "app/services/guest_list.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/models/bidder_registry.h"
#include "app/models/lookups.h"
#include "app/support/form_numbers.h"

namespace gavel {

namespace {

// Why rows are refused: the headings of the preview's groups.
constexpr std::string_view kNoPaddle = "No paddle number";
constexpr std::string_view kNoName = "No name";
constexpr std::string_view kNotAPaddle = "Paddle number not a positive integer";
constexpr std::string_view kTaken = "Paddle number already taken";
constexpr std::string_view kOnSeveralRows = "Paddle number on more than one row";

// Indexes of the columns in the table; only phone may be absent.
struct Columns {
  std::size_t paddle;
  std::size_t name;
  std::optional<std::size_t> phone;
};

const std::vector<ImportColumn> kColumns = {
    {"paddle_number", {"Paddle", "Paddle no", "Paddle num", "Bidder number", "Bidder no"}, true},
    {"name",
     {"Full name", "Guest", "Guest name", "Bidder name", "Bidder"},
     true,
     {"First name", "First", "Given name", "Forename"},
     {"Last name", "Last", "Surname", "Family name"}},
    {"phone", {"Phone number", "Telephone", "Tel", "Mobile", "Mobile phone", "Cell", "Cell phone"}},
};

Columns columns_of(const CsvTable& table) {
  return {*table.column("paddle_number"), *table.column("name"), table.column("phone")};
}

std::string_view field(const CsvRecord& record, std::optional<std::size_t> column) {
  return column ? record.field(*column) : std::string_view();
}

std::optional<std::int64_t> paddle_of(std::string_view text) {
  auto number = parse_form_integer(text);
  // Zero and negative numbers count as unreadable, so a row whose paddle is "0" is refused as not
  // a positive integer.
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

// A refused row's reason in its own words; empty for an accepted row.
std::string reason_text(std::string_view refusal, std::int64_t paddle, std::size_t rows) {
  // The paddle and the row count matter only for the last two reasons, and those are chosen only
  // when a paddle was read.
  if (refusal == kNoPaddle) return "No paddle number.";
  if (refusal == kNoName) return "No name.";
  if (refusal == kNotAPaddle) return "Paddle number must be a positive integer.";
  const std::string number = "Paddle number " + std::to_string(paddle);
  if (refusal == kTaken) return number + " is already taken.";
  if (refusal == kOnSeveralRows) {
    return number + " is on " + std::to_string(rows) + " rows of the file.";
  }
  return {};
}

}  // namespace

std::span<const ImportColumn> guest_list_columns() { return kColumns; }

ImportPlan plan_guest_list(UnitOfWork& uow, const CsvTable& table, std::string previewed) {
  const Columns columns = columns_of(table);
  const std::unordered_set<std::int64_t> registered = registered_paddles(uow);

  // Every readable paddle number of the file, sorted: how many rows carry each.
  std::vector<std::int64_t> in_file;
  // Rows refused for another cause still count here: if paddle 5 is on a row with no name and on a
  // named row, the named row is refused as being on more than one row.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (auto paddle = paddle_of(table.record(i).field(columns.paddle))) in_file.push_back(*paddle);
  }
  std::sort(in_file.begin(), in_file.end());

  ImportPlan plan(std::move(previewed));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CsvRecord record = table.record(i);
    const std::string_view paddle_text = record.field(columns.paddle);
    const std::string_view name = record.field(columns.name);
    const std::optional<std::int64_t> paddle = paddle_of(paddle_text);
    std::size_t rows_with_paddle = 0;
    if (paddle) {
      // Example: paddles 5, 7, 5 sort to 5, 5, 7; equal_range for 5 spans two entries, so both
      // rows with 5 are refused.
      auto [first, last] = std::equal_range(in_file.begin(), in_file.end(), *paddle);
      rows_with_paddle = static_cast<std::size_t>(last - first);
    }
    // The first failing check wins: a row with neither paddle nor name gets kNoPaddle, and a
    // registered paddle that is also on several rows gets kTaken.
    std::string_view refusal;
    if (paddle_text.empty()) {
      refusal = kNoPaddle;
    } else if (name.empty()) {
      refusal = kNoName;
    } else if (!paddle) {
      refusal = kNotAPaddle;
    } else if (registered.count(*paddle)) {
      refusal = kTaken;
    } else if (rows_with_paddle > 1) {
      refusal = kOnSeveralRows;
    }
    ShownRow* shown =
        refusal.empty() ? plan.accept(i, record.row()) : plan.refuse(i, record.row(), refusal);
    if (shown == nullptr) continue;
    // A readable paddle is shown as the number parsed rather than its text; an unreadable one is
    // shown as written.
    shown->cells = {paddle ? std::to_string(*paddle) : std::string(paddle_text), std::string(name),
                    std::string(field(record, columns.phone))};
    shown->reason = reason_text(refusal, paddle.value_or(0), rows_with_paddle);
  }
  return plan;
}

void register_guest_list(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan) {
  const Columns columns = columns_of(table);
  for (std::uint32_t index : plan.accepted()) {
    const CsvRecord record = table.record(index);
    Bidder bidder;
    // Every accepted row passed paddle_of when the plan was made, so the optional holds a value as
    // long as this is the table the plan was made from.
    bidder.paddle_number = *paddle_of(record.field(columns.paddle));
    bidder.name = record.field(columns.name);
    bidder.phone = field(record, columns.phone);
    add(uow, bidder);
  }
}

}  // namespace gavel
