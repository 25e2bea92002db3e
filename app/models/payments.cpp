/*
 * Stores and reads checkout payments in the payments table. Every read goes through read_payment,
 * which takes the eight columns in kPaymentColumns order, so a query selecting extra columns puts
 * them after those eight. add stamps the time itself and rewrites the amount to its read-back
 * value, so a freshly added payment equals what find_payment later returns.
 */
#include "app/models/payments.h"

#include <utility>

#include "app/models/unit_of_work.h"
#include "app/support/clock.h"

namespace gavel {

namespace {

constexpr const char* kPaymentColumns =
    "id, bidder_id, amount, method, reference, recorded_at, clerk_initials, desk";

Payment read_payment(const Statement& row) {
  Payment payment;
  payment.id = row.get_int(0);
  payment.bidder_id = row.get_int(1);
  payment.amount = Money::from_stored(row.get_double(2));
  payment.method = row.get_text(3);
  payment.reference = row.get_optional_text(4);
  payment.recorded_at = row.get_text(5);
  payment.clerk_initials = row.get_optional_text(6);
  payment.desk = row.get_optional_text(7);
  return payment;
}

}  // namespace

// A linear scan of the four known methods; comparison is exact, so "Cash" or any unknown word
// gives none.
std::optional<PaymentMethod> payment_method(std::string_view stored) {
  for (const PaymentMethod& method : kPaymentMethods) {
    if (method.stored == stored) return method;
  }
  return std::nullopt;
}

void add(UnitOfWork& uow, Payment& payment) {
  Connection& db = uow.db();
  // The time is set before binding, so the row and the caller's payment carry the same timestamp.
  payment.recorded_at = utc_timestamp();
  auto insert = db.prepare(
      "INSERT INTO payments (bidder_id, amount, method, reference, recorded_at, clerk_initials, "
      "desk) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, payment.bidder_id).bind(2, payment.amount.to_double()).bind(3, payment.method);
  insert.bind(4, payment.reference).bind(5, payment.recorded_at).bind(6, payment.clerk_initials);
  insert.bind(7, payment.desk).run();
  payment.id = db.last_insert_rowid();
  // Round-trips the amount through its stored double, so a value such as 12.345 kept in memory
  // does not differ from the two-decimal value a later read gives.
  payment.amount = Money::from_stored(payment.amount.to_double());
}

std::optional<Payment> find_payment(UnitOfWork& uow, std::int64_t id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kPaymentColumns +
                                " FROM payments WHERE id = ? LIMIT 1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_payment(query);
}

void remove(UnitOfWork& uow, const Payment& payment) {
  auto erase = uow.db().prepare("DELETE FROM payments WHERE id = ?");
  erase.bind(1, payment.id).run();
}

std::vector<Payment> payments_of(UnitOfWork& uow, std::int64_t bidder_id) {
  auto query = uow.db().prepare(std::string("SELECT ") + kPaymentColumns +
                                " FROM payments WHERE bidder_id = ? ORDER BY recorded_at, id");
  query.bind(1, bidder_id);
  std::vector<Payment> payments;
  while (query.step()) payments.push_back(read_payment(query));
  return payments;
}

std::vector<PaymentEntry> payment_log(UnitOfWork& uow) {
  // The inner join leaves out payments whose bidder_id matches no bidder. Columns 0 to 7 follow
  // kPaymentColumns so read_payment can read them; paddle and name follow at 8 and 9.
  auto query = uow.db().prepare(
      "SELECT p.id, p.bidder_id, p.amount, p.method, p.reference, p.recorded_at, "
      "p.clerk_initials, p.desk, b.paddle_number, b.name "
      "FROM payments AS p JOIN bidders AS b ON b.id = p.bidder_id "
      "ORDER BY p.recorded_at, p.id");
  std::vector<PaymentEntry> entries;
  while (query.step()) {
    PaymentEntry entry;
    entry.payment = read_payment(query);
    entry.paddle_number = query.get_int(8);
    entry.name = query.get_text(9);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool bidder_has_payments(UnitOfWork& uow, std::int64_t bidder_id) {
  auto query = uow.db().prepare("SELECT 1 FROM payments WHERE bidder_id = ? LIMIT 1");
  query.bind(1, bidder_id);
  // step() reports whether a row came back; LIMIT 1 stops at the first match.
  return query.step();
}

bool any_payments(UnitOfWork& uow) {
  auto query = uow.db().prepare("SELECT 1 FROM payments LIMIT 1");
  return query.step();
}

}  // namespace gavel
