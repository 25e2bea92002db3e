// Tallies: the read-only sums over the auction that the reports page and the
// CSV reports share, defined once so that both always list the same rows in
// the same order.
//
// Each tally is read by the models (sale_tallies.h) inside the caller's unit of
// work, so it sees that unit's pending changes. Sums and the "above zero"
// tests are made by the database on the stored numbers, and a sum is read back
// once as Money (two decimals), never added up from amounts read one by one
// (sum_in_database in summation.h): two sales stored from 2.675 sum to 5.35,
// although each reads back as 2.67. Pages and files take these rows through
// billing.h, which adds the tax. Database failures are thrown as DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/sale_tallies.h"
#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// One bidder who won at least one lot for a stored amount above zero.
struct BidderTotalRow {
  std::int64_t paddle_number = 0;
  std::string name;
  std::int64_t lots_won = 0;      // the bidder's sales stored above zero
  std::optional<Money> subtotal;  // their stored amounts summed by the database
};

// The figures at the top of the reports page.
struct AuctionSummary {
  std::int64_t total_lots = 0;
  // Sales with a bidder and a stored amount above zero.
  std::int64_t sold_lots = 0;
  std::int64_t unsold_lots = 0;  // total_lots - sold_lots
  Money total_hammer;            // the sold sales' amounts summed; 0.00 when none
  // total_hammer / sold_lots, not rounded to cents (100.00 over 3 sales is
  // 33.33333333333333333333333333); 0.00 when nothing sold.
  Money avg_price;
};

// Every bidder with a sale stored above zero, with the count and sum of those
// sales, by paddle number. Sales without a bidder count for nobody.
std::vector<BidderTotalRow> bidder_totals(UnitOfWork& uow);

// Every lot with its sale and that sale's bidder, if any, by lot number. A lot
// with more than one sale would be listed once per sale.
std::vector<LotResultRow> lot_results(UnitOfWork& uow);

AuctionSummary auction_summary(UnitOfWork& uow);

// auction_summary()'s total hammer alone (its sold sales' stored amounts, the
// database's sum), for the live totals that ask for it every two seconds.
Money total_hammer(UnitOfWork& uow);

// Whether a lot result counts as sold in the lot-results report: a bidder
// whose paddle is not 0, and an amount above zero.
bool is_sold(const LotResultRow& row);

}  // namespace gavel
