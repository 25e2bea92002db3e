// Payments: what bidders have paid at the checkout desk, one row per payment,
// kept in the `payments` table beside the auction's four tables.
//
// Every function works inside the caller's UnitOfWork, so it sees the unit's
// pending changes, and writes stay pending until the unit commits. Database
// failures are thrown as DbError. SQL is always parameterised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/money.h"

namespace gavel {

class UnitOfWork;

// One payment received from a bidder. Amounts are stored like winning bids:
// the double nearest the decimal, read back with two decimals.
struct Payment {
  std::int64_t id = 0;
  std::int64_t bidder_id = 0;
  Money amount;                          // as read back: two decimals
  std::string method;                    // one of kPaymentMethods' stored words
  std::optional<std::string> reference;  // cheque number, last card digits, a note
  std::string recorded_at;               // UTC, "YYYY-MM-DD HH:MM:SS.ffffff"
  std::optional<std::string> clerk_initials;
  std::optional<std::string> desk;  // the desk that took it; none: the head desk
};

// How a payment was made: the word stored in `payments.method` and the label
// pages and files show.
struct PaymentMethod {
  std::string_view stored;
  std::string_view label;
};

inline constexpr std::array<PaymentMethod, 4> kPaymentMethods{{
    {"cash", "Cash"},
    {"check", "Check"},
    {"card", "Card"},
    {"other", "Other"},
}};

// The method stored as `stored`, or none for any other word.
std::optional<PaymentMethod> payment_method(std::string_view stored);

// Inserts the payment, filling in its id and the current UTC time; the amount
// is then what a later read gives back.
void add(UnitOfWork& uow, Payment& payment);

std::optional<Payment> find_payment(UnitOfWork& uow, std::int64_t id);

// Deletes the payment's row.
void remove(UnitOfWork& uow, const Payment& payment);

// The bidder's payments, oldest first (by recorded_at, then id).
std::vector<Payment> payments_of(UnitOfWork& uow, std::int64_t bidder_id);

// A payment with the paddle and name of its bidder.
struct PaymentEntry {
  Payment payment;
  std::int64_t paddle_number = 0;
  std::string name;
};

// Every payment whose bidder exists, oldest first (by recorded_at, then id).
std::vector<PaymentEntry> payment_log(UnitOfWork& uow);

// Whether any payment refers to the bidder.
bool bidder_has_payments(UnitOfWork& uow, std::int64_t bidder_id);

// Whether any payment is recorded at all.
bool any_payments(UnitOfWork& uow);

}  // namespace gavel
