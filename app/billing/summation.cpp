#include "app/billing/summation.h"

namespace gavel {

Money sum_as_read(const std::vector<Money>& amounts_as_read) {
  Money sum = Money::of("0.00");
  for (const Money& amount : amounts_as_read) sum = sum + amount;
  return sum;
}

Money sum_in_database(double database_total) { return Money::from_stored(database_total); }

}  // namespace gavel
