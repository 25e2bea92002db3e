/*
 * Reads and writes the lot catalogue: each lot's optional details row in lot_details, and lots'
 * numbers and descriptions in lots. read_details turns the four kDetailColumns into LotDetails
 * from any column offset, and bind_amount stores an absent amount as NULL. save_lot_details keeps
 * a row only while some detail is stated. catalogue reads every sale into a map keyed by lot id,
 * then walks the matching lots in lot-number order, attaching each lot's first result and applying
 * the sold or unsold filter in code.
 */
#include "app/models/lot_catalogue.h"

#include <unordered_map>
#include <utility>

#include "app/models/counted_sale.h"
#include "app/models/database.h"
#include "app/models/unit_of_work.h"

namespace gavel {

namespace {

constexpr const char* kCreateLotDetails =
    "CREATE TABLE lot_details (\n"
    "\tid INTEGER NOT NULL, \n"
    "\tlot_id INTEGER NOT NULL, \n"
    "\tdonor VARCHAR(150), \n"
    "\tfair_market_value NUMERIC(12, 2), \n"
    "\tPRIMARY KEY (id), \n"
    "\tFOREIGN KEY(lot_id) REFERENCES lots (id)\n"
    ");\n"
    "CREATE UNIQUE INDEX ix_lot_details_lot_id ON lot_details (lot_id);";

// The columns read_details() reads, in its order, for a table named `d`.
constexpr const char* kDetailColumns =
    "d.donor, d.fair_market_value, d.opening_bid, d.minimum_raise";

// A NULL column means the amount was not stated; any other value goes through Money::from_stored,
// so it compares as two decimals.
std::optional<Money> stored_amount(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return Money::from_stored(row.get_double(column));
}

// Reads four columns starting at `first`, in kDetailColumns order; catalogue passes 3 because its
// query puts the lot's id, number and description first.
LotDetails read_details(const Statement& row, int first) {
  LotDetails details;
  details.donor = row.get_optional_text(first);
  details.fair_market_value = stored_amount(row, first + 1);
  details.opening_bid = stored_amount(row, first + 2);
  details.minimum_raise = stored_amount(row, first + 3);
  return details;
}

void bind_amount(Statement& statement, int index, const std::optional<Money>& amount) {
  if (amount) {
    statement.bind(index, amount->to_double());
  } else {
    statement.bind_null(index);
  }
}

}  // namespace

// With the lookup in sqlite_master, repeated calls leave an existing table untouched; exec runs
// the table and index statements together.
void create_lot_details_table(UnitOfWork& uow) {
  Connection& db = uow.db();
  auto exists =
      db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'lot_details'");
  if (exists.step()) return;
  db.exec(kCreateLotDetails);
}

LotDetails find_lot_details(UnitOfWork& uow, std::int64_t lot_id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kDetailColumns +
                                " FROM lot_details AS d WHERE d.lot_id = ? LIMIT 1");
  query.bind(1, lot_id);
  if (!query.step()) return {};
  return read_details(query, 0);
}

void save_lot_details(UnitOfWork& uow, std::int64_t lot_id, const LotDetails& details) {
  Connection& db = uow.db();
  // Empty details delete the row instead of storing one with four NULLs, keeping the rule that a
  // row exists only while something is stated.
  if (details.empty()) {
    auto erase = db.prepare("DELETE FROM lot_details WHERE lot_id = ?");
    erase.bind(1, lot_id).run();
    return;
  }
  // ON CONFLICT (lot_id) relies on the unique index on lot_id: a second save replaces the row's
  // values rather than adding a row.
  auto upsert = db.prepare(
      "INSERT INTO lot_details (lot_id, donor, fair_market_value, opening_bid, minimum_raise) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (lot_id) DO UPDATE SET donor = excluded.donor, "
      "fair_market_value = excluded.fair_market_value, opening_bid = excluded.opening_bid, "
      "minimum_raise = excluded.minimum_raise");
  upsert.bind(1, lot_id).bind(2, details.donor);
  bind_amount(upsert, 3, details.fair_market_value);
  bind_amount(upsert, 4, details.opening_bid);
  bind_amount(upsert, 5, details.minimum_raise);
  upsert.run();
}

