// The bidder registry's own reads and writes beyond the plain lookups:
// correcting a registration, the next free paddle number, what the bidders
// page shows beside each bidder, and finding a guest from a few letters.
//
// Like the lookups, every function works inside the caller's UnitOfWork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// A guest as the door's suggestions name them.
struct GuestEntry {
  std::int64_t id = 0;
  std::int64_t paddle_number = 0;
  std::string name;
};

// The first `limit` bidders, by paddle number, whose name or paddle number (as
// decimal text) contains `text` as NameSearch reads it: accents, case,
// punctuation and spaces make no difference. Empty when `text` has nothing to
// look for (empty, or only spaces and punctuation). Throws SafeError when the
// text data for the search is missing.
std::vector<GuestEntry> find_guests(UnitOfWork& uow, std::string_view text, std::size_t limit);

}  // namespace gavel
