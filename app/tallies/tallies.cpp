/*
 * Reads the reports' three tallies from SQLite through the unit of work's database: totals per
 * bidder, one row per lot result, and the event summary. Each function prepares its queries, steps
 * the rows and copies the columns into plain row structs. Amounts come back as doubles and become
 * Money through Money::from_stored. is_sold judges a single lot row by its paddle and amount.
 */
#include "app/tallies/tallies.h"

#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

namespace {

// The database's sum of stored amounts, read back once with two decimals.
// TOTAL() rather than SUM(): it adds in floating point even when every amount
// was stored as an integer, so a very large event cannot fail with SQLite's
// "integer overflow"; below 2^53 the two give the same number.
Money stored_sum(const Statement& row, int column) {
  return Money::from_stored(row.get_double(column));
}

}  // namespace

std::vector<BidderTotalRow> bidder_totals(UnitOfWork& uow) {
  // The inner join and the positive-amount filter leave out bidders with no winning sale, and
  // sales with no bidder or an amount of 0. Grouping by b.id rather than by paddle keeps two
  // bidders apart even if they share a paddle number.
  auto query = uow.db().prepare(
      "SELECT b.paddle_number, b.name, COUNT(s.id), TOTAL(s.winning_bid_amount) "
      "FROM bidders AS b JOIN sales AS s ON s.bidder_id = b.id "
      "WHERE s.winning_bid_amount > 0 "
      "GROUP BY b.id ORDER BY b.paddle_number");
  std::vector<BidderTotalRow> rows;
  while (query.step()) {
    BidderTotalRow row;
    row.paddle_number = query.get_int(0);
    row.name = query.get_text(1);
    row.lots_won = query.get_int(2);
    row.subtotal = stored_sum(query, 3);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<LotResultRow> lot_results(UnitOfWork& uow) {
  // Both joins are LEFT, so a lot with no sale still gives one row with a NULL amount and paddle.
  // A lot with several sales gives one row per sale, in s.id order.
  auto query = uow.db().prepare(
      "SELECT l.lot_number, l.description, s.winning_bid_amount, b.paddle_number "
      "FROM lots AS l LEFT JOIN sales AS s ON s.lot_id = l.id "
      "LEFT JOIN bidders AS b ON b.id = s.bidder_id "
      "ORDER BY l.lot_number, s.id");
  std::vector<LotResultRow> rows;
  while (query.step()) {
    LotResultRow row;
    row.lot_number = query.get_int(0);
    row.description = query.get_text(1);
    // Checking for NULL first keeps an unsold lot's amount empty instead of reading it as 0.
    if (!query.is_null(2)) row.winning_bid_amount = Money::from_stored(query.get_double(2));
    row.paddle_number = query.get_optional_int(3);
    rows.push_back(std::move(row));
  }
  return rows;
}

AuctionSummary auction_summary(UnitOfWork& uow) {
  AuctionSummary summary;
  {
    auto query = uow.db().prepare("SELECT COUNT(*) FROM lots");
    if (query.step()) summary.total_lots = query.get_int(0);
  }
  {
    // Only sales with a bidder and an amount above 0 count as sold. TOTAL gives 0.0 rather than
    // NULL when no row matches.
    auto query = uow.db().prepare(
        "SELECT COUNT(*), TOTAL(winning_bid_amount) FROM sales "
        "WHERE bidder_id IS NOT NULL AND winning_bid_amount > 0");
    if (query.step()) {
      summary.sold_lots = query.get_int(0);
      summary.total_hammer = stored_sum(query, 1);
    }
  }
  // Every lot not counted by the second query counts as unsold.
  summary.unsold_lots = summary.total_lots - summary.sold_lots;
  // With no sold lots the average would divide by zero, so both figures are set to 0.00
  // explicitly.
  if (summary.sold_lots == 0) {
    summary.total_hammer = Money::of("0.00");
    summary.avg_price = Money::of("0.00");
  } else {
    summary.avg_price = summary.total_hammer / Money::from_int(summary.sold_lots);
  }
  return summary;
}

// A row is sold only when it has a paddle other than 0 and an amount above a default-constructed
// Money, which is built once. A lot recorded at 0, or with no bidder, is unsold.
bool is_sold(const LotResultRow& row) {
  static const Money kZero;
  return row.paddle_number && *row.paddle_number != 0 && row.winning_bid_amount &&
         *row.winning_bid_amount > kZero;
}

}  // namespace gavel
