// The bidder registry's own reads and writes beyond the plain lookups:
// correcting a registration, the next free paddle number, and what the
// bidders page shows beside each bidder.
//
// Like the lookups, every function works inside the caller's UnitOfWork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/models/records.h"

namespace gavel {

class UnitOfWork;

// Writes the bidder's paddle number, name and phone; `created_at` and the id
// stay as they are, so sales keep pointing at the same bidder. Throws DbError
// (is_unique_violation) when the paddle number is held by another bidder.
void update_bidder(UnitOfWork& uow, const Bidder& bidder);

// The highest registered paddle number, or none when nobody is registered.
std::optional<std::int64_t> highest_paddle(UnitOfWork& uow);

// The smallest paddle number above `after` that no bidder holds; none when
// every number up to the largest 64-bit value is taken.
std::optional<std::int64_t> next_free_paddle(UnitOfWork& uow, std::int64_t after);

// Every registered paddle number.
std::unordered_set<std::int64_t> registered_paddles(UnitOfWork& uow);

// The ids of bidders with at least one sale stored above 0: those who have an
// invoice to collect.
std::unordered_set<std::int64_t> invoiced_bidder_ids(UnitOfWork& uow);

// The ids of bidders with at least one payment recorded at the checkout desk.
std::unordered_set<std::int64_t> paying_bidder_ids(UnitOfWork& uow);

}  // namespace gavel
