// Schema: the auction's four tables and their unique indexes, and the tables
// the features beyond them keep (payments, donations, the catalogue's
// details, uploaded CSV files, the night's activity, what the thank-you
// letters print), created when missing,
// and the columns features add to their own tables.
#pragma once

#include <string>
#include <vector>

namespace gavel {

class UnitOfWork;

// Creates each missing table together with its unique index, adds each
// feature's missing column to its table, then inserts the
// default settings row ("My Organization", 0, "$") when `settings` is empty,
// and commits. An existing table is left exactly as it is.
void create_schema(UnitOfWork& uow);

// The name of every table create_schema makes, in the order it makes them.
std::vector<std::string> schema_tables();

// Begins the unit of work's write transaction and deletes every row of every
// table in schema_tables(); the caller may add rows in the same transaction,
// and commits. REQUIRES: `uow` has not begun. Throws DbError.
void empty_all_tables(UnitOfWork& uow);

}  // namespace gavel
