// The lot catalogue: lots entered ahead of the evening, with who donated each
// and what it is worth.
//
// A lot's donor, fair market value, opening bid and minimum raise live in
// their own table, lot_details, beside the lot: at most one row per lot, and a
// row only while at least one of them is stated, so a lot created at the clerking desk (or one
// whose details were cleared) has none, and a database that never used the catalogue holds no rows
// there at all. Recording a result never touches the details.
//
// Every function works inside the caller's UnitOfWork; database failures are
// thrown as DbError. Money figures over the catalogue (the fair market value
// of what sold, what was raised above it) are the billing unit's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/models/records.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// What the catalogue states about a lot beyond its number and description.
struct LotDetails {
  std::optional<std::string> donor;        // none: not stated
  std::optional<Money> fair_market_value;  // none: not stated; as read back, two decimals
  // Where the bidding starts and by how much each bid must at least beat the
  // one before (the bid sheets print the ladder); none: not stated.
  std::optional<Money> opening_bid;
  std::optional<Money> minimum_raise;

  bool empty() const { return !donor && !fair_market_value && !opening_bid && !minimum_raise; }
};

// Creates the lot_details table and its unique index on lot_id when the table
// is missing; an existing table is left as it is.
void create_lot_details_table(UnitOfWork& uow);

// The details of the lot with id `lot_id`; empty details when it has none.
LotDetails find_lot_details(UnitOfWork& uow, std::int64_t lot_id);

// Gives the lot `lot_id` these details, replacing any it had. Empty details
// remove the lot's row. Each amount is stored as the double nearest to it,
// like every amount.
void save_lot_details(UnitOfWork& uow, std::int64_t lot_id, const LotDetails& details);

// Gives the lot a new number and description. Throws DbError
// (is_unique_violation) when the number is taken.
void update_lot(UnitOfWork& uow, Lot& lot, std::int64_t lot_number, const std::string& description);

// Removes the lot and its details. REQUIRES: the lot has no sale.
void remove_lot(UnitOfWork& uow, const Lot& lot);

// Every lot number in use.
std::unordered_set<std::int64_t> lot_numbers(UnitOfWork& uow);

// One lot as the catalogue lists it: the lot, its details and its result.
struct CatalogueEntry {
  Lot lot;
  LotDetails details;
  bool offered = false;                       // a result was recorded
  bool sold = false;                          // ...with a bidder and an amount stored above 0
  std::optional<Money> amount;                // the result's amount, as read back
  std::optional<std::int64_t> paddle_number;  // the result's bidder, if any
};

enum class CatalogueFilter { kAll, kUnsold, kSold };

// The lots matching `query` (empty: every lot) and `filter`, by lot number.
// A lot matches when `query` occurs in its description, its donor or its
// number as decimal text, by the database's LIKE on lowered sides, as the
// bidder search does ('%' and '_' act as wildcards). A lot counts as sold
// when its result has a bidder and an amount stored above 0 (the reports'
// rule); every other lot, offered or not, counts as unsold. If a lot ever had
// two results, its first is the one shown.
std::vector<CatalogueEntry> catalogue(UnitOfWork& uow, std::string_view query = {},
                                      CatalogueFilter filter = CatalogueFilter::kAll);

}  // namespace gavel
