// Schema: the auction's four tables and their unique indexes, and the payments
// table with its index, created when missing.
#pragma once

namespace gavel {

class UnitOfWork;

// Creates each missing table together with its unique index, then inserts the
// default settings row ("My Organization", 0, "$") when `settings` is empty,
// and commits. An existing table is left exactly as it is.
void create_schema(UnitOfWork& uow);

}  // namespace gavel
