/*
 * Reads and writes the `donations` table, joining `bidders` for listings. kColumns fixes the first
 * six selected columns and read_donation decodes them. read_views also reads the paddle number and
 * name from columns 6 and 7, so every query passed to it must append exactly those two after
 * kColumns. Amounts are written as doubles and read back through Money::from_stored, and add
 * converts the caller's amount the same way so it matches later reads.
 */
#include "app/models/donations.h"

#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

// The "d." prefix requires every query using these columns to alias the table as d.
constexpr const char* kColumns =
    "d.id, d.bidder_id, d.amount, d.recorded_at, d.clerk_initials, d.desk";

Donation read_donation(const Statement& row) {
  Donation donation;
  donation.id = row.get_int(0);
  donation.bidder_id = row.get_int(1);
  donation.amount = Money::from_stored(row.get_double(2));
  // A NULL recorded_at reads as an empty string rather than failing get_text.
  donation.recorded_at = row.is_null(3) ? std::string() : row.get_text(3);
  donation.clerk_initials = row.get_optional_text(4);
  donation.desk = row.get_optional_text(5);
  return donation;
}

std::vector<DonationView> read_views(Statement& query) {
  std::vector<DonationView> views;
  while (query.step()) {
    // Columns 6 and 7 are b.paddle_number and b.name, appended after kColumns by the callers' SQL.
    views.push_back(DonationView{read_donation(query), query.get_int(6), query.get_text(7)});
  }
  return views;
}

}  // namespace

std::optional<Donation> find_donation(UnitOfWork& uow, std::int64_t id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kColumns +
                                " FROM donations d WHERE d.id = ? LIMIT 1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_donation(query);
}

void add(UnitOfWork& uow, Donation& donation) {
  Connection& db = uow.db();
  // The timestamp is set on the record before the insert, so the caller's record holds the same
  // time as the stored row.
  donation.recorded_at = utc_timestamp();
  auto insert = db.prepare(
      "INSERT INTO donations (bidder_id, amount, recorded_at, clerk_initials, desk) "
      "VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, donation.bidder_id).bind(2, donation.amount.to_double());
  insert.bind(3, donation.recorded_at).bind(4, donation.clerk_initials).bind(5, donation.desk);
  insert.run();
  donation.id = db.last_insert_rowid();
  // Passing the amount through to_double and from_stored leaves the record equal to what
  // find_donation would return for this row.
  donation.amount = Money::from_stored(donation.amount.to_double());
}

void remove(UnitOfWork& uow, const Donation& donation) {
  auto erase = uow.db().prepare("DELETE FROM donations WHERE id = ?");
  erase.bind(1, donation.id).run();
}

bool bidder_has_donations(UnitOfWork& uow, std::int64_t bidder_id) {
  auto query = uow.db().prepare("SELECT 1 FROM donations WHERE bidder_id = ? LIMIT 1");
  query.bind(1, bidder_id);
  return query.step();
}

std::int64_t donations_at_level(UnitOfWork& uow, std::int64_t bidder_id, const Money& amount) {
  auto query =
      uow.db().prepare("SELECT COUNT(*) FROM donations WHERE bidder_id = ? AND amount = ?");
  // Equality is checked on the stored doubles. `amount` is converted with to_double, just as add
  // stored it, so the same level given again compares equal.
  query.bind(1, bidder_id).bind(2, amount.to_double());
  return query.step() ? query.get_int(0) : 0;
}

std::vector<DonationView> recent_donations(UnitOfWork& uow, int limit) {
  // A LEFT-free JOIN: a donation whose bidder row is missing is left out. Gifts recorded at the
  // same timestamp are ordered by id, newest insert first.
  auto query = uow.db().prepare(
      std::string("SELECT ") + kColumns +
      ", b.paddle_number, b.name FROM donations d JOIN bidders b ON b.id = d.bidder_id "
      "ORDER BY d.recorded_at DESC, d.id DESC LIMIT ?");
  // The int limit is widened to std::int64_t for binding.
  query.bind(1, std::int64_t{limit});
  return read_views(query);
}

std::vector<DonationView> all_donations(UnitOfWork& uow) {
  auto query = uow.db().prepare(
      std::string("SELECT ") + kColumns +
      ", b.paddle_number, b.name FROM donations d JOIN bidders b ON b.id = d.bidder_id "
      "ORDER BY d.recorded_at, d.id");
  return read_views(query);
}

std::vector<LevelTally> level_tallies(UnitOfWork& uow) {
  // Grouped by the stored amount: each level is read back once.
  auto query = uow.db().prepare(
      "SELECT amount, COUNT(*), COUNT(DISTINCT bidder_id) FROM donations "
      "GROUP BY amount ORDER BY amount DESC");
  std::vector<LevelTally> levels;
  while (query.step()) {
    // Each level comes back through from_stored; gifts is COUNT(*) and donors is COUNT(DISTINCT
    // bidder_id). For example, two gifts of 100 from one paddle give gifts 2 and donors 1.
    levels.push_back(
        LevelTally{Money::from_stored(query.get_double(0)), query.get_int(1), query.get_int(2)});
  }
  return levels;
}

std::int64_t donor_count(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT COUNT(DISTINCT bidder_id) FROM donations");
  // COUNT always yields one row, so the 0 fallback covers only a failed step.
  return query.step() ? query.get_int(0) : 0;
}

}  // namespace gavel
