// Lookups: reading and writing the records through a request's unit of work.
//
// Every function works inside the caller's UnitOfWork, so it sees the unit's
// pending changes, and writes stay pending until the unit commits. Database
// failures are thrown as DbError. SQL is always parameterised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.h"

namespace gavel {

class UnitOfWork;

// The first settings row in storage order, or none when the table is empty.
std::optional<Settings> get_settings(UnitOfWork& uow);
// get_settings(), or the defaults of a new row when the table is empty.
Settings settings_or_default(UnitOfWork& uow);

std::optional<Bidder> find_bidder(UnitOfWork& uow, std::int64_t id);
std::optional<Bidder> find_bidder_by_paddle(UnitOfWork& uow, std::int64_t paddle_number);
std::optional<Lot> find_lot(UnitOfWork& uow, std::int64_t id);
std::optional<Lot> find_lot_by_number(UnitOfWork& uow, std::int64_t lot_number);
std::optional<Sale> find_sale_by_lot(UnitOfWork& uow, std::int64_t lot_id);

// Inserts the record, filling in its id and, for bidders and sales, the
// current UTC time. Throws DbError (is_unique_violation) for a taken paddle or
// lot number.
void add(UnitOfWork& uow, Bidder& bidder);
void add(UnitOfWork& uow, Lot& lot);
void add(UnitOfWork& uow, Sale& sale);
void add(UnitOfWork& uow, Settings& settings);

void update_lot_description(UnitOfWork& uow, Lot& lot, const std::string& description);
// Writes the settings row's three values.
void update_settings(UnitOfWork& uow, const Settings& settings);

// Gives an existing sale new values. `recorded_at` is refreshed only when at
// least one value differs from what was read: the amount by numeric value
// against the stored amount as read back (250.000 over 250.00 is no change,
// 12.345 over a stored 12.345 that reads as 12.35 is one). Returns whether
// anything changed.
bool update_sale(UnitOfWork& uow, Sale& sale, std::optional<std::int64_t> bidder_id,
                 const Money& amount, const std::optional<std::string>& clerk_initials);

void remove(UnitOfWork& uow, const Bidder& bidder);
// Whether any sale refers to the bidder, whatever its amount.
bool bidder_has_sales(UnitOfWork& uow, std::int64_t bidder_id);

// Every bidder, by paddle number.
std::vector<Bidder> all_bidders(UnitOfWork& uow);

// How many bidders are registered.
std::int64_t bidder_count(UnitOfWork& uow);

enum class SearchOrder { kByPaddle, kUnordered };
// Bidders whose name, or whose paddle number as decimal text, contains `query`
// by the database's LIKE on lowered sides ('%' and '_' in the query act as
// wildcards). `limit` 0 means no limit.
std::vector<Bidder> search_bidders(UnitOfWork& uow, std::string_view query, SearchOrder order,
                                   int limit = 0);

// Every bidder with an invoice to give: a sale stored above 0, a donation or a
// fixed-price sale, each once, by paddle number.
std::vector<Bidder> winning_or_giving_bidders(UnitOfWork& uow);

struct SaleView {
  Sale sale;
  std::optional<Lot> lot;
  std::optional<Bidder> bidder;
};
// The `limit` sales with the latest recorded_at, latest first, with their lot
// and bidder.
std::vector<SaleView> recent_sales(UnitOfWork& uow, int limit);

// What was written after a moment: bidders registered and results recorded (or
// re-recorded) after `utc_time`, a stored UTC timestamp.
struct ChangesSince {
  std::int64_t bidders = 0;
  std::int64_t results = 0;
};
ChangesSince changes_since(UnitOfWork& uow, const std::string& utc_time);

// Results with a stored amount above 0 and no bidder: sold to nobody.
std::int64_t results_without_bidder(UnitOfWork& uow);

// Whether some lot has no result recorded yet: still to be offered.
bool any_lot_without_result(UnitOfWork& uow);

// Each guest with something to pay (a sale stored above 0, or a gift in the
// paddle raise), by paddle number, with the recorded_at of their rows: the
// earliest of those that make them a guest with something to pay, and the
// latest of all their sales (any amount) and gifts. Recording or correcting a
// result stamps it anew and a gift is never changed, so a row recorded before
// a moment stood as it is at that moment. Empty text where no time is stored.
struct GuestChanges {
  std::int64_t paddle_number = 0;
  std::string first_due_at;  // the earliest sale above 0 or gift
  std::string latest_at;     // the latest sale or gift
};
std::vector<GuestChanges> guests_changes(UnitOfWork& uow);

}  // namespace gavel
