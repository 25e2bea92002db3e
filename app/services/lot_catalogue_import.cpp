/*
 * Imports the lot catalogue from a spreadsheet table in two passes over the same rows.
 * plan_lot_catalogue checks every row against the catalogue and against the file's other rows,
 * then files it in the ImportPlan as accepted, or as refused under one of the headings below, with
 * its preview cells and reason. add_lot_catalogue later re-reads only the accepted rows by index
 * and writes each lot and then its details. Both passes read amounts with value_of and
 * ladder_amount_of in the AmountStyle, so a stored amount is read the way the preview read it.
 */
#include "app/services/lot_catalogue_import.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/billing/refusals.h"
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
constexpr std::string_view kNegativeValue = "Fair market value below 0";
constexpr std::string_view kValueTooLarge = "Fair market value too large";
constexpr std::string_view kBadOpening = "Opening bid not an amount";
constexpr std::string_view kRefusedOpening = "Opening bid below 0, too large or not in cents";
constexpr std::string_view kBadRaise = "Minimum raise not an amount";
constexpr std::string_view kRefusedRaise = "Minimum raise below 0, too large or not in cents";

// Each column has its name, the other headings it is known by, and a flag. Only lot_number and
// description set the flag, and those are the two columns that columns_of dereferences without a
// check.
const std::vector<ImportColumn> kColumns = {
    {"lot_number", {"Lot", "Lot no", "Lot num", "Item number", "Item no"}, true},
    {"description", {"Lot description", "Item description", "Item"}, true},
    {"donor", {"Donated by", "Donor name", "Donors"}},
    {"fair_market_value", {"FMV", "Value", "Market value", "Fair value", "Estimated value"}},
    {"opening_bid", {"Starting bid", "Minimum bid", "Opening"}},
    {"minimum_raise", {"Increment", "Bid increment", "Minimum increment", "Raise"}},
};

// The table's positions of the columns read. A missing optional column stays empty.
struct Columns {
  std::size_t number;
  std::size_t description;
  std::optional<std::size_t> donor;
  std::optional<std::size_t> value;
  std::optional<std::size_t> opening;
  std::optional<std::size_t> raise;
};

// Dereferences lot_number and description unchecked, so the table must have both.
Columns columns_of(const CsvTable& table) {
  return {*table.column("lot_number"), *table.column("description"),
          table.column("donor"),       table.column("fair_market_value"),
          table.column("opening_bid"), table.column("minimum_raise")};
}

// A column the file lacks reads as an empty field, which every reader below treats as blank.
std::string_view field(const CsvRecord& record, std::optional<std::size_t> column) {
  return column ? record.field(*column) : std::string_view();
}

// Whitespace-only text is blank. Empty text is blank too, since find_first_not_of then returns
// npos.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// How the file writes amounts: the organisation's currency symbol, and the
// file's separator (a comma is read as a thousands separator only in a file
// separated by commas).
struct AmountStyle {
  std::string currency_symbol;
  char separator;
};

AmountStyle amount_style(UnitOfWork& uow, const CsvTable& table) {
  return {settings_or_default(uow).currency_symbol, table.separator};
}

// A row's fair market value: none when the cell is blank; otherwise the
// amount, or why the row is refused (the group, and the reason in its words).
struct ValueCell {
  std::optional<Money> value;
  std::string_view refusal;
  std::string reason;
};

// Blank gives an empty cell with no refusal. Unreadable text takes the reader's own problem as its
// reason.
ValueCell value_of(std::string_view text, const AmountStyle& style) {
  if (is_blank(text)) return {};
  AmountReading reading = read_spreadsheet_amount(text, style.currency_symbol, style.separator);
  if (!reading.amount) return {std::nullopt, kBadValue, std::move(reading.problem)};
  const Money& value = *reading.amount;
  // A written -0 is negative but zero, so it passes here and is stored as 0 below, while "-5" is
  // refused.
  if (value.is_negative() && !value.is_zero()) {
    return {std::nullopt, kNegativeValue,
            quoted_cell(text) + " is below 0: a fair market value is 0 or more."};
  }
  if (!within_amount_bound(value)) {
    return {std::nullopt, kValueTooLarge,
            quoted_cell(text) + " is too large: a fair market value must be below " +
                amount_limit_text() + "."};
  }
  // A written -0 is stored as 0.
  return {value.is_zero() ? Money::of("0") : value, {}, {}};
}

