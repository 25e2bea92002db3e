// Sale tallies: the sums and lists over the results that the reports page, the
// CSV reports and the dashboard show, as stored. Sums are the database's
// (TOTAL() of the stored numbers), handed on unread; the billing unit reads
// them back as money (tallies.h).
//
// Every function works inside the caller's unit of work and sees its pending
// changes; database failures are thrown as DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// One bidder who won at least one lot (a counted sale), with the database's
// sum of those sales.
struct StoredBidderTotal {
  std::int64_t paddle_number = 0;
  std::string name;
  std::int64_t lots_won = 0;
  double stored_total = 0;
};

// Every bidder with a counted sale, by paddle number. Sales without a bidder
// count for nobody.
std::vector<StoredBidderTotal> bidder_total_rows(UnitOfWork& uow);

// One lot and how it ended.
struct LotResultRow {
  std::int64_t lot_number = 0;
  std::string description;
  std::optional<Money> winning_bid_amount;    // none: the lot has no sale
  std::optional<std::int64_t> paddle_number;  // none: no sale, or a sale without a bidder
  std::string bidder_name;                    // that bidder's name; empty without one
};

// Every lot with its sale and that sale's bidder, if any, by lot number. A lot
// with more than one sale would be listed once per sale.
std::vector<LotResultRow> lot_result_rows(UnitOfWork& uow);

// The lots and the sold sales: counted sales with a bidder.
struct SoldTally {
  std::int64_t lots = 0;
  std::int64_t sold = 0;
  double stored_total = 0;  // the sold sales' amounts, the database's sum
};

SoldTally sold_tally(UnitOfWork& uow);

// sold_tally()'s sum alone, for the live totals that ask for it every two
// seconds.
double sold_stored_total(UnitOfWork& uow);

}  // namespace gavel
