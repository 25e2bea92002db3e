/*
 * Keeps the organisation's letter details as a single row with id 1 in `letter_settings`. Reading
 * turns NULLs and a missing row into empty strings. Saving deletes the old row and inserts the new
 * one.
 */
#include "app/models/letter_settings.h"

#include "app/models/unit_of_work.h"

namespace gavel {

void create_letter_settings_table(UnitOfWork& uow) {
  uow.db().exec(
      "CREATE TABLE IF NOT EXISTS letter_settings (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tpostal_address VARCHAR(500), \n"
      "\tcontact_line VARCHAR(200), \n"
      "\tsignatory VARCHAR(100), \n"
      "\ttax_id VARCHAR(40), \n"
      "\tPRIMARY KEY (id)\n"
      ");");
}

LetterSettings letter_settings(UnitOfWork& uow) {
  auto query = uow.db().prepare(
      "SELECT postal_address, contact_line, signatory, tax_id FROM letter_settings "
      "ORDER BY id LIMIT 1");
  LetterSettings settings;
  // Before the first save there is no row, and every field stays empty.
  if (!query.step()) return settings;
  settings.postal_address = query.get_optional_text(0).value_or("");
  settings.contact_line = query.get_optional_text(1).value_or("");
  settings.signatory = query.get_optional_text(2).value_or("");
  settings.tax_id = query.get_optional_text(3).value_or("");
  return settings;
}

void save_letter_settings(UnitOfWork& uow, const LetterSettings& settings) {
  Connection& db = uow.db();
  // Deleting first means the fixed id 1 can never clash with an earlier row.
  db.exec("DELETE FROM letter_settings");
  // Only contact_line and tax_id turn an empty string into NULL. An empty postal_address or
  // signatory is stored as an empty string, and both read back as "" either way.
  auto insert = db.prepare(
      "INSERT INTO letter_settings (id, postal_address, contact_line, signatory, tax_id) "
      "VALUES (1, ?, NULLIF(?, ''), ?, NULLIF(?, ''))");
  insert.bind(1, settings.postal_address).bind(2, settings.contact_line);
  insert.bind(3, settings.signatory).bind(4, settings.tax_id).run();
}

}  // namespace gavel
