/*
 * Reads and writes the auction's core tables (settings, bidders, lots, sales) and computes
 * summaries that also read donations and fixed_price_sales. Reads build their SQL from the column
 * lists here and decode rows with read_bidder, read_lot and read_sale. These take a starting
 * column, so one joined row can hold several records. Writes stamp UTC times before inserting and
 * copy generated ids back into the caller's record. Which sales count is decided by the
 * kCountedSale SQL condition, which is pasted into several queries.
 */
#include "app/models/lookups.h"

#include "app/models/counted_sale.h"
#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// The order of these names must match the indexes used by read_bidder and read_sale.
constexpr const char* kBidderColumns = "id, paddle_number, name, phone, created_at";
constexpr const char* kSaleColumns =
    "id, lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials";

// `first` is the column offset where this record starts in the row; recent_sales decodes a bidder
// starting at column 9.
Bidder read_bidder(const Statement& row, int first = 0) {
  Bidder bidder;
  bidder.id = row.get_int(first);
  bidder.paddle_number = row.get_int(first + 1);
  bidder.name = row.get_text(first + 2);
  bidder.phone = row.get_optional_text(first + 3);
  bidder.created_at = row.get_text(first + 4);
  return bidder;
}

Lot read_lot(const Statement& row, int first = 0) {
  Lot lot;
  lot.id = row.get_int(first);
  lot.lot_number = row.get_int(first + 1);
  lot.description = row.get_text(first + 2);
  return lot;
}

Sale read_sale(const Statement& row, int first = 0) {
  Sale sale;
  sale.id = row.get_int(first);
  sale.lot_id = row.get_int(first + 1);
  // NULL means a result with no bidder; results_without_bidder counts those among the counted
  // sales.
  sale.bidder_id = row.get_optional_int(first + 2);
  sale.winning_bid_amount = Money::from_stored(row.get_double(first + 3));
  sale.recorded_at = row.get_text(first + 4);
  sale.clerk_initials = row.get_optional_text(first + 5);
  return sale;
}

std::vector<Bidder> read_bidders(Statement& query) {
  std::vector<Bidder> bidders;
  while (query.step()) bidders.push_back(read_bidder(query));
  return bidders;
}

// `rest` follows "FROM bidders " directly, so it must be a WHERE or ORDER BY clause or empty.
std::string select_bidders(const char* rest) {
  return std::string("SELECT ") + kBidderColumns + " FROM bidders " + rest;
}

}  // namespace

std::optional<Settings> get_settings(UnitOfWork& uow) {
  // Ordering by rowid with LIMIT 1 takes the first-inserted row if several exist.
  auto query = uow.db().prepare(
      "SELECT id, organization_name, tax_rate_percent, currency_symbol FROM settings "
      "ORDER BY rowid LIMIT 1");
  if (!query.step()) return std::nullopt;
  Settings settings;
  settings.id = query.get_int(0);
  settings.organization_name = query.get_text(1);
  // A NULL tax rate reads as 0.00.
  settings.tax_rate_percent =
      query.is_null(2) ? Money::of("0.00") : Money::from_stored(query.get_double(2));
  settings.currency_symbol = query.get_text(3);
  return settings;
}

// The defaults are built in memory only and are never inserted.
Settings settings_or_default(UnitOfWork& uow) {
  if (auto settings = get_settings(uow)) return *settings;
  Settings defaults;
  defaults.organization_name = kDefaultOrganizationName;
  defaults.tax_rate_percent = Money::of("0.00");
  return defaults;
}

std::optional<Bidder> find_bidder(UnitOfWork& uow, std::int64_t id) {
  auto query = uow.db().prepare(select_bidders("WHERE id = ? LIMIT 1"));
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_bidder(query);
}

std::optional<Bidder> find_bidder_by_paddle(UnitOfWork& uow, std::int64_t paddle_number) {
  auto query = uow.db().prepare(select_bidders("WHERE paddle_number = ? LIMIT 1"));
  query.bind(1, paddle_number);
  if (!query.step()) return std::nullopt;
  return read_bidder(query);
}

