#include "app/billing/tallies.h"

#include <unordered_map>

#include "app/billing/summation.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

namespace {

// The database's sum of stored amounts, read back once with two decimals (the
// reports' summation rule). TOTAL() rather than SUM(): it adds in floating point even when every
// amount was stored as an integer, so a very large event cannot fail with SQLite's "integer
// overflow"; below 2^53 the two give the same number.
Money stored_sum(const Statement& row, int column) {
  return sum_in_database(row.get_double(column));
}

}  // namespace

std::vector<BidderTotalRow> bidder_totals(UnitOfWork& uow) {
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
  // Every lot with its sale (if any) and that sale's bidder (if any), by lot
  // number; a lot with several sales would be listed once per sale. sales has
  // no index on lot_id, so instead of one outer join (which makes SQLite build
  // a temporary index on every call) the sales are read once and matched here.
  struct SaleResult {
    std::optional<Money> amount;
    std::optional<std::int64_t> paddle_number;
    std::string bidder_name;
  };
  std::unordered_map<std::int64_t, std::vector<SaleResult>> sales_by_lot;
  {
    auto sales = uow.db().prepare(
        "SELECT s.lot_id, s.winning_bid_amount, b.paddle_number, b.name "
        "FROM sales AS s LEFT JOIN bidders AS b ON b.id = s.bidder_id ORDER BY s.id");
    while (sales.step()) {
      SaleResult sale;
      if (!sales.is_null(1)) sale.amount = Money::from_stored(sales.get_double(1));
      sale.paddle_number = sales.get_optional_int(2);
      if (!sales.is_null(3)) sale.bidder_name = sales.get_text(3);
      sales_by_lot[sales.get_int(0)].push_back(std::move(sale));
    }
  }
  auto lots = uow.db().prepare("SELECT id, lot_number, description FROM lots ORDER BY lot_number");
  std::vector<LotResultRow> rows;
  while (lots.step()) {
    LotResultRow row;
    row.lot_number = lots.get_int(1);
    row.description = lots.get_text(2);
    auto found = sales_by_lot.find(lots.get_int(0));
    if (found == sales_by_lot.end()) {
      rows.push_back(std::move(row));
      continue;
    }
    for (SaleResult& sale : found->second) {
      LotResultRow with_sale = row;
      with_sale.winning_bid_amount = std::move(sale.amount);
      with_sale.paddle_number = sale.paddle_number;
      with_sale.bidder_name = std::move(sale.bidder_name);
      rows.push_back(std::move(with_sale));
    }
  }
  return rows;
}

// The sold sales (a bidder and a stored amount above zero) and their total.
constexpr const char* kSoldTotal =
    "TOTAL(winning_bid_amount) FROM sales WHERE bidder_id IS NOT NULL AND winning_bid_amount > 0";

Money total_hammer(UnitOfWork& uow) {
  auto query = uow.db().prepare(std::string("SELECT ") + kSoldTotal);
  query.step();
  return stored_sum(query, 0);  // 0.00 when nothing is sold, as in auction_summary()
}

AuctionSummary auction_summary(UnitOfWork& uow) {
  AuctionSummary summary;
  {
    auto query = uow.db().prepare("SELECT COUNT(*) FROM lots");
    if (query.step()) summary.total_lots = query.get_int(0);
  }
  {
    auto query = uow.db().prepare(std::string("SELECT COUNT(*), ") + kSoldTotal);
    if (query.step()) {
      summary.sold_lots = query.get_int(0);
      summary.total_hammer = stored_sum(query, 1);
    }
  }
  summary.unsold_lots = summary.total_lots - summary.sold_lots;
  if (summary.sold_lots == 0) {
    summary.total_hammer = Money::of("0.00");
    summary.avg_price = Money::of("0.00");
  } else {
    summary.avg_price = summary.total_hammer / Money::from_int(summary.sold_lots);
  }
  return summary;
}

bool is_sold(const LotResultRow& row) {
  static const Money kZero;
  return row.paddle_number && *row.paddle_number != 0 && row.winning_bid_amount &&
         *row.winning_bid_amount > kZero;
}

}  // namespace gavel
