// The lot catalogue imported from a spreadsheet with the columns lot_number
// and description and, optionally, donor and fair_market_value.
#pragma once

#include <span>
#include <string>

#include "app/services/csv_import.h"
#include "app/services/spreadsheet.h"
#include "app/support/csv_reader.h"

namespace gavel {

class UnitOfWork;

// The columns read, and the headings people give them: "Lot" for lot_number,
// "FMV" or "Value" for fair_market_value. The plan and the catalogue read a
// file kept by kept_file with these columns.
std::span<const ImportColumn> lot_catalogue_columns();

// Checks every row against the catalogue as it is now and against the other
// rows. A row is refused when its lot number cannot be read as a whole number,
// the number is already in the catalogue or on another row of the file (then
// each of those rows is refused: which lot keeps the number is for the
// organiser to decide), it has no description, or its fair market value is not
// an amount (read_spreadsheet_amount, with the organisation's currency symbol),
// or is one below 0 or not below the bid bound. The preview shows the fields
// as written, the number and the value as read ("$1,200.00" as 1200.00).
// `previewed`: see ImportPlan's constructor.
// REQUIRES: table has the lot_number and description columns.
ImportPlan plan_lot_catalogue(UnitOfWork& uow, const CsvTable& table, std::string previewed);

// Adds each accepted row as the catalogue's form would. Throws DbError
// (is_unique_violation) for a number added since the plan was made; the
// caller's unit then discards every row.
void add_lot_catalogue(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan);

}  // namespace gavel
