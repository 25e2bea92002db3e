#include "app/models/sale_tallies.h"

#include <unordered_map>
#include <utility>

#include "app/models/counted_sale.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

// TOTAL() rather than SUM(): it adds in floating point even when every amount
// was stored as an integer, so a very large event cannot fail with SQLite's
// "integer overflow"; below 2^53 the two give the same number.

std::vector<StoredBidderTotal> bidder_total_rows(UnitOfWork& uow) {
  static const std::string sql =
      "SELECT b.paddle_number, b.name, COUNT(s.id), TOTAL(s.winning_bid_amount) "
      "FROM bidders AS b JOIN sales AS s ON s.bidder_id = b.id "
      "WHERE " +
      counted_sale("s") + " GROUP BY b.id ORDER BY b.paddle_number";
  auto query = uow.db().prepare(sql);
  std::vector<StoredBidderTotal> rows;
  while (query.step()) {
    rows.push_back(StoredBidderTotal{query.get_int(0), query.get_text(1), query.get_int(2),
                                     query.get_double(3)});
  }
  return rows;
}

std::vector<LotResultRow> lot_result_rows(UnitOfWork& uow) {
  // sales has no index on lot_id, so instead of one outer join (which makes
  // SQLite build a temporary index on every call) the sales are read once and
  // matched here.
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

namespace {

// The sold sales (a bidder and a counted amount) and their total.
const std::string& sold_total_sql() {
  static const std::string sql =
      "TOTAL(winning_bid_amount) FROM sales WHERE bidder_id IS NOT NULL AND " +
      std::string(kCountedSale);
  return sql;
}

}  // namespace

double sold_stored_total(UnitOfWork& uow) {
  static const std::string sql = "SELECT " + sold_total_sql();
  auto query = uow.db().prepare(sql);
  return query.step() ? query.get_double(0) : 0.0;
}

SoldTally sold_tally(UnitOfWork& uow) {
  SoldTally tally;
  {
    auto query = uow.db().prepare("SELECT COUNT(*) FROM lots");
    if (query.step()) tally.lots = query.get_int(0);
  }
  static const std::string sql = "SELECT COUNT(*), " + sold_total_sql();
  auto query = uow.db().prepare(sql);
  if (query.step()) {
    tally.sold = query.get_int(0);
    tally.stored_total = query.get_double(1);
  }
  return tally;
}

}  // namespace gavel
