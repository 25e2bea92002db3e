/*
 * Reads the raw parts of the bidders' accounts from the sales, donations, payments and bidders
 * tables: lots won with their stated values, gifts grouped by level, payments and bidder names.
 * Most reads come in two forms: one binds a single bidder id, and the other groups every bidder's
 * rows into a map keyed by bidder id in one query. Their SQL is built once into function-local
 * statics, and the shared row readers keep column positions in step with it. The stored-amount
 * reads keep the raw double so that callers can add cents without a Money per row.
 */
#include "app/models/account_lines.h"

#include <utility>

#include "app/models/counted_sale.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

namespace {

// The lots won with their values: one bidder's (`where` binds the bidder) or
// everybody's. The test on the amount is the database's, on the stored number;
// the amount is the stored number read back to two decimals.
std::string won_lots_sql(const std::string& where) {
  // Column 0 is the bidder id; read_won_lot skips it and won_lots_by_bidder keys its map on it.
  // The LEFT JOIN keeps lots with no details row, and their value column is then null.
  return "SELECT s.bidder_id, l.lot_number, l.description, s.winning_bid_amount, "
         "d.fair_market_value FROM sales s "
         "JOIN lots l ON l.id = s.lot_id LEFT JOIN lot_details d ON d.lot_id = l.id "
         "WHERE " +
         where + " AND " + counted_sale("s") + " ORDER BY s.bidder_id, l.lot_number";
}

ChargeLine read_won_lot(const Statement& row) {
  ChargeLine lot;
  lot.number = row.get_int(1);
  lot.description = row.get_text(2);
  lot.amount = Money::from_stored(row.get_double(3));
  // A null value leaves fair_market_value empty, meaning not stated, rather than reading as 0.00.
  if (!row.is_null(4)) lot.fair_market_value = Money::from_stored(row.get_double(4));
  return lot;
}

std::string gift_levels_sql(const char* where) {
  // `where` goes before GROUP BY and may be empty, which reads every donation. Grouping on bidder
  // and amount gives one row per level with its gift count, highest level first.
  return std::string("SELECT bidder_id, amount, COUNT(*) FROM donations ") + where +
         " GROUP BY bidder_id, amount ORDER BY bidder_id, amount DESC";
}

GiftLevel read_gift_level(const Statement& row) {
  return GiftLevel{Money::from_stored(row.get_double(1)), row.get_int(2)};
}

}  // namespace

std::vector<ChargeLine> won_lots(UnitOfWork& uow, std::int64_t bidder_id) {
  // The string is built on the first call only; the bidder is bound as a parameter, never spliced
  // into the SQL.
  static const std::string sql = won_lots_sql("s.bidder_id = ?");
  auto query = uow.db().prepare(sql);
  query.bind(1, bidder_id);
  std::vector<ChargeLine> lots;
  while (query.step()) lots.push_back(read_won_lot(query));
  return lots;
}

// The query orders by bidder and then lot number, so each bidder's list fills already in lot
// order.
std::map<std::int64_t, std::vector<ChargeLine>> won_lots_by_bidder(UnitOfWork& uow) {
  static const std::string sql = won_lots_sql("s.bidder_id IS NOT NULL");
  auto query = uow.db().prepare(sql);
  std::map<std::int64_t, std::vector<ChargeLine>> lots;
  while (query.step()) lots[query.get_int(0)].push_back(read_won_lot(query));
  return lots;
}

std::vector<StoredCharge> won_lot_amounts(UnitOfWork& uow) {
  static const std::string sql =
      "SELECT bidder_id, winning_bid_amount FROM sales WHERE bidder_id IS NOT NULL AND " +
      std::string(kCountedSale);
  auto query = uow.db().prepare(sql);
  std::vector<StoredCharge> amounts;
  while (query.step()) amounts.push_back(StoredCharge{query.get_int(0), query.get_double(1), true});
  return amounts;
}

std::vector<GiftLevel> gift_levels(UnitOfWork& uow, std::int64_t bidder_id) {
  static const std::string sql = gift_levels_sql("WHERE bidder_id = ?");
  auto query = uow.db().prepare(sql);
  query.bind(1, bidder_id);
  std::vector<GiftLevel> levels;
  while (query.step()) levels.push_back(read_gift_level(query));
  return levels;
}

std::map<std::int64_t, std::vector<GiftLevel>> gift_levels_by_bidder(UnitOfWork& uow) {
  static const std::string sql = gift_levels_sql("");
  auto query = uow.db().prepare(sql);
  std::map<std::int64_t, std::vector<GiftLevel>> levels;
  while (query.step()) levels[query.get_int(0)].push_back(read_gift_level(query));
  return levels;
}

std::vector<StoredPayment> payment_amounts(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT bidder_id, amount, method FROM payments");
  std::vector<StoredPayment> payments;
  while (query.step()) {
    payments.push_back(StoredPayment{query.get_int(0), query.get_double(1), query.get_text(2)});
  }
  return payments;
}

std::vector<BidderName> bidder_names(UnitOfWork& uow) {
  auto query =
      uow.db().prepare("SELECT id, paddle_number, name FROM bidders ORDER BY paddle_number");
  std::vector<BidderName> names;
  while (query.step())
    names.push_back(BidderName{query.get_int(0), query.get_int(1), query.get_text(2)});
  return names;
}

std::map<std::int64_t, std::vector<Payment>> payments_by_bidder(UnitOfWork& uow) {
  std::map<std::int64_t, std::vector<Payment>> payments;
  // Each payment is moved out of its log entry; a bidder's list keeps the order in which
  // payment_log yields it.
  for (PaymentEntry& entry : payment_log(uow)) {
    payments[entry.payment.bidder_id].push_back(std::move(entry.payment));
  }
  return payments;
}

}  // namespace gavel
