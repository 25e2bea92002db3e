/*
 * Reads and writes the `desks` table and the one-row `desk_venue` table through the caller's unit
 * of work. Every desk read selects the nine columns in kDeskColumns and decodes them with
 * read_desk, so the column list and that function's indexes must change together. Pairing stores a
 * desk with add_pending_desk, and desk_name_in_use is there to keep names free of clashes;
 * change_desk_state then decides the desk. desks_state takes both tables whole, and
 * replace_desks_state writes such a snapshot back row for row, keeping ids and NULLs.
 */
#include "app/models/desks.h"

#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// The trailing space lets callers append "WHERE ..." or "ORDER BY ..." straight onto this text.
constexpr const char* kDeskColumns =
    "SELECT id, name, role, state, address, check_number, token_hash, requested_at, decided_at "
    "FROM desks ";

// Indexes follow kDeskColumns. NULL in role, address, requested_at or decided_at comes back as an
// empty string, so a DeskRecord cannot tell NULL from empty; replace_desks_state turns empty
// strings back into NULL with NULLIF.
DeskRecord read_desk(const Statement& row) {
  DeskRecord desk;
  desk.id = row.get_int(0);
  desk.name = row.get_text(1);
  desk.role = row.get_optional_text(2).value_or("");
  desk.state = row.get_text(3);
  desk.address = row.get_optional_text(4).value_or("");
  desk.check_number = row.get_text(5);
  desk.token_hash = row.get_text(6);
  desk.requested_at = row.get_optional_text(7).value_or("");
  desk.decided_at = row.get_optional_text(8).value_or("");
  return desk;
}

}  // namespace

void create_desks_table(UnitOfWork& uow) {
  // The unique index on token_hash means at most one desk can match a hash. An insert that repeats
  // a stored hash fails instead of adding a second desk.
  uow.db().exec(
      "CREATE TABLE IF NOT EXISTS desks (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tname VARCHAR(60) NOT NULL, \n"
      "\trole VARCHAR(20), \n"
      "\tstate VARCHAR(10) NOT NULL, \n"
      "\taddress VARCHAR(45), \n"
      "\tcheck_number VARCHAR(4) NOT NULL, \n"
      "\ttoken_hash VARCHAR(64) NOT NULL, \n"
      "\trequested_at DATETIME, \n"
      "\tdecided_at DATETIME, \n"
      "\tPRIMARY KEY (id)\n"
      ");\n"
      "CREATE UNIQUE INDEX IF NOT EXISTS ix_desks_token_hash ON desks (token_hash);");
}

// set_desk_venue and replace_desks_state always write this table's row with id 1, and readers take
// the lowest id.
void create_desk_venue_table(UnitOfWork& uow) {
  uow.db().exec(
      "CREATE TABLE IF NOT EXISTS desk_venue (\n"
      "\tid INTEGER NOT NULL, \n"
      "\taddress VARCHAR(45) NOT NULL, \n"
      "\tserving INTEGER NOT NULL, \n"
      "\tchanged_at DATETIME, \n"
      "\tPRIMARY KEY (id)\n"
      ");");
}

std::vector<DeskRecord> all_desks(UnitOfWork& uow) {
  // SQLite assigns ids in insert order, so ordering by id lists the earliest requests first.
  auto query = uow.db().prepare(std::string(kDeskColumns) + "ORDER BY id");
  std::vector<DeskRecord> desks;
  while (query.step()) desks.push_back(read_desk(query));
  return desks;
}

