// The guest list: bidders registered ahead of the evening from a spreadsheet
// with the columns paddle_number, name and, optionally, phone.
#pragma once

#include <span>
#include <string>

#include "app/services/csv_import.h"
#include "app/services/spreadsheet.h"
#include "app/support/csv_reader.h"

namespace gavel {

class UnitOfWork;

// The columns read, and the headings people give them: "Paddle" for
// paddle_number, "Mobile" for phone, a "First name" and a "Last name" column
// joined as "First Last" when there is no name column. The plan and the
// registration read a file kept by kept_file with these columns.
std::span<const ImportColumn> guest_list_columns();

// Checks every row against the registry as it is now and against the other
// rows. A row is refused when its paddle number or name is empty, its paddle
// number is not a positive whole number, the number is already registered, or
// another row of the file has the same number (then each of them is refused:
// which guest holds the paddle is for the organiser to decide). The preview
// shows paddle number (as read), name and phone as written. `previewed`: see
// ImportPlan's constructor.
// REQUIRES: table has the paddle_number and name columns.
ImportPlan plan_guest_list(UnitOfWork& uow, const CsvTable& table, std::string previewed);

// Registers each accepted row as the registration form would: the name as
// written, the phone as written (empty when the file has none). Throws
// DbError (is_unique_violation) for a paddle registered since the plan was
// made; the caller's unit then discards every row.
void register_guest_list(UnitOfWork& uow, const CsvTable& table, const ImportPlan& plan);

}  // namespace gavel