// The bid ladder's amounts of a row, read like the value: none when blank.
struct LadderField {
  std::string_view label;  // "Opening bid"
  std::string_view unreadable;
  std::string_view refused;
};
constexpr LadderField kOpening{"Opening bid", kBadOpening, kRefusedOpening};
constexpr LadderField kRaise{"Minimum raise", kBadRaise, kRefusedRaise};

// Unlike value_of, the range and cents checks are left to ladder_amount_refusal, whose message
// follows the quoted cell.
ValueCell ladder_amount_of(std::string_view text, const AmountStyle& style,
                           const LadderField& field) {
  if (is_blank(text)) return {};
  AmountReading reading = read_spreadsheet_amount(text, style.currency_symbol, style.separator);
  if (!reading.amount) return {std::nullopt, field.unreadable, std::move(reading.problem)};
  if (auto refusal = ladder_amount_refusal(*reading.amount, field.label)) {
    return {std::nullopt, field.refused, quoted_cell(text) + ": " + *refusal};
  }
  // A written -0 is stored as 0.
  return {reading.amount->is_zero() ? Money::of("0") : *reading.amount, {}, {}};
}

// A refused row's reason in its own words, for the refusals about its number
// and description.
std::string reason_text(std::string_view refusal, std::int64_t number, std::size_t rows) {
  // Gives text only for the number and description refusals. Amount refusals carry their own
  // reason, so the code below never asks for theirs. Lot 12 on 3 rows gives "Lot #12 is on 3 rows
  // of the file."
  if (refusal == kNoNumber) return "No lot number.";
  if (refusal == kNotANumber) return "Lot number must be a whole number.";
  if (refusal == kCatalogued) return "Lot #" + std::to_string(number) + " already exists.";
  if (refusal == kOnSeveralRows) {
    return "Lot #" + std::to_string(number) + " is on " + std::to_string(rows) +
           " rows of the file.";
  }
  if (refusal == kNoDescription) return "No description.";
  return {};
}

}  // namespace

std::span<const ImportColumn> lot_catalogue_columns() { return kColumns; }