std::optional<DeskRecord> find_desk(UnitOfWork& uow, std::int64_t id) {
  auto query = uow.db().prepare(std::string(kDeskColumns) + "WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_desk(query);
}

std::optional<DeskRecord> find_desk_by_token_hash(UnitOfWork& uow, const std::string& token_hash) {
  auto query = uow.db().prepare(std::string(kDeskColumns) + "WHERE token_hash = ?");
  query.bind(1, token_hash);
  if (!query.step()) return std::nullopt;
  return read_desk(query);
}

bool desk_name_in_use(UnitOfWork& uow, const std::string& name) {
  // Only pending and approved desks hold a name, so a refused or revoked desk's name can be asked
  // for again. SQLite's lower() folds ASCII letters only.
  auto query = uow.db().prepare(
      "SELECT 1 FROM desks WHERE lower(name) = lower(?) AND state IN ('pending', 'approved')");
  query.bind(1, name);
  // step() is true as soon as one matching row exists; the row's value is never read.
  return query.step();
}

std::int64_t add_pending_desk(UnitOfWork& uow, const std::string& name, const std::string& address,
                              const std::string& check_number, const std::string& token_hash) {
  Connection& db = uow.db();
  // The role stays NULL and decided_at stays unset until change_desk_state decides the desk.
  auto insert = db.prepare(
      "INSERT INTO desks (name, role, state, address, check_number, token_hash, requested_at) "
      "VALUES (?, NULL, 'pending', ?, ?, ?, ?)");
  insert.bind(1, name).bind(2, address).bind(3, check_number).bind(4, token_hash);
  insert.bind(5, utc_timestamp()).run();
  // The id of the row just inserted on this connection; it must be read before any other insert
  // runs.
  return db.last_insert_rowid();
}

bool change_desk_state(UnitOfWork& uow, std::int64_t id, const std::string& from,
                       const std::string& to, const std::string& role) {
  Connection& db = uow.db();
  // "AND state = ?" makes the update a compare-and-set: when two screens decide the same pending
  // desk, only the first matches. NULLIF(role, '') with COALESCE keeps the stored role when `role`
  // is empty, so revoking "cashier" with no role leaves "cashier". decided_at is stamped on every
  // move.
  auto update = db.prepare(
      "UPDATE desks SET state = ?, role = COALESCE(NULLIF(?, ''), role), decided_at = ? "
      "WHERE id = ? AND state = ?");
  update.bind(1, to).bind(2, role).bind(3, utc_timestamp()).bind(4, id).bind(5, from).run();
  // changes() counts rows touched by this UPDATE: 0 when no desk has this id or it is no longer in
  // state `from`.
  return db.changes() > 0;
}

std::optional<DeskVenue> desk_venue(UnitOfWork& uow) {
  // ORDER BY id LIMIT 1 reads a single row even if the table ever held more.
  auto query = uow.db().prepare("SELECT address, serving FROM desk_venue ORDER BY id LIMIT 1");
  if (!query.step()) return std::nullopt;
  // serving is stored as an integer; any non-zero value reads as true.
  return DeskVenue{query.get_text(0), query.get_int(1) != 0};
}

void set_desk_venue(UnitOfWork& uow, const std::string& address, bool serving) {
  Connection& db = uow.db();
  // Deleting first keeps exactly one row. Without it, a second save would clash with the existing
  // primary key 1.
  db.exec("DELETE FROM desk_venue");
  auto insert =
      db.prepare("INSERT INTO desk_venue (id, address, serving, changed_at) VALUES (1, ?, ?, ?)");
  insert.bind(1, address).bind(2, static_cast<std::int64_t>(serving ? 1 : 0));
  insert.bind(3, utc_timestamp()).run();
}

DesksState desks_state(UnitOfWork& uow) {
  DesksState state;
  state.desks = all_desks(uow);
  auto query =
      uow.db().prepare("SELECT address, serving, changed_at FROM desk_venue ORDER BY id LIMIT 1");
  // Unlike desk_venue(), this keeps serving as the raw integer and also reads changed_at, so
  // replace_desks_state can write the row back unchanged.
  if (query.step()) {
    state.venue =
        DesksState::Venue{query.get_text(0), query.get_int(1), query.get_optional_text(2)};
  }
  return state;
}

void replace_desks_state(UnitOfWork& uow, const DesksState& state) {
  Connection& db = uow.db();
  // Both tables are emptied before the inserts, so rows left from before cannot clash with the
  // snapshot's explicit ids.
  db.exec("DELETE FROM desks; DELETE FROM desk_venue;");
  for (const DeskRecord& desk : state.desks) {
    // NULLIF maps the empty strings produced by read_desk back to NULL for the nullable columns.
    // The NOT NULL columns (name, state, check_number, token_hash) are bound as they are.
    auto insert = db.prepare(
        "INSERT INTO desks (id, name, role, state, address, check_number, token_hash, "
        "requested_at, decided_at) VALUES (?, ?, NULLIF(?, ''), ?, NULLIF(?, ''), ?, ?, "
        "NULLIF(?, ''), NULLIF(?, ''))");
    insert.bind(1, desk.id).bind(2, desk.name).bind(3, desk.role).bind(4, desk.state);
    insert.bind(5, desk.address).bind(6, desk.check_number).bind(7, desk.token_hash);
    insert.bind(8, desk.requested_at).bind(9, desk.decided_at).run();
  }
  // With no venue in the snapshot, desk_venue stays empty, as it was when the snapshot was taken.
  if (state.venue) {
    auto insert =
        db.prepare("INSERT INTO desk_venue (id, address, serving, changed_at) VALUES (1, ?, ?, ?)");
    insert.bind(1, state.venue->address).bind(2, state.venue->serving);
    insert.bind(3, state.venue->changed_at).run();
  }
}

}  // namespace gavel
