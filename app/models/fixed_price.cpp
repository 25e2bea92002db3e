/*
 * Stores set-price items and the sales of them, and feeds the account code with charge lines and
 * raw stored amounts. Each sale keeps its own unit_price column, and every read of a sale's price
 * uses that column, not the item's price. Listing and charge-line queries are built by views_sql
 * and lines_sql and kept in function-local statics, so their SQL text is built once. read_views
 * and read_line depend on the column positions those helpers produce.
 */
#include "app/models/fixed_price.h"

#include <utility>

#include "app/models/database.h"
#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// Columns are id, name, price, taxable, as selected by fixed_price_items and
// find_fixed_price_item; any non-zero taxable reads as true.
FixedPriceItem read_item(const Statement& row) {
  FixedPriceItem item;
  item.id = row.get_int(0);
  item.name = row.get_text(1);
  item.price = Money::from_stored(row.get_double(2));
  item.taxable = row.get_int(3) != 0;
  return item;
}

// The "f." prefix means every query using these columns must alias fixed_price_sales as f.
constexpr const char* kSaleColumns =
    "f.id, f.bidder_id, f.item_id, f.quantity, f.unit_price, f.recorded_at, f.clerk_initials, "
    "f.desk";

FixedPriceSale read_sale(const Statement& row) {
  FixedPriceSale sale;
  sale.id = row.get_int(0);
  sale.bidder_id = row.get_int(1);
  sale.item_id = row.get_int(2);
  sale.quantity = row.get_int(3);
  sale.unit_price = Money::from_stored(row.get_double(4));
  sale.recorded_at = row.is_null(5) ? std::string() : row.get_text(5);
  sale.clerk_initials = row.get_optional_text(6);
  sale.desk = row.get_optional_text(7);
  return sale;
}

// Columns 8, 9 and 10 are the bidder's paddle number, the bidder's name and the item's name, as
// laid out by views_sql.
std::vector<FixedPriceSaleView> read_views(Statement& query) {
  std::vector<FixedPriceSaleView> views;
  while (query.step()) {
    views.push_back(FixedPriceSaleView{read_sale(query), query.get_int(8), query.get_text(9),
                                       query.get_text(10)});
  }
  return views;
}

// `order` is pasted into the SQL text, so callers pass fixed literals only.
// recent_fixed_price_sales puts "LIMIT ?" in it, which becomes parameter 1. Inner joins leave out
// sales whose bidder or item row is missing.
std::string views_sql(const char* order) {
  return std::string("SELECT ") + kSaleColumns +
         ", b.paddle_number, b.name, i.name FROM fixed_price_sales f "
         "JOIN bidders b ON b.id = f.bidder_id JOIN fixed_price_items i ON i.id = f.item_id "
         "ORDER BY " +
         order;
}

// `where` may be empty, which selects every sale. Ordering by bidder first lets
// fixed_price_lines_by_bidder append each bidder's lines in recorded order.
std::string lines_sql(const char* where) {
  return std::string(
             "SELECT f.bidder_id, i.id, i.name, f.unit_price, f.quantity, i.taxable "
             "FROM fixed_price_sales f JOIN fixed_price_items i ON i.id = f.item_id ") +
         where + " ORDER BY f.bidder_id, f.recorded_at, f.id";
}

// Column 0 (bidder_id) is skipped here; fixed_price_lines_by_bidder reads it to group the lines.
// The line's number is the item's id.
ChargeLine read_line(const Statement& row) {
  ChargeLine line;
  line.number = row.get_int(1);
  line.description = row.get_text(2);
  line.unit_price = Money::from_stored(row.get_double(3));
  line.quantity = row.get_int(4);
  line.taxable = row.get_int(5) != 0;
  return line;
}

}  // namespace

// Both tables are created in one exec. The index on bidder_id serves the per-bidder reads such as
// fixed_price_lines and bidder_has_purchases.
void create_fixed_price_tables(UnitOfWork& uow) {
  uow.db().exec(
      "CREATE TABLE IF NOT EXISTS fixed_price_items (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tname VARCHAR(150) NOT NULL, \n"
      "\tprice NUMERIC(12, 2) NOT NULL, \n"
      "\ttaxable INTEGER NOT NULL, \n"
      "\tPRIMARY KEY (id)\n"
      ");\n"
      "CREATE TABLE IF NOT EXISTS fixed_price_sales (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tbidder_id INTEGER NOT NULL, \n"
      "\titem_id INTEGER NOT NULL, \n"
      "\tquantity INTEGER NOT NULL, \n"
      "\tunit_price NUMERIC(12, 2) NOT NULL, \n"
      "\trecorded_at DATETIME, \n"
      "\tclerk_initials VARCHAR(10), \n"
      "\tdesk VARCHAR(100), \n"
      "\tPRIMARY KEY (id), \n"
      "\tFOREIGN KEY(bidder_id) REFERENCES bidders (id), \n"
      "\tFOREIGN KEY(item_id) REFERENCES fixed_price_items (id)\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS ix_fixed_price_sales_bidder_id ON fixed_price_sales "
      "(bidder_id);");
}