std::optional<Lot> find_lot(UnitOfWork& uow, std::int64_t id) {
  auto query =
      uow.db().prepare("SELECT id, lot_number, description FROM lots WHERE id = ? LIMIT 1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_lot(query);
}

std::optional<Lot> find_lot_by_number(UnitOfWork& uow, std::int64_t lot_number) {
  auto query =
      uow.db().prepare("SELECT id, lot_number, description FROM lots WHERE lot_number = ? LIMIT 1");
  query.bind(1, lot_number);
  if (!query.step()) return std::nullopt;
  return read_lot(query);
}

std::optional<Sale> find_sale_by_lot(UnitOfWork& uow, std::int64_t lot_id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kSaleColumns +
                                " FROM sales WHERE lot_id = ? ORDER BY id LIMIT 1");
  query.bind(1, lot_id);
  if (!query.step()) return std::nullopt;
  return read_sale(query);
}

// created_at is stamped here, and changes_since counts bidders by it.
void add(UnitOfWork& uow, Bidder& bidder) {
  Connection& db = uow.db();
  bidder.created_at = utc_timestamp();
  auto insert = db.prepare(
      "INSERT INTO bidders (paddle_number, name, phone, created_at) VALUES (?, ?, ?, ?)");
  insert.bind(1, bidder.paddle_number).bind(2, bidder.name).bind(3, bidder.phone);
  insert.bind(4, bidder.created_at).run();
  bidder.id = db.last_insert_rowid();
}

void add(UnitOfWork& uow, Lot& lot) {
  Connection& db = uow.db();
  auto insert = db.prepare("INSERT INTO lots (lot_number, description) VALUES (?, ?)");
  insert.bind(1, lot.lot_number).bind(2, lot.description).run();
  lot.id = db.last_insert_rowid();
}

