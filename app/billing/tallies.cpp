/*
 * Turns the stored tallies that the models read into report rows and summary figures. Each sum is
 * read back once through sum_in_database and never added up from amounts read one by one.
 * bidder_totals and auction_summary take their counts and stored totals from bidder_total_rows and
 * sold_tally in the caller's unit of work, and is_sold applies the lot-results report's own test
 * to a single row.
 */
#include "app/billing/tallies.h"

#include <utility>

#include "app/billing/summation.h"

namespace gavel {

std::vector<BidderTotalRow> bidder_totals(UnitOfWork& uow) {
  std::vector<StoredBidderTotal> stored = bidder_total_rows(uow);
  std::vector<BidderTotalRow> rows;
  rows.reserve(stored.size());
  for (StoredBidderTotal& total : stored) {
    BidderTotalRow row;
    row.paddle_number = total.paddle_number;
    row.name = std::move(total.name);
    row.lots_won = total.lots_won;
    // The stored total becomes Money here, with two decimals, after the database has already added
    // the raw numbers.
    row.subtotal = sum_in_database(total.stored_total);
    // The name was moved out of the stored row above, so `stored` keeps only emptied names and is
    // not read again.
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<LotResultRow> lot_results(UnitOfWork& uow) { return lot_result_rows(uow); }

Money total_hammer(UnitOfWork& uow) {
  // 0.00 when nothing is sold, as in auction_summary()
  return sum_in_database(sold_stored_total(uow));
}

AuctionSummary auction_summary(UnitOfWork& uow) {
  const SoldTally tally = sold_tally(uow);
  AuctionSummary summary;
  summary.total_lots = tally.lots;
  summary.sold_lots = tally.sold;
  summary.unsold_lots = summary.total_lots - summary.sold_lots;
  // With no sales the average would divide by zero, so both figures are set to 0.00 instead.
  if (summary.sold_lots == 0) {
    summary.total_hammer = Money::of("0.00");
    summary.avg_price = Money::of("0.00");
  } else {
    summary.total_hammer = sum_in_database(tally.stored_total);
    summary.avg_price = summary.total_hammer / Money::from_int(summary.sold_lots);
  }
  return summary;
}

bool is_sold(const LotResultRow& row) {
  // Built once, on the first call, and shared by every later call.
  static const Money kZero;
  // The checks short-circuit, so an absent paddle or amount is never dereferenced; a lot with no
  // bidder or no sale counts as unsold.
  return row.paddle_number && *row.paddle_number != 0 && row.winning_bid_amount &&
         *row.winning_bid_amount > kZero;
}

}  // namespace gavel