ImportPlan plan_lot_catalogue(UnitOfWork& uow, const CsvTable& table, std::string previewed) {
  const Columns columns = columns_of(table);
  const AmountStyle style = amount_style(uow, table);
  // The catalogue's numbers, read once for every row.
  const std::unordered_set<std::int64_t> catalogued = lot_numbers(uow);

  // Every readable lot number of the file, sorted: how many rows carry each.
  std::vector<std::int64_t> in_file;
  // Counts every readable number, including rows refused for other reasons, so each row sharing a
  // number is refused.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (auto number = parse_form_integer(table.record(i).field(columns.number))) {
      in_file.push_back(*number);
    }
  }
  // Sorted so that equal_range can count a number's rows.
  std::sort(in_file.begin(), in_file.end());

  ImportPlan plan(std::move(previewed));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CsvRecord record = table.record(i);
    const std::string_view number_text = record.field(columns.number);
    const std::string_view value_text = field(record, columns.value);
    const std::string_view opening_text = field(record, columns.opening);
    const std::string_view raise_text = field(record, columns.raise);
    const std::optional<std::int64_t> number = parse_form_integer(number_text);
    std::size_t rows_with_number = 0;
    if (number) {
      // For the numbers 3, 5, 5, 7, the range for 5 has length 2, so both rows of lot 5 are
      // refused.
      auto [first, last] = std::equal_range(in_file.begin(), in_file.end(), *number);
      rows_with_number = static_cast<std::size_t>(last - first);
    }
    ValueCell value;
    ValueCell opening;
    ValueCell raise;
    std::string_view refusal;
    // The first check that fails decides the refusal. Amounts are read only once the number and
    // description pass, so rows refused earlier keep empty ValueCells and show their amounts as
    // written.
    if (!number) {
      // Only an empty cell counts as having no number. Other unreadable text is "not a whole
      // number".
      refusal = number_text.empty() ? kNoNumber : kNotANumber;
    } else if (catalogued.count(*number)) {
      refusal = kCatalogued;
    } else if (rows_with_number > 1) {
      refusal = kOnSeveralRows;
    } else if (is_blank(record.field(columns.description))) {
      refusal = kNoDescription;
    } else {
      value = value_of(value_text, style);
      opening = ladder_amount_of(opening_text, style, kOpening);
      raise = ladder_amount_of(raise_text, style, kRaise);
      // The value is checked first, then the opening bid, then the raise. The row is filed under
      // the first refusal found.
      refusal = !value.refusal.empty()     ? value.refusal
                : !opening.refusal.empty() ? opening.refusal
                                           : raise.refusal;
    }
    ShownRow* shown =
        refusal.empty() ? plan.accept(i, record.row()) : plan.refuse(i, record.row(), refusal);
    // A null row means the plan keeps no preview for this row, so no cells or reason are filled.
    if (shown == nullptr) continue;
    // The number and the amounts are shown as read when they were read, and every other cell as
    // written.
    shown->cells = {number ? std::to_string(*number) : std::string(number_text),
                    std::string(record.field(columns.description)),
                    std::string(field(record, columns.donor)),
                    value.value ? value.value->to_string() : std::string(value_text),
                    opening.value ? opening.value->to_string() : std::string(opening_text),
                    raise.value ? raise.value->to_string() : std::string(raise_text)};
    // Same order as the refusal choice above, so the reason matches the row's heading.
    if (!value.refusal.empty()) {
      shown->reason = std::move(value.reason);
    } else if (!opening.refusal.empty()) {
      shown->reason = std::move(opening.reason);
    } else if (!raise.refusal.empty()) {
      shown->reason = std::move(raise.reason);
    } else {
      // For an accepted row the refusal is empty, so the reason is empty. The 0 fallback only
      // reaches messages that print no number.
      shown->reason = reason_text(refusal, number.value_or(0), rows_with_number);
    }
  }
  return plan;
}

// The plan must come from this same table: its indices point into this table's records, and each
// accepted row's number parsed when the plan was made.
void add_lot_catalogue(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan) {
  const Columns columns = columns_of(table);
  const AmountStyle style = amount_style(uow, table);
  for (std::uint32_t index : plan.accepted()) {
    const CsvRecord record = table.record(index);
    Lot lot;
    // Accepted rows passed parse_form_integer in the plan, so the optional holds a value.
    lot.lot_number = *parse_form_integer(record.field(columns.number));
    lot.description = record.field(columns.description);
    // The lot is added first because its details are saved afterwards under lot.id.
    add(uow, lot);
    LotDetails details;
    const std::string_view donor = field(record, columns.donor);
    // A blank donor is stored as none, not as an empty string.
    if (!is_blank(donor)) details.donor = std::string(donor);
    // Re-read with the plan's readers, so a blank cell stores none and a written -0 stores 0.
    details.fair_market_value = value_of(field(record, columns.value), style).value;
    details.opening_bid = ladder_amount_of(field(record, columns.opening), style, kOpening).value;
    details.minimum_raise = ladder_amount_of(field(record, columns.raise), style, kRaise).value;
    save_lot_details(uow, lot.id, details);
  }
}

}  // namespace gavel