void add(UnitOfWork& uow, Sale& sale) {
  Connection& db = uow.db();
  sale.recorded_at = utc_timestamp();
  auto insert = db.prepare(
      "INSERT INTO sales (lot_id, bidder_id, winning_bid_amount, recorded_at, clerk_initials) "
      "VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, sale.lot_id).bind(2, sale.bidder_id);
  insert.bind(3, sale.winning_bid_amount.to_double()).bind(4, sale.recorded_at);
  insert.bind(5, sale.clerk_initials).run();
  sale.id = db.last_insert_rowid();
  // The record now holds what a later read gives back.
  sale.winning_bid_amount = Money::from_stored(sale.winning_bid_amount.to_double());
}

// The generated id is copied back; update_settings matches the row by this id.
void add(UnitOfWork& uow, Settings& settings) {
  Connection& db = uow.db();
  auto insert = db.prepare(
      "INSERT INTO settings (organization_name, tax_rate_percent, currency_symbol) "
      "VALUES (?, ?, ?)");
  insert.bind(1, settings.organization_name).bind(2, settings.tax_rate_percent.to_double());
  insert.bind(3, settings.currency_symbol).run();
  settings.id = db.last_insert_rowid();
}

void update_lot_description(UnitOfWork& uow, Lot& lot, const std::string& description) {
  // An unchanged description issues no UPDATE.
  if (lot.description == description) return;
  auto update = uow.db().prepare("UPDATE lots SET description = ? WHERE id = ?");
  update.bind(1, description).bind(2, lot.id).run();
  lot.description = description;
}

// The row is matched by settings.id, so a Settings whose id matches no row changes nothing.
void update_settings(UnitOfWork& uow, const Settings& settings) {
  auto update = uow.db().prepare(
      "UPDATE settings SET organization_name = ?, tax_rate_percent = ?, currency_symbol = ? "
      "WHERE id = ?");
  update.bind(1, settings.organization_name).bind(2, settings.tax_rate_percent.to_double());
  update.bind(3, settings.currency_symbol).bind(4, settings.id).run();
}

bool update_sale(UnitOfWork& uow, Sale& sale, std::optional<std::int64_t> bidder_id,
                 const Money& amount, const std::optional<std::string>& clerk_initials) {
  // Optional bidder ids compare equal when both are empty, and amounts are compared with
  // Money::compare. When nothing differs, no write happens and recorded_at keeps its old value, so
  // changes_since does not count the sale.
  bool changed = sale.bidder_id != bidder_id || amount.compare(sale.winning_bid_amount) != 0 ||
                 sale.clerk_initials != clerk_initials;
  if (!changed) return false;
  sale.bidder_id = bidder_id;
  // The record takes the amount as a later read would give it, like add does.
  sale.winning_bid_amount = Money::from_stored(amount.to_double());
  sale.clerk_initials = clerk_initials;
  // A new recorded_at moves the sale to the top of recent_sales and makes changes_since count it.
  sale.recorded_at = utc_timestamp();
  auto update = uow.db().prepare(
      "UPDATE sales SET bidder_id = ?, winning_bid_amount = ?, recorded_at = ?, "
      "clerk_initials = ? WHERE id = ?");
  update.bind(1, bidder_id).bind(2, amount.to_double()).bind(3, sale.recorded_at);
  update.bind(4, clerk_initials).bind(5, sale.id).run();
  return true;
}

void remove(UnitOfWork& uow, const Bidder& bidder) {
  auto erase = uow.db().prepare("DELETE FROM bidders WHERE id = ?");
  erase.bind(1, bidder.id).run();
}

bool bidder_has_sales(UnitOfWork& uow, std::int64_t bidder_id) {
  auto query = uow.db().prepare("SELECT 1 FROM sales WHERE bidder_id = ? LIMIT 1");
  query.bind(1, bidder_id);
  return query.step();
}

std::vector<Bidder> all_bidders(UnitOfWork& uow) {
  auto query = uow.db().prepare(select_bidders("ORDER BY paddle_number"));
  return read_bidders(query);
}

std::int64_t bidder_count(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT COUNT(*) FROM bidders");
  return query.step() ? query.get_int(0) : 0;
}

std::vector<Bidder> search_bidders(UnitOfWork& uow, std::string_view query_text, SearchOrder order,
                                   int limit) {
  // ?1 is bound once and used twice. The paddle number is cast to text, so "12" matches paddles
  // 12, 112 and 120. Any % or _ inside query_text acts as a LIKE wildcard.
  std::string sql = select_bidders(
      "WHERE lower(name) LIKE lower(?1) OR lower(CAST(paddle_number AS VARCHAR)) LIKE lower(?1)");
  // Other orders add no ORDER BY, so rows come in whatever order SQLite returns them.
  if (order == SearchOrder::kByPaddle) sql += " ORDER BY paddle_number";
  sql += " LIMIT ?2";
  auto query = uow.db().prepare(sql);
  std::string pattern = "%";
  pattern.append(query_text);
  pattern += "%";
  // A limit of 0 or less becomes -1, which SQLite treats as no limit.
  query.bind(1, std::string_view(pattern)).bind(2, std::int64_t{limit > 0 ? limit : -1});
  return read_bidders(query);
}

std::vector<Bidder> winning_or_giving_bidders(UnitOfWork& uow) {
  // A bidder qualifies with a counted sale, with any donation, or with any fixed-price purchase.
  // The SQL is built once, on the first call.
  static const std::string sql = select_bidders(
      ("WHERE id IN (SELECT bidder_id FROM sales WHERE " + std::string(kCountedSale) +
       ") OR id IN (SELECT bidder_id FROM donations) "
       "OR id IN (SELECT bidder_id FROM fixed_price_sales) ORDER BY paddle_number")
          .c_str());
  auto query = uow.db().prepare(sql);
  return read_bidders(query);
}

std::vector<SaleView> recent_sales(UnitOfWork& uow, int limit) {
  auto query = uow.db().prepare(
      "SELECT s.id, s.lot_id, s.bidder_id, s.winning_bid_amount, s.recorded_at, "
      "s.clerk_initials, l.id, l.lot_number, l.description, b.id, b.paddle_number, b.name, "
      "b.phone, b.created_at "
      // The latest sales are picked before the joins, so only they are joined.
      "FROM (SELECT * FROM sales ORDER BY recorded_at DESC, id DESC LIMIT ?) s "
      "LEFT JOIN lots l ON l.id = s.lot_id LEFT JOIN bidders b ON b.id = s.bidder_id "
      "ORDER BY s.recorded_at DESC, s.id DESC");
  query.bind(1, std::int64_t{limit});
  std::vector<SaleView> sales;
  while (query.step()) {
    SaleView view;
    view.sale = read_sale(query);
    // With the LEFT JOIN, a sale whose lot row is missing has a NULL l.id and leaves view.lot
    // unset.
    if (!query.is_null(6)) view.lot = read_lot(query, 6);
    // b.id is NULL when the sale has no bidder or the bidder row is gone; view.bidder then stays
    // unset.
    if (!query.is_null(9)) view.bidder = read_bidder(query, 9);
    sales.push_back(std::move(view));
  }
  return sales;
}

ChangesSince changes_since(UnitOfWork& uow, const std::string& utc_time) {
  // Timestamps are compared as text and only strictly later rows are counted, so a row stamped
  // exactly at utc_time is not included.
  auto query = uow.db().prepare(
      "SELECT (SELECT COUNT(*) FROM bidders WHERE created_at > ?1), "
      "(SELECT COUNT(*) FROM sales WHERE recorded_at > ?1)");
  query.bind(1, utc_time);
  ChangesSince changes;
  if (query.step()) {
    changes.bidders = query.get_int(0);
    changes.results = query.get_int(1);
  }
  return changes;
}

std::int64_t results_without_bidder(UnitOfWork& uow) {
  static const std::string sql =
      "SELECT COUNT(*) FROM sales WHERE bidder_id IS NULL AND " + std::string(kCountedSale);
  auto query = uow.db().prepare(sql);
  return query.step() ? query.get_int(0) : 0;
}

bool any_lot_without_result(UnitOfWork& uow) {
  // More lots than results: one at least has none (a lot has one result, or
  // more only by mistake). Counting both is cheap; matching lots to results
  // is not, on a large catalogue.
  auto counts =
      uow.db().prepare("SELECT (SELECT COUNT(*) FROM lots), (SELECT COUNT(*) FROM sales)");
  // Example: 5 lots and 4 results means some lot has none, and the answer is true without the
  // second query. 5 lots and 5 results could still hide a missing one when a lot has two results,
  // so the exact check below runs.
  if (!counts.step()) return false;
  if (counts.get_int(0) > counts.get_int(1)) return true;
  auto missing = uow.db().prepare(
      "SELECT EXISTS (SELECT 1 FROM lots WHERE id NOT IN (SELECT lot_id FROM sales))");
  return missing.step() && missing.get_int(0) != 0;
}

std::vector<GuestChanges> guests_changes(UnitOfWork& uow) {
  // Each row of r is a sale, with due set by kCountedSale, or a donation, always due. For each
  // bidder this gives the earliest due time, the latest time of any of their rows, counted or not,
  // and HAVING MAX(r.due) keeps only bidders with at least one due row. Fixed-price sales are not
  // included.
  static const std::string sql =
      "SELECT b.paddle_number, COALESCE(MIN(CASE WHEN r.due THEN r.at END), ''), "
      "COALESCE(MAX(r.at), '') "
      "FROM (SELECT bidder_id, recorded_at AS at, " +
      std::string(kCountedSale) +
      " AS due FROM sales "
      "      UNION ALL SELECT bidder_id, recorded_at, 1 FROM donations) AS r "
      "JOIN bidders AS b ON b.id = r.bidder_id "
      "GROUP BY b.id HAVING MAX(r.due) ORDER BY b.paddle_number";
  auto query = uow.db().prepare(sql);
  std::vector<GuestChanges> guests;
  while (query.step()) guests.push_back({query.get_int(0), query.get_text(1), query.get_text(2)});
  return guests;
}

}  // namespace gavel