void update_lot(UnitOfWork& uow, Lot& lot, std::int64_t lot_number,
                const std::string& description) {
  // Unchanged values skip the write. The in-memory lot changes only after run(), so when a taken
  // number throws, `lot` keeps its old values.
  if (lot.lot_number == lot_number && lot.description == description) return;
  auto update = uow.db().prepare("UPDATE lots SET lot_number = ?, description = ? WHERE id = ?");
  update.bind(1, lot_number).bind(2, description).bind(3, lot.id).run();
  lot.lot_number = lot_number;
  lot.description = description;
}

void remove_lot(UnitOfWork& uow, const Lot& lot) {
  Connection& db = uow.db();
  // Details go first, so no lot_details row is left referring to a deleted lot.
  auto details = db.prepare("DELETE FROM lot_details WHERE lot_id = ?");
  details.bind(1, lot.id).run();
  auto erase = db.prepare("DELETE FROM lots WHERE id = ?");
  erase.bind(1, lot.id).run();
}

std::unordered_set<std::int64_t> lot_numbers(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT lot_number FROM lots");
  std::unordered_set<std::int64_t> numbers;
  while (query.step()) numbers.insert(query.get_int(0));
  return numbers;
}

std::vector<CatalogueEntry> catalogue(UnitOfWork& uow, std::string_view query_text,
                                      CatalogueFilter filter) {
  // sales has no index on lot_id, so the results are read once and matched to
  // the lots here rather than joined (as the lot results tally does).
  struct Result {
    bool sold = false;
    std::optional<Money> amount;
    std::optional<std::int64_t> paddle_number;
  };
  std::unordered_map<std::int64_t, Result> results;
  {
    // The database computes `sold` for each row: a bidder plus the counted_sale condition. The
    // string is built once per process.
    static const std::string sql =
        "SELECT s.lot_id, s.bidder_id IS NOT NULL AND " + counted_sale("s") +
        ", s.winning_bid_amount, b.paddle_number "
        "FROM sales AS s LEFT JOIN bidders AS b ON b.id = s.bidder_id ORDER BY s.id";
    // Rows arrive in id order and emplace never overwrites a key, so for a lot with two results
    // the lower id wins.
    auto sales = uow.db().prepare(sql);
    while (sales.step()) {
      Result result;
      result.sold = sales.get_int(1) != 0;
      if (!sales.is_null(2)) result.amount = Money::from_stored(sales.get_double(2));
      result.paddle_number = sales.get_optional_int(3);
      results.emplace(sales.get_int(0), std::move(result));  // the first result stays
    }
  }

  auto lots = uow.db().prepare(
      std::string("SELECT l.id, l.lot_number, l.description, ") + kDetailColumns +
      " FROM lots AS l LEFT JOIN lot_details AS d ON d.lot_id = l.id "
      "WHERE ?1 = '' OR lower(l.description) LIKE lower(?2) OR lower(d.donor) LIKE lower(?2) "
      "OR lower(CAST(l.lot_number AS VARCHAR)) LIKE lower(?2) "
      "ORDER BY l.lot_number");
  // The query becomes %query%: "oak" turns into "%oak%". ?1 = '' lets an empty query match every
  // lot. A lot without details has a NULL donor, which matches nothing, so only its description or
  // number can match.
  std::string pattern = "%";
  pattern.append(query_text);
  pattern += "%";
  lots.bind(1, query_text).bind(2, std::string_view(pattern));
  std::vector<CatalogueEntry> entries;
  while (lots.step()) {
    CatalogueEntry entry;
    entry.lot.id = lots.get_int(0);
    entry.lot.lot_number = lots.get_int(1);
    entry.lot.description = lots.get_text(2);
    entry.details = read_details(lots, 3);
    // A lot missing from the map was never offered and keeps offered and sold false.
    if (auto found = results.find(entry.lot.id); found != results.end()) {
      entry.offered = true;
      entry.sold = found->second.sold;
      entry.amount = found->second.amount;
      entry.paddle_number = found->second.paddle_number;
    }
    // The filter runs after the entry is built, so kUnsold keeps unoffered lots as well as offered
    // ones that did not count as sold.
    if (filter == CatalogueFilter::kSold && !entry.sold) continue;
    if (filter == CatalogueFilter::kUnsold && entry.sold) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace gavel
