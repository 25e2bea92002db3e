// Letter settings: what the organisation's thank-you letters print besides
// its name (the `settings` table's): its postal address, a contact line, who
// signs, and its tax registration number. One row in `letter_settings`, a
// table beside the auction's four; no row until the head desk first saves
// the letters' form.
//
// Every function works inside the caller's unit of work: reads see its
// pending changes, writes stay pending until it commits. Database failures
// are thrown as DbError. SQL is always parameterised.
#pragma once

#include <string>

namespace gavel {

class UnitOfWork;

// Creates the table when it is missing.
void create_letter_settings_table(UnitOfWork& uow);

struct LetterSettings {
  std::string postal_address;  // lines separated by "\n"
  std::string contact_line;
  std::string signatory;
  std::string tax_id;  // empty: none printed
};

// The saved row; every field empty while none was saved.
LetterSettings letter_settings(UnitOfWork& uow);

// Makes the table hold `settings` as its one row.
void save_letter_settings(UnitOfWork& uow, const LetterSettings& settings);

}  // namespace gavel
