// Summation: the two rules by which sale amounts are added up.
//
// A sale's amount is stored as the database's number (REAL or INTEGER), and
// everything shown reads it back with two decimals. Adding up can happen on
// either side of that read, and the two sides differ on purpose:
//
// - sum_as_read: each stored amount is read back to cents first, and the
//   cents are added exactly. The invoice uses it, so that its subtotal is the
//   sum of the lines it prints; the invoices page uses it, so that its "total
//   due" is the invoice's.
// - sum_in_database: the database adds the stored numbers and the sum is read
//   back once. The reports page and the CSV reports use it (the tallies).
//
// Two sales stored from 2.675 tell them apart: each reads back as 2.67, so the
// invoice shows 2.67 + 2.67 = 5.34, while the bidder-totals CSV shows 5.35.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/support/money.h"

namespace gavel {

// The exact sum of amounts already read back to cents; 0.00 when there are
// none.
Money sum_as_read(const std::vector<Money>& amounts_as_read);

// The database's sum of stored amounts (what TOTAL() answers), read back once
// with two decimals.
Money sum_in_database(double database_total);

// sum_as_read over stored numbers as they come from the database, without a
// Money per amount: each is read back to cents exactly as Money::from_stored
// reads it and the cents are added as integers (amounts too large for that
// are added as Money), so the result is the same to the cent. For the
// figures of every bidder at once (the checkout queue, the balances file).
class AsReadSum {
 public:
  // Adds `stored` read back to cents, `times` over (a line of several at one
  // price); it counts as one amount.
  void add(double stored, std::int64_t times = 1);
  // The sum so far; 0.00 when nothing was added.
  Money total() const;
  std::int64_t count() const { return count_; }

 private:
  std::int64_t cents_ = 0;
  std::int64_t count_ = 0;
  std::optional<Money> large_;  // amounts beyond the integer cents, added exactly
};

}  // namespace gavel
