// Desks: the other computers, tablets and phones that work beside the head
// desk, each paired once and approved with a role, and the address the head
// desk last served them on.
//
// A desk's browser holds a random token; only its SHA-256 (hex) is stored, so
// the table alone lets nobody act as a desk. States: "pending" (asked to join,
// waiting for the head desk), "approved" (has a role), "refused", "revoked".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gavel {

class UnitOfWork;

struct DeskRecord {
  std::int64_t id = 0;
  std::string name;          // "Cashier 2", unique among pending and approved desks
  std::string role;          // "cashier", ...; empty until approved
  std::string state;         // pending, approved, refused, revoked
  std::string address;       // the address it asked from
  std::string check_number;  // four digits shown on both screens while pending
  std::string token_hash;    // SHA-256 of its token, 64 hex digits
  std::string requested_at;
  std::string decided_at;  // empty while pending
};

// Create the tables `desks` and `desk_venue` when they are missing.
void create_desks_table(UnitOfWork& uow);
void create_desk_venue_table(UnitOfWork& uow);

// Every desk, oldest first.
std::vector<DeskRecord> all_desks(UnitOfWork& uow);
std::optional<DeskRecord> find_desk(UnitOfWork& uow, std::int64_t id);
// The desk whose token has this hash, in any state; none when no desk has it.
// (The caller compares the hash again in constant time.)
std::optional<DeskRecord> find_desk_by_token_hash(UnitOfWork& uow, const std::string& token_hash);
// Whether a pending or approved desk has this name (letters compared without case).
bool desk_name_in_use(UnitOfWork& uow, const std::string& name);

// Stores a new pending desk; answers its id.
std::int64_t add_pending_desk(UnitOfWork& uow, const std::string& name, const std::string& address,
                              const std::string& check_number, const std::string& token_hash);
// Moves a desk from `from` to `to` (with `role` when approving); false when
// the desk is not in state `from` any more (decided meanwhile).
bool change_desk_state(UnitOfWork& uow, std::int64_t id, const std::string& from,
                       const std::string& to, const std::string& role = {});

// The address desks were last served on, and whether they still were when
// the program stopped (then the dashboard offers to serve them again).
struct DeskVenue {
  std::string address;
  bool serving = false;
};
std::optional<DeskVenue> desk_venue(UnitOfWork& uow);
void set_desk_venue(UnitOfWork& uow, const std::string& address, bool serving);

// Which desks are paired and approved, and where they were served: the state
// of the night's desks, which a restore keeps as it is instead of bringing
// back the backup's (a desk revoked since must stay revoked).
struct DesksState {
  std::vector<DeskRecord> desks;
  // The row of `desk_venue`, whole.
  struct Venue {
    std::string address;
    std::int64_t serving = 0;
    std::optional<std::string> changed_at;
  };
  std::optional<Venue> venue;
};
DesksState desks_state(UnitOfWork& uow);
// Makes the tables `desks` and `desk_venue` hold `state` exactly, every desk
// with its own id. REQUIRES: a write transaction.
void replace_desks_state(UnitOfWork& uow, const DesksState& state);

}  // namespace gavel