// Ordering by id lists items by their number, since an item's number is its id.
std::vector<FixedPriceItem> fixed_price_items(UnitOfWork& uow) {
  auto query =
      uow.db().prepare("SELECT id, name, price, taxable FROM fixed_price_items ORDER BY id");
  std::vector<FixedPriceItem> items;
  while (query.step()) items.push_back(read_item(query));
  return items;
}

bool any_fixed_price_items(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT 1 FROM fixed_price_items LIMIT 1");
  return query.step();
}

std::optional<FixedPriceItem> find_fixed_price_item(UnitOfWork& uow, std::int64_t id) {
  auto query =
      uow.db().prepare("SELECT id, name, price, taxable FROM fixed_price_items WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_item(query);
}

void add(UnitOfWork& uow, FixedPriceItem& item) {
  Connection& db = uow.db();
  auto insert = db.prepare("INSERT INTO fixed_price_items (name, price, taxable) VALUES (?, ?, ?)");
  insert.bind(1, item.name).bind(2, item.price.to_double());
  // taxable is stored as 0 or 1.
  insert.bind(3, std::int64_t{item.taxable ? 1 : 0});
  insert.run();
  item.id = db.last_insert_rowid();
  // The round trip through to_double and from_stored leaves `price` equal to what
  // find_fixed_price_item returns.
  item.price = Money::from_stored(item.price.to_double());
}

std::optional<FixedPriceSale> find_fixed_price_sale(UnitOfWork& uow, std::int64_t id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kSaleColumns +
                                " FROM fixed_price_sales f WHERE f.id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_sale(query);
}

void add(UnitOfWork& uow, FixedPriceSale& sale) {
  Connection& db = uow.db();
  // Stamped before the insert, so the record and the row hold the same time.
  sale.recorded_at = utc_timestamp();
  auto insert = db.prepare(
      "INSERT INTO fixed_price_sales (bidder_id, item_id, quantity, unit_price, recorded_at, "
      "clerk_initials, desk) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, sale.bidder_id).bind(2, sale.item_id).bind(3, sale.quantity);
  insert.bind(4, sale.unit_price.to_double()).bind(5, sale.recorded_at);
  insert.bind(6, sale.clerk_initials).bind(7, sale.desk);
  insert.run();
  sale.id = db.last_insert_rowid();
  // Same round trip as for items, so `unit_price` matches a later read of this sale.
  sale.unit_price = Money::from_stored(sale.unit_price.to_double());
}

void remove(UnitOfWork& uow, const FixedPriceSale& sale) {
  auto erase = uow.db().prepare("DELETE FROM fixed_price_sales WHERE id = ?");
  erase.bind(1, sale.id).run();
}

bool bidder_has_purchases(UnitOfWork& uow, std::int64_t bidder_id) {
  auto query = uow.db().prepare("SELECT 1 FROM fixed_price_sales WHERE bidder_id = ? LIMIT 1");
  query.bind(1, bidder_id);
  return query.step();
}

std::vector<FixedPriceSaleView> recent_fixed_price_sales(UnitOfWork& uow, int limit) {
  // Built on the first call only; the static's initialisation is thread-safe in C++11 and later.
  // The limit is still bound afresh on every call.
  static const std::string sql = views_sql("f.recorded_at DESC, f.id DESC LIMIT ?");
  auto query = uow.db().prepare(sql);
  query.bind(1, std::int64_t{limit});
  return read_views(query);
}

std::vector<FixedPriceSaleView> all_fixed_price_sales(UnitOfWork& uow) {
  static const std::string sql = views_sql("f.recorded_at, f.id");
  auto query = uow.db().prepare(sql);
  return read_views(query);
}

std::vector<ChargeLine> fixed_price_lines(UnitOfWork& uow, std::int64_t bidder_id) {
  // The SQL text is shared between calls, but each call binds its own bidder_id.
  static const std::string sql = lines_sql("WHERE f.bidder_id = ?");
  auto query = uow.db().prepare(sql);
  query.bind(1, bidder_id);
  std::vector<ChargeLine> lines;
  while (query.step()) lines.push_back(read_line(query));
  return lines;
}

std::map<std::int64_t, std::vector<ChargeLine>> fixed_price_lines_by_bidder(UnitOfWork& uow) {
  // An empty `where` selects every sale. The map is keyed by bidder id in ascending order, and
  // bidders without sales are absent from it.
  static const std::string sql = lines_sql("");
  auto query = uow.db().prepare(sql);
  std::map<std::int64_t, std::vector<ChargeLine>> lines;
  while (query.step()) lines[query.get_int(0)].push_back(read_line(query));
  return lines;
}

// Each entry holds the bidder id, the unit price as the raw stored double (not passed through
// from_stored), whether the item is taxable, and the quantity, in no particular order. Sales whose
// item row is missing are left out by the join.
std::vector<StoredCharge> fixed_price_amounts(UnitOfWork& uow) {
  auto query = uow.db().prepare(
      "SELECT f.bidder_id, f.unit_price, i.taxable, f.quantity FROM fixed_price_sales f "
      "JOIN fixed_price_items i ON i.id = f.item_id");
  std::vector<StoredCharge> amounts;
  while (query.step()) {
    amounts.push_back(StoredCharge{query.get_int(0), query.get_double(1), query.get_int(2) != 0,
                                   query.get_int(3)});
  }
  return amounts;
}

}  // namespace gavel
